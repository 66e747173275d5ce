// The configuration app in Chromium against the real zvr and the emulator;
// every change is checked against what the emulated device then holds.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Emulator, Server, launchBrowser, screenshot, waitFor } from "./harness.mjs";

// A mouse profile block as the emulator stores it (little-endian fields).
function decodeProfile(hex) {
  const b = Buffer.from(hex, "hex");
  const levels = (at) => Array.from({ length: 5 }, (_, i) => b.readUInt16LE(at + 2 * i));
  return {
    actions: [...b.subarray(0, 10)],
    dpiX: levels(12),
    dpiY: levels(22),
    leds: [b.readUInt32LE(32), b.readUInt32LE(36)],
    pollingPeriod: b[43],
    clickThreshold: b[44],
    selectedDpi: b[46],
  };
}

async function storedProfile(device, index) {
  const state = await emulator.state(device);
  return decodeProfile(state.profiles[index ?? state.selectedProfile].block);
}

let emulator, server, browser, page;

before(async () => {
  emulator = await new Emulator().start("tarvik", "olrensense", "pelago", "lumo");
  server = await new Server(emulator).start();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => console.error("page error:", e));
  await page.goto(server.appUrl);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await emulator?.stop();
});

async function openTab(name) {
  await page.getByRole("tab", { name }).click();
}

describe("devices", () => {
  test("lists every attached device with its state and firmware", async () => {
    await openTab("Devices");
    const table = page.getByRole("table", { name: "Attached devices" });
    for (const model of ["Tarvik", "Olren Sense", "Pelago", "Lumo"])
      await table.getByRole("rowheader", { name: new RegExp(model) }).waitFor();
    await assert.doesNotReject(table.getByRole("row", { name: /Tarvik.*normal.*1\.4/ }).waitFor());
    await screenshot(page, "devices");
  });
});

describe("mouse", () => {
  test("a DPI level written through the app is what the Tarvik holds", async () => {
    await openTab("Mouse");
    await page.getByRole("combobox", { name: "Mouse" }).selectOption({ label: "Tarvik" });
    const x = page.getByRole("spinbutton", { name: "DPI level 2 X" });
    await x.fill("1750");
    await page.getByRole("spinbutton", { name: "DPI level 2 Y" }).fill("1850");
    await page.getByRole("button", { name: "Apply changes" }).click();
    await page.getByRole("button", { name: "Apply changes" }).and(page.locator(":disabled")).waitFor();
    const profile = await waitFor(async () => {
      const p = await storedProfile("tarvik");
      return (p.dpiX[1] & 0x7fff) === 1750 ? p : null;
    }, "the DPI level in the device");
    assert.equal(profile.dpiY[1] & 0x7fff, 1850);
    assert.equal(await x.inputValue(), "1750");
    await screenshot(page, "mouse");
  });
});
