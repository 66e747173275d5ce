// Mouse profiles: choose, add, delete, and edit every setting within the
// device's own limits. What is shown after a write is the device's answer.
import { buttonText, capitalize, keyNameSet, ledText, optionText } from "../names.js";
import { addProfile, applyProfile, draftKey, editDraft, removeProfile, selectProfile, state, update, useStore } from "../store.js";
import { profileProblems, rangeProblem } from "../limits.js";
import { CheckField, ColorField, NumberField, SelectField, TextField } from "./fields.jsx";
import { ApplyBar } from "./ApplyBar.jsx";
import { MacroEditor, macroMemoryText } from "./MacroEditor.jsx";
import { Confirm } from "./Confirm.jsx";
import { KeyCapture, comboText } from "./KeyCapture.jsx";
import { MousePicture } from "./MousePicture.jsx";
import { useState } from "preact/hooks";

const POLLING = [[1, "1000 Hz (1 ms)"], [2, "500 Hz (2 ms)"], [4, "250 Hz (4 ms)"], [8, "125 Hz (8 ms)"]];

// A period set elsewhere (the console takes any) is shown as the mouse holds it.
export function pollingOptions(period) {
  if (period === undefined || POLLING.some(([v]) => v === period)) return POLLING;
  const text = period > 0 ? `${Math.round(1000 / period)} Hz (${period} ms)` : `${period} ms (as set on the mouse)`;
  return [[period, text], ...POLLING];
}

export function mice(devices) {
  return Object.entries(devices).filter(([, d]) => d.deviceInfo?.productType === "mouse" && d.capabilities && Array.isArray(d.profiles));
}

// The profile as the server reads it: button values for the slots that
// hold one, in slot order, and every LED with an effect.
function toRequest(profile) {
  const request = structuredClone(profile);
  if (Array.isArray(request.buttonValues)) request.buttonValues = request.buttonValues.filter((v) => v !== null);
  // An LED whose effect has no name keeps it: null sends it back as the device holds it.
  if (request.leds?.color) request.leds.effect = request.leds.color.map((_, i) => request.leds.effect?.[i] ?? null);
  return request;
}

function optionOf(value) {
  if (typeof value === "number") return value;
  if (value && typeof value === "object") return value.action;
  return 0;
}

// What a button does, in words, for the picture.
function assignedText(value, caps) {
  if (value && typeof value === "object") return value.action === 14 ? comboText(value) : "Macro";
  const name = caps.buttons?.options?.[value];
  return optionText[name] ?? name ?? "Disabled";
}

function focusEditor(id, what) {
  const box = document.getElementById(id);
  box?.scrollIntoView({ block: "nearest" });
  box?.querySelector(what)?.focus();
}

function ButtonEditor({ index, id, value, caps, model, chosen, memory, onChange }) {
  const options = caps.buttons.options.map((name, i) => [i, optionText[name] ?? name]);
  const label = `Assign button ${index + 1}`;
  const option = optionOf(value);
  const choose = (v) => {
    const n = Number(v);
    if (n === 14) onChange({ action: 14, key: "KeyA", control: false, shift: false, alt: false, meta: false });
    else if (n === 15) onChange({ action: 15, fast: false, macro: [{ action: "down", key: "KeyA", delay: 0 }, { action: "up", key: "KeyA", delay: 20 }] });
    else onChange(n);
  };
  return (
    <div class={`button-editor${chosen ? " chosen" : ""}`} id={`button-editor-${index}`}>
      <div class="row button-row">
        <span class="button-name">Button {index + 1} ({buttonText[id] ?? id})</span>
        {/* The row names the button; the select keeps a name that says what it sets. */}
        <SelectField label={<span class="visually-hidden">{label}</span>} value={option} options={options} onChange={choose} />
      </div>
      {option === 14 && value && typeof value === "object" && (
        <div class="indent">
          <KeyCapture label={`Button ${index + 1} key`} value={value} onChange={onChange} />
          <details>
            <summary>Type the key's name instead</summary>
            <div class="row">
              <TextField label={`Button ${index + 1} key name`} value={value.key ?? ""} list="key-names"
                problem={keyNameSet.has(value.key) ? null : "unknown key name"} onInput={(k) => onChange({ ...value, key: k })} />
              {["control", "shift", "alt", "meta"].map((m) => (
                <CheckField label={`Button ${index + 1} ${capitalize(m)}`} checked={value[m]} onChange={(c) => onChange({ ...value, [m]: c })} />
              ))}
            </div>
          </details>
        </div>
      )}
      {option === 15 && value && typeof value === "object" && (
        <MacroEditor name={`Button ${index + 1} macro`} kind="mouse" caps={caps} model={model} events={value.macro ?? []} fast={!!value.fast}
          memory={memory} onChange={({ events, fast }) => onChange({ ...value, macro: events, fast })} />
      )}
    </div>
  );
}

