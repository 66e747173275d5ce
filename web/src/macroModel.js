// A macro on the timeline: events with the wait after each (`delay`), as the
// devices play them. The mouse's JSON gives each event the wait before it
// (the first one's is not kept); the keyboard's the wait after it, in steps
// of 20 ms. What each device keeps, and what it changes, is worked out here.
import { keyNames } from "./names.js";

// Every keyboard-page name zvr's key table holds (KeyboardLayoutManager):
// the app's own list and the keys no picker offers, so that a text zvr
// exports reads here too.
export const macroKeySet = new Set([
  ...keyNames, "IntlHash", "Power", "NumpadEqual", "Open", "Help", "Select", "Again", "Undo", "Cut", "Copy", "Paste",
  "Find", "AudioVolumeMute", "AudioVolumeUp", "AudioVolumeDown", "NumpadComma", "Lang1", "Lang2", "Lang3", "Lang4",
  "Lang5", "Abort", "Props", "NumpadParenLeft", "NumpadParenRight", "NumpadBackspace", "NumpadMemoryStore",
  "NumpadMemoryRecall", "NumpadMemoryClear", "NumpadMemoryAdd", "NumpadMemorySubtract", "NumpadClear", "NumpadClearEntry",
]);

export const KEYBOARD_STEP = 20;

// The device's limits as the capabilities give them.
// `model` names the mouse: on the USB pipe each upload part of 15 events goes
// two bytes short, so the wait after a part's last event arrives as 0; the
// Pelago's transport carries it.
export function macroLimits(kind, caps, model) {
  const macro = caps?.macro ?? {};
  if (kind === "keyboard")
    return { kind, maxEvents: macro.maxEventCount ?? 80, delay: { from: 0, to: 655340, step: KEYBOARD_STEP }, fastOffered: true, repeat: true, waitAfterLast: true };
  return { kind, maxEvents: macro.maxEventCount ?? 40, delay: { from: 0, to: 65535, step: 1 }, fastOffered: macro.fastPlayback === true, repeat: false, waitAfterLast: false,
    partEvents: model === "Pelago" ? 0 : 15 };
}

export function fromMouseJson(events) {
  return events.map((e, i) => ({ action: e.action, key: e.key, delay: events[i + 1]?.delay ?? 0 }));
}
export function toMouseJson(events) {
  return events.map((e, i) => ({ action: e.action, key: e.key, delay: i === 0 ? 0 : events[i - 1].delay }));
}
// The keyboard's JSON already holds the wait after each action.
export const fromKeyboardJson = (actions) => actions.map((a) => ({ action: a.action, key: a.key, delay: a.delay }));
export const toKeyboardJson = fromKeyboardJson;

// The wait a keyboard slot keeps for a wanted one: one step below 20 ms,
// otherwise whole steps (the lower one).
export const keyboardKeeps = (delay) => (delay < KEYBOARD_STEP ? KEYBOARD_STEP : Math.floor(delay / KEYBOARD_STEP) * KEYBOARD_STEP);

// The waits the device will hold afterwards, event by event.
export function keptDelays(events, limits, fast) {
  if (limits.kind !== "keyboard") return events.map((e, i) => (limits.partEvents && (i + 1) % limits.partEvents === 0 ? 0 : e.delay));
  if (fast) return events.map(() => KEYBOARD_STEP);
  const kept = events.map((e) => keyboardKeeps(e.delay));
  // A slow macro of one-step waits would read back as fast: the keyboard's
  // mapping makes the last wait two steps when every wait is under two.
  if (kept.length > 0 && events.every((e) => e.delay < 2 * KEYBOARD_STEP)) kept[kept.length - 1] = 2 * KEYBOARD_STEP;
  return kept;
}

