// The profile library on the computer: keep a device's profile under a
// name, write any kept profile into any slot, and move profiles in and out
// as files. What a slot holds afterwards is the device's answer.
import { useId, useState } from "preact/hooks";
import { downloadProfile, loadLibraryProfile, removeLibraryProfile, saveLibraryProfile, uploadProfile, useStore } from "../store.js";
import { SelectField, TextField } from "./fields.jsx";
import { Confirm } from "./Confirm.jsx";

// Names the library takes: plain file names of at most 64 bytes.
export function nameProblem(name) {
  if (name === "") return "enter a name";
  if (new TextEncoder().encode(name).length > 64) return "at most 64 bytes";
  if (name.includes("/")) return "no \"/\"";
  if (name.includes("..")) return "no \"..\"";
  if (name.startsWith(".")) return "not starting with \".\"";
  if (/[\u0000-\u001f\u007f]/.test(name)) return "no control characters";
  return null;
}

function FileField({ label, accept, disabled, onFile }) {
  const id = useId();
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <input id={id} type="file" accept={accept} disabled={disabled}
        onChange={(e) => { const file = e.currentTarget.files?.[0]; e.currentTarget.value = ""; if (file) onFile(file); }} />
    </div>
  );
}

function devicesWithProfiles(devices) {
  return Object.entries(devices).filter(([, d]) => Array.isArray(d.profiles) && d.profiles.length > 0);
}

function dateText(ms) {
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleString();
}

export function LibraryView({ disabled }) {
  const store = useStore();
  const list = devicesWithProfiles(store.devices);
  const [chosen, setChosen] = useState(null);
  const [slot, setSlot] = useState(0);
  const [name, setName] = useState("");
  // Deleting a kept profile, or saving over one, waits for a yes.
  const [deleting, setDeleting] = useState(null);
  const [replacing, setReplacing] = useState(null);
  const device = chosen && store.devices[chosen] ? chosen : list[0]?.[0];
  if (!device) return <p>No device with profiles is attached.</p>;
  const info = store.devices[device];
  const index = Math.min(slot, info.profiles.length - 1);
  const model = info.deviceInfo?.model ?? device;
  const problem = nameProblem(name);
  const library = store.library ?? [];
  const save = () => {
    if (problem) return;
    if (library.some((p) => p.name === name)) setReplacing(name);
    else saveLibraryProfile(device, index, name);
  };
  const upload = async (file) => uploadProfile(device, index, await file.text(), file.name);
  return (
    <div>
      <div class="row">
        <SelectField label="Device" value={device} options={list.map(([n, d]) => [n, d.deviceInfo?.model ?? n])}
          onChange={(v) => { setChosen(v); setSlot(0); }} />
        <SelectField label="Profile slot" value={index} options={info.profiles.map((_, i) => [i, `Profile ${i + 1}`])}
          onChange={(v) => setSlot(Number(v))} />
      </div>
      <section aria-label="Keep in the library">
        <h2>Keep profile {index + 1} of the {model}</h2>
        <form class="row" onSubmit={(e) => { e.preventDefault(); save(); }}>
          <TextField label="Library name" value={name} onInput={setName} problem={name === "" ? null : problem} />
          <button type="submit" class="primary" disabled={disabled || problem !== null}>Save to library</button>
          <button type="button" disabled={disabled} onClick={() => downloadProfile(device, index)}>Download profile file</button>
          <FileField label="Upload profile file" accept=".json,application/json" disabled={disabled} onFile={upload} />
        </form>
      </section>
      <section aria-label="Library">
        <h2>Library</h2>
        {library.length === 0 ? <p>The library is empty.</p> : (
          <table class="library">
            <caption>Kept profiles</caption>
            <thead>
              <tr><th scope="col">Name</th><th scope="col">Device</th><th scope="col">Saved</th><th scope="col">Actions</th></tr>
            </thead>
            <tbody>
              {library.map((p) => (
                <tr key={p.name}>
                  <th scope="row">{p.name}</th>
                  <td>{p.device ?? "unreadable"}</td>
                  <td>{dateText(p.modified)}</td>
                  <td>
                    <button type="button" disabled={disabled || p.device !== model}
                      onClick={() => loadLibraryProfile(device, index, p.name)}>
                      Load<span class="visually-hidden"> {p.name}</span> into profile {index + 1}
                    </button>
                    <button type="button" disabled={disabled} aria-label={`Delete ${p.name}`}
                      onClick={() => setDeleting(p.name)}>Delete</button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      <Confirm open={deleting !== null} title="Delete this kept profile?" action="Delete"
        text={`"${deleting ?? ""}" is removed from the library for good; the devices keep what they hold.`}
        onConfirm={() => { removeLibraryProfile(deleting); setDeleting(null); }} onCancel={() => setDeleting(null)} />
      <Confirm open={replacing !== null} title="Replace the kept profile?" action="Replace"
        text={`The library already holds "${replacing ?? ""}" (${library.find((p) => p.name === replacing)?.device ?? "unreadable"}); it is replaced by profile ${index + 1} of the ${model}.`}
        onConfirm={() => { saveLibraryProfile(device, index, replacing); setReplacing(null); }} onCancel={() => setReplacing(null)} />
    </div>
  );
}
