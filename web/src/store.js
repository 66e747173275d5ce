// Application state: what the server last said, the user's unapplied edits
// (kept across reconnects) and the live series. Views read it through
// useStore() and change it only through the actions below.
import { useEffect, useState } from "preact/hooks";
import { Connection } from "./connection.js";

export const LIVE_POINTS = 3000; // 5 minutes at 10 points a second
export const RAW_POINTS = 250; // 10 s of the optical signal at 25 Hz

const listeners = new Set();
export const state = {
  status: "connecting",
  // False from a disconnect until the server's first device list: until then
  // the devices shown are what the previous connection knew.
  fresh: false,
  serverInfo: null,
  devices: {},
  drafts: {}, // "device/profile" -> edited profile object
  applying: {}, // "device/profile" -> request id of the pending write
  refusals: {}, // "device/profile" -> the server's words on the last write
  errors: [], // {at, source: "server" | "browser", request, message, code, count}
  notice: null, // {text, at}: a short note that a request succeeded
  unplugged: {}, // device name -> model, for devices that left while shown
  metricsRunning: false,
  live: null, // the newest mouseMetrics
  bio: null,
  sessions: null, // start times, newest first
  sessionSummaries: {}, // start -> {end, duration, distance, clicks, scrolls}
  sessionDetails: {},
  flash: null, // {deviceName, percent, result, running}
  library: null, // [{name, device, modified}]
  downloading: null, // {id, device, profileIndex} of the exportProfile whose answer is saved as a file
  tab: "devices",
};

let version = 0;
function changed() {
  version++;
  for (const listener of listeners) listener(version);
}
export function update(patch) {
  Object.assign(state, patch);
  changed();
}
export function useStore() {
  const [rendered, setVersion] = useState(version);
  useEffect(() => {
    listeners.add(setVersion);
    // The effect runs after the paint: what changed since the render (a
    // fast server's first answers) would otherwise wait for the next change.
    if (version !== rendered) setVersion(version);
    return () => listeners.delete(setVersion);
  }, []);
  return state;
}

// Live series live outside the render state: the live page reads them on
// its own redraw timer.
export const series = {
  time: [],
  speed: [],
  clickRate: [],
  scrollRate: [],
  rawTime: [],
  raw: [],
  metricsVersion: 0,
  rawVersion: 0,
  bioVersion: 0,
};
function push(group, keys, values, max) {
  keys.forEach((key, i) => {
    const list = series[key];
    list.push(values[i]);
    if (list.length > max) list.splice(0, list.length - max);
  });
  series[`${group}Version`]++;
}

const url = `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/`;
export const connection = new Connection(url);

export const draftKey = (device, profile) => `${device}/${profile}`;

// One banner per problem: the same words again bring the banner back to the
// top of the list instead of adding a copy.
function addError(error) {
  const same = (e) => e.source === error.source && e.request === error.request && e.message === error.message;
  const count = (state.errors.find(same)?.count ?? 0) + 1;
  const errors = [...state.errors.filter((e) => !same(e)), { ...error, count, at: Date.now() }].slice(-5);
  update({ errors });
}

// Requests whose success the user is told about: request id -> words.
const successes = new Map();
const NOTICE_MS = 4000;
let noticeTimer = null;
function succeeded(requestId) {
  const text = successes.get(requestId);
  if (text === undefined) return;
  successes.delete(requestId);
  clearTimeout(noticeTimer);
  const at = Date.now();
  update({ notice: { text, at } });
  noticeTimer = setTimeout(() => state.notice?.at === at && update({ notice: null }), NOTICE_MS);
}
function tellOnSuccess(id, text) {
  if (id !== null && id !== undefined) successes.set(id, text);
  return id;
}
const slotText = (device, profileIndex) =>
  `profile ${profileIndex + 1} of the ${state.devices[device]?.deviceInfo?.model ?? device}`;
export function dismissError(at) {
  update({ errors: state.errors.filter((e) => e.at !== at) });
}

// The page tells the server what it took once "hello" says it may.
const LIVE_WINDOW = 8;
let liveWindowKnown = false;
function sendStartMetrics() {
  connection.setLiveWindow(liveWindowKnown ? LIVE_WINDOW : 0);
  return connection.send("startMetrics", liveWindowKnown ? { window: LIVE_WINDOW } : {});
}

connection.onStatus((status) => {
  if (status === "open") update({ status });
  else {
    // Answers to what was in flight are lost: the fresh device list will
    // show what the devices hold, and the edits stay to be applied again.
    const flash = state.flash?.running ? { ...state.flash, running: false, interrupted: true } : state.flash;
    update({ status, fresh: false, applying: {}, flash });
  }
  if (status === "open") {
    liveWindowKnown = false;
    connection.send("hello", { protocolVersion: 2 });
    connection.send("getServerInfo");
    connection.send("getDevices");
    connection.send("getSessions");
    connection.send("getProfileLibrary");
    // A restarted server has metrics off; ask again if the user had them on.
    if (state.metricsRunning) sendStartMetrics();
  }
});

