// The configuration app in Chromium against the real zvr and the emulator;
// every change is checked against what the emulated device then holds.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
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

describe("library", () => {
  test("a profile kept, downloaded, loaded into another slot, uploaded and deleted", async () => {
    await openTab("Library");
    await page.getByRole("combobox", { name: "Device" }).selectOption({ label: "Tarvik" });
    await page.getByRole("combobox", { name: "Profile slot" }).selectOption({ label: "Profile 1" });
    await page.getByRole("textbox", { name: "Library name" }).fill("web kept");
    await page.getByRole("button", { name: "Save to library" }).click();
    const table = page.getByRole("table", { name: "Kept profiles" });
    await table.getByRole("row", { name: /web kept.*Tarvik/ }).waitFor();
    const kept = join(emulator.directory, "data", "zvr", "profiles", "web kept.json");
    assert.equal(JSON.parse(readFileSync(kept, "utf8")).device, "Tarvik");

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Download profile file" }).click(),
    ]);
    const file = JSON.parse(readFileSync(await download.path(), "utf8"));
    assert.equal(file.format, "zvr-profile");
    assert.equal(file.device, "Tarvik");

    // Slot 2 takes what slot 1 held: its LED colours differ until then.
    const colors = (p) => p.leds.map((w) => w & 0xffffff);
    const first = await storedProfile("tarvik", 0);
    assert.notDeepEqual(colors(await storedProfile("tarvik", 1)), colors(first));
    await page.getByRole("combobox", { name: "Profile slot" }).selectOption({ label: "Profile 2" });
    await page.getByRole("button", { name: "Load web kept into profile 2" }).click();
    await waitFor(async () => JSON.stringify(colors(await storedProfile("tarvik", 1))) === JSON.stringify(colors(first)),
      "the kept profile in slot 2");

    file.profile.leds.color[0].color = "#123456";
    await page.getByRole("combobox", { name: "Profile slot" }).selectOption({ label: "Profile 3" });
    await page.getByLabel("Upload profile file").setInputFiles({
      name: "edited.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(file)),
    });
    await waitFor(async () => colors(await storedProfile("tarvik", 2)).includes(0x123456), "the uploaded profile in slot 3");
    await screenshot(page, "library");

    await page.getByRole("button", { name: "Delete web kept" }).click();
    await page.getByText("The library is empty.").waitFor();
    assert.equal(existsSync(kept), false);
  });
});
