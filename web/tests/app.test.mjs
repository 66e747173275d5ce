// The configuration app in Chromium against the real zvr and the emulator;
// every change is checked against what the emulated device then holds.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { openApp, screenshot, waitFor } from "./harness.mjs";
import { firmwareContainer, writeSession } from "./fixtures.mjs";
import { decodeProfile, deviceHolds } from "./device.mjs";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

let app, emulator, server, page, pageErrors, sessionStart;
const requested = [];
const streamed = { metrics: null, byMouse: {}, bio: null, gsr: undefined, signalGrade: undefined };
const told = [];

// The app shows profile 1 unless a test chooses another.
async function storedProfile(device, index = 0) {
  const state = await emulator.state(device);
  return decodeProfile(state.profiles[index].block);
}

async function openTab(name) {
  await page.getByRole("tab", { name }).click();
}

// Answers a question the app asks first; the safe choice must have the focus.
async function answer(title, choice, safe = "Keep") {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  await waitFor(async () => (await page.evaluate(() => document.activeElement?.textContent)) === safe, `the focus on "${safe}"`);
  await dialog.getByRole("button", { name: choice, exact: true }).click();
  await dialog.waitFor({ state: "hidden" });
}

// The short note a request's success leaves.
async function success(text) {
  await page.getByRole("status", { name: "Last success" }).filter({ hasText: text }).waitFor();
}

async function apply() {
  const button = page.getByRole("button", { name: "Apply changes" });
  await button.click();
  // The edit is gone once the device's answer is shown.
  await page.getByRole("button", { name: "Apply changes" }).and(page.locator(":disabled")).waitFor();
}

before(async () => {
  app = await openApp(["tarvik", "olrensense", "pelago", "lumo"], {
    prepare: (emu) => {
      sessionStart = writeSession(emu.workdir, { start: 1765000000, rows: 90, applications: ["Editor", "Browser"] });
    },
    watch: (p) => {
      p.on("request", (r) => requested.push(r.url()));
      // What the server streamed to the page, to hold its tiles and charts against.
      p.on("websocket", (ws) => {
        // What the page told the server it took.
        ws.on("framesent", ({ payload }) => {
          let m;
          try { m = JSON.parse(payload); } catch { return; }
          if (m.type === "startMetrics" || m.type === "liveTaken") told.push(m);
        });
        ws.on("framereceived", ({ payload }) => {
          let m;
          try { m = JSON.parse(payload); } catch { return; }
          if (m.type === "mouseMetrics") {
            streamed.metrics = m;
            streamed.byMouse[m.deviceName] = m;
          }
          if (m.type === "bioMetrics") {
            streamed.bio = m;
            if (typeof m.gsr === "number") streamed.gsr = m.gsr;
            if (typeof m.signalGrade === "number") streamed.signalGrade = m.signalGrade;
          }
        });
      });
    },
  });
  ({ emulator, server, page, pageErrors } = app);
});

after(() => app?.close("last"));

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

  test("the boot loader asks first: Enter keeps the mouse working", async () => {
    const table = page.getByRole("table", { name: "Attached devices" });
    const select = page.getByRole("combobox", { name: "Firmware mode of Pelago" });
    await select.selectOption("boot");
    await page.getByRole("dialog", { name: "Switch to the boot loader?" }).waitFor();
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Switch to the boot loader?" }).waitFor({ state: "hidden" });
    assert.equal((await emulator.state("pelago")).mode, "normal");
    assert.equal(await select.inputValue(), "normal", "the select shows what the device runs");
    await select.selectOption("boot");
    await answer("Switch to the boot loader?", "Switch");
    await deviceHolds(() => emulator.state("pelago"), (s) => s.mode === "boot", "the Pelago's boot loader");
    await table.getByRole("row", { name: /Pelago.*boot loader/ }).waitFor();
    // Back to the normal firmware asks nothing.
    await select.selectOption("normal");
    await deviceHolds(() => emulator.state("pelago"), (s) => s.mode === "normal", "the Pelago's normal firmware");
    await table.getByRole("row", { name: /Pelago.*normal/ }).waitFor();
  });

  test("a reset asks first, then gives the device its factory profiles", async () => {
    await emulator.set("olrensense", { selectedProfile: 2 });
    await page.getByRole("button", { name: "Reset Olren Sense" }).click();
    await answer("Reset this device?", "Keep");
    assert.equal((await emulator.state("olrensense")).selectedProfile, 2);
    await page.getByRole("button", { name: "Reset Olren Sense" }).click();
    await answer("Reset this device?", "Reset");
    await deviceHolds(() => emulator.state("olrensense"), (s) => s.selectedProfile === 0, "the reset");
  });
});

