// The text form of a macro, as zelvar/devices/MacroText.cpp reads and
// prints it (docs/macro-text.md): items in time order separated by commas or
// line breaks; "down KeyA", "up KeyA", "30 ms" (the wait after the event
// before it), "fast" and "repeat 3" before the first event, "#" comments.
// A macro here: { events: [{ action: "down"|"up", key, delay }], fast, repeat }
// with `delay` the wait after the event and `repeat` absent when not given.
import { macroKeySet } from "./macroModel.js";

export const MAX_DELAY = 655340;
export const MAX_REPEAT = 65535;
export const MAX_EVENTS = 1000;
export const MAX_TEXT = 64 * 1024;

export function printMacro({ events, fast, repeat }) {
  let out = "";
  if (fast) out += "fast\n";
  if (repeat !== undefined && repeat !== null) out += `repeat ${repeat}\n`;
  for (const e of events) out += `${e.action} ${e.key}${e.delay ? `, ${e.delay} ms` : ""}\n`;
  return out;
}

function readNumber(text, maximum) {
  if (!/^[0-9]+$/.test(text)) return { problem: `"${text}" is not a whole number` };
  if (text.length > 1 && text[0] === "0") return { problem: `"${text}" has a leading zero` };
  const value = Number(text);
  if (value > maximum) return { problem: `${text} is above ${maximum}` };
  return { value };
}

// { macro } or { error: "line 2: unknown key \"KeyQQ\"" }, the same words as zvr's.
export function parseMacro(text) {
  if (text.length > MAX_TEXT) return { error: `the text is longer than ${MAX_TEXT} bytes` };
  const macro = { events: [], fast: false };
  let open = false;
  const lines = text.split("\n");
  for (let l = 0; l < lines.length; l++) {
    const fail = (message) => ({ error: `line ${l + 1}: ${message}` });
    const row = lines[l].split("#")[0];
    for (const raw of row.split(",")) {
      const item = raw.replace(/^[ \t\r]+|[ \t\r]+$/g, "");
      if (!item) continue;
      const space = item.search(/[ \t\r]/);
      const word = space < 0 ? item : item.slice(0, space);
      const rest = space < 0 ? "" : item.slice(space).replace(/^[ \t\r]+/, "");
      if (word === "down" || word === "up") {
        if (!rest) return fail(`"${word}" needs a key name`);
        if (!macroKeySet.has(rest)) return fail(`unknown key "${rest}"`);
        if (macro.events.length >= MAX_EVENTS) return fail(`more than ${MAX_EVENTS} events`);
        macro.events.push({ action: word, key: rest, delay: 0 });
        open = true;
      } else if (rest === "ms") {
        const n = readNumber(word, MAX_DELAY);
        if (n.problem) return fail(`delay ${n.problem}`);
        if (!open) return fail("a delay must follow an event");
        macro.events[macro.events.length - 1].delay = n.value;
        open = false;
      } else if (word === "fast" && !rest) {
        if (macro.events.length) return fail('"fast" belongs before the first event');
        if (macro.fast) return fail('"fast" is given twice');
        macro.fast = true;
      } else if (word === "repeat") {
        const n = readNumber(rest, MAX_REPEAT);
        if (n.problem) return fail(`repeat ${n.problem}`);
        if (macro.events.length) return fail('"repeat" belongs before the first event');
        if (macro.repeat !== undefined) return fail('"repeat" is given twice');
        macro.repeat = n.value;
      } else return fail(`cannot read "${item}"`);
    }
  }
  if (macro.events.length === 0) return { error: "the macro has no events" };
  return { macro };
}
