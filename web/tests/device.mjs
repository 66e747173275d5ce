// What the emulated devices hold, read as the browser tests compare it.
import { waitFor } from "./harness.mjs";

// A mouse profile block as the emulator stores it (little-endian fields).
export function decodeProfile(hex) {
  const b = Buffer.from(hex, "hex");
  const levels = (at) => Array.from({ length: 5 }, (_, i) => b.readUInt16LE(at + 2 * i));
  return {
    actions: [...b.subarray(0, 10)],
    dpiX: levels(12),
    dpiY: levels(22),
    leds: [b.readUInt32LE(32), b.readUInt32LE(36)],
    angleSnapping: b[40],
    angleTuning: b[41],
    liftDistance: b[42],
    pollingPeriod: b[43],
    clickThreshold: b[44],
    heartRateMode: b[45],
    selectedDpi: b[46],
  };
}

// Waits until `read` (of the emulator) satisfies `check`; returns the reading.
export async function deviceHolds(read, check, what) {
  return waitFor(async () => {
    const value = await read();
    return check(value) ? value : null;
  }, what);
}
