// Firmware: choose a file, see what it carries, upload it with progress.
import { useState } from "preact/hooks";
import { describeFirmware, imageFor, resultText, updateWarnings, uploadBody } from "../firmware.js";
import { modeText } from "../names.js";
import { saveLibraryProfile, update, uploadFirmware, useStore } from "../store.js";
import { SelectField } from "./fields.jsx";
import { Confirm } from "./Confirm.jsx";

// Library names the profiles are kept under before an update resets them.
const keptName = (model, firmware, i) => `${model} ${firmware} profile ${i + 1}`;

function Warnings({ warnings, device, info, library, onSave, disabled }) {
  const model = info?.deviceInfo?.model ?? device;
  const firmware = info?.deviceInfo?.firmware ?? "?";
  const count = Array.isArray(info?.profiles) ? info.profiles.length : 0;
  const names = Array.from({ length: count }, (_, i) => keptName(model, firmware, i));
  const kept = count > 0 && names.every((n) => library.some((p) => p.name === n));
  return (
    <div class="warning" role="note" aria-label="Before this update">
      {warnings.downgrade && <p>This is a <strong>downgrade</strong>: the {model} gets an older firmware than it runs.</p>}
      {warnings.resetsProfiles && (
        <>
          <p>
            {warnings.resetsProfiles === "certain"
              ? `This update crosses firmware 0.11: afterwards every profile of the ${model} is reset to its factory settings.`
              : `The file does not say its version: an update from ${firmware} resets every profile of the ${model} unless the new firmware is below 0.11.`}
          </p>
          {count > 0 && (
            <div class="row">
              <button type="button" disabled={disabled || kept} onClick={() => onSave(names)}>Save the profiles to the library first</button>
              {kept && <span class="hint" role="status">Kept in the library: {names.join(", ")}.</span>}
            </div>
          )}
        </>
      )}
    </div>
  );
}

export function FirmwareView({ disabled }) {
  const { devices, flash, library } = useStore();
  const [asking, setAsking] = useState(false);
  const [file, setFile] = useState(null); // {name, bytes, info}
  const names = Object.keys(devices);
  const [chosen, setChosen] = useState(null);
  const device = chosen && devices[chosen] ? chosen : names[0];
  const running = !!flash?.running;
  const info = file?.info;
  const image = imageFor(info, device);
  const problem = info?.problem ?? (info && !image ? `the file holds no image for the ${devices[device]?.deviceInfo?.model ?? device}` : null);

  const choose = async (e) => {
    const f = e.currentTarget.files?.[0];
    if (!f) return setFile(null);
    const bytes = new Uint8Array(await f.arrayBuffer());
    // The last update's outcome belongs to that file, not to this one.
    if (flash && !flash.running) update({ flash: null });
    setFile({ name: f.name, bytes, info: describeFirmware(f.name, bytes) });
  };
  const current = devices[device]?.deviceInfo;
  const warnings = image && !problem ? updateWarnings({ productType: current?.productType, current: current?.firmware, next: image.version }) : {};
  const warned = Object.keys(warnings).length > 0;
  const upload = () => uploadFirmware(device, uploadBody(file.name, file.bytes));
  const saveProfiles = (names) => names.forEach((n, i) => saveLibraryProfile(device, i, n));

  return (
    <div>
      {names.length === 0 && <p>No device is attached.</p>}
      <div class="row">
        <SelectField label="Device to update" value={device ?? ""} disabled={running || disabled}
          options={names.map((n) => [n, `${devices[n].deviceInfo?.model ?? n} · firmware ${devices[n].deviceInfo?.firmware ?? "?"} · ${modeText[devices[n].deviceInfo?.mode ?? ""] ?? ""}`])}
          onChange={setChosen} />
        <div class="field">
          <label for="firmware-file">Firmware file</label>
          <input id="firmware-file" type="file" accept=".zvr,.hex" disabled={running || disabled} onChange={choose} />
        </div>
      </div>
      {file && (
        <section aria-label="Chosen file">
          <h2>{file.name}</h2>
          {info.images && (
            <ul>
              {info.images.map((i) => (
                <li>{i.model}: {i.length} bytes{i.version ? `, version ${i.version}` : ""}</li>
              ))}
            </ul>
          )}
          {problem ? <p class="problem">This file cannot be used: {problem}.</p> : (
            <p>
              {image?.version && image.version === devices[device]?.deviceInfo?.firmware
                ? `The ${devices[device]?.deviceInfo?.model} already runs ${image.version}.`
                : `Updates the ${devices[device]?.deviceInfo?.model} from ${devices[device]?.deviceInfo?.firmware}${image?.version ? ` to ${image.version}` : ""}.`}
            </p>
          )}
          {warned && <Warnings warnings={warnings} device={device} info={devices[device]} library={library ?? []} onSave={saveProfiles} disabled={disabled || running} />}
        </section>
      )}
      <Confirm open={asking} title={warnings.downgrade ? "Install the older firmware?" : "Update and reset the profiles?"} action="Update"
        text={[
          warnings.downgrade ? `The ${current?.model} goes from ${current?.firmware} back to ${image?.version}.` : "",
          warnings.resetsProfiles ? `Every profile of the ${current?.model} is reset to its factory settings afterwards.` : "",
        ].filter(Boolean).join(" ")}
        onConfirm={() => { setAsking(false); upload(); }} onCancel={() => setAsking(false)} />
      <div class="actions">
        <button type="button" class="primary" disabled={disabled || running || !file || !!problem || !device} onClick={() => (warned ? setAsking(true) : upload())}>
          Upload firmware
        </button>
        <span class="hint">Do not unplug the device while it is updated.</span>
      </div>
      {flash && (
        <section aria-label="Firmware update">
          <h2>Update of {devices[flash.deviceName]?.deviceInfo?.model ?? flash.deviceName}</h2>
          <progress max="100" value={flash.percent ?? 0} aria-label="Firmware update progress" />
          <p aria-live="polite">
            {flash.running
              ? `${flash.percent ?? 0} %`
              : flash.refused
                ? `The server refused the file: ${flash.refused}`
                : flash.interrupted
                  ? "The connection to the server was lost during the update; the device list shows what the device runs now."
                  : resultText[flash.result] ?? flash.result}
          </p>
          {!flash.running && flash.result === "FlashResult_Succeeded" && devices[flash.deviceName] && (
            <p>The {devices[flash.deviceName].deviceInfo.model} now runs firmware {devices[flash.deviceName].deviceInfo.firmware}.</p>
          )}
        </section>
      )}
    </div>
  );
}
