// The focus the server follows and the rules that switch the mice by it.
// Kept in the shared store under "focus", "rules" and "recentWindows".
import { connection, state, update } from "./store.js";

const RECENT = 8;

// zvr's own app, as the browser shows its title: it changes nothing on the
// server, and is never what the user wants to pick.
export function isOwnAppWindow(w) {
  return /^zvr($| [-\u2013\u2014] )/.test(w.title ?? "");
}

connection.onStatus((status) => {
  if (status !== "open") return;
  connection.send("getFocus");
  connection.send("getRules");
});

connection.on("focus", (m) => {
  let recentWindows = state.recentWindows ?? [];
  if (m.known && m.appId !== "" && !isOwnAppWindow(m)) {
    const w = { appId: m.appId, title: m.title, executable: m.executable, xwayland: m.xwayland };
    recentWindows = [w, ...recentWindows.filter((r) => r.appId !== w.appId)].slice(0, RECENT);
  }
  update({ focus: m, recentWindows });
});
connection.on("rules", (m) => update({ rules: m }));

export function sendRules(rules, defaults) {
  connection.send("setRules", { rules, default: defaults });
}
