// The keyboard: profiles, lighting effect and intensity, per-key colours on
// a picture of the keyboard, key remapping and macros.
import { useState } from "preact/hooks";
import { COLUMNS, keyCaption, neighbour, placeKeys } from "../keyboardLayout.js";
import { capitalize, keyNameSet } from "../names.js";
import { addProfile, applyProfile, draftKey, editDraft, removeProfile, selectProfile, state, update, useStore } from "../store.js";
import { macroProblems, rangeProblem } from "../limits.js";
import { ColorField, NumberField, SelectField, TextField } from "./fields.jsx";
import { ApplyBar } from "./ApplyBar.jsx";
import { MacroEditor } from "./MacroEditor.jsx";
import { Confirm } from "./Confirm.jsx";
import { keyLook, keyStyle } from "./KeyboardPreview.jsx";
import { KeyCapture } from "./KeyCapture.jsx";

const ACTIONS = ["Disabled", "MouseLeftClick", "MouseRightClick", "MouseMiddleClick", "MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious", "MediaStop", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "Macro"];

// Adds a remapping of `name` (doing what its cap says until changed) and
// opens its action.
export function remapKey(edit, name) {
  edit((p) => {
    if (!(p.remapped ?? {})[name]) {
      p.remapped = { ...(p.remapped ?? {}), [name]: { action: name } };
      p.remapChanged = true;
    }
  });
  // The row appears with the next render.
  const focus = (tries) => {
    const input = document.getElementById(`remap-${name}`)?.querySelector("input");
    if (input) input.focus();
    else if (tries > 0) requestAnimationFrame(() => focus(tries - 1));
  };
  requestAnimationFrame(() => focus(10));
}

function Remapping({ profile, caps, edit }) {
  const [key, setKey] = useState("");
  const remapped = profile.remapped ?? {};
  const add = () => edit((p) => { p.remapped = { ...(p.remapped ?? {}), [key]: { action: "Disabled" } }; p.remapChanged = true; });
  const set = (name, value) => edit((p) => { p.remapped[name] = value; p.remapChanged = true; });
  const remove = (name) => edit((p) => { delete p.remapped[name]; p.remapChanged = true; });
  return (
    <section>
      <h3>Remapped keys</h3>
      {Object.keys(remapped).length === 0 && <p class="hint">Every key does what its cap says.</p>}
      {Object.entries(remapped).map(([name, r]) => (
        <div key={name} id={`remap-${name}`}>
          <div class="row">
            <span class="button-name">{name}</span>
            <TextField label={`Action of ${name}`} value={r.action} list="keyboard-actions"
              onInput={(v) => set(name, v === "Macro" ? { action: v, macroData: r.macroData ?? { repeatCount: 1, fastPlayback: false, actions: [{ action: "down", key: "KeyA", delay: 20 }, { action: "up", key: "KeyA", delay: 40 }] } } : { action: v })} />
            <KeyCapture label={`Key ${name} sends`} single value={{ key: keyNameSet.has(r.action) ? r.action : null }}
              onChange={(v) => set(name, { action: v.key })} />
            <button type="button" onClick={() => remove(name)} aria-label={`Remove remapping of ${name}`}>Remove</button>
          </div>
          {r.action === "Macro" && r.macroData && (
            <MacroEditor name={`${name} macro`} kind="keyboard" caps={caps} events={r.macroData.actions ?? []} fast={!!r.macroData.fastPlayback}
              repeat={r.macroData.repeatCount ?? 1}
              onChange={({ events, fast, repeat }) => set(name, { ...r, macroData: { ...r.macroData, actions: events, fastPlayback: fast, repeatCount: repeat } })} />
          )}
        </div>
      ))}
      <div class="row">
        <TextField label="Key to remap" value={key} list="key-names" onInput={setKey}
          problem={key && !keyNameSet.has(key) ? "unknown key name" : null} />
        <button type="button" disabled={!keyNameSet.has(key) || remapped[key] !== undefined} onClick={add}>Remap key</button>
      </div>
      <datalist id="keyboard-actions">{[...ACTIONS, ...keyNameSet].map((a) => <option value={a} />)}</datalist>
    </section>
  );
}

