// The app's checks and file readers, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { describeFirmware, imageFor, readContainer, uploadBody } from "../src/firmware.js";
import { neighbour, placeKeys } from "../src/keyboardLayout.js";
import { profileProblems, rangeProblem } from "../src/limits.js";
import { adviceFor, heartRateStateWords } from "../src/names.js";
import { firmwareContainer } from "./fixtures.mjs";

test("ranges say why a value is refused", () => {
  const dpi = { from: 100, to: 12000, step: 50 };
  const cases = [
    [1600, null],
    [100, null],
    [12000, null],
    [99999, "DPI: 99999 is above 12000"],
    [50, "DPI: 50 is below 100"],
    [1625, "DPI: 1625 is not in steps of 50"],
    [1600.5, "DPI: 1600.5 is not a whole number"],
    ["", "DPI: enter a number"],
  ];
  for (const [value, problem] of cases) assert.equal(rangeProblem(value, dpi, "DPI"), problem, String(value));
});

test("a profile's problems name the control", () => {
  const caps = { dpi: { range: { from: 100, to: 6400, step: 100 }, maxLevel: 5 }, angleTuningRange: { from: -10, to: 10, step: 1 }, macro: { maxEventCount: 2 } };
  const profile = {
    dpi: { x: [400, 7000], y: [400, 800], selectedDpi: 2 },
    angleTuning: -11,
    buttonValues: [1, { action: 14, key: "KeyQQ" }, { action: 15, macro: [{ action: "down", key: "KeyA", delay: 0 }, { action: "up", key: "KeyA", delay: 0 }, { action: "down", key: "KeyB", delay: 0 }] }],
  };
  assert.deepEqual(profileProblems(profile, caps), [
    "DPI level 2 X: 7000 is above 6400",
    "the selected DPI level does not exist",
    "Angle tuning: -11 is below -10",
    'Button 2: unknown key "KeyQQ"',
    "Button 3 macro: 3 events, the device keeps at most 2",
  ]);
});

test("values as the device holds them go back as they are; only changed ones are checked", () => {
  const caps = { dpi: { range: { from: 100, to: 6400, step: 100 }, maxLevel: 5 }, liftDistanceRange: { from: 1, to: 3, step: 1 } };
  const base = { dpi: { x: [800, null, 32767], y: [0, null, 32767], selectedDpi: 2 }, liftDistance: 63 };
  assert.deepEqual(profileProblems(structuredClone(base), caps, { base }), []);
  const edited = structuredClone(base);
  edited.dpi.x[0] = 850;
  edited.liftDistance = 62;
  assert.deepEqual(profileProblems(edited, caps, { base }), ["DPI level 1 X: 850 is not in steps of 100", "Lift distance: 62 is above 3"]);
});

test("a container's images are read with their versions, and damaged tables refused", () => {
  const file = new Uint8Array(firmwareContainer(1, { major: 1, minor: 9 }));
  assert.deepEqual(readContainer(file).images, [{ target: 1, model: "Tarvik", length: 3000, version: "1.9" }]);
  assert.match(readContainer(file.subarray(0, file.length - 1)).problem, /runs past the end/);
  assert.match(describeFirmware("x.zvr", new Uint8Array(0)).problem, /empty/);
  assert.match(describeFirmware("x.zvr", new Uint8Array(0x40000)).problem, /larger than/);
  assert.match(describeFirmware("x.bin", file).problem, /choose a \.zvr file/);
});

test("a device takes the image of its own target, the older Tarvik not the Tarvik's", () => {
  const info = { images: [{ target: 1, model: "Tarvik" }, { target: 5, model: "Old Tarvik" }] };
  assert.equal(imageFor(info, "tarvik").target, 1);
  assert.equal(imageFor(info, "old_tarvik").target, 5);
  assert.equal(imageFor(info, "olren_classic"), undefined);
  assert.equal(imageFor({ problem: "damaged" }, "tarvik"), undefined);
});

test("the keyboard's HEX file is checked and travels in a container", () => {
  const hex = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
  const bytes = new TextEncoder().encode(hex);
  assert.deepEqual(describeFirmware("lumo.hex", bytes).images, [{ target: 4, model: "Lumo", length: 16, version: null }]);
  assert.match(describeFirmware("lumo.hex", new TextEncoder().encode(hex.replace("78", "79"))).problem, /checksum/);
  assert.match(describeFirmware("lumo.hex", new TextEncoder().encode(":10000000\n")).problem, /wrong length/);
  const body = uploadBody("lumo.hex", bytes);
  const [image] = readContainer(body).images;
  assert.equal(image.target, 4);
  assert.equal(new TextDecoder().decode(body.subarray(22)), hex);
  assert.equal(uploadBody("tarvik.zvr", bytes), bytes);
});

test("arrows move between the keys of the picture", () => {
  const keys = placeKeys(["Escape", "F1", "Backquote", "Digit1", "Tab", "KeyQ", "ArrowUp", "ArrowDown", "ArrowLeft", "Mystery"]);
  const cases = [
    ["F1", "ArrowLeft", "Escape"],
    ["Escape", "ArrowLeft", null],
    ["Escape", "ArrowDown", "Backquote"],
    ["Digit1", "ArrowDown", "KeyQ"],
    ["KeyQ", "ArrowUp", "Digit1"],
    ["ArrowUp", "ArrowDown", "ArrowDown"],
    ["ArrowDown", "ArrowLeft", "ArrowLeft"],
    ["ArrowLeft", "ArrowDown", "Mystery"],
  ];
  for (const [from, key, to] of cases) assert.equal(neighbour(keys, from, key), to, `${from} ${key}`);
});

test("heart-rate state words read as phrases, unknown ones as sent", () => {
  assert.equal(heartRateStateWords("recovering_idle"), "No contact – showing the last reading");
  assert.equal(heartRateStateWords("active"), "Reading");
  assert.equal(heartRateStateWords("calibrating"), "calibrating");
  assert.equal(heartRateStateWords("toString"), "toString");
});

test("firmware warnings: a downgrade, and an update across 0.11 that resets the profiles", async () => {
  const { updateWarnings } = await import("../src/firmware.js");
  const cases = [
    ["mouse", "1.4", "1.9", {}],
    ["mouse", "1.5", "1.2", { downgrade: true }],
    ["mouse", "0.9", "1.2", { resetsProfiles: "certain" }],
    ["mouse", "0.9", "0.10", {}],
    ["mouse", "0.10", "0.11", { resetsProfiles: "certain" }],
    ["mouse", "0.11", "0.11", { resetsProfiles: "certain" }],
    ["mouse", "1.0", "0.9", { downgrade: true, resetsProfiles: "certain" }],
    ["mouse", "0.9", null, { resetsProfiles: "possible" }],
    ["mouse", "1.4", null, {}],
    ["keyboard", "0.9", "1.2", {}],
    ["keyboard", "1.5", "1.2", { downgrade: true }],
  ];
  for (const [productType, current, next, expected] of cases)
    assert.deepEqual(updateWarnings({ productType, current, next }), expected, `${productType} ${current} → ${next}`);
});

test("an error's code brings advice only where the user can act", () => {
  assert.equal(adviceFor("busy"), "Try again when the firmware update has ended.");
  assert.equal(adviceFor("no-device"), "Is the device still plugged in?");
  for (const code of ["refused", "bad-request", "not-found", "a-new-code", undefined, null, 7, "toString"]) assert.equal(adviceFor(code), null, String(code));
});
