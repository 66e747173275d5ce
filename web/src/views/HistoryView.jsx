// Stored usage sessions: the list, one session's charts and its time per
// application, and deleting one after a confirmation.
import { useEffect, useState } from "preact/hooks";
import { formatDistance, formatDuration } from "../names.js";
import { removeSession, requestSession, requestSessions, useStore } from "../store.js";
import { Chart } from "./Chart.jsx";
import { Confirm } from "./Confirm.jsx";

// The server does not announce a new session or a growing one: the page
// asks again while it is shown.
const REFRESH_MS = 5000;

const dateText = (ms) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

function SessionCharts({ session }) {
  const n = session.speeds.length;
  // Rows are written about once a second of activity; spread them over the duration.
  const step = n > 1 ? Math.max(1, session.duration) / n : 1;
  const t = Array.from({ length: n }, (_, i) => session.timestamp / 1000 + i * step);
  return (
    <div class="charts">
      <Chart title="Session speed" label="km/h" data={() => [t, session.speeds.map((v) => v * 3.6)]} revision={session.timestamp} />
      <Chart title="Session clicks" label="clicks/s" data={() => [t, session.clicks]} revision={session.timestamp} />
      {session.heartrates.some((v) => v > 0) && (
        <Chart title="Session heart rate" label="bpm" data={() => [t, session.heartrates]} revision={session.timestamp} />
      )}
    </div>
  );
}

export function HistoryView({ disabled }) {
  const { sessions, sessionSummaries, sessionDetails } = useStore();
  const [chosen, setChosen] = useState(null);
  const [confirming, setConfirming] = useState(null);
  const [refusing, setRefusing] = useState(null);
  useEffect(() => {
    requestSessions();
    const timer = setInterval(() => !document.hidden && requestSessions(), REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  if (!sessions) return <p>Loading sessions…</p>;
  if (sessions.length === 0) return <p>No usage session has been recorded yet. Sessions are recorded while live metrics run.</p>;
  const shown = chosen !== null && sessions.includes(chosen) ? chosen : null;
  const detail = shown !== null ? sessionDetails[shown] : null;
  return (
    <div>
      <table>
        <caption>Recorded sessions</caption>
        <thead>
          <tr><th scope="col">Started</th><th scope="col">Duration</th><th scope="col">Distance</th><th scope="col">Clicks</th><th scope="col"><span class="visually-hidden">Actions</span></th></tr>
        </thead>
        <tbody>
          {sessions.map((ts) => {
            const s = sessionSummaries[ts];
            const recording = s?.recording === true;
            return (
              <tr key={ts} aria-current={ts === shown ? "true" : undefined}>
                <th scope="row">{dateText(ts)}{recording && <>{" "}<span class="badge">recording</span></>}</th>
                <td>{s ? formatDuration(s.duration) : "—"}</td>
                <td>{s ? formatDistance(s.distance) : "—"}</td>
                <td>{s ? s.clicks : "—"}</td>
                <td>
                  <div class="row">
                  <button type="button" onClick={() => { setChosen(ts); requestSession(ts); }}>Show session of {dateText(ts)}</button>
                  <button type="button" disabled={disabled} aria-describedby={recording && refusing === ts ? `why-${ts}` : undefined}
                    onClick={() => (recording ? setRefusing(ts) : setConfirming(ts))}>Delete session of {dateText(ts)}</button>
                  {recording && refusing === ts && (
                    <span class="hint" id={`why-${ts}`} role="status">It is still being recorded: it can be deleted once it has ended.</span>
                  )}
                  </div>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {detail && (
        <section aria-label="Session details">
          <h2>Session of {dateText(detail.timestamp)} · {formatDuration(detail.duration)}</h2>
          <SessionCharts session={detail} />
          <table>
            <caption>Time per application</caption>
            <thead><tr><th scope="col">Application</th><th scope="col">Time</th></tr></thead>
            <tbody>
              {detail.applications.map((a) => (
                <tr><th scope="row">{a.name || "unknown"}</th><td>{formatDuration(a.time)}</td></tr>
              ))}
            </tbody>
          </table>
          {Array.isArray(detail.mice) && detail.mice.length > 0 && (
            <table>
              <caption>Time per mouse</caption>
              <thead><tr><th scope="col">Mouse</th><th scope="col">Time in use</th></tr></thead>
              <tbody>
                {detail.mice.map((m) => (
                  <tr><th scope="row">{m.name}</th><td>{formatDuration(m.time)}</td></tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}
      <Confirm open={confirming !== null} title="Delete this session?" action="Delete"
        text={`The session of ${confirming !== null ? dateText(confirming) : ""} is removed for good.`}
        onConfirm={() => { removeSession(confirming); setConfirming(null); }} onCancel={() => setConfirming(null)} />
    </div>
  );
}
