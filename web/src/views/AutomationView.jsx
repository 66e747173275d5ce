// A profile per application: the rules (first match wins), what has the
// focus now and which rule matches it, and what the rules switched when.
import { useState } from "preact/hooks";
import { sendRules } from "../automation.js";
import { useStore } from "../store.js";
import { SelectField, TextField } from "./fields.jsx";

const XWAYLAND = [["any", "Any window"], ["yes", "XWayland only"], ["no", "Native only"]];

function mice(devices) {
  return Object.entries(devices).filter(([, d]) => d.capabilities && Array.isArray(d.profiles) && d.profiles.length > 0);
}

function matchText(m) {
  const parts = [];
  if (m.appId) parts.push(`app ${m.appId}`);
  if (m.title) parts.push(`title /${m.title}/`);
  if (m.executable) parts.push(`executable ${m.executable}`);
  if (m.xwayland !== undefined) parts.push(m.xwayland ? "XWayland" : "native");
  return parts.join(", ");
}

function actionText(actions) {
  if (!actions?.length) return "change nothing";
  return actions.map((a) => `${a.device} profile ${a.slot + 1}${a.profile ? ` with "${a.profile}"` : ""}`).join(", ");
}

function timeText(ms) {
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString();
}

// Where the rules may not be trusted: say so before anything else.
function Source({ focus }) {
  if (!focus) return <p>Waiting for the server…</p>;
  const source = focus.backend === "none" ? "No focus source" : `Focus source: ${focus.backend}`;
  let now = "Nothing has been reported yet.";
  if (focus.known) now = focus.appId === "" ? "Nothing has the focus." : `${focus.appId}${focus.title ? ` — ${focus.title}` : ""}`;
  return (
    <dl class="figures focus-now" aria-label="Focus now">
      <div class="figure"><dt>{source}</dt><dd class="hint">{focus.reason}</dd></div>
      <div class="figure"><dt>Focused now</dt><dd>{now}</dd></div>
      <div class="figure"><dt>Matching rule</dt><dd>{focus.rule ?? "—"}</dd></div>
    </dl>
  );
}

function emptyDraft(device) {
  return { name: "", appId: "", title: "", executable: "", xwayland: "any", device: device ?? "", slot: 0, profile: "" };
}

function draftProblem(draft, rules) {
  if (draft.name.trim() === "") return "Give the rule a name.";
  if (draft.name === "default") return "\"default\" names the default.";
  if (rules.some((r) => r.name === draft.name)) return "A rule of that name exists.";
  if (!draft.appId && !draft.title && !draft.executable && draft.xwayland === "any") return "Give at least one part to match.";
  if (draft.title) {
    try {
      new RegExp(draft.title);
    } catch {
      return "The title is not a valid regular expression.";
    }
  }
  if (!draft.device) return "Attach a mouse to switch.";
  return null;
}

function ruleOf(draft) {
  const match = {};
  if (draft.appId) match.appId = draft.appId;
  if (draft.title) match.title = draft.title;
  if (draft.executable) match.executable = draft.executable;
  if (draft.xwayland !== "any") match.xwayland = draft.xwayland === "yes";
  const action = { device: draft.device, slot: Number(draft.slot) };
  if (draft.profile) action.profile = draft.profile;
  return { name: draft.name.trim(), match, actions: [action] };
}

