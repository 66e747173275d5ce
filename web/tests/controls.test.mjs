// The controls app.test.mjs leaves alone, each checked by what the page then
// says and what the emulated device then holds; and the inventory of every
// page's controls against the registry in controls.mjs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openApp, reportFocus, screenshot } from "./harness.mjs";
import { entriesFor, registry } from "./controls.mjs";
import { decodeProfile, deviceHolds } from "./device.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// Offsets in a keyboard profile block.
const KEYBOARD_EFFECT = 2;
const KEYBOARD_INTENSITY = 3;

let app, emulator, page, pageErrors;

async function stored(device, index = 0) {
  return decodeProfile((await emulator.state(device)).profiles[index].block);
}

async function openTab(name) {
  await page.getByRole("tab", { name }).click();
}

async function chooseMouse(label) {
  await openTab("Mouse");
  await page.getByRole("combobox", { name: "Mouse" }).selectOption({ label });
}

async function apply() {
  await page.getByRole("button", { name: "Apply changes" }).click();
  await page.getByRole("button", { name: "Apply changes" }).and(page.locator(":disabled")).waitFor();
}

before(async () => {
  app = await openApp(["tarvik", "olrensense", "pelago", "lumo"]);
  ({ emulator, page, pageErrors } = app);
});

after(() => app?.close("controls-last"));