function toRequest(profile) {
  const { remapChanged, gameMode, ...request } = structuredClone(profile);
  // Without "remapped" the keyboard keeps its remapping and macros as they are.
  if (!remapChanged) delete request.remapped;
  else request.remapped = request.remapped ?? {};
  return request;
}

export function KeyboardView({ disabled }) {
  const store = useStore();
  const entries = Object.entries(store.devices).filter(([, d]) => d.deviceInfo?.productType === "keyboard" && Array.isArray(d.profiles));
  const [picked, setPicked] = useState(new Set());
  const [brush, setBrush] = useState("#FF0000");
  // One tab stop for the whole picture; arrows move between keys.
  const [focused, setFocused] = useState(null);
  const [deleting, setDeleting] = useState(false);
  // What a click on the picture does: choose the key for colouring, or remap it.
  const [clickTo, setClickTo] = useState("colour");
  if (entries.length === 0) return <p>No keyboard in normal mode is attached.</p>;
  const [name, device] = entries[0];
  const caps = device.capabilities ?? {};
  const index = Math.min(store.keyboardProfile ?? device.selectedProfileIndex ?? 0, device.profiles.length - 1);
  const base = device.profiles[index];
  if (!base) return <p>The keyboard's profile {index + 1} could not be read.</p>;
  const key = draftKey(name, index);
  const profile = state.drafts[key] ?? base;
  const edit = (change) => editDraft(name, index, base, change);
  const leds = profile.ledColors ?? {};
  const keys = placeKeys(Object.keys(leds));
  const rows = Math.max(...keys.map((k) => k.row + k.height));
  const effectName = (caps.effectOptions ?? [])[profile.ledEffect ?? 0] ?? "custom";
  const intensity = caps.ledIntensityRange ?? { from: 0, to: 3, step: 1 };
  const problems = [];
  const ip = rangeProblem(profile.ledIntensity, intensity, "Intensity");
  if (ip) problems.push(ip);
  if (profile.remapChanged)
    for (const [k, r] of Object.entries(profile.remapped ?? {})) {
      if (r.action === "Macro") problems.push(...macroProblems(r.macroData?.actions ?? [], "keyboard", caps, `${k} macro`));
      else if (!ACTIONS.includes(r.action) && !keyNameSet.has(r.action)) problems.push(`${k}: unknown action "${r.action}"`);
    }
  const toggle = (k) => {
    const next = new Set(picked);
    if (next.has(k)) next.delete(k);
    else next.add(k);
    setPicked(next);
  };
  const moveFocus = (e, from) => {
    if (!["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"].includes(e.key)) return;
    e.preventDefault();
    const to = neighbour(keys, from, e.key);
    if (to) document.getElementById(`led-${to}`)?.focus();
  };
  const paint = (names) => edit((p) => { for (const n of names) p.ledColors[n] = brush; });
  const submit = (e) => {
    e.preventDefault();
    if (problems.length === 0) applyProfile(name, index, toRequest(profile));
  };
  return (
    <form onSubmit={submit} aria-label="Keyboard settings">
      <fieldset disabled={disabled}>
        <div class="row" role="group" aria-label="Keyboard profiles">
          {device.profiles.map((_, i) => (
            <button type="button" aria-pressed={i === index ? "true" : "false"} onClick={() => update({ keyboardProfile: i })}>
              Keyboard profile {i + 1}{i === device.selectedProfileIndex ? " (active)" : ""}
            </button>
          ))}
          <button type="button" disabled={index === device.selectedProfileIndex} onClick={() => selectProfile(name, index)}>
            Make keyboard profile {index + 1} active
          </button>
          <button type="button" disabled={device.profiles.length >= (caps.maxProfileCount ?? 5)} onClick={() => addProfile(name)}>Add keyboard profile</button>
          <button type="button" disabled={device.profiles.length <= 1}
            onClick={() => setDeleting(true)}>
            Delete keyboard profile {index + 1}
          </button>
        </div>
        <section>
          <h3>Lighting</h3>
          <div class="row">
            <SelectField label="Lighting effect" value={profile.ledEffect ?? 0}
              options={(caps.effectOptions ?? []).map((e, i) => [i, capitalize(e)])} onChange={(v) => edit((p) => { p.ledEffect = Number(v); })} />
            <NumberField label="Intensity" value={profile.ledIntensity} range={intensity} problem={ip}
              onInput={(v) => edit((p) => { p.ledIntensity = v; })} />
            <ColorField label="Effect colour" value={profile.effectColor} onInput={(c) => edit((p) => { p.effectColor = c; })} />
          </div>
          <div class="row">
            <ColorField label="Key colour" value={brush} onInput={setBrush} />
            <button type="button" disabled={picked.size === 0} onClick={() => paint(picked)}>Colour the chosen keys</button>
            <button type="button" onClick={() => paint(Object.keys(leds))}>Fill all keys</button>
            <button type="button" disabled={picked.size === 0} onClick={() => setPicked(new Set())}>Clear choice</button>
            <span class="hint">{picked.size === 1 ? "1 key" : `${picked.size} keys`} chosen</span>
          </div>
          <div class="row" role="radiogroup" aria-label="A click on a key">
            <label class="field check"><input type="radio" name="key-click" checked={clickTo === "colour"} onChange={() => setClickTo("colour")} />chooses it for colouring</label>
            <label class="field check"><input type="radio" name="key-click" checked={clickTo === "remap"} onChange={() => setClickTo("remap")} />remaps it</label>
            {effectName !== "custom" && <span class="hint">The picture shows the {capitalize(effectName)} effect; the key colours are used by the Custom effect.</span>}
          </div>
          <div class={`keyboard effect-${effectName}`} role="group" aria-label="Key colours" style={{ gridTemplateColumns: `repeat(${COLUMNS}, minmax(0, 1fr))`, gridTemplateRows: `repeat(${rows}, 34px)` }}>
            {keys.map((k) => (
              <button type="button" key={k.name} id={`led-${k.name}`} aria-pressed={picked.has(k.name) ? "true" : "false"}
                title={k.name} onClick={() => (clickTo === "remap" ? remapKey(edit, k.name) : toggle(k.name))} tabIndex={k.name === (focused ?? keys[0]?.name) ? 0 : -1}
                onFocus={() => setFocused(k.name)} onKeyDown={(e) => moveFocus(e, k.name)}
                style={{ gridColumn: `${k.column + 1} / span ${k.width}`, gridRow: `${k.row + 1} / span ${k.height}`,
                  ...keyStyle(keyLook(effectName, k, { color: leds[k.name] ?? "#000000", effectColor: profile.effectColor ?? "#FFFFFF", rows })) }}>
                <span class="visually-hidden">{`${k.name} key, ${leds[k.name]}`}</span>
                <span aria-hidden="true">{keyCaption(k.name)}</span>
              </button>
            ))}
          </div>
        </section>
        <Remapping profile={profile} caps={caps} edit={edit} />
      </fieldset>
      <ApplyBar device={name} index={index} problems={problems} disabled={disabled} what="keyboard" />
      <Confirm open={deleting} title="Delete this keyboard profile?" action="Delete"
        text={`Keyboard profile ${index + 1} is deleted from the keyboard with its colours, remapped keys and macros.`}
        onConfirm={() => { removeProfile(name, index); update({ keyboardProfile: Math.max(0, index - 1) }); setDeleting(false); }}
        onCancel={() => setDeleting(false)} />
    </form>
  );
}
