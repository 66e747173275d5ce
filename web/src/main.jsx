import { render } from "preact";
import "uplot/dist/uPlot.min.css";
import "./app.css";
import { keyNames } from "./names.js";
import { connection, setTab, useStore } from "./store.js";
import { Feedback } from "./views/Feedback.jsx";
import { DevicesView } from "./views/DevicesView.jsx";
import { MouseView } from "./views/MouseView.jsx";
import { KeyboardView } from "./views/KeyboardView.jsx";
import { LiveView } from "./views/LiveView.jsx";
import { HistoryView } from "./views/HistoryView.jsx";
import { FirmwareView } from "./views/FirmwareView.jsx";
import { LibraryView } from "./views/LibraryView.jsx";
import { AutomationView } from "./views/AutomationView.jsx";
import "./automation.js";

const tabs = [
  ["devices", "Devices", DevicesView],
  ["mouse", "Mouse", MouseView],
  ["keyboard", "Keyboard", KeyboardView],
  ["live", "Live", LiveView],
  ["library", "Library", LibraryView],
  ["history", "History", HistoryView],
  ["automation", "Automation", AutomationView],
  ["firmware", "Firmware", FirmwareView],
];

const statusText = {
  open: "Connected",
  connecting: "Connecting…",
  closed: "The server is not reachable; reconnecting…",
};

function App() {
  const store = useStore();
  const offline = store.status !== "open" || !store.fresh;
  // While an update runs the server ignores requests: every other control waits.
  const flashing = !!store.flash?.running;
  const [, , View] = tabs.find(([id]) => id === store.tab) ?? tabs[0];
  const onKey = (e, i) => {
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    const next = tabs[(i + step + tabs.length) % tabs.length][0];
    setTab(next);
    document.getElementById(`tab-${next}`)?.focus();
  };
  return (
    <>
      <header>
        <h1>zvr</h1>
        <p class={`status status-${store.status}`} role="status">
          {statusText[store.status]}
          {store.serverInfo && store.status === "open" ? ` · server ${store.serverInfo.version}` : ""}
          {flashing ? ` · firmware update of ${store.flash.deviceName} running` : ""}
        </p>
      </header>
      <nav role="tablist" aria-label="Pages">
        {tabs.map(([id, text], i) => (
          <button id={`tab-${id}`} role="tab" type="button" aria-selected={store.tab === id ? "true" : "false"}
            aria-controls="page" tabIndex={store.tab === id ? 0 : -1} onClick={() => setTab(id)} onKeyDown={(e) => onKey(e, i)}>
            {text}
          </button>
        ))}
      </nav>
      <Feedback />
      <main id="page" role="tabpanel" aria-labelledby={`tab-${store.tab}`}>
        <View disabled={offline || (flashing && store.tab !== "firmware")} />
      </main>
      <datalist id="key-names">{keyNames.map((k) => <option value={k} />)}</datalist>
    </>
  );
}

render(<App />, document.getElementById("root"));
connection.start();
