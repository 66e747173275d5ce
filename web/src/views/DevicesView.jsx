// The attached devices, their state and firmware, with the switches the
// server offers: firmware mode and factory reset.
import { useState } from "preact/hooks";
import { modeText } from "../names.js";
import { resetDevice, setMode, useStore } from "../store.js";
import { Confirm } from "./Confirm.jsx";

const MODES = [["normal", "Normal firmware"], ["boot", "Boot loader"], ["test", "Test firmware"]];

export function DevicesView({ disabled }) {
  const { devices } = useStore();
  const [resetting, setResetting] = useState(null);
  const entries = Object.entries(devices);
  if (entries.length === 0) return <p>No device is attached.</p>;
  const model = (name) => devices[name]?.deviceInfo?.model ?? name;
  return (
    <div>
      <table class="devices">
        <caption>Attached devices</caption>
        <thead>
          <tr><th scope="col">Device</th><th scope="col">Kind</th><th scope="col">State</th><th scope="col">Firmware</th><th scope="col">Profiles</th><th scope="col">Actions</th></tr>
        </thead>
        <tbody>
          {entries.map(([name, d]) => {
            const mode = d.deviceInfo?.mode ?? "";
            const switchable = ["normal", "boot", "test"].includes(mode);
            return (
              <tr key={name}>
                <th scope="row">{model(name)}<span class="hint"> {name}</span></th>
                <td>{d.deviceInfo?.productType}</td>
                <td class={`mode mode-${mode || "unknown"}`}>{modeText[mode] ?? mode}</td>
                <td>{d.deviceInfo?.firmware}</td>
                <td>{Array.isArray(d.profiles) ? d.profiles.length : "—"}</td>
                <td>
                  <div class="row">
                    {switchable && (
                      <select aria-label={`Firmware mode of ${model(name)}`} value={mode} disabled={disabled}
                        onChange={(e) => setMode(name, e.currentTarget.value)}>
                        {MODES.map(([v, text]) => <option value={v}>{text}</option>)}
                      </select>
                    )}
                    <button type="button" disabled={disabled} onClick={() => setResetting(name)}>Reset {model(name)}</button>
                  </div>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Confirm open={resetting !== null} title="Reset this device?" action="Reset"
        text={`The ${resetting ? model(resetting) : ""} returns to its factory profiles; every profile and macro on it is replaced.`}
        onConfirm={() => { resetDevice(resetting); setResetting(null); }} onCancel={() => setResetting(null)} />
    </div>
  );
}
