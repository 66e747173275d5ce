// How the keyboard's lighting looks: the per-key colours under the Custom
// effect, and an animation of the other effects in their colour.
import { COLUMNS } from "../keyboardLayout.js";

// Text colour that stays readable on the key's own colour: black or white,
// whichever contrasts more (relative luminance as the contrast rules define it).
export function ink(hex) {
  const v = parseInt(String(hex ?? "#000000").slice(1), 16);
  const channel = (c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const l = 0.2126 * channel(v >> 16) + 0.7152 * channel((v >> 8) & 255) + 0.0722 * channel(v & 255);
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? "#000" : "#fff";
}

// A bright colour of that hue, as #RRGGBB (so its ink can be chosen).
function hueColor(hue) {
  const f = (n) => {
    const k = (n + hue / 60) % 6;
    const v = 1 - Math.max(0, Math.min(k, 4 - k, 1));
    return Math.round(v * 255).toString(16).padStart(2, "0");
  };
  return `#${f(5)}${f(3)}${f(1)}`.toUpperCase();
}

// The look of one key under an effect: its background and, for the animated
// effects, the animation's name and delay (in seconds).
export function keyLook(effect, key, { color, effectColor, rows }) {
  const centreColumn = COLUMNS / 2;
  const centreRow = rows / 2;
  switch (effect) {
    case "breath":
      return { background: effectColor, animation: "key-breath", delay: 0 };
    case "rainbow": {
      const hue = ((key.column + key.width / 2) / COLUMNS) * 360;
      return { background: hueColor(hue), animation: "key-rainbow", delay: 0 };
    }
    case "footsteps":
      // Keys light where they are pressed and fade: a walk across the rows.
      return { background: effectColor, animation: "key-flash", delay: ((key.column * 7 + key.row * 13) % 40) / 10 };
    case "explosion": {
      const distance = Math.hypot((key.column + key.width / 2 - centreColumn) / 4, key.row + key.height / 2 - centreRow);
      return { background: effectColor, animation: "key-flash", delay: distance * 0.18 };
    }
    default:
      return { background: color, animation: null, delay: 0 };
  }
}

export function keyStyle(look) {
  const style = { background: look.background, color: ink(look.background) };
  if (look.animation) {
    style.animationName = look.animation;
    style.animationDelay = `${look.delay.toFixed(2)}s`;
  }
  return style;
}