describe("mouse controls", () => {
  test("every DPI field says the mouse's own range and step", async () => {
    // The emulated mice's ranges (docs/emulator.md).
    for (const [label, hint] of [["Tarvik", "100–12000, step 50"], ["Olren Sense", "100–6400, step 100"], ["Pelago", "100–16000, step 50"]]) {
      await chooseMouse(label);
      const panel = page.getByRole("tabpanel", { name: "Mouse" });
      const fields = await panel.getByRole("spinbutton", { name: /^DPI level \d( [XY])?$/ }).count();
      assert.ok(fields >= 5, `${label}: ${fields} DPI fields`);
      assert.equal(await panel.getByText(hint, { exact: true }).count(), fields, `${label}: each DPI field says ${hint}`);
      assert.doesNotMatch(await panel.innerText(), /undefined|NaN/, label);
    }
  });

  test("Make profile 2 active selects it in the mouse", async () => {
    await chooseMouse("Tarvik");
    assert.equal((await emulator.state("tarvik")).selectedProfile, 0);
    await page.getByRole("button", { name: /^Profile 2$/ }).click();
    await page.getByRole("button", { name: "Make profile 2 active" }).click();
    await deviceHolds(() => emulator.state("tarvik"), (s) => s.selectedProfile === 1, "profile 2 selected in the Tarvik");
    await page.getByRole("button", { name: "Profile 2 (active)" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Make profile 2 active" }).isDisabled(), true);
    // And back, from the first profile's own button.
    await page.getByRole("button", { name: /^Profile 1$/ }).click();
    await page.getByRole("button", { name: "Make profile 1 active" }).click();
    await deviceHolds(() => emulator.state("tarvik"), (s) => s.selectedProfile === 0, "profile 1 selected again");
    await page.getByRole("button", { name: "Profile 1 (active)" }).waitFor();
  });

  test("the selected DPI level is what the mouse holds", async () => {
    await chooseMouse("Tarvik");
    const select = page.getByRole("combobox", { name: "Selected DPI level" });
    await select.selectOption({ label: "Level 4" });
    await apply();
    await deviceHolds(() => stored("tarvik"), (p) => (p.selectedDpi & 0x7f) === 3, "selected DPI level 4");
    assert.equal(await select.locator("option:checked").textContent(), "Level 4");
  });

  test("a DPI level removed and added again is what the mouse holds", async () => {
    await chooseMouse("Tarvik");
    // X and Y linked, or apart: one field or two a level.
    const level = (n) => page.getByRole("spinbutton", { name: new RegExp(`^DPI level ${n}( X)?$`) });
    await page.getByRole("button", { name: "Remove DPI level 5" }).click();
    await level(5).waitFor({ state: "detached" });
    await apply();
    // A level not in use is written as 0 with the default mark.
    await deviceHolds(() => stored("tarvik"), (p) => p.dpiX[4] === 0x8000 && p.dpiY[4] === 0x8000, "four DPI levels");
    await level(4).waitFor();
    assert.equal(await level(5).count(), 0);
    await page.getByRole("button", { name: "Add DPI level" }).click();
    await level(5).fill("2400");
    const y = page.getByRole("spinbutton", { name: "DPI level 5 Y" });
    if (await y.count()) await y.fill("2400");
    await apply();
    const profile = await deviceHolds(() => stored("tarvik"), (p) => p.dpiX[4] === 2400, "DPI level 5 again");
    assert.equal(profile.dpiY[4], 2400);
    assert.equal(await page.getByRole("button", { name: "Add DPI level" }).isDisabled(), true, "five is the most");
  });

  test("the sensor settings written through the app are what the mouse holds", async () => {
    await chooseMouse("Tarvik");
    // Angle tuning −10…+10° is stored as 53…73.
    const settings = [
      ["Angle snapping", "2", (p) => p.angleSnapping === 2],
      ["Angle tuning", "-4", (p) => p.angleTuning === 59],
      ["Lift distance", "3", (p) => p.liftDistance === 3],
      ["Click delay", "5", (p) => (p.clickThreshold & 0x0f) === 5],
    ];
    for (const [name, value] of settings) await page.getByRole("spinbutton", { name }).fill(value);
    await apply();
    const profile = await deviceHolds(() => stored("tarvik"), (p) => settings.every(([, , holds]) => holds(p)), "the sensor settings");
    assert.ok(profile);
    for (const [name, value] of settings) assert.equal(await page.getByRole("spinbutton", { name }).inputValue(), value, name);
  });

  test("an LED effect chosen in the app is what the mouse holds", async () => {
    await chooseMouse("Tarvik");
    const before = await stored("tarvik");
    const wheelColour = page.getByLabel("Wheel colour", { exact: true });
    // The DPI effect shows the level's colour, so the wheel has none of its own.
    assert.equal(await wheelColour.isDisabled(), true);
    await page.getByRole("combobox", { name: "Wheel effect" }).selectOption({ label: "Solid" });
    await wheelColour.fill("#a0b0c0");
    await page.getByRole("combobox", { name: "Logo effect" }).selectOption({ label: "Pulse" });
    await apply();
    const after = await deviceHolds(() => stored("tarvik"), (p) => (p.leds[1] & 0xffffff) === 0xa0b0c0, "the wheel colour");
    // The logo keeps its colour under another effect.
    assert.equal(after.leds[0] & 0xffffff, before.leds[0] & 0xffffff);
    assert.notEqual(after.leds[0] >>> 24, before.leds[0] >>> 24, "the logo's effect bits changed");
    assert.notEqual(after.leds[1] >>> 24, before.leds[1] >>> 24, "the wheel's effect bits changed");
    assert.equal(await page.getByRole("combobox", { name: "Logo effect" }).locator("option:checked").textContent(), "Pulse");
    assert.equal(await wheelColour.inputValue(), "#a0b0c0");
  });

  test("the heart-rate sensor switched in the app is what the Olren Sense holds", async () => {
    await chooseMouse("Olren Sense");
    const box = page.getByRole("checkbox", { name: "Heart-rate sensor" });
    const was = await box.isChecked();
    const before = (await stored("olrensense")).heartRateMode;
    await box.setChecked(!was);
    await apply();
    await deviceHolds(() => stored("olrensense"), (p) => p.heartRateMode !== before, "the sensor mode");
    assert.equal(await box.isChecked(), !was);
  });
});

describe("keyboard controls", () => {
  const block = async (index) => Buffer.from((await emulator.state("lumo")).profiles[index].block, "hex");

  test("Make keyboard profile 2 active selects it in the keyboard", async () => {
    await openTab("Keyboard");
    await page.getByRole("button", { name: "Add keyboard profile" }).click();
    const second = page.getByRole("button", { name: /^Keyboard profile 2$/ });
    await second.click();
    await page.getByRole("button", { name: "Make keyboard profile 2 active" }).click();
    await deviceHolds(() => emulator.state("lumo"), (s) => s.selected === 1, "keyboard profile 2 selected");
    await page.getByRole("button", { name: "Keyboard profile 2 (active)" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Make keyboard profile 2 active" }).isDisabled(), true);
  });

  test("the keyboard's lighting written through the app is what it holds", async () => {
    await openTab("Keyboard");
    const index = (await emulator.state("lumo")).selected;
    const effect = page.getByRole("combobox", { name: "Lighting effect" });
    // Discard first: the edit goes and the keyboard keeps what it had.
    const kept = await block(index);
    await effect.selectOption({ label: "Breath" });
    await page.getByRole("button", { name: "Discard changes" }).click();
    assert.equal(await effect.locator("option:checked").textContent(), (await effect.locator("option").nth(kept[KEYBOARD_EFFECT]).textContent()));
    assert.deepEqual(await block(index), kept);

    await effect.selectOption({ label: "Breath" });
    await page.getByRole("spinbutton", { name: "Intensity" }).fill("1");
    await page.getByLabel("Effect colour", { exact: true }).fill("#204060");
    await apply();
    const held = await deviceHolds(() => block(index), (b) => b[KEYBOARD_INTENSITY] === 1, "the intensity");
    assert.equal(await effect.locator("option").nth(held[KEYBOARD_EFFECT]).textContent(), "Breath");
    assert.ok(held.includes(Buffer.from([0x20, 0x40, 0x60])), "the effect colour is in the block");
    assert.equal(await effect.locator("option:checked").textContent(), "Breath");
    assert.equal(await page.getByRole("spinbutton", { name: "Intensity" }).inputValue(), "1");
    // The keyboard's other profiles are still shown after the edit, also to
    // a page that opens now and reads the server's device list afresh.
    const present = (await emulator.state("lumo")).profiles.filter((p) => p.present).length;
    assert.ok(present >= 2, `${present} keyboard profiles`);
    const buttons = page.getByRole("group", { name: "Keyboard profiles" }).getByRole("button", { name: /^Keyboard profile \d/ });
    assert.equal(await buttons.count(), present);
    await page.reload();
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    await openTab("Keyboard");
    await page.getByRole("combobox", { name: "Lighting effect" }).waitFor();
    assert.equal(await buttons.count(), present, "after opening the page again");
    assert.equal(await effect.locator("option:checked").textContent(), "Breath");
    // And the other profile shows what the keyboard holds in it.
    const other = index === 0 ? 1 : 0;
    const shownAs = (i) => page.getByRole("button", { name: new RegExp(`^Keyboard profile ${i + 1}( \\(active\\))?$`) });
    await shownAs(other).click();
    const theirs = await block(other);
    await effect.waitFor();
    assert.equal(await effect.locator("option:checked").textContent(),
      await effect.locator("option").nth(theirs[KEYBOARD_EFFECT]).textContent(), `keyboard profile ${other + 1}`);
    await shownAs(index).click();
  });

  test("Fill all keys colours every key and Clear choice chooses none", async () => {
    await openTab("Keyboard");
    await page.getByLabel("Key colour", { exact: true }).fill("#102030");
    await page.getByRole("button", { name: "Fill all keys" }).click();
    const keys = page.getByRole("group", { name: "Key colours" }).getByRole("button");
    const total = await keys.count();
    assert.equal(await page.getByRole("group", { name: "Key colours" }).getByRole("button", { name: /, #102030$/ }).count(), total);
    await page.getByRole("button", { name: /^KeyA key/ }).click();
    await page.getByText("1 key chosen").or(page.getByText("1 keys chosen")).waitFor();
    await page.getByRole("button", { name: "Clear choice" }).click();
    await page.getByText("0 keys chosen").waitFor();
    await apply();
    const KEY_A = 35;
    const index = (await emulator.state("lumo")).selected;
    await deviceHolds(
      async () => Buffer.from((await emulator.state("lumo")).profiles[index].leds, "hex"),
      (leds) => [leds[KEY_A], leds[128 + KEY_A], leds[256 + KEY_A]].sort().join() === [0x10, 0x20, 0x30].sort().join(),
      "every key #102030",
    );
    await screenshot(page, "keyboard-filled");
  });
});

describe("automation controls", () => {
  const focus = (appId, title) => reportFocus(page, app.server, appId, title);
  const pelago = async () => (await emulator.state("pelago")).selectedProfile;

  test("a rule on the window's title switches its mouse, one for another program does not, and no default changes nothing", async () => {
    await openTab("Automation");
    const rules = page.getByRole("table", { name: "Rules in order" });
    const addRule = async (name, title, executable, slot) => {
      await page.getByRole("textbox", { name: "Rule name" }).fill(name);
      await page.getByRole("textbox", { name: "Application id" }).fill("");
      await page.getByRole("textbox", { name: "Title (regular expression)" }).fill(title);
      await page.getByRole("textbox", { name: "Executable" }).fill(executable);
      await page.getByRole("combobox", { name: "XWayland" }).selectOption({ label: "Any window" });
      await page.getByRole("combobox", { name: "Mouse", exact: true }).selectOption({ label: "Pelago" });
      await page.getByRole("combobox", { name: "Profile slot", exact: true }).selectOption({ label: `Profile ${slot}` });
      await page.getByRole("combobox", { name: "Load from the library" }).selectOption({ label: "Nothing (select the slot)" });
      await page.getByRole("button", { name: "Add rule" }).click();
      await rules.getByRole("row", { name: new RegExp(`^${name}`) }).waitFor();
    };
    // First in order, but for a program the focused window is not.
    await addRule("other program", "^Chapter", "/usr/bin/no-such-reader", 3);
    await addRule("chapters", "^Chapter [0-9]+$", "", 2);
    await focus("org.example.Reader", "Chapter 7");
    await deviceHolds(pelago, (p) => p === 1, "the Pelago's profile 2");
    await rules.getByRole("row", { name: /^chapters \(matches now\)/ }).waitFor();

    // A default for the Pelago, then none: a window no rule matches leaves
    // the mouse as it is.
    await page.getByRole("combobox", { name: "Default mouse" }).selectOption({ label: "Pelago" });
    await page.getByRole("combobox", { name: "Default profile slot" }).selectOption({ label: "Profile 1" });
    await page.getByRole("button", { name: "Set default" }).click();
    await rules.getByRole("row", { name: /^default.*pelago profile 1/i }).waitFor();
    await page.getByRole("button", { name: "Change nothing by default" }).click();
    await rules.getByRole("row", { name: /^default.*pelago profile 1/i }).waitFor({ state: "detached" });
    await focus("org.example.Editor", "notes");
    await page.getByText("org.example.Editor — notes").first().waitFor();
    assert.equal(await pelago(), 1);
    await page.getByRole("button", { name: "Move chapters up" }).click();
    await rules.getByRole("row").nth(1).filter({ hasText: /^chapters/ }).waitFor();
    for (const name of ["other program", "chapters"]) await page.getByRole("button", { name: `Remove ${name}` }).click();
  });
});

describe("first paint", () => {
  test("a page that paints slowly still shows the server's first answers", async () => {
    // The store is watched from an effect, which runs after the first paint
    // (a frame, or a timer at the latest); the server answers within
    // milliseconds. Frames and timers a second late, as on a loaded
    // machine, put all of its first answers before the page watches.
    const slow = await app.browser.newPage();
    try {
      await slow.addInitScript(() => {
        const later = window.setTimeout.bind(window);
        window.setTimeout = (callback, ms = 0, ...args) => later(callback, ms + 1000, ...args);
        const paint = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (callback) => paint(() => later(callback, 1000));
      });
      await slow.goto(app.server.appUrl);
      await slow.getByRole("status").filter({ hasText: "Connected" }).waitFor({ timeout: 10000 });
      const table = slow.getByRole("table", { name: "Attached devices" });
      await table.getByRole("rowheader", { name: /Lumo/ }).waitFor({ timeout: 10000 });
    } finally {
      await slow.close();
    }
  });
});

describe("inventory", () => {
  // The page's controls as a screen reader lists them: role and name.
  const CONTROL = /^\s*-\s*'?(button|checkbox|combobox|link|radio|searchbox|slider|spinbutton|switch|tab|textbox)(?![\w-])(?:\s+"((?:[^"\\]|\\.)*)")?/;

  async function controlsOn(tab) {
    const snapshot = await page.locator("body").ariaSnapshot();
    const seen = [];
    for (const line of snapshot.split("\n")) {
      const m = CONTROL.exec(line);
      if (m) seen.push({ page: tab, role: m[1], name: (m[2] ?? "").replace(/\\(.)/g, "$1") });
    }
    return seen;
  }

  test("every control of every page is used by a test", async () => {
    // Every device is open, so that each page shows all it can.
    await openTab("Devices");
    const table = page.getByRole("table", { name: "Attached devices" });
    for (const model of ["Tarvik", "Olren Sense", "Pelago", "Lumo"])
      await table.getByRole("rowheader", { name: new RegExp(model) }).waitFor();
    const ready = { Mouse: ["spinbutton", /^DPI level 1/], Keyboard: ["combobox", "Lighting effect"] };
    const seen = [];
    const tabs = await page.getByRole("tablist", { name: "Pages" }).getByRole("tab").allTextContents();
    assert.ok(tabs.length >= 7, tabs.join());
    for (const tab of tabs) {
      await openTab(tab);
      await page.getByRole("tabpanel", { name: tab }).waitFor();
      if (ready[tab]) await page.getByRole(ready[tab][0], { name: ready[tab][1] }).first().waitFor();
      if (tab === "Mouse") {
        // Each mouse shows the controls of its own features.
        for (const label of ["Tarvik", "Olren Sense", "Pelago"]) {
          await page.getByRole("combobox", { name: "Mouse" }).selectOption({ label });
          seen.push(...(await controlsOn(tab)));
        }
      } else {
        seen.push(...(await controlsOn(tab)));
      }
    }
    const unnamed = seen.filter((c) => c.name === "");
    assert.deepEqual(unnamed, [], "every control has an accessible name");
    const unused = [...new Set(seen.filter((c) => entriesFor(c.page, c.role, c.name).length === 0)
      .map((c) => `${c.page}: ${c.role} "${c.name}"`))];
    assert.deepEqual(unused, [], "controls no test uses: register each in web/tests/controls.mjs with its test");
  });

  test("each registered test exists", () => {
    const sources = new Map();
    const missing = [];
    for (const entry of registry) {
      if (!sources.has(entry.file)) sources.set(entry.file, readFileSync(join(here, entry.file), "utf8"));
      if (!sources.get(entry.file).includes(entry.test)) missing.push(`${entry.file}: ${entry.test}`);
    }
    assert.deepEqual(missing, []);
  });

  test("no script error on the pages these tests used", () => {
    assert.deepEqual(pageErrors.map(String), []);
  });
});
