// Assign a key by pressing it: the key and the modifiers held with it
// become the assignment. Tab still leaves the field and Escape cancels, so
// the control never traps the keyboard.
import { useState } from "preact/hooks";
import { keyCaption } from "../keyboardLayout.js";
import { keyNameSet } from "../names.js";

const MODIFIER_KEYS = new Set(["ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight"]);

// A modifier assigned as the key is named in full and by side: the
// caption "Ctrl" would read unlike "Control+B" and hide which one it is.
const MODIFIER_WORDS = {
  ControlLeft: "Left Control", ControlRight: "Right Control", ShiftLeft: "Left Shift", ShiftRight: "Right Shift",
  AltLeft: "Left Alt", AltRight: "Right Alt", MetaLeft: "Left Meta", MetaRight: "Right Meta",
};

export function comboText(v) {
  if (!v?.key) return "no key";
  const parts = [v.control && "Control", v.shift && "Shift", v.alt && "Alt", v.meta && "Meta"].filter(Boolean);
  return [...parts, MODIFIER_WORDS[v.key] ?? keyCaption(v.key)].join("+");
}

// The assignment a key press makes, or a reason it cannot be assigned.
export function captureOf(e) {
  if (!keyNameSet.has(e.code)) return { problem: `the ${e.key || e.code || "pressed"} key cannot be assigned` };
  return { value: { key: e.code, control: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey } };
}

// `single`: one key without modifiers (what a remapped keyboard key sends).
export function KeyCapture({ label, value, onChange, disabled, single = false }) {
  const [capturing, setCapturing] = useState(false);
  const [problem, setProblem] = useState(null);
  // A modifier pressed and released alone is itself the key.
  const [lonely, setLonely] = useState(null);
  const stop = () => { setCapturing(false); setLonely(null); };
  const onKeyDown = (e) => {
    if (!capturing) return;
    const bare = !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey;
    if (e.key === "Tab" && bare) return stop();
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "Escape" && bare) return stop();
    if (MODIFIER_KEYS.has(e.code)) return setLonely(e.code);
    const { value: next, problem: why } = captureOf(e);
    setProblem(why ?? null);
    if (next) {
      onChange(single ? { ...value, key: next.key } : { ...value, ...next });
      stop();
    }
  };
  const onKeyUp = (e) => {
    if (!capturing || lonely !== e.code) return;
    e.preventDefault();
    onChange({ ...value, key: e.code, control: false, shift: false, alt: false, meta: false });
    setProblem(null);
    stop();
  };
  return (
    <div class="field key-capture">
      <span class="hint" aria-hidden="true">{label}</span>
      <button type="button" class={capturing ? "capturing" : ""} aria-label={`${label}: ${comboText(value)}`} aria-pressed={capturing ? "true" : "false"}
        disabled={disabled} onClick={() => { setCapturing(!capturing); setProblem(null); }} onKeyDown={onKeyDown} onKeyUp={onKeyUp} onBlur={stop}>
        {capturing ? "Press the key or combination…" : comboText(value)}
      </button>
      <span class="problem" role={problem ? "alert" : undefined}>{problem ?? ""}</span>
    </div>
  );
}
