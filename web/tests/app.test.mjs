// The configuration app in Chromium against the real zvr and the emulator;
// every change is checked against what the emulated device then holds.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { Emulator, Server, launchBrowser, screenshot, waitFor } from "./harness.mjs";
import { firmwareContainer, writeSession } from "./fixtures.mjs";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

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

let emulator, server, browser, page, sessionStart;
const pageErrors = [];
const requested = [];

// The app shows profile 1 unless a test chooses another.
async function storedProfile(device, index = 0) {
  const state = await emulator.state(device);
  return decodeProfile(state.profiles[index].block);
}

// Waits until `read` (of the emulator) satisfies `check`; returns the reading.
async function deviceHolds(read, check, what) {
  return waitFor(async () => {
    const value = await read();
    return check(value) ? value : null;
  }, what);
}

async function openTab(name) {
  await page.getByRole("tab", { name }).click();
}

async function apply() {
  const button = page.getByRole("button", { name: "Apply changes" });
  await button.click();
  // The edit is gone once the device's answer is shown.
  await page.getByRole("button", { name: "Apply changes" }).and(page.locator(":disabled")).waitFor();
}

before(async () => {
  emulator = await new Emulator().start("tarvik", "olrensense", "pelago", "lumo");
  sessionStart = writeSession(emulator.workdir, { start: 1765000000, rows: 90, applications: ["Editor", "Browser"] });
  server = await new Server(emulator).start();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("pageerror", (e) => pageErrors.push(e));
  page.on("request", (r) => requested.push(r.url()));
  await page.goto(server.appUrl);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
});

after(async () => {
  if (page) await screenshot(page, "last");
  await browser?.close();
  await server?.stop();
  await emulator?.stop();
});

describe("devices", () => {
  test("lists every attached device with its state and firmware", async () => {
    await openTab("Devices");
    const table = page.getByRole("table", { name: "Attached devices" });
    for (const model of ["Tarvik", "Olren Sense", "Pelago", "Lumo"])
      await table.getByRole("rowheader", { name: new RegExp(model) }).waitFor();
    await table.getByRole("row", { name: /Tarvik.*normal.*1\.4/ }).waitFor();
    await screenshot(page, "devices");
  });

  test("follows a device that switches to its boot loader and back", async () => {
    const table = page.getByRole("table", { name: "Attached devices" });
    await emulator.call("emu.mode", { device: "pelago", mode: "boot" });
    await table.getByRole("row", { name: /Pelago.*boot loader/ }).waitFor();
    // And switched from the app.
    await page.getByRole("combobox", { name: "Firmware mode of Pelago" }).selectOption("normal");
    await deviceHolds(() => emulator.state("pelago"), (s) => s.mode === "normal", "the Pelago's normal firmware");
    await table.getByRole("row", { name: /Pelago.*normal/ }).waitFor();
  });

  test("a reset asks first, then gives the device its factory profiles", async () => {
    await emulator.set("olrensense", { selectedProfile: 2 });
    await page.getByRole("button", { name: "Reset Olren Sense" }).click();
    const dialog = page.getByRole("dialog", { name: "Reset this device?" });
    await dialog.getByRole("button", { name: "Keep" }).click();
    assert.equal((await emulator.state("olrensense")).selectedProfile, 2);
    await page.getByRole("button", { name: "Reset Olren Sense" }).click();
    await dialog.getByRole("button", { name: "Reset" }).click();
    await deviceHolds(() => emulator.state("olrensense"), (s) => s.selectedProfile === 0, "the reset");
  });
});

