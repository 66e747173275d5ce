// Files the tests hand to zvr: a stored usage session and firmware images.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const CSV_HEADER =
  "Time,TotalTime,Distance,TotalDistance,Speed,AvgSpeed,MaxSpeed,Clicks,TotalClicks,ClickRate,AvgClickRate,MaxClickRate," +
  "Scrolls,TotalScrolls,ScrollRate,AvgScrollRate,MaxScrollRate,HeartRateState,HeartRate,AvgHeartRate,MaxHeartRate,Application";

// A finished session under workdir/sessions, as the server records them: a
// 56-byte summary and a CSV file of one row a second. The mouse's totals at
// the start are not zero, so the list must show what the session added:
// rows s of use, 150 mm and 2 clicks a row. Returns its start (s).
export function writeSession(workdir, { start, rows, applications }) {
  const before = { time: 7000, distance: 2500, scrolls: 3, clicks: 40 };
  const directory = join(workdir, "sessions", String(Math.floor(start / 2 ** 20)));
  mkdirSync(directory, { recursive: true });
  const summary = Buffer.alloc(56);
  summary.write("ZVR\x01", 0, "latin1");
  summary.writeBigInt64LE(BigInt(start), 8);
  summary.writeFloatLE(before.time, 16);
  summary.writeFloatLE(before.distance, 20);
  summary.writeUInt32LE(before.scrolls, 24);
  summary.writeUInt32LE(before.clicks, 28);
  summary.writeBigInt64LE(BigInt(start + rows), 32);
  summary.writeFloatLE(before.time + rows * 1000, 40);
  summary.writeFloatLE(before.distance + rows * 150, 44);
  summary.writeUInt32LE(before.scrolls + rows, 48);
  summary.writeUInt32LE(before.clicks + rows * 2, 52);
  writeFileSync(join(directory, String(start)), summary);
  const lines = [CSV_HEADER];
  let last = "";
  for (let i = 0; i < rows; i++) {
    const app = applications[Math.floor((i * applications.length) / rows)];
    const speed = (0.1 + 0.05 * Math.sin(i / 5)).toFixed(3);
    const values = [1, i + 1, 150, 150 * (i + 1), speed, speed, 0.2, 2, 2 * (i + 1), 2, 2, 4, 1, i + 1, 1, 1, 2, "active", 70, 70 + (i % 5), 80];
    lines.push(values.join(",") + "," + (app !== last ? app : ""));
    last = app;
  }
  writeFileSync(join(directory, `${start}.csv`), lines.join("\n") + "\n");
  return start;
}

// A .zvr container with one image for `target`, carrying a version marker.
export function firmwareContainer(target, { major, minor, size = 3000 }) {
  const image = Buffer.alloc(size, 0x5a);
  for (let i = 0; i < size; i++) image[i] = (i * 7) & 0xff;
  Buffer.from([0x5a, 0x56, 0x46, 0x57, major, minor]).copy(image, 64);
  const header = Buffer.alloc(6 + 16);
  header.writeUInt16LE(1, 4);
  header.writeInt32LE(target, 6);
  header.writeUInt32LE(header.length, 10);
  header.writeUInt32LE(size, 14);
  return Buffer.concat([header, image]);
}