describe("mouse", () => {
  before(async () => {
    await openTab("Mouse");
    await page.getByRole("combobox", { name: "Mouse" }).selectOption({ label: "Tarvik" });
  });

  test("a DPI level written through the app is what the Tarvik holds, linked and apart", async () => {
    // X and Y go together until they are unlinked.
    await page.getByRole("spinbutton", { name: "DPI level 2", exact: true }).fill("1700");
    await apply();
    let profile = await deviceHolds(() => storedProfile("tarvik"), (p) => p.dpiX[1] === 1700, "DPI level 2");
    assert.equal(profile.dpiY[1], 1700);
    await success("Written to profile 1 of the Tarvik.");

    await page.getByRole("checkbox", { name: "Same DPI for X and Y" }).uncheck();
    const x = page.getByRole("spinbutton", { name: "DPI level 2 X" });
    await x.fill("1750");
    await page.getByRole("spinbutton", { name: "DPI level 2 Y" }).fill("1850");
    await apply();
    profile = await deviceHolds(() => storedProfile("tarvik"), (p) => p.dpiX[1] === 1750, "DPI level 2 X");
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
      await page.getByRole("alert").filter({ hasText: /The mouse refused the change: .*10000/ }).waitFor();
      assert.equal(await page.getByRole("spinbutton", { name: "DPI level 1 X" }).inputValue(), "10000", "the edit stays");
      assert.deepEqual(await storedProfile("tarvik"), before);
      // One problem, one message: next to the Apply button, not in a banner as well.
      assert.equal(await page.locator(".errors .error").count(), 0);
      await page.getByRole("button", { name: "Discard changes" }).click();
      await page.getByText("The mouse refused the change").waitFor({ state: "detached" });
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

  test("a polling period the app does not offer is shown as the mouse holds it", async () => {
    const { profiles } = await emulator.state("tarvik");
    const block = Buffer.from(profiles[0].block, "hex");
    const before = block[43];
    block[43] = 0; // as `zvr tarvik` can set it
    await emulator.set("tarvik", { profiles: [{ ...profiles[0], block: block.toString("hex") }, ...profiles.slice(1)] });
    await emulator.call("emu.reenumerate", { device: "tarvik" });
    try {
      const select = page.getByRole("combobox", { name: "Polling rate" });
      await waitFor(async () => (await select.inputValue().catch(() => "")) === "0", "the polling period 0", 20000);
      assert.equal((await select.locator("option:checked").textContent()).trim(), "0 ms (as set on the mouse)");
    } finally {
      block[43] = before;
      await emulator.set("tarvik", { profiles: [{ ...profiles[0], block: block.toString("hex") }, ...profiles.slice(1)] });
      await emulator.call("emu.reenumerate", { device: "tarvik" });
    }
    await waitFor(async () => (await page.getByRole("combobox", { name: "Polling rate" }).inputValue().catch(() => "")) === String(before),
      "the polling period back", 20000);
  });

  test("a button clicked on the picture is the one assigned, and a pressed Ctrl+B is its key", async () => {
    const picture = page.getByRole("group", { name: "The Tarvik: its buttons and lights" });
    await picture.getByRole("button", { name: /^Button 6 \(button six\)/ }).click();
    const select = page.getByRole("combobox", { name: "Assign button 6" });
    assert.equal(await select.evaluate((e) => e === document.activeElement), true, "the picture opens button 6's assignment");
    await select.selectOption({ label: "Keyboard key" });
    const capture = page.getByRole("button", { name: /^Button 6 key: / });
    // A modifier pressed alone is the key, named by its side.
    await capture.click();
    await page.keyboard.down("ShiftRight");
    await page.keyboard.up("ShiftRight");
    await page.getByRole("button", { name: "Button 6 key: Right Shift" }).waitFor({ timeout: 3000 });
    await capture.click();
    await page.keyboard.press("Control+B");
    await page.getByRole("button", { name: "Button 6 key: Control+B" }).waitFor();
    await picture.getByRole("button", { name: "Button 6 (button six): Control+B" }).waitFor();
    await screenshot(page, "mouse-picture");
    await apply();
    // Button id 5 (buttonsix): key code 0x05 (B) with the Control flag.
    const state = await deviceHolds(() => emulator.state("tarvik"), (s) => s.profiles[0].keyCommands?.[5] === 0x0105, "Control+B on button six");
    assert.equal(decodeProfile(state.profiles[0].block).actions[5] & 0x1f, 14);

    // A light on the picture opens its colour, and shows it.
    await picture.getByRole("button", { name: /^Logo light/ }).click();
    const colour = page.getByLabel("Logo colour", { exact: true });
    assert.equal(await colour.evaluate((e) => e === document.activeElement), true, "the picture opens the logo's colour");
    await colour.fill("#ff8800");
    await picture.getByRole("button", { name: /^Logo light: #FF8800/ }).waitFor();
    // The wheel's light rings the wheel: a click beside the wheel reaches it.
    const wheel = picture.getByRole("button", { name: /^Wheel light/ });
    const box = await wheel.boundingBox();
    await wheel.click({ position: { x: 6, y: box.height / 2 }, timeout: 3000 });
    // Its factory effect ("dpi") takes no colour: the effect is what opens.
    assert.equal(await page.getByLabel("Wheel colour", { exact: true }).isDisabled(), true);
    assert.equal(await page.getByRole("combobox", { name: "Wheel effect" }).evaluate((e) => e === document.activeElement), true,
      "the picture opens the wheel's effect");
    await page.getByRole("button", { name: "Discard changes" }).click();
  });

  test("every mouse's buttons are drawn on its own body", async () => {
    const mouse = page.getByRole("combobox", { name: "Mouse" });
    for (const model of ["Tarvik", "Olren Sense", "Pelago"]) {
      await mouse.selectOption({ label: model });
      const picture = page.getByRole("group", { name: `The ${model}: its buttons and lights` });
      await picture.waitFor();
      const outside = await picture.evaluate((svg) => {
        const body = svg.querySelector(".mouse-body");
        return [...svg.querySelectorAll(".mouse-button")].filter((b) => {
          const r = b.getBBox();
          return !body.isPointInFill(new DOMPoint(r.x + r.width / 2, r.y + r.height / 2));
        }).map((b) => b.getAttribute("aria-label"));
      });
      assert.deepEqual(outside, [], `${model}: buttons off the body`);
    }
    await mouse.selectOption({ label: "Tarvik" });
  });

  test("a profile added and deleted in the app is added and deleted in the device", async () => {
    const count = (await emulator.state("tarvik")).profileCount;
    await page.getByRole("button", { name: "Add profile" }).click();
    await deviceHolds(() => emulator.state("tarvik"), (s) => s.profileCount === count + 1, "the added profile");
    const added = page.getByRole("button", { name: new RegExp(`^Profile ${count + 1}( \\(active\\))?$`) });
    await added.click();
    await page.getByRole("button", { name: `Delete profile ${count + 1}` }).click();
    await answer("Delete this profile?", "Keep");
    assert.equal((await emulator.state("tarvik")).profileCount, count + 1);
    await page.getByRole("button", { name: `Delete profile ${count + 1}` }).click();
    await answer("Delete this profile?", "Delete");
    await deviceHolds(() => emulator.state("tarvik"), (s) => s.profileCount === count, "the deleted profile");
    await added.waitFor({ state: "detached" });
    await page.getByRole("button", { name: /^Profile 1/ }).click();
    await screenshot(page, "mouse");
  });
});

describe("unplugging", () => {
  test("the page of a mouse that is unplugged stays, says so, and keeps the edit", async () => {
    await openTab("Mouse");
    await page.getByRole("combobox", { name: "Mouse" }).selectOption({ label: "Olren Sense" });
    // The Olren Sense keeps X and Y together: one field a level, no link to undo.
    const x = page.getByRole("spinbutton", { name: "DPI level 1", exact: true });
    await x.waitFor();
    assert.equal(await page.getByRole("checkbox", { name: "Same DPI for X and Y" }).count(), 0);
    assert.equal(await page.getByText(/^DPI level \d X$/).count(), 0);
    await x.fill("1450");
    await emulator.call("emu.detach", { device: "olrensense" });
    await page.getByText("The Olren Sense was unplugged.").waitFor({ timeout: 20000 });
    assert.equal(await page.getByRole("combobox", { name: "Mouse" }).inputValue(), "olrensense");
    await screenshot(page, "mouse-unplugged");
    await emulator.call("emu.attach", { model: "olrensense" });
    await x.waitFor({ timeout: 20000 });
    assert.equal(await x.inputValue(), "1450", "the edit waited for the mouse");
    await page.getByRole("button", { name: "Discard changes" }).click();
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
    assert.equal(download.suggestedFilename(), "Tarvik profile 1.json", "named for the slot chosen");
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
    await success('"web kept" loaded into profile 2 of the Tarvik.');

    file.profile.leds.color[0].color = "#123456";
    await page.getByRole("combobox", { name: "Profile slot" }).selectOption({ label: "Profile 3" });
    await page.getByLabel("Upload profile file").setInputFiles({
      name: "edited.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(file)),
    });
    await waitFor(async () => colors(await storedProfile("tarvik", 2)).includes(0x123456), "the uploaded profile in slot 3");
    await success("edited.json uploaded into profile 3 of the Tarvik.");

    // Broken JSON is found by the page itself, and said once however often it comes.
    const broken = { name: "broken.json", mimeType: "application/json", buffer: Buffer.from("{\"format\": ") };
    await page.getByLabel("Upload profile file").setInputFiles(broken);
    await page.getByLabel("Upload profile file").setInputFiles(broken);
    const banner = page.locator(".errors .error");
    await banner.filter({ hasText: "2 times" }).waitFor();
    assert.equal(await banner.count(), 1);
    const words = await banner.textContent();
    assert.match(words, /^broken\.json is not a profile file: it is not JSON \(.+\)\. Nothing was sent\./);
    assert.doesNotMatch(words, /server/);
    await banner.getByRole("button", { name: "Dismiss message" }).click();
    await screenshot(page, "library");

    // Saving over the kept name asks first; keeping it leaves the file alone.
    const keptBefore = readFileSync(kept, "utf8");
    await page.getByRole("button", { name: "Save to library" }).click();
    await answer("Replace the kept profile?", "Keep");
    assert.equal(readFileSync(kept, "utf8"), keptBefore);
    await page.getByRole("button", { name: "Save to library" }).click();
    await answer("Replace the kept profile?", "Replace");
    await waitFor(() => JSON.parse(readFileSync(kept, "utf8")).profile.leds.color[0].color === "#123456", "the replaced profile");

    await page.getByRole("button", { name: "Delete web kept" }).click();
    await answer("Delete this kept profile?", "Keep");
    assert.equal(existsSync(kept), true);
    await page.getByRole("button", { name: "Delete web kept" }).click();
    await answer("Delete this kept profile?", "Delete");
    await page.getByText("The library is empty.").waitFor();
    assert.equal(existsSync(kept), false);

    // A kept profile removed behind the page's back: the server's refusal,
    // said once, as the server's.
    await page.getByRole("textbox", { name: "Library name" }).fill("soon gone");
    await page.getByRole("button", { name: "Save to library" }).click();
    await table.getByRole("row", { name: /soon gone/ }).waitFor();
    rmSync(join(emulator.directory, "data", "zvr", "profiles", "soon gone.json"));
    await page.getByRole("button", { name: "Load soon gone into profile 3" }).click();
    const refusal = page.locator(".errors .error").filter({ hasText: 'The server refused "loadLibraryProfile"' });
    await refusal.waitFor();
    assert.match(await refusal.textContent(), /soon gone/);
    await refusal.getByRole("button", { name: "Dismiss message" }).click();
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

describe("keyboard picture", () => {
  test("a key clicked on the picture is remapped in the keyboard", async () => {
    const before = (await emulator.state("lumo")).profiles;
    await page.getByRole("radio", { name: "remaps it" }).check();
    await page.getByRole("button", { name: /^KeyC key/ }).click();
    const action = page.getByLabel("Action of KeyC", { exact: true });
    await action.waitFor();
    await waitFor(() => action.evaluate((e) => e === document.activeElement), "the click opening KeyC's action");
    // The key it sends is pressed, not typed; modifiers held with it do not count.
    await page.getByRole("button", { name: "Key KeyC sends: C" }).click();
    await page.keyboard.press("Shift+V");
    await page.getByRole("button", { name: "Key KeyC sends: V" }).waitFor();
    assert.equal(await action.inputValue(), "KeyV");
    await apply();
    await deviceHolds(() => emulator.state("lumo"), (s) => JSON.stringify(s.profiles) !== JSON.stringify(before), "the remapped key");
    // Read back from the keyboard.
    await page.getByLabel("Action of KeyC", { exact: true }).waitFor();
    assert.equal(await page.getByLabel("Action of KeyC", { exact: true }).inputValue(), "KeyV");
    await page.getByRole("radio", { name: "chooses it for colouring" }).check();
  });

  test("the picture plays the chosen effect in its colour", async () => {
    const effect = page.getByRole("combobox", { name: "Lighting effect" });
    await effect.selectOption({ label: "Breath" });
    await page.getByLabel("Effect colour", { exact: true }).fill("#00ff00");
    const key = page.locator("#led-KeyA");
    await waitFor(async () => (await key.evaluate((e) => [getComputedStyle(e).animationName, getComputedStyle(e).backgroundColor].join())) === "key-breath,rgb(0, 255, 0)",
      "KeyA breathing in green");
    await page.getByText("The picture shows the Breath effect").waitFor();
    await screenshot(page, "keyboard-breath");
    await effect.selectOption({ label: "Custom" });
    assert.equal(await key.evaluate((e) => getComputedStyle(e).animationName), "none", "Custom shows the still key colours");
    assert.equal(await key.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(18, 171, 52)", "KeyA's own colour");
    await page.getByRole("button", { name: "Discard changes" }).click();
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
    await answer("Delete this keyboard profile?", "Delete");
    await deviceHolds(present, (n) => n === count, "the deleted keyboard profile");
    await added.waitFor({ state: "detached" });
  });
});

describe("live", () => {
  test("charts receive points while the emulated mouse is used", async () => {
    await openTab("Live");
    await page.getByRole("button", { name: "Start live metrics" }).click();
    const mice = ["tarvik", "olrensense", "pelago"];
    for (const mouse of mice) await emulator.set(mouse, { inUse: true });
    await emulator.set("olrensense", { heartRate: { bpm: 72 } });
    await page.getByText(/Receiving.* · ([2-9]\d|\d{3,}) points/).waitFor({ timeout: 15000 });
    // A clean emulated pulse: the library grades its readings well.
    const grade = page.getByRole("group", { name: "Signal grade" }).locator(".value");
    await grade.filter({ hasText: /^([5-9]\d|100) %$/ }).waitFor({ timeout: 20000 });
    for (const chart of ["Speed", "Click rate", "Scroll rate"]) await page.getByRole("img", { name: chart }).waitFor();
    // All mice by default, each in the list by its name; then one alone.
    await page.getByText(/Receiving from .*Tarvik.* · /).waitFor({ timeout: 15000 });
    const picker = page.getByLabel("Mouse to watch");
    for (const model of ["All mice", "Tarvik", "Olren Sense", "Pelago"])
      await picker.locator("option", { hasText: model }).waitFor({ state: "attached", timeout: 15000 });
    await picker.selectOption("tarvik");
    await page.getByText(/Receiving from the Tarvik · ([2-9]\d|\d{3,}) points/).waitFor({ timeout: 15000 });
    const shown = Number(await page.getByRole("group", { name: "Total clicks" }).locator(".value").textContent());
    const held = Math.floor((await emulator.state("tarvik")).metrics.totalHalfClicks / 2);
    assert.ok(shown > 0, "clicks counted");
    assert.ok(shown <= held, `${shown} clicks shown, the Tarvik counted ${held}`);
    await screenshot(page, "live");
    // It asked for a window and told what it took, half a window at a time.
    const windows = told.filter((m) => m.type === "startMetrics").map((m) => m.window);
    assert.equal(windows.at(-1), 8, JSON.stringify(windows));
    const counts = told.filter((m) => m.type === "liveTaken").map((m) => m.count);
    assert.ok(counts.length > 10, `${counts.length} liveTaken sent`);
    assert.ok(counts.every((c, i) => i === 0 || c - counts[i - 1] === 4), JSON.stringify(counts.slice(0, 20)));
    await page.getByRole("button", { name: "Stop live metrics" }).click();
    for (const mouse of mice) await emulator.set(mouse, { inUse: false });

    // Once the stream stops, every tile and chart shows the last numbers sent
    // for the mouse watched.
    await page.getByText("Stopped").waitFor();
    await waitFor(async () => {
      const m = streamed.byMouse.tarvik;
      const tile = async (name) => (await page.getByRole("group", { name }).locator(".value").textContent()).trim();
      const latest = async (name) => Number(await page.getByRole("img", { name }).getAttribute("data-latest"));
      const checks = [
        [await tile("Total clicks"), String(m.totalClicks)],
        [await tile("Total scrolls"), String(m.totalScrolls)],
        [await tile("Skin response"), typeof streamed.gsr === "number" ? streamed.gsr.toFixed(2) : "—"],
        [await tile("Signal grade"), typeof streamed.signalGrade === "number" ? `${Math.round(streamed.signalGrade * 100)} %` : "—"],
        [await latest("Speed"), m.speed * 3.6],
        [await latest("Click rate"), m.clickRateAvg],
        [await latest("Scroll rate"), m.scrollRateAvg],
      ];
      return checks.every(([shown, sent]) => (typeof sent === "number" ? Math.abs(shown - sent) < 1e-9 : shown === sent));
    }, "tiles and charts that show the streamed values");
    // All mice together: their totals added up.
    await picker.selectOption("");
    const allClicks = Object.values(streamed.byMouse).reduce((sum, m) => sum + m.totalClicks, 0);
    await page.getByRole("group", { name: "Total clicks" }).locator(".value").filter({ hasText: new RegExp(`^${allClicks}$`) }).waitFor();
    assert.equal(typeof streamed.gsr, "number", "the Olren Sense streams a skin response");
    assert.notEqual((await page.getByRole("group", { name: "Skin response" }).locator(".value").textContent()).trim(), "0.00");
    // The axes fit what they show, once the chart of the new choice has drawn.
    for (const name of ["Speed", "Click rate", "Scroll rate"]) {
      const chart = page.getByRole("img", { name });
      const axis = async () => [Number(await chart.getAttribute("data-y-max")), Number(await chart.getAttribute("data-peak"))];
      const fits = ([top, peak]) => top >= peak && top <= Math.max(1, peak * 1.25);
      await waitFor(async () => fits(await axis()), `${name}: an axis that fits its data`).catch(async () => {
        const [top, peak] = await axis();
        assert.fail(`${name}: the axis ends at ${top} for data up to ${peak}`);
      });
    }
  });
});

describe("history", () => {
  test("a recorded session appears with its figures, charts and applications, and is deleted after confirming", async () => {
    await openTab("History");
    const list = page.getByRole("table", { name: "Recorded sessions" });
    // The stored session; the live test may have started a current one.
    const row = list.getByRole("row").filter({ hasText: "1 min 30 s" });
    await row.waitFor();
    // The live test's session is still recording: it is listed as such, and
    // its Delete says why it cannot be.
    const current = list.getByRole("row").filter({ hasText: "recording" });
    await current.waitFor({ timeout: 15000 });
    assert.equal(await current.count(), 1);
    await current.getByRole("button", { name: /Delete session of/ }).click();
    await current.getByText("It is still being recorded: it can be deleted once it has ended.").waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Delete this session?" }).isVisible(), false);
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
  const chooseFile = (name, target, version) =>
    page.getByLabel("Firmware file").setInputFiles({
      name, mimeType: "application/octet-stream", buffer: firmwareContainer(target, version),
    });

  test("a downgrade and an update that resets the profiles warn first, and offer to keep the profiles", async () => {
    await openTab("Firmware");
    const device = page.getByRole("combobox", { name: "Device to update" });
    await device.selectOption("tarvik");
    await chooseFile("tarvik-1.2.zvr", 1, { major: 1, minor: 2 });
    const note = page.getByRole("note", { name: "Before this update" });
    await note.getByText("This is a downgrade").waitFor();
    assert.equal(await note.getByText(/crosses firmware 0\.11/).count(), 0);
    await page.getByRole("button", { name: "Upload firmware" }).click();
    await answer("Install the older firmware?", "Keep");
    assert.equal((await emulator.state("tarvik")).flash?.flashCount ?? 0, 0, "nothing flashed");

    // An Olren Sense on 0.9: firmware 1.2 crosses 0.11.
    await emulator.set("olrensense", { firmwareVersion: { major: 0, minor: 9 } });
    await emulator.call("emu.reenumerate", { device: "olrensense" });
    try {
      await page.getByRole("option", { name: /Olren Sense · firmware 0\.9/ }).waitFor({ state: "attached", timeout: 20000 });
      await device.selectOption("olrensense");
      await chooseFile("olren-1.2.zvr", 2, { major: 1, minor: 2 });
      await note.getByText(/crosses firmware 0\.11: afterwards every profile of the Olren Sense is reset/).waitFor();
      assert.equal(await note.getByText("This is a downgrade").count(), 0);
      await screenshot(page, "firmware-warning");
      await note.getByRole("button", { name: "Save the profiles to the library first" }).click();
      await note.getByText(/Kept in the library: Olren Sense 0\.9 profile 1/).waitFor();
      const count = (await emulator.state("olrensense")).profileCount;
      for (let i = 1; i <= count; i++)
        assert.ok(existsSync(join(emulator.directory, "data", "zvr", "profiles", `Olren Sense 0.9 profile ${i}.json`)), `profile ${i} kept`);
      await page.getByRole("button", { name: "Upload firmware" }).click();
      await answer("Update and reset the profiles?", "Keep");
      assert.equal((await emulator.state("olrensense")).flash?.flashCount ?? 0, 0, "nothing flashed");
    } finally {
      await emulator.set("olrensense", { firmwareVersion: { major: 1, minor: 4 } });
      await emulator.call("emu.reenumerate", { device: "olrensense" });
    }
  });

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
    // The outcome belongs to that file: a new file clears it.
    await chooseFile("tarvik-2.0.zvr", 1, { major: 2, minor: 0 });
    await page.getByText("Updates the Tarvik from 1.9 to 2.0.").waitFor();
    assert.equal(await page.getByText("The update succeeded.").count(), 0);
    assert.equal(await page.getByRole("region", { name: "Firmware update" }).count(), 0);
  });
});

describe("qualities", () => {
  const pages = ["Devices", "Mouse", "Keyboard", "Live", "Library", "History", "Firmware", "Automation"];

  test("no page has serious accessibility violations", async () => {
    await page.evaluate(axeSource);
    const check = async (what) => {
      const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
      const serious = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(serious.map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`), [], what);
    };
    for (const name of pages) {
      await openTab(name);
      await check(name);
    }
    // A question asked, as the dialog shows it.
    await openTab("Devices");
    await page.getByRole("button", { name: "Reset Tarvik" }).click();
    await check("the reset question");
    await answer("Reset this device?", "Keep");
  });

  test("every page fits 1280 and 800 pixels wide without horizontal scrolling", async () => {
    for (const [width, height] of [[1280, 800], [800, 600]]) {
      await page.setViewportSize({ width, height });
      for (const name of pages) {
        await openTab(name);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 0, `${name} at ${width} px scrolls by ${overflow} px`);
        await screenshot(page, `page-${name.toLowerCase()}-${width}x${height}`);
      }
    }
    await openTab("Keyboard");
    await page.setViewportSize({ width: 800, height: 600 });
    // Every key caption fits its key.
    await page.locator(".keyboard button").first().waitFor({ timeout: 20000 });
    const cut = await page.locator(".keyboard button").evaluateAll((keys) =>
      keys.filter((k) => k.scrollWidth > k.clientWidth + 1 || k.scrollHeight > k.clientHeight + 1).map((k) => k.id));
    assert.deepEqual(cut, [], "captions cut at 800 px");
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
    const x = page.getByRole("spinbutton", { name: /^DPI level 3( X)?$/ });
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
    // One field sets X and Y where the profile holds them equal.
    const x = page.getByRole("spinbutton", { name: /^DPI level 1( X)?$/ });
    const old = Number(await x.inputValue());
    const value = old === 1000 ? 1050 : 1000;
    await x.fill(String(value));
    await apply();
    const after = await deviceHolds(() => emulator.state("tarvik"), (s) => decodeProfile(s.profiles[0].block).dpiX[0] !== decodeProfile(before.profiles[0].block).dpiX[0], `seed ${seed}: DPI level 1`);
    const a = Buffer.from(before.profiles[0].block, "hex");
    const b = Buffer.from(after.profiles[0].block, "hex");
    const changed = [...a.keys()].filter((i) => a[i] !== b[i]);
    assert.deepEqual(changed.filter((i) => ![12, 13, 22, 23].includes(i)), [], `seed ${seed}: only DPI level 1 changes`);
    assert.equal(b.readUInt16LE(12), value);
    assert.deepEqual(after.profiles.slice(1), before.profiles.slice(1));
    assert.deepEqual(after.macros, before.macros);
    assert.deepEqual(pageErrors.map(String), []);
  });
});