function ProfileEditor({ name, device, index, disabled }) {
  const caps = device.capabilities;
  const base = device.profiles[index];
  const key = draftKey(name, index);
  const profile = state.drafts[key] ?? base;
  const edit = (change) => editDraft(name, index, base, change);
  const xs = profile.dpi?.x ?? [];
  const ys = profile.dpi?.y ?? [];
  // X and Y go apart only on a mouse that takes them apart, and only when
  // the user unlinks them; a profile that already holds different values
  // opens unlinked.
  const independent = caps.independentDpiSupported === true;
  const [chosenButton, setChosenButton] = useState(null);
  const [unlinked, setUnlinked] = useState(() => independent && xs.some((x, i) => x !== ys[i]));
  const linked = !independent || !unlinked;
  const problems = profileProblems(profile, caps, { linked, base });
  const effects = (caps.leds?.effectOptions ?? []).filter(Boolean);
  const leds = profile.leds?.color ?? [];
  const buttonIds = caps.buttons?.ids ?? [];
  const values = (profile.buttonValues ?? []).filter((v) => v !== null);
  const setButton = (j, v) =>
    edit((p) => {
      let seen = -1;
      p.buttonValues = p.buttonValues.map((old) => (old === null ? null : ++seen === j ? v : old));
    });

  const apply = (e) => {
    e.preventDefault();
    if (problems.length === 0) applyProfile(name, index, toRequest(profile));
  };

  return (
    // The app's own check decides (profileProblems): a value the mouse holds,
    // such as a Y of 0 that follows X, goes back as it is.
    <form class="profile" onSubmit={apply} noValidate aria-label={`Profile ${index + 1} settings`}>
      <fieldset disabled={disabled}>
        <section>
          <h3>DPI</h3>
          {xs.map((x, i) => (
            <div class="row dpi" key={i}>
              <NumberField label={linked ? `DPI level ${i + 1}` : `DPI level ${i + 1} X`} value={x} range={caps.dpi.range}
                problem={rangeProblem(x, caps.dpi.range, "DPI")}
                onInput={(v) => edit((p) => { p.dpi.x[i] = v; if (linked) p.dpi.y[i] = v; })} />
              {!linked && (
                <NumberField label={`DPI level ${i + 1} Y`} value={ys[i]} range={caps.dpi.range}
                  problem={rangeProblem(ys[i], caps.dpi.range, "DPI")} onInput={(v) => edit((p) => { p.dpi.y[i] = v; })} />
              )}
              <button type="button" aria-label={`Remove DPI level ${i + 1}`} disabled={xs.length <= 1}
                onClick={() => edit((p) => {
                  p.dpi.x.splice(i, 1);
                  p.dpi.y.splice(i, 1);
                  if (p.dpi.selectedDpi >= p.dpi.x.length) p.dpi.selectedDpi = p.dpi.x.length - 1;
                })}>Remove</button>
            </div>
          ))}
          <div class="row">
            {independent && (
              <CheckField label="Same DPI for X and Y" checked={!unlinked}
                onChange={(same) => {
                  setUnlinked(!same);
                  // Linking gives Y the X values at once, as the fields then show.
                  if (same && xs.some((x, i) => x !== ys[i])) edit((p) => { p.dpi.y = [...p.dpi.x]; });
                }} />
            )}
            <button type="button" disabled={xs.length >= caps.dpi.maxLevel}
              onClick={() => edit((p) => { const last = p.dpi.x[p.dpi.x.length - 1] ?? caps.dpi.range.from; p.dpi.x.push(last); p.dpi.y.push(p.dpi.y[p.dpi.y.length - 1] ?? last); })}>
              Add DPI level
            </button>
            <SelectField label="Selected DPI level" value={profile.dpi?.selectedDpi ?? 0}
              options={xs.map((_, i) => [i, `Level ${i + 1}`])} onChange={(v) => edit((p) => { p.dpi.selectedDpi = Number(v); })} />
          </div>
        </section>

        {leds.length > 0 && (
          <section>
            <h3>Lighting</h3>
            {leds.map((led, i) => {
              const effectName = profile.leds.effect?.[i] ?? "solid";
              const effect = effects.find((e) => e.name === effectName);
              const what = ledText[led.name] ?? capitalize(led.name);
              return (
                <div class="row" key={led.name} id={`led-editor-${i}`}>
                  <ColorField label={`${what} colour`} value={led.color} disabled={effect && !effect.color}
                    onInput={(c) => edit((p) => { p.leds.color[i].color = c; })} />
                  <SelectField label={`${what} effect`} value={effectName} options={effects.map((e) => [e.name, capitalize(e.name)])}
                    onChange={(v) => edit((p) => { p.leds.effect = p.leds.effect ?? []; p.leds.effect[i] = v; })} />
                </div>
              );
            })}
          </section>
        )}

        <section class="buttons">
          <h3>Buttons and lights</h3>
          <div class="mouse-view">
            <div>
              <MousePicture model={device.deviceInfo?.model} selected={chosenButton}
                buttons={values.map((v, j) => ({ slot: j, id: buttonIds[j], text: buttonText[buttonIds[j]] ?? buttonIds[j], assigned: assignedText(v, caps) }))}
                leds={leds.map((led, i) => ({ index: i, name: led.name, text: ledText[led.name] ?? capitalize(led.name), color: led.color, effect: profile.leds.effect?.[i] ?? "solid" }))}
                onButton={(j) => { setChosenButton(j); focusEditor(`button-editor-${j}`, "select"); }}
                onLed={(i) => focusEditor(`led-editor-${i}`, "input:enabled, select")} />
              <p class="hint">Click a button or a light to change it.</p>
            </div>
            <div class="button-list">
              {values.map((v, j) => (
                <ButtonEditor key={j} index={j} id={buttonIds[j]} value={v} caps={caps} model={device.deviceInfo?.model} chosen={j === chosenButton} memory={macroMemoryText(device.profiles)}
                  onChange={(nv) => setButton(j, nv)} />
              ))}
            </div>
          </div>
        </section>

        <section>
          <h3>Sensor and timing</h3>
          <div class="grid">
            <SelectField label="Polling rate" value={profile.pollingPeriod ?? 1} options={pollingOptions(profile.pollingPeriod)}
              onChange={(v) => edit((p) => { p.pollingPeriod = Number(v); })} />
            {caps.angleSnappingRange && profile.angleSnapping !== undefined && (
              <NumberField label="Angle snapping" value={profile.angleSnapping} range={caps.angleSnappingRange}
                problem={rangeProblem(profile.angleSnapping, caps.angleSnappingRange, "Angle snapping")}
                onInput={(v) => edit((p) => { p.angleSnapping = v; })} />
            )}
            {caps.angleTuningRange && profile.angleTuning !== undefined && (
              <NumberField label="Angle tuning" unit="°" value={profile.angleTuning} range={caps.angleTuningRange}
                problem={rangeProblem(profile.angleTuning, caps.angleTuningRange, "Angle tuning")}
                onInput={(v) => edit((p) => { p.angleTuning = v; })} />
            )}
            {caps.liftDistanceRange && profile.liftDistance !== undefined && (
              <NumberField label="Lift distance" value={profile.liftDistance} range={caps.liftDistanceRange}
                problem={rangeProblem(profile.liftDistance, caps.liftDistanceRange, "Lift distance")}
                onInput={(v) => edit((p) => { p.liftDistance = v; })} />
            )}
            {profile.clickThreshold !== undefined && (
              <NumberField label="Click delay" value={profile.clickThreshold} range={caps.clickThresholdRange}
                problem={rangeProblem(profile.clickThreshold, caps.clickThresholdRange, "Click delay")}
                onInput={(v) => edit((p) => { p.clickThreshold = v; })} />
            )}
            {caps.heartratesensor && (
              <CheckField label="Heart-rate sensor" checked={profile.heartRateSensorEnabled}
                onChange={(v) => edit((p) => { p.heartRateSensorEnabled = v; })} />
            )}
          </div>
        </section>
      </fieldset>
      <ApplyBar device={name} index={index} problems={problems} disabled={disabled} what="mouse" />
    </form>
  );
}