// What the device would change, in words.
export function macroChanges(events, limits, fast) {
  const kept = keptDelays(events, limits, fast);
  const changes = [];
  events.forEach((e, i) => {
    if (Number.isInteger(e.delay) && kept[i] !== e.delay) changes.push(`the wait after event ${i + 1} is kept as ${kept[i]} ms, not ${e.delay} ms`);
  });
  return changes;
}

const MOUSE_BUTTON = /^Mouse(Left|Middle|Right|Back|Forward)$/;

// What the device cannot hold: such a macro is not applied.
export function macroProblems(events, limits, prefix) {
  const problems = [];
  if (events.length === 0) problems.push(`${prefix}: add at least one event`);
  if (events.length > limits.maxEvents) problems.push(`${prefix}: ${events.length} events, the device keeps at most ${limits.maxEvents}`);
  events.forEach((e, i) => {
    if (MOUSE_BUTTON.test(e.key)) problems.push(`${prefix} event ${i + 1}: a mouse button cannot be played by a macro`);
    else if (!macroKeySet.has(e.key)) problems.push(`${prefix} event ${i + 1}: unknown key "${e.key}"`);
    if (!Number.isInteger(e.delay) || e.delay < limits.delay.from || e.delay > limits.delay.to)
      problems.push(`${prefix} event ${i + 1}: the wait must be ${limits.delay.from}–${limits.delay.to} ms`);
  });
  if (!limits.waitAfterLast && events.length > 0 && events[events.length - 1].delay !== 0)
    problems.push(`${prefix}: the device keeps no wait after the last event`);
  return problems;
}

export const totalDuration = (events) => events.reduce((sum, e) => sum + (Number.isInteger(e.delay) ? e.delay : 0), 0);

export function durationText(ms) {
  return ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(ms % 1000 === 0 ? 0 : 2)} s`;
}

// The keyboard's repeat count in words.
export function repeatText(count) {
  if (count === 1) return "plays once";
  if (count === 0) return "count 0: the keyboard's own meaning, kept as it is";
  return `plays ${count} times`;
}

// Editing steps; each returns a new list.
export const edits = {
  insert: (events, i) => {
    const near = events[i] ?? events[events.length - 1];
    const next = [...events];
    next.splice(i + 1, 0, { action: near && near.action === "down" ? "up" : "down", key: near ? near.key : "KeyA", delay: 0 });
    return next;
  },
  remove: (events, i) => events.filter((_, j) => j !== i),
  move: (events, i, by) => {
    const j = i + by;
    if (j < 0 || j >= events.length) return events;
    const next = [...events];
    [next[i], next[j]] = [next[j], next[i]];
    return next;
  },
  duplicate: (events, i) => [...events.slice(0, i + 1), { ...events[i] }, ...events.slice(i + 1)],
  set: (events, i, member, value) => events.map((e, j) => (j === i ? { ...e, [member]: value } : e)),
  // Every wait between events (and the one after the last where it is kept).
  setAll: (events, ms, waitAfterLast) => events.map((e, i) => ({ ...e, delay: i < events.length - 1 || waitAfterLast ? ms : e.delay })),
  scale: (events, percent) => events.map((e) => ({ ...e, delay: Math.round((e.delay * percent) / 100) })),
};

// KeyboardEvent.code and mouse buttons as the macro names them.
const BUTTONS = ["MouseLeft", "MouseMiddle", "MouseRight", "MouseBack", "MouseForward"];
export const keyOfCode = (code) => (macroKeySet.has(code) ? code : null);
export const keyOfButton = (button) => BUTTONS[button] ?? null;

// A recording ({ action, key, at } with `at` in ms) as events: the recorded
// waits, one fixed wait, or none.
export function fromRecording(samples, timing, fixed = 0) {
  return samples.map((s, i) => {
    const last = i === samples.length - 1;
    const delay = last ? 0 : timing === "recorded" ? Math.max(0, Math.round(samples[i + 1].at - s.at)) : timing === "fixed" ? fixed : 0;
    return { action: s.action, key: s.key, delay };
  });
}
