// Macros made in the app as people make them: recorded with set timings on a
// driven clock, edited on the timeline, checked against the device's limits,
// and compared with the bytes the emulated mouse and keyboard then hold.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Emulator, Server, launchBrowser, screenshot, waitFor } from "./harness.mjs";

let emulator, server, browser, page;
const pageErrors = [];

async function deviceHolds(read, check, what) {
  return waitFor(async () => {
    const value = await read();
    return check(value) ? value : null;
  }, what);
}

async function apply() {
  await page.getByRole("button", { name: "Apply changes" }).click();
  await page.getByRole("button", { name: "Apply changes" }).and(page.locator(":disabled")).waitFor();
}

// Presses and releases with the page's clock stopped between them: each
// step is [key, "down"|"up", ms the clock then runs].
async function record(name, steps, { finish = "button" } = {}) {
  await page.getByRole("button", { name: `Record ${name}`, exact: true }).click();
  const area = page.getByRole("application", { name: `${name} capture area` });
  await area.waitFor();
  await area.focus();
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
  for (const [key, how, ms] of steps) {
    await (how === "down" ? page.keyboard.down(key) : page.keyboard.up(key));
    if (ms) await page.clock.runFor(ms);
  }
  if (finish === "escape") {
    await page.keyboard.down("Escape");
    await page.clock.runFor(1100);
    await page.keyboard.up("Escape");
  }
  await page.clock.resume();
  if (finish === "button") await page.getByRole("button", { name: `Stop recording ${name}` }).click();
  await area.waitFor({ state: "hidden" });
}

const timeline = (name) => page.getByRole("list", { name: `${name} timeline` });

function keyboardMacro(hex) {
  const b = Buffer.from(hex, "hex");
  const actions = [];
  for (let i = 0; i < 80; i++) {
    const [b0, b1, key] = b.subarray(2 + 3 * i, 5 + 3 * i);
    if (key === 0 || key === 0xff) continue;
    actions.push({ down: (b0 & 0x80) !== 0, delay: (b0 & 0x7f) * 5120 + b1 * 20, key });
  }
  return { repeat: b.readUInt16BE(0), actions };
}

before(async () => {
  emulator = await new Emulator().start("tarvik", "lumo");
  server = await new Server(emulator).start();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on("pageerror", (e) => pageErrors.push(e));
  await page.clock.install();
  await page.goto(server.appUrl);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
});

after(async () => {
  if (page) await screenshot(page, "macros-last");
  await browser?.close();
  await server?.stop();
  await emulator?.stop();
  assert.deepEqual(pageErrors, []);
});

