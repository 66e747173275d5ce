// Firmware: choose a file, see what it carries, upload it with progress.
import { useState } from "preact/hooks";
import { describeFirmware, resultText, targetIds, uploadBody } from "../firmware.js";
import { modeText } from "../names.js";
import { uploadFirmware, useStore } from "../store.js";
import { SelectField } from "./fields.jsx";

export function FirmwareView({ disabled }) {
  const { devices, flash } = useStore();
  const [file, setFile] = useState(null); // {name, bytes, info}
  const names = Object.keys(devices);
  const [chosen, setChosen] = useState(null);
  const device = chosen && devices[chosen] ? chosen : names[0];
  const running = !!flash?.running;
  const info = file?.info;
  const target = targetIds[devices[device]?.deviceInfo?.model];
  const image = info?.images?.find((i) => i.target === target);
  const problem = info?.problem ?? (info && !image ? `the file holds no image for the ${devices[device]?.deviceInfo?.model ?? device}` : null);

  const choose = async (e) => {
    const f = e.currentTarget.files?.[0];
    if (!f) return setFile(null);
    const bytes = new Uint8Array(await f.arrayBuffer());
    setFile({ name: f.name, bytes, info: describeFirmware(f.name, bytes) });
  };
  const upload = () => uploadFirmware(device, uploadBody(file.name, file.bytes));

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
        </section>
      )}
      <div class="actions">
        <button type="button" class="primary" disabled={disabled || running || !file || !!problem || !device} onClick={upload}>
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
