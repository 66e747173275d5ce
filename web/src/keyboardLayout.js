// Where each LED of the keyboard sits, in quarter-key units: the picture is
// drawn from the LED names the keyboard reports, placed on this grid.
const rows = [
  // [row, startColumn, [[name, width], ...]]; null leaves a gap
  [0, 0, [["Escape", 4], [null, 4], ["F1", 4], ["F2", 4], ["F3", 4], ["F4", 4], [null, 2], ["F5", 4], ["F6", 4], ["F7", 4], ["F8", 4], [null, 2], ["F9", 4], ["F10", 4], ["F11", 4], ["F12", 4]]],
  [0, 62, [["EffectRoll", 4], ["IntensityRoll", 4], ["GameMode", 4]]],
  [0, 76, [["MediaPlayPause", 4], ["MediaTrackNext", 4], ["AudioVolumeDown", 4], ["AudioVolumeUp", 4]]],
  [1, 0, [["Backquote", 4], ["Digit1", 4], ["Digit2", 4], ["Digit3", 4], ["Digit4", 4], ["Digit5", 4], ["Digit6", 4], ["Digit7", 4], ["Digit8", 4], ["Digit9", 4], ["Digit0", 4], ["Minus", 4], ["Equal", 4], ["IntlYen", 4], ["Backspace", 4]]],
  [1, 62, [["Insert", 4], ["Home", 4], ["PageUp", 4]]],
  [1, 76, [["NumLock", 4], ["NumpadDivide", 4], ["NumpadMultiply", 4], ["NumpadSubtract", 4]]],
  [2, 0, [["Tab", 6], ["KeyQ", 4], ["KeyW", 4], ["KeyE", 4], ["KeyR", 4], ["KeyT", 4], ["KeyY", 4], ["KeyU", 4], ["KeyI", 4], ["KeyO", 4], ["KeyP", 4], ["BracketLeft", 4], ["BracketRight", 4], ["Backslash", 6]]],
  [2, 62, [["Delete", 4], ["End", 4], ["PageDown", 4]]],
  [2, 76, [["Numpad7", 4], ["Numpad8", 4], ["Numpad9", 4], ["NumpadAdd", 4, 2]]],
  [3, 0, [["CapsLock", 7], ["KeyA", 4], ["KeyS", 4], ["KeyD", 4], ["KeyF", 4], ["KeyG", 4], ["KeyH", 4], ["KeyJ", 4], ["KeyK", 4], ["KeyL", 4], ["Semicolon", 4], ["Quote", 4], ["Enter", 9]]],
  [3, 76, [["Numpad4", 4], ["Numpad5", 4], ["Numpad6", 4]]],
  [4, 0, [["ShiftLeft", 5], ["IntlBackslash", 4], ["KeyZ", 4], ["KeyX", 4], ["KeyC", 4], ["KeyV", 4], ["KeyB", 4], ["KeyN", 4], ["KeyM", 4], ["Comma", 4], ["Period", 4], ["Slash", 4], ["IntlRo", 4], ["ShiftRight", 7]]],
  [4, 66, [["ArrowUp", 4]]],
  [4, 76, [["Numpad1", 4], ["Numpad2", 4], ["Numpad3", 4], ["NumpadEnter", 4, 2]]],
  [5, 0, [["ControlLeft", 5], ["MetaLeft", 5], ["AltLeft", 5], ["NonConvert", 4], ["Space", 17], ["Convert", 4], ["KanaMode", 4], ["AltRight", 4], ["Fn", 4], ["ContextMenu", 4], ["ControlRight", 4]]],
  [5, 62, [["ArrowLeft", 4], ["ArrowDown", 4], ["ArrowRight", 4]]],
  [5, 76, [["Numpad0", 8], ["NumpadDecimal", 4]]],
];

export const COLUMNS = 92;

const places = new Map();
for (const [row, start, keys] of rows) {
  let column = start;
  for (const [name, width, height = 1] of keys) {
    if (name) places.set(name, { row, column, width, height });
    column += width;
  }
}

// Keys the grid does not know go on a row of their own below it.
export function placeKeys(names) {
  let column = 0;
  return names.map((name) => {
    const known = places.get(name);
    if (known) return { name, ...known };
    const place = { name, row: 6, column, width: 6, height: 1 };
    column += 6;
    return place;
  });
}

const short = { Backquote: "`", Minus: "-", Equal: "=", BracketLeft: "[", BracketRight: "]", Backslash: "\\", Semicolon: ";", Quote: "'", Comma: ",", Period: ".", Slash: "/",
  Escape: "Esc", Backspace: "⌫", CapsLock: "Caps", ShiftLeft: "Shift", ShiftRight: "Shift", ControlLeft: "Ctrl", ControlRight: "Ctrl", AltLeft: "Alt", AltRight: "Alt", MetaLeft: "Meta",
  ContextMenu: "Menu", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→", PageUp: "PgUp", PageDown: "PgDn", Insert: "Ins", Delete: "Del", NumLock: "Num",
  NumpadDivide: "/", NumpadMultiply: "*", NumpadSubtract: "-", NumpadAdd: "+", NumpadEnter: "Ent", NumpadDecimal: ".", IntlBackslash: "\\", IntlYen: "¥", IntlRo: "ro",
  NonConvert: "NCnv", Convert: "Cnv", KanaMode: "Kana", EffectRoll: "Eff", IntensityRoll: "Int", GameMode: "Game", MediaPlayPause: "Play", MediaTrackNext: "Next", AudioVolumeDown: "Vol−", AudioVolumeUp: "Vol+" };

export function keyCaption(name) {
  if (short[name]) return short[name];
  const m = /^(?:Key|Digit|Numpad)(.+)$/.exec(name);
  return m ? m[1] : name;
}

// The key an arrow press moves to from `from` on the picture, or null.
export function neighbour(keys, from, direction) {
  const ordered = [...keys].sort((a, b) => a.row - b.row || a.column - b.column);
  const i = ordered.findIndex((k) => k.name === from);
  if (i < 0) return ordered[0]?.name ?? null;
  const here = ordered[i];
  if (direction === "ArrowLeft") return ordered[i - 1]?.row === here.row ? ordered[i - 1].name : null;
  if (direction === "ArrowRight") return ordered[i + 1]?.row === here.row ? ordered[i + 1].name : null;
  const row = here.row + (direction === "ArrowUp" ? -1 : 1);
  const centre = here.column + here.width / 2;
  let best = null;
  for (const k of ordered)
    if (k.row <= row && row < k.row + k.height && k.name !== from) {
      const distance = Math.abs(k.column + k.width / 2 - centre);
      if (!best || distance < best.distance) best = { name: k.name, distance };
    }
  return best?.name ?? null;
}
