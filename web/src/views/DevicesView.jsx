import { modeText } from "../names.js";
import { useStore } from "../store.js";

export function DevicesView() {
  const { devices } = useStore();
  const entries = Object.entries(devices);
  if (entries.length === 0) return <p>No device is attached.</p>;
  return (
    <table class="devices">
      <caption>Attached devices</caption>
      <thead>
        <tr><th scope="col">Device</th><th scope="col">Kind</th><th scope="col">State</th><th scope="col">Firmware</th><th scope="col">Profiles</th></tr>
      </thead>
      <tbody>
        {entries.map(([name, d]) => (
          <tr key={name}>
            <th scope="row">{d.deviceInfo?.model ?? name}<span class="hint"> {name}</span></th>
            <td>{d.deviceInfo?.productType}</td>
            <td class={`mode mode-${d.deviceInfo?.mode || "unknown"}`}>{modeText[d.deviceInfo?.mode ?? ""] ?? d.deviceInfo?.mode}</td>
            <td>{d.deviceInfo?.firmware}</td>
            <td>{Array.isArray(d.profiles) ? d.profiles.length : "—"}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