describe("mouse", () => {
  before(async () => {
    await openTab("Mouse");
    await page.getByRole("combobox", { name: "Mouse" }).selectOption({ label: "Tarvik" });
  });

  test("a DPI level written through the app is what the Tarvik holds", async () => {
    const x = page.getByRole("spinbutton", { name: "DPI level 2 X" });
    await x.fill("1750");
    await page.getByRole("spinbutton", { name: "DPI level 2 Y" }).fill("1850");
    await apply();
    const profile = await deviceHolds(() => storedProfile("tarvik"), (p) => p.dpiX[1] === 1750, "DPI level 2");
    assert.equal(profile.dpiY[1], 1850);
    assert.equal(await x.inputValue(), "1750");
  });

  test("a DPI the device would refuse is refused before anything is sent", async () => {
    const before = await storedProfile("tarvik");
    await page.getByRole("spinbutton", { name: "DPI level 1 X" }).fill("99999");
    await page.getByText("DPI level 1 X: 99999 is above 12000").waitFor();
    assert.equal(await page.getByRole("button", { name: "Apply changes" }).isDisabled(), true);
    await page.getByRole("button", { name: "Discard changes" }).click();
    assert.deepEqual(await storedProfile("tarvik"), before);
  });

  test("a write the device refuses anyway shows the server's words and changes nothing", async () => {
    // The mouse's limits change under the page: it still knows the old ones.
    const caps = Buffer.from((await emulator.state("tarvik")).capabilities, "hex");
    const narrowed = Buffer.from(caps);
    narrowed.writeUInt16LE(8000, 17); // the DPI range's upper end
    await emulator.set("tarvik", { capabilities: narrowed.toString("hex") });
    try {
      const before = await storedProfile("tarvik");
      await page.getByRole("spinbutton", { name: "DPI level 1 X" }).fill("10000");
      await page.getByRole("button", { name: "Apply changes" }).click();
      await page.getByRole("alert").filter({ hasText: /refused.*10000/ }).first().waitFor();
      assert.equal(await page.getByRole("spinbutton", { name: "DPI level 1 X" }).inputValue(), "10000", "the edit stays");
      assert.deepEqual(await storedProfile("tarvik"), before);
      await page.getByRole("button", { name: "Discard changes" }).click();
      await page.getByRole("button", { name: "Dismiss message" }).first().click();
    } finally {
      await emulator.set("tarvik", { capabilities: caps.toString("hex") });
    }
  });

  const settings = [
    {
      what: "the logo colour",
      change: () => page.getByLabel("Logo colour", { exact: true }).fill("#12ab34"),
      holds: (p) => (p.leds[0] & 0xffffff) === 0x12ab34,
    },
    {
      what: "button 2",
      change: () => page.getByRole("combobox", { name: "Assign button 2" }).selectOption({ label: "Middle click" }),
      holds: (p) => p.actions[1] === 3,
    },
    {
      what: "the polling rate",
      change: () => page.getByRole("combobox", { name: "Polling rate" }).selectOption({ label: "250 Hz (4 ms)" }),
      holds: (p) => p.pollingPeriod === 4,
    },
  ];
  for (const { what, change, holds } of settings)
    test(`${what} written through the app is what the Tarvik holds`, async () => {
      await change();
      await apply();
      await deviceHolds(() => storedProfile("tarvik"), holds, what);
    });

  test("a macro made in the app is stored and assigned to the button", async () => {
    await page.getByRole("combobox", { name: "Assign button 5" }).selectOption({ label: "Macro" });
    await page.getByLabel("Button 5 macro event 1 key", { exact: true }).fill("KeyH");
    await page.getByLabel("Button 5 macro event 2 key", { exact: true }).fill("KeyH");
    await page.getByRole("button", { name: "Add event to Button 5 macro" }).click();
    await page.getByLabel("Button 5 macro event 3 key", { exact: true }).fill("KeyI");
    await page.getByRole("button", { name: "Add event to Button 5 macro" }).click();
    await page.getByLabel("Button 5 macro event 4 key", { exact: true }).fill("KeyI");
    await page.getByRole("spinbutton", { name: "Button 5 macro event 3 delay" }).fill("35");
    await screenshot(page, "mouse-macro");
    await apply();
    const state = await deviceHolds(
      () => emulator.state("tarvik"),
      (s) => (decodeProfile(s.profiles[0].block).actions[4] & 0x40) !== 0,
      "the macro action on button 5",
    );
    const slot = decodeProfile(state.profiles[0].block).actions[4] & 0x1f;
    const macro = state.macros.find((m) => m.slot === slot);
    assert.ok(macro, `macro slot ${slot} is stored`);
    assert.equal(macro.events.length, 4);
    // The app shows what the device answered: the macro, read back.
    await page.getByLabel("Button 5 macro event 3 key", { exact: true }).waitFor();
    assert.equal(await page.getByLabel("Button 5 macro event 3 key", { exact: true }).inputValue(), "KeyI");
  });

  test("a profile added and deleted in the app is added and deleted in the device", async () => {
    const count = (await emulator.state("tarvik")).profileCount;
    await page.getByRole("button", { name: "Add profile" }).click();
    await deviceHolds(() => emulator.state("tarvik"), (s) => s.profileCount === count + 1, "the added profile");
    const added = page.getByRole("button", { name: new RegExp(`^Profile ${count + 1}( \\(active\\))?$`) });
    await added.click();
    await page.getByRole("button", { name: `Delete profile ${count + 1}` }).click();
    await deviceHolds(() => emulator.state("tarvik"), (s) => s.profileCount === count, "the deleted profile");
    await added.waitFor({ state: "detached" });
    await page.getByRole("button", { name: /^Profile 1/ }).click();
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

describe("keyboard", () => {
  test("a key coloured on the picture is that colour in the keyboard", async () => {
    await openTab("Keyboard");
    await page.getByRole("button", { name: /^KeyA key/ }).click();
    // The picture is one tab stop; arrows move between its keys.
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.id), "led-KeyS");
    await page.keyboard.press("ArrowLeft");
    await page.getByLabel("Key colour", { exact: true }).fill("#12ab34");
    await page.getByRole("button", { name: "Colour the chosen keys" }).click();
    await page.getByRole("button", { name: "KeyA key, #12AB34" }).waitFor();
    await apply();
    // KeyA is LED-matrix position 35; the block holds one plane per colour.
    const KEY_A = 35;
    const state = await deviceHolds(
      () => emulator.state("lumo"),
      (s) => {
        const leds = Buffer.from(s.profiles[s.selected].leds, "hex");
        return [leds[KEY_A], leds[128 + KEY_A], leds[256 + KEY_A]].sort().join() === [0x12, 0xab, 0x34].sort().join();
      },
      "the colour of KeyA",
    );
    assert.ok(state);
    await page.getByRole("button", { name: "KeyA key, #12AB34" }).waitFor();
    await screenshot(page, "keyboard");
  });
});

describe("keyboard macros", () => {
  test("a key remapped to a macro in the app holds that macro in the keyboard", async () => {
    await page.getByLabel("Key to remap", { exact: true }).fill("KeyB");
    await page.getByRole("button", { name: "Remap key" }).click();
    await page.getByLabel("Action of KeyB", { exact: true }).fill("Macro");
    await page.getByLabel("KeyB macro event 1 key", { exact: true }).fill("KeyX");
    await page.getByLabel("KeyB macro event 2 key", { exact: true }).fill("KeyX");
    await apply();
    const state = await deviceHolds(
      () => emulator.state("lumo"),
      (s) => Object.keys(s.profiles[s.selected].macros ?? {}).length > 0,
      "the keyboard's macro",
    );
    assert.ok(JSON.stringify(state.profiles[state.selected].macros).length > 2);
    // Read back from the keyboard: the macro is there.
    await page.getByLabel("KeyB macro event 2 key", { exact: true }).waitFor();
    assert.equal(await page.getByLabel("Action of KeyB", { exact: true }).inputValue(), "Macro");
  });
});

describe("keyboard profiles", () => {
  test("a keyboard profile added and deleted in the app is added and deleted in the keyboard", async () => {
    const present = async () => (await emulator.state("lumo")).profiles.filter((p) => p.present).length;
    const count = await present();
    await page.getByRole("button", { name: "Add keyboard profile" }).click();
    await deviceHolds(present, (n) => n === count + 1, "the added keyboard profile");
    const added = page.getByRole("button", { name: new RegExp(`^Keyboard profile ${count + 1}`) });
    await added.click();
    await page.getByRole("button", { name: `Delete keyboard profile ${count + 1}` }).click();
    await deviceHolds(present, (n) => n === count, "the deleted keyboard profile");
    await added.waitFor({ state: "detached" });
  });
});

describe("live", () => {
  test("charts receive points while the emulated mouse is used", async () => {
    await openTab("Live");
    await page.getByRole("button", { name: "Start live metrics" }).click();
    // Which mouse the server measures is its choice: use them all.
    const mice = ["tarvik", "olrensense", "pelago"];
    for (const mouse of mice) await emulator.set(mouse, { inUse: true });
    await emulator.set("olrensense", { heartRate: { bpm: 72 } });
    await page.getByText(/Receiving.* · ([2-9]\d|\d{3,}) points/).waitFor({ timeout: 15000 });
    // A clean emulated pulse: the library grades its readings well.
    const grade = page.getByRole("group", { name: "Signal grade" }).locator(".value");
    await grade.filter({ hasText: /^([5-9]\d|100) %$/ }).waitFor({ timeout: 20000 });
    for (const chart of ["Speed", "Click rate", "Scroll rate"]) await page.getByRole("img", { name: chart }).waitFor();
    const shown = Number(await page.getByRole("group", { name: "Total clicks" }).locator(".value").textContent());
    const models = { Tarvik: "tarvik", "Olren Sense": "olrensense", Pelago: "pelago" };
    const measured = models[(await page.getByText(/Receiving/).textContent()).match(/from the (.+) ·/)?.[1]];
    assert.ok(measured, "the page names the mouse measured");
    const held = [];
    for (const mouse of measured ? [measured] : mice) held.push(Math.floor((await emulator.state(mouse)).metrics.totalHalfClicks / 2));
    assert.ok(shown > 0, "clicks counted");
    assert.ok(shown <= Math.max(...held), `${shown} clicks shown, the device counted ${held}`);
    await screenshot(page, "live");
    await page.getByRole("button", { name: "Stop live metrics" }).click();
    for (const mouse of mice) await emulator.set(mouse, { inUse: false });
  });
});

describe("history", () => {
  test("a recorded session appears with its figures, charts and applications, and is deleted after confirming", async () => {
    await openTab("History");
    const list = page.getByRole("table", { name: "Recorded sessions" });
    // The stored session; the live test may have started a current one.
    const row = list.getByRole("row").filter({ hasText: "1 min 30 s" });
    await row.waitFor();
    // 90 rows of 150 mm and 2 clicks, beyond the totals the mouse had at the start.
    assert.deepEqual((await row.getByRole("cell").allTextContents()).slice(0, 3), ["1 min 30 s", "13.5 m", "180"]);
    await row.getByRole("button", { name: /Show session of/ }).click();
    const details = page.getByRole("region", { name: "Session details" });
    await details.getByRole("img", { name: "Session speed" }).waitFor();
    await details.getByRole("img", { name: "Session heart rate" }).waitFor();
    await details.getByRole("table", { name: "Time per application" }).getByRole("rowheader", { name: "Editor" }).waitFor();
    await screenshot(page, "history");

    const summary = join(emulator.workdir, "sessions", String(Math.floor(sessionStart / 2 ** 20)), String(sessionStart));
    await row.getByRole("button", { name: /Delete session of/ }).click();
    const dialog = page.getByRole("dialog", { name: "Delete this session?" });
    await dialog.getByRole("button", { name: "Keep" }).click();
    assert.equal(existsSync(summary), true);
    await row.getByRole("button", { name: /Delete session of/ }).click();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await row.waitFor({ state: "detached" });
    assert.equal(existsSync(summary), false);
  });
});

describe("firmware", () => {
  test("an upload runs to 100 % and the new version shows", async () => {
    await openTab("Firmware");
    await page.getByRole("combobox", { name: "Device to update" }).selectOption("tarvik");
    await page.getByLabel("Firmware file").setInputFiles({
      name: "tarvik-1.9.zvr",
      mimeType: "application/octet-stream",
      buffer: firmwareContainer(1, { major: 1, minor: 9 }),
    });
    await page.getByText("Updates the Tarvik from 1.4 to 1.9.").waitFor();
    await page.getByRole("button", { name: "Upload firmware" }).click();
    await page.getByText("The update succeeded.").waitFor({ timeout: 60000 });
    assert.equal(await page.getByRole("progressbar", { name: "Firmware update progress" }).getAttribute("value"), "100");
    await page.getByText("The Tarvik now runs firmware 1.9.").waitFor({ timeout: 20000 });
    const state = await emulator.state("tarvik");
    assert.deepEqual(state.firmwareVersion, { major: 1, minor: 9 });
    assert.equal(state.flash.flashCount, 1);
    await screenshot(page, "firmware");
  });
});

describe("qualities", () => {
  const pages = ["Devices", "Mouse", "Keyboard", "Live", "History", "Firmware"];

  test("no page has serious accessibility violations", async () => {
    await page.evaluate(axeSource);
    for (const name of pages) {
      await openTab(name);
      const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
      const serious = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(serious.map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`), [], name);
    }
  });

  test("every page fits 1280 and 800 pixels wide without horizontal scrolling", async () => {
    for (const width of [1280, 800]) {
      await page.setViewportSize({ width, height: 800 });
      for (const name of pages) {
        await openTab(name);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 0, `${name} at ${width} px scrolls by ${overflow} px`);
      }
    }
    await openTab("Keyboard");
    await screenshot(page, "keyboard-800");
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test("no script error on any page, and nothing fetched from elsewhere", () => {
    assert.deepEqual(pageErrors.map(String), []);
    const elsewhere = requested.filter((url) => !new RegExp(`^(http|ws)://127\\.0\\.0\\.1:${server.port}/`).test(url));
    assert.deepEqual(elsewhere, []);
    assert.ok(requested.some((url) => url.endsWith("/app/app.js")));
  });
});

describe("connection", () => {
  // The Pelago: a HID device, which a restarted server opens again at once.
  test("the page reconnects after the server restarts and keeps what was typed", async () => {
    await openTab("Mouse");
    const mouse = page.getByRole("combobox", { name: "Mouse" });
    await mouse.selectOption({ label: "Pelago" });
    const x = page.getByRole("spinbutton", { name: "DPI level 3 X" });
    await x.fill("2250");
    const port = server.port;
    await server.stop();
    await page.getByRole("status").filter({ hasText: "not reachable" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Apply changes" }).isDisabled(), true);
    await server.start(port);
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor({ timeout: 20000 });
    // The restarted server opens its devices one by one.
    await page.getByRole("button", { name: "Apply changes" }).and(page.locator(":enabled")).waitFor({ timeout: 20000 });
    assert.equal(await mouse.inputValue(), "pelago");
    assert.equal(await x.inputValue(), "2250");
    await apply();
    await deviceHolds(() => storedProfile("pelago"), (p) => p.dpiX[2] === 2250, "DPI level 3 after the restart");
  });
});

describe("a drawn state", () => {
  // A Tarvik as users' devices hold it: default marks, levels whose Y follows
  // X, levels not in use, effects without a name, macros past the editor's limit.
  test("one edited field changes only that field", async () => {
    let seed = 1;
    const usable = (p) => p.dpiX[0] !== 0x8000 && p.dpiX[0] !== 0xffff && p.dpiX[0] !== 0x7fff;
    for (;; ++seed) {
      await emulator.set("tarvik", { generate: seed, selectedProfile: 0 });
      if (usable(await storedProfile("tarvik"))) break;
    }
    const before = await emulator.state("tarvik");
    await page.reload();
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    await openTab("Mouse");
    await page.getByRole("combobox", { name: "Mouse" }).selectOption({ label: "Tarvik" });
    await page.getByRole("button", { name: /^Profile 1/ }).click();
    const x = page.getByRole("spinbutton", { name: "DPI level 1 X" });
    const old = Number(await x.inputValue());
    const value = old === 1000 ? 1050 : 1000;
    await x.fill(String(value));
    await apply();
    const after = await deviceHolds(() => emulator.state("tarvik"), (s) => decodeProfile(s.profiles[0].block).dpiX[0] !== decodeProfile(before.profiles[0].block).dpiX[0], `seed ${seed}: DPI level 1`);
    const a = Buffer.from(before.profiles[0].block, "hex");
    const b = Buffer.from(after.profiles[0].block, "hex");
    const changed = [...a.keys()].filter((i) => a[i] !== b[i]);
    assert.deepEqual(changed.filter((i) => i !== 12 && i !== 13), [], `seed ${seed}: only DPI level 1 X changes`);
    assert.equal(b.readUInt16LE(12), value);
    assert.deepEqual(after.profiles.slice(1), before.profiles.slice(1));
    assert.deepEqual(after.macros, before.macros);
    assert.deepEqual(pageErrors.map(String), []);
  });
});