connection.on("hello", (m) => {
  if (!connection.owns(m.requestId) || !Array.isArray(m.additions) || !m.additions.includes("liveWindow")) return;
  liveWindowKnown = true;
  // A stream asked for before the answer came takes the window now.
  if (state.metricsRunning) sendStartMetrics();
});

connection.on("serverInfo", (m) => update({ serverInfo: m }));
connection.on("devices", (m) => {
  const devices = m.devices && typeof m.devices === "object" ? m.devices : {};
  const flash = state.flash;
  // A device that leaves is remembered by its model, so the page that showed
  // it can say so instead of turning to another device.
  const unplugged = { ...state.unplugged };
  for (const [name, d] of Object.entries(state.devices)) if (!devices[name]) unplugged[name] = d.deviceInfo?.model ?? name;
  for (const name of Object.keys(devices)) delete unplugged[name];
  update({ devices, flash, fresh: true, unplugged });
});
connection.on("profile", (m) => {
  const device = state.devices[m.deviceName];
  // A device the list does not hold (yet) has nothing to show.
  if (!device || !Array.isArray(device.profiles) || m.profileIndex >= device.profiles.length) return;
  const profiles = [...device.profiles];
  profiles[m.profileIndex] = m.profile;
  const key = draftKey(m.deviceName, m.profileIndex);
  const drafts = { ...state.drafts };
  const applying = { ...state.applying };
  // The device's answer to our write replaces the edit: show what it holds.
  if (applying[key] !== undefined && (m.requestId === undefined || m.requestId === applying[key])) {
    succeeded(applying[key]);
    delete drafts[key];
    delete applying[key];
  }
  succeeded(m.requestId);
  const selected = m.requestId !== undefined && m.requestId === state.selecting ? { selectedProfileIndex: m.profileIndex } : {};
  update({
    devices: { ...state.devices, [m.deviceName]: { ...device, ...selected, profiles } },
    drafts,
    applying,
  });
});
connection.on("deviceChanged", (m) => {
  const device = state.devices[m.deviceName];
  if (!device) return;
  const next = { ...device, selectedProfileIndex: m.selectedProfileIndex };
  if (m.selectedDpiIndex !== undefined) next.selectedDpiIndex = m.selectedDpiIndex;
  update({ devices: { ...state.devices, [m.deviceName]: next } });
});
connection.on("error", (m) => {
  // A refused write leaves the edit in place for the user to mend.
  const applying = { ...state.applying };
  const refusals = { ...state.refusals };
  let inline = false;
  for (const [key, id] of Object.entries(applying))
    if (id === m.requestId) {
      delete applying[key];
      refusals[key] = m.message;
      inline = true;
    }
  successes.delete(m.requestId);
  update({ applying, refusals });
  // A refused write is told next to its Apply button; other clients'
  // mistakes are theirs; an upload's refusal has no id.
  if (inline) return;
  if (connection.owns(m.requestId) || m.requestId === null || m.requestId === undefined)
    addError({ source: "server", request: m.request, message: m.message, code: typeof m.code === "string" ? m.code : undefined });
});
// Live messages come 10 and 25 times a second: they reach only the live
// page's own listeners, never the whole app's render.
connection.on("mouseMetrics", (m) => {
  state.live = m;
  // Click and scroll rates are drawn as the server's window averages: the
  // newest sample alone turns one step a second into a saw-tooth.
  push("metrics", ["time", "speed", "clickRate", "scrollRate"], [Date.now() / 1000, (m.speed || 0) * 3.6, m.clickRateAvg || 0, m.scrollRateAvg || 0], LIVE_POINTS);
});
connection.on("bioMetrics", (m) => {
  // A message without a skin-response sample or a graded reading leaves the
  // last one standing: it is still the newest the sensor gave.
  const last = state.bio ?? {};
  state.bio = {
    ...m,
    gsr: typeof m.gsr === "number" ? m.gsr : last.gsr,
    signalGrade: typeof m.signalGrade === "number" ? m.signalGrade : last.signalGrade,
  };
  series.bioVersion++;
});
connection.on("bioRaw", (m) => {
  push("raw", ["rawTime", "raw"], [Date.now() / 1000, m.hr], RAW_POINTS);
});
connection.on("sessions", (m) => {
  const sessions = Array.isArray(m.sessions) ? [...m.sessions].sort((a, b) => b - a) : [];
  const sessionSummaries = {};
  for (const summary of Array.isArray(m.summaries) ? m.summaries : []) sessionSummaries[summary.start] = summary;
  update({ sessions, sessionSummaries });
});
connection.on("session", (m) => {
  if (!m.session) return;
  update({ sessionDetails: { ...state.sessionDetails, [m.session.timestamp]: m.session } });
});
connection.on("flashProgress", (m) => {
  const running = m.result === undefined;
  update({ flash: { deviceName: m.deviceName, percent: m.percent, result: m.result, running } });
});

