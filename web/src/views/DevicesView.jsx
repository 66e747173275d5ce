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
  // A mode switch away from the normal firmware waits for a yes: in the
  // boot loader or the test firmware a mouse stops moving the pointer.
  const [switching, setSwitching] = useState(null); // {name, mode}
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
                        onChange={(e) => {
                          const next = e.currentTarget.value;
                          if (next === "normal") setMode(name, next);
                          else setSwitching({ name, mode: next });
                        }}>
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
      <Confirm open={switching !== null} action="Switch"
        title={switching?.mode === "boot" ? "Switch to the boot loader?" : "Switch to the test firmware?"}
        text={switching ? `The ${model(switching.name)} stops working as ${devices[switching.name]?.deviceInfo?.productType === "keyboard" ? "a keyboard" : "a mouse"} until it is switched back to its normal firmware${devices[switching.name]?.deviceInfo?.productType === "keyboard" ? "" : ": the pointer stops"}.` : ""}
        onConfirm={() => { setMode(switching.name, switching.mode); setSwitching(null); }} onCancel={() => setSwitching(null)} />
    </div>
  );
}