export function AutomationView({ disabled }) {
  const store = useStore();
  const list = mice(store.devices);
  const rules = store.rules?.rules ?? [];
  const defaults = store.rules?.default ?? [];
  const [draft, setDraft] = useState(() => emptyDraft(list[0]?.[0]));
  const [defaultDevice, setDefaultDevice] = useState("");
  const [defaultSlot, setDefaultSlot] = useState(0);
  const device = store.devices[draft.device] ? draft.device : list[0]?.[0] ?? "";
  const current = { ...draft, device };
  const slots = store.devices[device]?.profiles?.length ?? 1;
  const problem = draftProblem(current, rules);
  const edit = (patch) => setDraft({ ...current, ...patch });
  const library = (store.library ?? []).filter((p) => p.device === (store.devices[device]?.deviceInfo?.model ?? ""));
  const recent = store.recentWindows ?? [];
  const pick = (w) => edit({ appId: w.appId, name: current.name || w.appId, xwayland: w.xwayland ? "yes" : "any" });
  const move = (i, by) => {
    const next = [...rules];
    [next[i], next[i + by]] = [next[i + by], next[i]];
    sendRules(next, defaults);
  };
  const dDevice = store.devices[defaultDevice] ? defaultDevice : list[0]?.[0] ?? "";
  const dSlots = store.devices[dDevice]?.profiles?.length ?? 1;
  const switches = [...(store.focus?.switches ?? [])].reverse();
  return (
    <div>
      <Source focus={store.focus} />
      {store.rules?.problem && <p class="problems" role="alert">The rules file could not be read: {store.rules.problem}</p>}
      <section aria-label="Rules">
        <h2>Rules</h2>
        <p class="hint">The first rule that matches the focused window wins; a switch waits until the focus has stayed for a moment.</p>
        <table>
          <caption>Rules in order</caption>
          <thead><tr><th scope="col">Rule</th><th scope="col">Matches</th><th scope="col">Switches to</th><th scope="col">Actions</th></tr></thead>
          <tbody>
            {rules.map((r, i) => (
              <tr key={r.name} aria-current={store.focus?.rule === r.name ? "true" : undefined}>
                <td>{r.name}{store.focus?.rule === r.name ? " (matches now)" : ""}</td>
                <td>{matchText(r.match)}</td>
                <td>{actionText(r.actions)}</td>
                <td class="row">
                  <button type="button" disabled={disabled || i === 0} onClick={() => move(i, -1)}>Move {r.name} up</button>
                  <button type="button" disabled={disabled} onClick={() => sendRules(rules.filter((x) => x !== r), defaults)}>Remove {r.name}</button>
                </td>
              </tr>
            ))}
            <tr>
              <td>default{store.focus?.rule === "default" ? " (matches now)" : ""}</td>
              <td>any other window</td>
              <td>{actionText(defaults)}</td>
              <td />
            </tr>
          </tbody>
        </table>
      </section>
      <section aria-label="New rule">
        <h2>New rule</h2>
        <div class="row">
          <button type="button" disabled={recent.length === 0} onClick={() => pick(recent[0])}>Pick from what is focused now</button>
          {recent.length > 0 && <span class="hint">last focused: {recent[0].appId}</span>}
        </div>
        <form onSubmit={(e) => { e.preventDefault(); if (!problem) { sendRules([...rules, ruleOf(current)], defaults); setDraft(emptyDraft(device)); } }}>
          <div class="row">
            <TextField label="Rule name" value={current.name} onInput={(v) => edit({ name: v })} />
            <TextField label="Application id" value={current.appId} onInput={(v) => edit({ appId: v })} />
            <TextField label="Title (regular expression)" value={current.title} onInput={(v) => edit({ title: v })} />
            <TextField label="Executable" value={current.executable} onInput={(v) => edit({ executable: v })} />
            <SelectField label="XWayland" value={current.xwayland} options={XWAYLAND} onChange={(v) => edit({ xwayland: v })} />
          </div>
          <div class="row">
            <SelectField label="Mouse" value={device} options={list.map(([n, d]) => [n, d.deviceInfo?.model ?? n])}
              onChange={(v) => edit({ device: v, slot: 0, profile: "" })} />
            <SelectField label="Profile slot" value={Math.min(current.slot, slots - 1)}
              options={Array.from({ length: slots }, (_, i) => [i, `Profile ${i + 1}`])} onChange={(v) => edit({ slot: Number(v) })} />
            <SelectField label="Load from the library" value={current.profile}
              options={[["", "Nothing (select the slot)"], ...library.map((p) => [p.name, p.name])]} onChange={(v) => edit({ profile: v })} />
            <button type="submit" class="primary" disabled={disabled || problem !== null}>Add rule</button>
          </div>
          {problem && current.name !== "" && <p class="problem">{problem}</p>}
        </form>
      </section>
      <section aria-label="Default">
        <h2>Any other window</h2>
        <div class="row">
          <SelectField label="Default mouse" value={dDevice} options={list.map(([n, d]) => [n, d.deviceInfo?.model ?? n])}
            onChange={(v) => { setDefaultDevice(v); setDefaultSlot(0); }} />
          <SelectField label="Default profile slot" value={Math.min(defaultSlot, dSlots - 1)}
            options={Array.from({ length: dSlots }, (_, i) => [i, `Profile ${i + 1}`])} onChange={(v) => setDefaultSlot(Number(v))} />
          <button type="button" disabled={disabled || !dDevice} onClick={() => sendRules(rules, [{ device: dDevice, slot: defaultSlot }])}>Set default</button>
          <button type="button" disabled={disabled || defaults.length === 0} onClick={() => sendRules(rules, [])}>Change nothing by default</button>
        </div>
      </section>
      <section aria-label="Switches">
        <h2>What switched when</h2>
        {switches.length === 0 ? <p>Nothing has been switched yet.</p> : (
          <table>
            <caption>Recent switches</caption>
            <thead><tr><th scope="col">Time</th><th scope="col">Window</th><th scope="col">Rule</th><th scope="col">Result</th></tr></thead>
            <tbody>
              {switches.map((s) => (
                <tr key={`${s.time}-${s.appId}`}>
                  <td>{timeText(s.time)}</td>
                  <td>{s.appId}{s.title ? ` — ${s.title}` : ""}</td>
                  <td>{s.rule}</td>
                  <td>{s.actions.map((a) => `${a.device} profile ${a.slot + 1}: ${a.ok ? (a.written ? "written and selected" : "selected") : a.error}`).join("; ")}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
