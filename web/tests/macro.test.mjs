// The macro's text form and timeline arithmetic, without a browser; the
// text cases are those of tests/unit/MacroTextTest.cpp, so both sides agree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { parseMacro, printMacro } from "../src/macroText.js";
import { edits, fromMouseJson, fromRecording, keptDelays, macroChanges, macroLimits, macroProblems, toMouseJson, totalDuration } from "../src/macroModel.js";

const ab = { events: [{ action: "down", key: "KeyA", delay: 30 }, { action: "up", key: "KeyA", delay: 120 }, { action: "down", key: "KeyB", delay: 0 }, { action: "up", key: "KeyB", delay: 0 }], fast: false };

test("the text form reads in every layout and prints back the same macro", () => {
  const cases = [
    ["down KeyA, 30 ms, up KeyA, 120 ms, down KeyB, up KeyB", ab],
    ["down KeyA, 30 ms\nup KeyA, 120 ms\ndown KeyB\nup KeyB\n", ab],
    ["# two letters\r\n  down KeyA ,30 ms,\r\nup   KeyA, 120 ms # then B\n\ndown KeyB,,up KeyB,", ab],
    ["fast\nrepeat 3\ndown Space, up Space, 0 ms", { events: [{ action: "down", key: "Space", delay: 0 }, { action: "up", key: "Space", delay: 0 }], fast: true, repeat: 3 }],
    ["down Help, up Help", { events: [{ action: "down", key: "Help", delay: 0 }, { action: "up", key: "Help", delay: 0 }], fast: false }],
    ["repeat 0, down F24, 655340 ms", { events: [{ action: "down", key: "F24", delay: 655340 }], fast: false, repeat: 0 }],
  ];
  for (const [text, expected] of cases) {
    const { macro, error } = parseMacro(text);
    assert.equal(error, undefined, text);
    assert.deepEqual(macro, expected, text);
    assert.deepEqual(parseMacro(printMacro(macro)).macro, macro, text);
  }
  assert.equal(printMacro(ab), "down KeyA, 30 ms\nup KeyA, 120 ms\ndown KeyB\nup KeyB\n");
});

test("the text form says what it cannot read and where, as zvr does", () => {
  const cases = [
    ["", "the macro has no events"],
    ["# nothing\nfast\n", "the macro has no events"],
    ["30 ms, down KeyA", "line 1: a delay must follow an event"],
    ["down KeyA, 30 ms, 40 ms", "line 1: a delay must follow an event"],
    ["down KeyA\nup KeyQQ", 'line 2: unknown key "KeyQQ"'],
    ["down MediaPlayPause", 'line 1: unknown key "MediaPlayPause"'],
    ["down", 'line 1: "down" needs a key name'],
    ["down KeyA, 655341 ms", "line 1: delay 655341 is above 655340"],
    ["down KeyA, -5 ms", 'line 1: delay "-5" is not a whole number'],
    ["down KeyA, 2.5 ms", 'line 1: delay "2.5" is not a whole number'],
    ["down KeyA, 030 ms", 'line 1: delay "030" has a leading zero'],
    ["down KeyA, 30ms", 'line 1: cannot read "30ms"'],
    ["press KeyA", 'line 1: cannot read "press KeyA"'],
    ["down KeyA\nfast", 'line 2: "fast" belongs before the first event'],
    ["fast, fast, down KeyA", 'line 1: "fast" is given twice'],
    ["repeat 65536\ndown KeyA", "line 1: repeat 65536 is above 65535"],
    ["repeat 2, repeat 2, down KeyA", 'line 1: "repeat" is given twice'],
    ["down KeyA, repeat 2", 'line 1: "repeat" belongs before the first event'],
    ["down KeyA,".repeat(1001), "line 1: more than 1000 events"],
  ];
  for (const [text, error] of cases) assert.deepEqual(parseMacro(text), { error }, text);
});

test("the mouse's waits before each event become waits after the one before", () => {
  const json = [{ action: "down", key: "KeyA", delay: 0 }, { action: "up", key: "KeyA", delay: 30 }, { action: "down", key: "KeyB", delay: 45 }];
  const events = fromMouseJson(json);
  assert.deepEqual(events.map((e) => e.delay), [30, 45, 0]);
  assert.deepEqual(toMouseJson(events), json);
  assert.equal(totalDuration(events), 75);
});

