// Records key presses and releases, and mouse buttons, inside a capture area
// with their timing. The page has the focus, so it needs no privileges and
// works under any desktop. Escape held for a second stops, as does "Stop".
import { useRef, useState } from "preact/hooks";
import { fromRecording, keyOfButton, keyOfCode } from "../macroModel.js";
import { NumberField } from "./fields.jsx";

const ESCAPE_HOLD_MS = 1000;

export function MacroRecorder({ name, onRecorded }) {
  const [recording, setRecording] = useState(false);
  const [timing, setTiming] = useState("recorded");
  const [fixed, setFixed] = useState(20);
  const [count, setCount] = useState(0);
  const samples = useRef([]);
  const escape = useRef(null);
  const area = useRef(null);
  const add = (action, key) => {
    samples.current.push({ action, key, at: performance.now() });
    setCount(samples.current.length);
  };
  const start = () => {
    samples.current = [];
    escape.current = null;
    setCount(0);
    setRecording(true);
    requestAnimationFrame(() => area.current?.focus());
  };
  const stop = () => {
    setRecording(false);
    if (samples.current.length > 0) onRecorded(fromRecording(samples.current, timing, Number.isInteger(fixed) ? fixed : 0));
  };
  const keyDown = (e) => {
    e.preventDefault();
    if (e.code === "Escape") {
      // A short press is recorded; a long one ends the recording.
      if (escape.current === null) escape.current = performance.now();
      else if (performance.now() - escape.current >= ESCAPE_HOLD_MS) stop();
      return;
    }
    if (e.repeat) return;
    const key = keyOfCode(e.code);
    if (key) add("down", key);
  };
  const keyUp = (e) => {
    e.preventDefault();
    if (e.code === "Escape") {
      const held = escape.current === null ? 0 : performance.now() - escape.current;
      const at = escape.current;
      escape.current = null;
      if (held >= ESCAPE_HOLD_MS) return stop();
      if (at !== null) {
        samples.current.push({ action: "down", key: "Escape", at });
        add("up", "Escape");
      }
      return;
    }
    const key = keyOfCode(e.code);
    if (key) add("up", key);
  };
  const button = (action) => (e) => {
    e.preventDefault();
    const key = keyOfButton(e.button);
    if (key) add(action, key);
  };
  return (
    <div class="recorder">
      <div class="row" role="radiogroup" aria-label={`${name} recorded timing`}>
        <label class="field check"><input type="radio" name={`${name}-timing`} checked={timing === "recorded"} onChange={() => setTiming("recorded")} />keep the recorded waits</label>
        <label class="field check"><input type="radio" name={`${name}-timing`} checked={timing === "fixed"} onChange={() => setTiming("fixed")} />one fixed wait</label>
        <label class="field check"><input type="radio" name={`${name}-timing`} checked={timing === "none"} onChange={() => setTiming("none")} />no waits</label>
        {timing === "fixed" && <NumberField label={<><span class="visually-hidden">{`${name} `}</span>fixed wait</>} unit="ms" value={fixed} onInput={setFixed} />}
      </div>
      <div class="row">
        {!recording ? (
          <button type="button" onClick={start} aria-label={`Record ${name}`}>Record</button>
        ) : (
          <button type="button" onClick={stop} aria-label={`Stop recording ${name}`}>Stop</button>
        )}
        {recording && <span class="hint" role="status">{count} events recorded; hold Escape to stop</span>}
      </div>
      {recording && (
        <div ref={area} class="capture-area" tabIndex={0} role="application" aria-label={`${name} capture area`}
          onKeyDown={keyDown} onKeyUp={keyUp} onMouseDown={button("down")} onMouseUp={button("up")}
          onContextMenu={(e) => e.preventDefault()}>
          Press keys and mouse buttons here.
        </div>
      )}
    </div>
  );
}
