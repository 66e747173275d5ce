// Words the user reads for the protocol's names.

export const modeText = {
  "": "unknown",
  normal: "normal",
  boot: "boot loader",
  test: "test firmware",
  compatible: "normal (older protocol)",
  incompatible: "not supported",
  unknown: "unknown",
};

export const optionText = {
  disabled: "Disabled",
  leftclick: "Left click",
  rightclick: "Right click",
  middleclick: "Middle click",
  backclick: "Back",
  forwardclick: "Forward",
  scrolldown: "Scroll down",
  scrollup: "Scroll up",
  profileup: "Next profile",
  profiledown: "Previous profile",
  profileroll: "Cycle profiles",
  dpiup: "DPI up",
  dpidown: "DPI down",
  dpiroll: "Cycle DPI",
  keycommand: "Keyboard key",
  macrocommand: "Macro",
  MediaPlayPause: "Play/pause",
  MediaPlay: "Play",
  MediaPause: "Pause",
  MediaStop: "Stop",
  MediaFastForward: "Fast forward",
  MediaRewind: "Rewind",
  MediaTrackNext: "Next track",
  MediaTrackPrevious: "Previous track",
  MediaVolumeUp: "Volume up",
  MediaVolumeDown: "Volume down",
  MediaVolumeMute: "Mute",
  screenSwitchLeft: "Screen left (Ctrl+←)",
  screenSwitchRight: "Screen right (Ctrl+→)",
  closeWindow: "Close window (Meta+W)",
  cut: "Cut (Meta+X)",
  copy: "Copy (Meta+C)",
  paste: "Paste (Meta+V)",
  undo: "Undo (Meta+Z)",
  redo: "Redo (Meta+Shift+Z)",
  save: "Save (Meta+S)",
};

export const buttonText = {
  leftbutton: "left button",
  rightbutton: "right button",
  middlebutton: "middle button",
  backbutton: "back button",
  forwardbutton: "forward button",
  buttonsix: "button six",
  buttonseven: "button seven",
  buttoneight: "button eight",
  wheeldown: "wheel down",
  wheelup: "wheel up",
};

// The heart-rate sensor's state words; the recovering ones keep showing the
// last rate for a while after the finger was lost.
export const heartRateStateText = {
  off: "Sensor off",
  idle: "No finger on the sensor",
  preparing: "Finding your pulse",
  active: "Reading",
  recovering_idle: "No contact – showing the last reading",
  recovering_preparing: "Finding your pulse again – showing the last reading",
};

// A word the app does not know yet is shown as the server sent it.
export const heartRateStateWords = (word) => (Object.hasOwn(heartRateStateText, word) ? heartRateStateText[word] : word);

export const ledText = { logo: "Logo", wheel: "Wheel" };

export const capitalize = (s) => s.charAt(0).toUpperCase() + s.slice(1);

// Standard key names (UI Events "code" values) the keyboard vocabulary knows.
const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ".split("").map((c) => `Key${c}`);
const digits = "0123456789".split("").map((c) => `Digit${c}`);
const functions = Array.from({ length: 24 }, (_, i) => `F${i + 1}`);
const numpad = "0123456789".split("").map((c) => `Numpad${c}`);
export const keyNames = [
  ...letters, ...digits, ...functions, ...numpad,
  "Escape", "Backquote", "Minus", "Equal", "Backspace", "Tab", "BracketLeft", "BracketRight", "Backslash",
  "CapsLock", "Semicolon", "Quote", "Enter", "ShiftLeft", "ShiftRight", "IntlBackslash", "Comma", "Period",
  "Slash", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight", "Space",
  "ContextMenu", "PrintScreen", "ScrollLock", "Pause", "Insert", "Home", "PageUp", "Delete", "End",
  "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "NumLock", "NumpadDivide",
  "NumpadMultiply", "NumpadSubtract", "NumpadAdd", "NumpadEnter", "NumpadDecimal", "IntlRo", "IntlYen",
  "Convert", "NonConvert", "KanaMode",
];
export const keyNameSet = new Set(keyNames);

export function formatDuration(seconds) {
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h} h ${m} min` : m > 0 ? `${m} min ${s % 60} s` : `${s} s`;
}

export function formatDistance(mm) {
  return mm >= 1e6 ? `${(mm / 1e6).toFixed(2)} km` : `${(mm / 1000).toFixed(1)} m`;
}

// What the user can do about an error, by its "code"; codes without advice
// (and servers that send none) show the message alone.
export const errorAdvice = {
  "no-device": "Is the device still plugged in?",
  "device-failed": "Check the device's cable and try again.",
  "storage-failed": "Check the disk space and the permissions of zvr's data directory.",
  busy: "Try again when the firmware update has ended.",
};
export const adviceFor = (code) => (typeof code === "string" && Object.hasOwn(errorAdvice, code) ? errorAdvice[code] : null);