connection.on("profileLibrary", (m) => {
  update({ library: Array.isArray(m.profiles) ? m.profiles : [] });
  succeeded(m.requestId);
});
connection.on("profileFile", (m) => {
  const asked = state.downloading;
  if (m.requestId === undefined || !asked || m.requestId !== asked.id) return;
  update({ downloading: null });
  const blob = new Blob([JSON.stringify(m.file, null, 2) + "\n"], { type: "application/json" });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  // Named for the slot as the page numbers it ("Profile 1"), not the file's own name.
  const model = state.devices[asked.device]?.deviceInfo?.model ?? m.file?.device ?? asked.device;
  link.download = `${model} profile ${asked.profileIndex + 1}.json`.replace(/[/\\:]/g, "-");
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
});

// Actions ----------------------------------------------------------------

export function setTab(tab) {
  update({ tab });
}

export function editDraft(device, profileIndex, base, change) {
  const key = draftKey(device, profileIndex);
  const draft = structuredClone(state.drafts[key] ?? base);
  change(draft);
  update({ drafts: { ...state.drafts, [key]: draft } });
}

export function discardDraft(device, profileIndex) {
  const drafts = { ...state.drafts };
  const refusals = { ...state.refusals };
  delete drafts[draftKey(device, profileIndex)];
  delete refusals[draftKey(device, profileIndex)];
  update({ drafts, refusals });
}

export function applyProfile(device, profileIndex, profile) {
  const id = connection.send("setProfile", { deviceName: device, profileIndex, profile });
  if (id === null) return false;
  const key = draftKey(device, profileIndex);
  const refusals = { ...state.refusals };
  delete refusals[key];
  tellOnSuccess(id, `Written to ${slotText(device, profileIndex)}.`);
  update({ applying: { ...state.applying, [key]: id }, refusals });
  return true;
}

export function selectProfile(device, profileIndex) {
  const id = connection.send("selectProfile", { deviceName: device, profileIndex, dpiIndex: 255 });
  update({ selecting: id });
}

export const setMode = (device, mode) => connection.send("setMode", { deviceName: device, mode });
export const resetDevice = (device) => connection.send("reset", { deviceName: device });
export const addProfile = (device) => connection.send("addProfile", { deviceName: device });
export const removeProfile = (device, profileIndex) => connection.send("removeProfile", { deviceName: device, profileIndex });

export function startMetrics() {
  if (sendStartMetrics() !== null) update({ metricsRunning: true });
}
export function stopMetrics() {
  connection.setLiveWindow(0);
  connection.send("stopMetrics");
  update({ metricsRunning: false });
}

export const requestSessions = () => connection.send("getSessions");
export const requestSession = (timestamp) => connection.send("getSession", { timestamp });
export const removeSession = (timestamp) => connection.send("removeSession", { timestamp });

export const saveLibraryProfile = (device, profileIndex, name) =>
  tellOnSuccess(connection.send("saveLibraryProfile", { deviceName: device, profileIndex, name }), `Kept as "${name}" in the library.`);
export const loadLibraryProfile = (device, profileIndex, name) =>
  tellOnSuccess(connection.send("loadLibraryProfile", { deviceName: device, profileIndex, name }), `"${name}" loaded into ${slotText(device, profileIndex)}.`);
export const removeLibraryProfile = (name) => connection.send("removeLibraryProfile", { name });
export function downloadProfile(device, profileIndex) {
  const id = connection.send("exportProfile", { deviceName: device, profileIndex });
  update({ downloading: id === null ? null : { id, device, profileIndex } });
}
// The server checks the file as it checks one from disk; only broken JSON is refused here.
export function uploadProfile(device, profileIndex, text, fileName = "the file") {
  let file;
  try {
    file = JSON.parse(text);
  } catch (e) {
    addError({ source: "browser", message: `${fileName} is not a profile file: it is not JSON (${e.message}). Nothing was sent.` });
    return;
  }
  tellOnSuccess(connection.send("importProfile", { deviceName: device, profileIndex, file }), `${fileName} uploaded into ${slotText(device, profileIndex)}.`);
}

export async function uploadFirmware(device, bytes) {
  update({ flash: { deviceName: device, percent: 0, running: true } });
  try {
    const response = await fetch(`/firmware?device=${encodeURIComponent(device)}`, { method: "POST", body: bytes });
    if (response.status !== 202) {
      const plain = (response.headers.get("content-type") ?? "").startsWith("text/plain");
      const text = plain ? (await response.text()).trim() : "";
      update({ flash: { deviceName: device, percent: 0, running: false, refused: text || `HTTP ${response.status}` } });
    }
  } catch (e) {
    update({ flash: { deviceName: device, percent: 0, running: false, refused: `the upload failed: ${e.message}` } });
  }
}

// Metrics stop with the page.
addEventListener("pagehide", () => {
  if (state.metricsRunning) connection.send("stopMetrics");
});
