// A macro on a timeline: one row an event, with the wait before it; bulk
// waits, undo, the device's limits and what it would change, a recorder and
// the text form. The device's JSON goes in and out (`kind` says whose).
import { useState } from "preact/hooks";
import { durationText, edits, macroKeySet, fromKeyboardJson, fromMouseJson, keptDelays, macroChanges, macroLimits, macroProblems, repeatText, toKeyboardJson, toMouseJson, totalDuration } from "../macroModel.js";
import { parseMacro, printMacro } from "../macroText.js";
import { loadLibraryMacro, removeLibraryMacro, saveLibraryMacro } from "../macroLibrary.js";
import { useStore } from "../store.js";
import { CheckField, NumberField, SelectField, TextField } from "./fields.jsx";
import { MacroRecorder } from "./MacroRecorder.jsx";

const HISTORY = 100;

export function MacroEditor({ name, kind = "mouse", caps, model, events: json, fast, repeat, memory, onChange }) {
  const limits = macroLimits(kind, caps, model);
  const events = kind === "keyboard" ? fromKeyboardJson(json) : fromMouseJson(json);
  const [history, setHistory] = useState([]);
  const [bulk, setBulk] = useState(20);
  const [percent, setPercent] = useState(100);
  const [text, setText] = useState("");
  const [textProblem, setTextProblem] = useState(null);
  const [keepAs, setKeepAs] = useState("");
  const store = useStore();
  const library = store.macroLibrary ?? [];
  const [chosen, setChosen] = useState("");
  const pick = chosen && library.some((m) => m.name === chosen) ? chosen : library[0]?.name ?? "";
  const current = { events, fast, repeat };
  const emit = (next, remember = true) => {
    if (remember) setHistory([...history.slice(-(HISTORY - 1)), current]);
    const out = next.events ?? events;
    onChange({ events: kind === "keyboard" ? toKeyboardJson(out) : toMouseJson(out), fast: next.fast ?? fast, repeat: next.repeat ?? repeat });
  };
  const step = (list) => emit({ events: list });
  const undo = () => {
    const last = history[history.length - 1];
    setHistory(history.slice(0, -1));
    emit(last, false);
  };
  const kept = keptDelays(events, limits, fast);
  const problems = macroProblems(events, limits, name);
  const changes = macroChanges(events, limits, fast);
  const left = limits.maxEvents - events.length;
  const label = (i, what) => <><span class="visually-hidden">{`${name} event ${i + 1} `}</span>{what}</>;
  const printed = () => printMacro({ events, fast, repeat: limits.repeat ? repeat ?? 1 : undefined });
  const importText = (from = text) => {
    const { macro, error } = parseMacro(from);
    if (error) return setTextProblem(error);
    if (macro.repeat !== undefined && !limits.repeat) return setTextProblem(`the ${kind} keeps no repeat count`);
    setTextProblem(null);
    emit({ events: macro.events, fast: macro.fast, repeat: limits.repeat ? macro.repeat ?? 1 : repeat });
  };
  return (
    <fieldset class="macro">
      <legend>{name}</legend>
      <p class="hint" aria-label={`${name} limits`}>
        {events.length} of {limits.maxEvents} events{left >= 0 ? `, ${left} left` : `, ${-left} too many`} ·{" "}
        {limits.delay.step > 1
          ? `waits kept in steps of ${limits.delay.step} ms (a shorter one as ${limits.delay.step} ms), up to ${limits.delay.to} ms`
          : `waits of ${limits.delay.from}–${limits.delay.to} ms, kept to the millisecond`} ·{" "}
        {limits.kind === "keyboard" ? "fast playback: every wait one step" : limits.fastOffered ? "fast playback offered" : "no fast playback on this mouse"}
        {memory ? ` · ${memory}` : ""}
      </p>
      <ol class="timeline" aria-label={`${name} timeline`}>
        {events.map((e, i) => (
          <li key={i} class="row">
            {i > 0 ? (
              <NumberField label={label(i, "delay")} unit="ms before" value={events[i - 1].delay} disabled={fast}
                problem={Number.isInteger(events[i - 1].delay) && events[i - 1].delay >= 0 && events[i - 1].delay <= limits.delay.to ? null : `0–${limits.delay.to} ms`}
                onInput={(v) => step(edits.set(events, i - 1, "delay", v))} />
            ) : <span class="hint timeline-start">start</span>}
            {i > 0 && !fast && kept[i - 1] !== events[i - 1].delay && Number.isInteger(events[i - 1].delay) && <span class="hint">kept as {kept[i - 1]} ms</span>}
            <SelectField label={label(i, "action")} value={e.action} options={[["down", "press"], ["up", "release"]]}
              onChange={(v) => step(edits.set(events, i, "action", v))} />
            <TextField label={label(i, "key")} value={e.key} list="key-names"
              problem={macroKeySet.has(e.key) ? null : /^Mouse/.test(e.key) ? "a mouse button" : "unknown key name"} onInput={(v) => step(edits.set(events, i, "key", v))} />
            <button type="button" onClick={() => step(edits.move(events, i, -1))} disabled={i === 0} aria-label={`Move ${name} event ${i + 1} up`}>↑</button>
            <button type="button" onClick={() => step(edits.move(events, i, 1))} disabled={i === events.length - 1} aria-label={`Move ${name} event ${i + 1} down`}>↓</button>
            <button type="button" onClick={() => step(edits.duplicate(events, i))} disabled={left <= 0} aria-label={`Duplicate ${name} event ${i + 1}`}>Duplicate</button>
            <button type="button" onClick={() => step(edits.insert(events, i))} disabled={left <= 0} aria-label={`Insert after ${name} event ${i + 1}`}>Insert</button>
            <button type="button" onClick={() => step(edits.remove(events, i))} aria-label={`Remove ${name} event ${i + 1}`}>Remove</button>
          </li>
        ))}
      </ol>
      {limits.waitAfterLast && events.length > 0 && (
        <div class="row">
          <NumberField label={<><span class="visually-hidden">{`${name} `}</span>wait after the last event</>} unit="ms" value={events[events.length - 1].delay} disabled={fast}
            onInput={(v) => step(edits.set(events, events.length - 1, "delay", v))} />
          {!fast && kept[events.length - 1] !== events[events.length - 1].delay && <span class="hint">kept as {kept[events.length - 1]} ms</span>}
        </div>
      )}
      <div class="row">
        <button type="button" onClick={() => step(edits.insert(events, events.length - 1))} disabled={left <= 0} aria-label={`Add event to ${name}`}>Add event</button>
        <button type="button" onClick={undo} disabled={history.length === 0} aria-label={`Undo in ${name}`}>Undo</button>
        {(limits.fastOffered) && <CheckField label={`${name} fast playback`} checked={fast} onChange={(v) => emit({ fast: v })} />}
        <span class="hint" aria-label={`${name} total duration`}>Total {durationText(totalDuration(events))}</span>
      </div>
      <div class="row">
        <NumberField label={<><span class="visually-hidden">{`${name} `}</span>every wait</>} unit="ms" value={bulk} onInput={setBulk} />
        <button type="button" disabled={!Number.isInteger(bulk) || bulk < 0} onClick={() => step(edits.setAll(events, bulk, limits.waitAfterLast))}>Set every wait</button>
        <NumberField label={<><span class="visually-hidden">{`${name} `}</span>scale waits</>} unit="%" value={percent} onInput={setPercent} />
        <button type="button" disabled={!(percent >= 0)} onClick={() => step(edits.scale(events, percent))}>Scale waits</button>
      </div>
      {limits.repeat && (
        <div class="row">
          <NumberField label={<><span class="visually-hidden">{`${name} `}</span>repeat count</>} value={repeat ?? 1} range={{ from: 0, to: 65535, step: 1 }}
            problem={Number.isInteger(repeat ?? 1) && (repeat ?? 1) >= 0 && (repeat ?? 1) <= 65535 ? null : "0–65535"}
            onInput={(v) => emit({ repeat: v })} />
          <span class="hint" aria-label={`${name} repeat mode`}>{Number.isInteger(repeat ?? 1) ? `The macro ${repeatText(repeat ?? 1)} each time the key is pressed.` : ""}</span>
        </div>
      )}
      {changes.length > 0 && !fast && (
        <ul class="hint" aria-label={`What the ${kind} changes in ${name}`}>{changes.map((c) => <li>{c}</li>)}</ul>
      )}
      {problems.length > 0 && <p class="problem">{`The ${kind} cannot hold this macro; it is not applied until it fits.`}</p>}
      <MacroRecorder name={name} onRecorded={(list) => step(list)} />
      <details>
        <summary>Text form</summary>
        <div class="row">
          <button type="button" onClick={() => { setText(printed()); setTextProblem(null); }}>Export to text</button>
          <button type="button" onClick={() => importText()}>Import text</button>
        </div>
        <label class="field">
          <span>{`${name} text`}</span>
          <textarea rows={6} spellcheck={false} value={text} onInput={(e) => setText(e.currentTarget.value)} aria-invalid={textProblem ? "true" : undefined} />
        </label>
        {textProblem && <p class="problem" role="alert">{textProblem}</p>}
        <div class="row" role="group" aria-label={`${name} macro library`}>
          <TextField label={<><span class="visually-hidden">{`${name} `}</span>keep as</>} value={keepAs} onInput={setKeepAs} />
          <button type="button" disabled={!keepAs || events.length === 0} onClick={() => saveLibraryMacro(keepAs, printed())}>Keep in the macro library</button>
          {library.length > 0 && (
            <>
              <SelectField label={<><span class="visually-hidden">{`${name} `}</span>kept macro</>} value={pick}
                options={library.map((m) => [m.name, m.events === null ? `${m.name} (unreadable)` : `${m.name} (${m.events} events)`])} onChange={setChosen} />
              <button type="button" onClick={() => loadLibraryMacro(pick, (t) => { setText(t); importText(t); })}>Use the kept macro</button>
              <button type="button" onClick={() => removeLibraryMacro(pick)}>Delete the kept macro</button>
            </>
          )}
        </div>
      </details>
    </fieldset>
  );
}

// The mouse keeps its macros in one memory for all profiles; the profiles'
// buttons show what is in use.
export function macroMemoryText(profiles) {
  let macros = 0;
  let events = 0;
  for (const p of profiles ?? [])
    for (const v of p?.buttonValues ?? [])
      if (v && typeof v === "object" && v.action === 15) {
        macros += 1;
        events += (v.macro ?? []).length;
      }
  return `in use across the mouse's profiles: ${macros === 1 ? "1 macro" : `${macros} macros`} of ${events} events`;
}