test("what each device keeps, changes and refuses", () => {
  const keyboard = macroLimits("keyboard", { macro: { maxEventCount: 80 } });
  const waits = [0, 19, 20, 45, 6000].map((delay) => ({ action: "down", key: "KeyA", delay }));
  assert.deepEqual(keptDelays(waits, keyboard, false), [20, 20, 20, 40, 6000]);
  assert.deepEqual(keptDelays(waits, keyboard, true), [20, 20, 20, 20, 20]);
  // One-step waits of a slow macro: the last becomes two steps.
  assert.deepEqual(keptDelays(waits.slice(0, 3), keyboard, false), [20, 20, 40]);
  assert.deepEqual(keptDelays([{ action: "down", key: "KeyA", delay: 0 }, { action: "up", key: "KeyA", delay: 39 }], keyboard, false), [20, 40]);
  assert.deepEqual(keptDelays([{ action: "down", key: "KeyA", delay: 40 }, { action: "up", key: "KeyA", delay: 0 }], keyboard, false), [40, 20]);
  assert.deepEqual(macroChanges(waits, keyboard, false), [
    "the wait after event 1 is kept as 20 ms, not 0 ms",
    "the wait after event 2 is kept as 20 ms, not 19 ms",
    "the wait after event 4 is kept as 40 ms, not 45 ms",
  ]);
  const mouse = macroLimits("mouse", { macro: { maxEventCount: 2, fastPlayback: false } });
  assert.deepEqual(macroChanges(waits, mouse, false), []);
  // On the USB pipe the wait after every 15th event does not arrive; the Pelago keeps it.
  const sixteen = Array.from({ length: 16 }, (_, i) => ({ action: i % 2 ? "up" : "down", key: "KeyA", delay: 10 }));
  assert.deepEqual(macroChanges(sixteen, macroLimits("mouse", {}, "Tarvik"), false), ["the wait after event 15 is kept as 0 ms, not 10 ms"]);
  assert.deepEqual(macroChanges(sixteen, macroLimits("mouse", {}, "Pelago"), false), []);
  assert.equal(mouse.fastOffered, false);
  const events = [{ action: "down", key: "KeyA", delay: 70000 }, { action: "down", key: "MouseLeft", delay: 0 }, { action: "up", key: "KeyQQ", delay: 5 }];
  assert.deepEqual(macroProblems(events, mouse, "M"), [
    "M: 3 events, the device keeps at most 2",
    "M event 1: the wait must be 0–65535 ms",
    "M event 2: a mouse button cannot be played by a macro",
    'M event 3: unknown key "KeyQQ"',
    "M: the device keeps no wait after the last event",
  ]);
  assert.deepEqual(macroProblems([{ action: "down", key: "KeyA", delay: 70000 }], keyboard, "K"), []);
});

test("timeline edits and a recording's three timings", () => {
  const e = ab.events;
  assert.deepEqual(edits.move(e, 0, 1).map((x) => x.action), ["up", "down", "down", "up"]);
  assert.equal(edits.move(e, 3, 1), e);
  assert.deepEqual(edits.duplicate(e, 1).map((x) => x.delay), [30, 120, 120, 0, 0]);
  assert.deepEqual(edits.insert(e, 0)[1], { action: "up", key: "KeyA", delay: 0 });
  assert.deepEqual(edits.setAll(e, 50, false).map((x) => x.delay), [50, 50, 50, 0]);
  assert.deepEqual(edits.setAll(e, 50, true).map((x) => x.delay), [50, 50, 50, 50]);
  assert.deepEqual(edits.scale(e, 150).map((x) => x.delay), [45, 180, 0, 0]);
  const samples = [{ action: "down", key: "KeyA", at: 100 }, { action: "up", key: "KeyA", at: 130.4 }, { action: "down", key: "KeyB", at: 250 }];
  assert.deepEqual(fromRecording(samples, "recorded").map((x) => x.delay), [30, 120, 0]);
  assert.deepEqual(fromRecording(samples, "fixed", 25).map((x) => x.delay), [25, 25, 0]);
  assert.deepEqual(fromRecording(samples, "none").map((x) => x.delay), [0, 0, 0]);
});
