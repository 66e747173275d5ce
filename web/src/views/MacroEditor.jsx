// A sequence of key presses and releases with the pause after each.
import { keyNameSet } from "../names.js";
import { CheckField, NumberField, SelectField, TextField } from "./fields.jsx";

export function MacroEditor({ name, events, fast, fastOffered, maxEvents, onChange }) {
  const set = (i, member, value) => {
    const next = events.map((e) => ({ ...e }));
    next[i][member] = value;
    onChange({ events: next, fast });
  };
  const add = () => {
    const last = events[events.length - 1];
    const key = last ? last.key : "KeyA";
    const action = last && last.action === "down" ? "up" : "down";
    onChange({ events: [...events, { action, key, delay: 20 }], fast });
  };
  const remove = (i) => onChange({ events: events.filter((_, j) => j !== i), fast });
  return (
    <fieldset class="macro">
      <legend>{name}</legend>
      <ol>
        {events.map((e, i) => (
          <li key={i} class="row">
            <SelectField label={<><span class="visually-hidden">{`${name} event ${i + 1} `}</span>action</>} value={e.action} options={[["down", "press"], ["up", "release"]]}
              onChange={(v) => set(i, "action", v)} />
            <TextField label={<><span class="visually-hidden">{`${name} event ${i + 1} `}</span>key</>} value={e.key} list="key-names"
              problem={keyNameSet.has(e.key) ? null : "unknown key name"} onInput={(v) => set(i, "key", v)} />
            <NumberField label={<><span class="visually-hidden">{`${name} event ${i + 1} `}</span>delay</>} unit="ms" value={e.delay} disabled={fast}
              problem={Number.isInteger(e.delay) && e.delay >= 0 && e.delay <= 65535 ? null : "0–65535 ms"}
              onInput={(v) => set(i, "delay", v)} />
            <button type="button" onClick={() => remove(i)} aria-label={`Remove ${name} event ${i + 1}`}>Remove</button>
          </li>
        ))}
      </ol>
      <div class="row">
        <button type="button" onClick={add} disabled={events.length >= maxEvents} aria-label={`Add event to ${name}`}>Add event</button>
        {fastOffered && <CheckField label={`${name} fast playback`} checked={fast} onChange={(v) => onChange({ events, fast: v })} />}
        <span class="hint">{events.length} of {maxEvents} events</span>
      </div>
    </fieldset>
  );
}