describe("mouse macros", () => {
  const name = "Button 5 macro";

  test("a recording of a and b, one wait edited, is what the Tarvik holds", async () => {
    await page.getByRole("tab", { name: "Mouse" }).click();
    await page.getByRole("combobox", { name: "Assign button 5" }).selectOption({ label: "Macro" });
    await record(name, [["a", "down", 30], ["a", "up", 120], ["b", "down", 30], ["b", "up", 0]]);
    const keys = await timeline(name).locator("input[type=text]").evaluateAll((inputs) => inputs.map((i) => i.value));
    assert.deepEqual(keys, ["KeyA", "KeyA", "KeyB", "KeyB"]);
    assert.equal(await page.getByRole("spinbutton", { name: `${name} event 2 delay` }).inputValue(), "30");
    assert.equal(await page.getByRole("spinbutton", { name: `${name} event 3 delay` }).inputValue(), "120");
    await page.getByLabel(`${name} total duration`).filter({ hasText: "Total 180 ms" }).waitFor();
    await page.getByRole("spinbutton", { name: `${name} event 3 delay` }).fill("200");
    await page.getByLabel(`${name} total duration`).filter({ hasText: "Total 260 ms" }).waitFor();
    await screenshot(page, "macro-timeline");
    await apply();
    const state = await deviceHolds(() => emulator.state("tarvik"), (s) => s.macros.some((m) => m.events.length === 4), "the recorded macro");
    const macro = state.macros.find((m) => m.events.length === 4);
    assert.deepEqual(macro.events, [
      { type: 1, key: 0x04, delay: 30 },
      { type: 2, key: 0x04, delay: 200 },
      { type: 1, key: 0x05, delay: 30 },
      { type: 2, key: 0x05, delay: 0 },
    ]);
    // Read back, the timeline shows what the mouse holds.
    await waitFor(async () => (await page.getByRole("spinbutton", { name: `${name} event 3 delay` }).inputValue()) === "200", "the wait read back");
    assert.equal(await page.getByRole("button", { name: "Apply changes" }).isDisabled(), true);
  });

  test("the limits shown are the Tarvik's", async () => {
    const caps = Buffer.from((await emulator.state("tarvik")).capabilities, "hex");
    const limits = page.getByLabel(`${name} limits`);
    const text = await limits.textContent();
    assert.match(text, /^4 of 40 events, 36 left · waits of 0–65535 ms, kept to the millisecond · /);
    assert.match(text, caps[45] === 1 ? /fast playback offered/ : /no fast playback on this mouse/);
    assert.match(text, /in use across the mouse's profiles: 1 macro of 4 events/);
    assert.equal(await page.getByLabel(`${name} fast playback`).count(), caps[45] === 1 ? 1 : 0);
    if (caps[45] === 1) {
      await page.getByLabel(`${name} fast playback`).check();
      assert.equal(await page.getByRole("spinbutton", { name: `${name} event 2 delay` }).isDisabled(), true);
      await page.getByLabel(`${name} fast playback`).uncheck();
    }
  });

  test("export then import gives the same macro; one past the limit cannot be applied", async () => {
    await page.getByText("Text form").first().click();
    await page.getByRole("button", { name: "Export to text" }).click();
    const box = page.getByLabel(`${name} text`);
    const text = await box.inputValue();
    assert.equal(text.replace(/^fast\n/, ""), "down KeyA, 30 ms\nup KeyA, 200 ms\ndown KeyB, 30 ms\nup KeyB\n");
    const rows = async () => timeline(name).locator("input, select").evaluateAll((inputs) => inputs.map((i) => i.value));
    const before = await rows();
    await page.getByRole("button", { name: `Remove ${name} event 2` }).click();
    await page.getByRole("button", { name: "Import text" }).click();
    assert.deepEqual(await rows(), before);
    // The same text exported again.
    await page.getByRole("button", { name: "Export to text" }).click();
    assert.equal(await box.inputValue(), text);
    // Kept in the macro library, and used again after a change.
    await page.getByLabel(`${name} keep as`).fill("a then b");
    await page.getByRole("button", { name: "Keep in the macro library" }).click();
    await page.getByRole("combobox", { name: `${name} kept macro` }).getByRole("option", { name: "a then b (4 events)" }).waitFor({ state: "attached" });
    await page.getByRole("button", { name: `Remove ${name} event 1` }).click();
    await page.getByRole("button", { name: "Use the kept macro" }).click();
    await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(before), "the kept macro on the timeline");
    await page.getByRole("button", { name: "Delete the kept macro" }).click();
    await page.getByRole("combobox", { name: `${name} kept macro` }).waitFor({ state: "detached" });
    await box.fill("down KeyA, 10 ms, up KeyA\n".repeat(21));
    await page.getByRole("button", { name: "Import text" }).click();
    await page.getByLabel(`${name} limits`).filter({ hasText: "42 of 40 events, 2 too many" }).waitFor();
    await page.getByRole("list", { name: "Problems to mend before applying" }).getByText(`${name}: 42 events, the device keeps at most 40`).waitFor();
    assert.equal(await page.getByRole("button", { name: "Apply changes" }).isDisabled(), true);
    await box.fill("down KeyA\nup KeyQQ");
    await page.getByRole("button", { name: "Import text" }).click();
    await page.getByRole("alert").filter({ hasText: 'line 2: unknown key "KeyQQ"' }).waitFor();
    // Undo steps back over the import.
    await page.getByRole("button", { name: `Undo in ${name}` }).click();
    assert.deepEqual(await rows(), before);
    await page.getByRole("button", { name: "Discard changes" }).click();
  });

  test("timeline steps: duplicate, insert, move, remove, every wait and scaling, as the Tarvik then holds them", async () => {
    const name = "Button 6 macro";
    await page.getByRole("combobox", { name: "Assign button 6" }).selectOption({ label: "Macro" });
    const editor = page.getByRole("group", { name });
    // A fresh macro: press and release KeyA, 20 ms between.
    await page.getByRole("button", { name: `Duplicate ${name} event 1` }).click();
    await page.getByRole("button", { name: `Insert after ${name} event 3` }).click();
    await page.getByLabel(`${name} event 4 key`, { exact: true }).fill("KeyC");
    await page.getByRole("combobox", { name: `${name} event 2 action` }).selectOption("up");
    await page.getByRole("button", { name: `Move ${name} event 4 up` }).click();
    await page.getByRole("button", { name: `Remove ${name} event 2` }).click();
    await page.getByRole("button", { name: `Move ${name} event 1 down` }).click();
    await page.getByRole("button", { name: `Move ${name} event 2 up` }).click();
    await editor.getByLabel(`${name} every wait`, { exact: true }).fill("25");
    await editor.getByRole("button", { name: "Set every wait" }).click();
    await editor.getByLabel(`${name} scale waits`, { exact: true }).fill("200");
    await editor.getByRole("button", { name: "Scale waits" }).click();
    await page.getByLabel(`${name} total duration`).filter({ hasText: "Total 100 ms" }).waitFor();
    await editor.getByRole("radio", { name: "one fixed wait" }).check();
    await editor.getByLabel(`${name} fixed wait`, { exact: true }).fill("15");
    await editor.getByRole("radio", { name: "no waits" }).check();
    await editor.getByRole("radio", { name: "keep the recorded waits" }).check();
    await apply();
    const state = await deviceHolds(() => emulator.state("tarvik"), (s) => s.macros.some((m) => m.events.some((e) => e.key === 0x06)), "the edited macro");
    const macro = state.macros.find((m) => m.events.some((e) => e.key === 0x06));
    assert.deepEqual(macro.events, [
      { type: 1, key: 0x04, delay: 50 },
      { type: 1, key: 0x06, delay: 50 },
      { type: 2, key: 0x04, delay: 0 },
    ]);
  });
});