let lastShown = null;

function Unplugged({ name, model, list, onChoose }) {
  return (
    <div>
      <div class="row">
        <SelectField label="Mouse" value={name} options={[[name, `${model} (unplugged)`], ...list.map(([n, d]) => [n, d.deviceInfo.model])]}
          onChange={onChoose} />
      </div>
      <p class="warning" role="status">The {model} was unplugged. Plug it in again to go on editing; changes not yet applied are kept.</p>
    </div>
  );
}

export function MouseView({ disabled }) {
  const store = useStore();
  const [deleting, setDeleting] = useState(false);
  const list = mice(store.devices);
  // The mouse shown stays chosen when it is unplugged: the page says so and
  // its unapplied edits wait for it to come back.
  const wanted = store.mouse ?? lastShown;
  if (wanted && !store.devices[wanted] && store.unplugged[wanted])
    return <Unplugged name={wanted} model={store.unplugged[wanted]} list={list} onChoose={(v) => update({ mouse: v })} />;
  const chosen = wanted && store.devices[wanted] && list.some(([n]) => n === wanted) ? wanted : list[0]?.[0];
  lastShown = chosen;
  if (!chosen) return <p>No mouse in normal mode is attached.</p>;
  const device = store.devices[chosen];
  const count = device.profiles.length;
  const shown = Math.min(store.mouseProfile?.[chosen] ?? device.selectedProfileIndex ?? 0, count - 1);
  const maxProfiles = device.capabilities.maxProfileCount ?? 5;
  const show = (i, mouse = chosen) => update({ mouse, mouseProfile: { ...store.mouseProfile, [mouse]: i } });
  const remove = () => { removeProfile(chosen, shown); show(Math.max(0, shown - 1)); setDeleting(false); };
  return (
    <div>
      <div class="row">
        <SelectField label="Mouse" value={chosen} options={list.map(([n, d]) => [n, d.deviceInfo.model])}
          onChange={(v) => show(store.mouseProfile?.[v] ?? store.devices[v]?.selectedProfileIndex ?? 0, v)} />
      </div>
      <section aria-label="Profiles">
        <h2>Profiles</h2>
        <div class="row" role="group" aria-label="Profile list">
          {device.profiles.map((_, i) => (
            <button type="button" aria-pressed={i === shown ? "true" : "false"} onClick={() => { show(i); }}>
              Profile {i + 1}{i === device.selectedProfileIndex ? " (active)" : ""}
            </button>
          ))}
        </div>
        <div class="row">
          <button type="button" disabled={disabled || shown === device.selectedProfileIndex}
            onClick={() => selectProfile(chosen, shown)}>Make profile {shown + 1} active</button>
          <button type="button" disabled={disabled || count >= maxProfiles} onClick={() => addProfile(chosen)}>Add profile</button>
          <button type="button" disabled={disabled || count <= 1} onClick={() => setDeleting(true)}>
            Delete profile {shown + 1}
          </button>
          <span class="hint">{count} of {maxProfiles} profiles</span>
        </div>
      </section>
      <Confirm open={deleting} title="Delete this profile?" action="Delete"
        text={`Profile ${shown + 1} of the ${device.deviceInfo.model} is deleted from the mouse with its buttons, DPI levels and lighting.`}
        onConfirm={remove} onCancel={() => setDeleting(false)} />
      <ProfileEditor key={`${chosen}/${shown}`} name={chosen} device={device} index={shown} disabled={disabled} />
    </div>
  );
}