describe("keyboard macros", () => {
  const name = "KeyB macro";

  test("a recording with a repeat count, stopped by holding Escape, is what the keyboard holds, rounded as shown", async () => {
    await page.getByRole("tab", { name: "Keyboard" }).click();
    await page.getByLabel("Key to remap", { exact: true }).fill("KeyB");
    await page.getByRole("button", { name: "Remap key" }).click();
    await page.getByLabel("Action of KeyB", { exact: true }).fill("Macro");
    const limits = await page.getByLabel(`${name} limits`).textContent();
    assert.match(limits, /of 80 events.* · waits kept in steps of 20 ms \(a shorter one as 20 ms\), up to 655340 ms · fast playback: every wait one step/);
    await record(name, [["a", "down", 40], ["a", "up", 130], ["b", "down", 60], ["b", "up", 0]], { finish: "escape" });
    assert.equal(await page.getByRole("spinbutton", { name: `${name} event 3 delay` }).inputValue(), "130");
    await page.getByRole("list", { name: `What the keyboard changes in ${name}` }).getByText("the wait after event 2 is kept as 120 ms, not 130 ms").waitFor();
    // Fast playback keeps every wait as one step: nothing to list then.
    await page.getByLabel(`${name} fast playback`).check();
    await page.getByRole("list", { name: `What the keyboard changes in ${name}` }).waitFor({ state: "detached" });
    await page.getByLabel(`${name} fast playback`).uncheck();
    await page.getByRole("spinbutton", { name: `${name} wait after the last event` }).fill("0");
    await page.getByRole("spinbutton", { name: `${name} repeat count` }).fill("3");
    await page.getByLabel(`${name} repeat mode`).filter({ hasText: "The macro plays 3 times each time the key is pressed." }).waitFor();
    await apply();
    const state = await deviceHolds(() => emulator.state("lumo"), (s) => Object.keys(s.profiles[s.selected].macros ?? {}).length > 0, "the keyboard's macro");
    const [hex] = Object.values(state.profiles[state.selected].macros);
    assert.deepEqual(keyboardMacro(hex), {
      repeat: 3,
      actions: [
        { down: true, delay: 40, key: 0x04 },
        { down: false, delay: 120, key: 0x04 },
        { down: true, delay: 60, key: 0x05 },
        { down: false, delay: 20, key: 0x05 },
      ],
    });
    await page.getByLabel(`${name} repeat mode`).filter({ hasText: "plays 3 times" }).waitFor();
  });
});
