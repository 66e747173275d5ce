// Live metrics: one click starts them; speed, click and scroll rate over
// the last minutes, totals and streaks, and the heart-rate sensor's readings.
import { useEffect, useState } from "preact/hooks";
import { formatDistance as km, formatDuration, heartRateStateWords } from "../names.js";
import { ALL, figuresOf, mice } from "../liveMice.js";
import { series, startMetrics, stopMetrics, useStore } from "../store.js";
import { Chart } from "./Chart.jsx";

function Figure({ label, value }) {
  return (
    <div class="figure" role="group" aria-label={label}>
      <div class="hint">{label}</div>
      <div class="value">{value}</div>
    </div>
  );
}

const REDRAW_MS = 500;

export function LiveView({ disabled }) {
  const store = useStore();
  // Redrawn a few times a second whatever the message rate, and not at all
  // while the page is hidden.
  const [, setTick] = useState(0);
  // Which mouse to watch: all of them by default.
  const [watched, setWatched] = useState(ALL);
  useEffect(() => {
    let seen = -1;
    const timer = setInterval(() => {
      const now = mice.version + series.rawVersion + series.bioVersion;
      if (now !== seen && !document.hidden) {
        seen = now;
        setTick(now);
      }
    }, REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
  const revision = mice.version;
  const m = figuresOf(watched);
  const bio = store.bio;
  const running = store.metricsRunning;
  const shown = mice.series[watched] ?? { time: [], speed: [], clickRate: [], scrollRate: [] };
  const points = (key) => () => [shown.time, shown[key]];
  const modelOf = (name) => store.devices[name]?.deviceInfo?.model ?? name;
  const measured = Object.keys(mice.latest);
  const source = watched === ALL ? (measured.length ? measured.map(modelOf).join(", ") : "") : `the ${modelOf(watched)}`;
  return (
    <div>
      <div class="row">
        {running ? (
          <button type="button" onClick={stopMetrics} disabled={disabled}>Stop live metrics</button>
        ) : (
          <button type="button" class="primary" onClick={startMetrics} disabled={disabled}>Start live metrics</button>
        )}
        <label>
          Mouse to watch{" "}
          <select value={watched} onChange={(e) => setWatched(e.currentTarget.value)}>
            <option value={ALL}>All mice</option>
            {measured.map((name) => (
              <option value={name} key={name}>{modelOf(name)}</option>
            ))}
          </select>
        </label>
        <span class="hint" aria-live="polite">
          {running ? `Receiving${source ? ` from ${source}` : ""} · ${shown.time.length} points` : "Stopped"}
        </span>
      </div>
      {m && (
        <div class="figures">
          <Figure label="Total time" value={formatDuration((m.totalTime ?? 0) / 1000)} />
          <Figure label="Total distance" value={km(m.totalDistance ?? 0)} />
          <Figure label="Total clicks" value={m.totalClicks ?? 0} />
          <Figure label="Total scrolls" value={m.totalScrolls ?? 0} />
          <Figure label="Streak time" value={formatDuration((m.streakTime ?? 0) / 1000)} />
          <Figure label="Streak distance" value={km(m.streakDistance ?? 0)} />
          <Figure label="Streak clicks" value={m.streakClicks ?? 0} />
          <Figure label="Top speed" value={`${((m.speedMax ?? 0) * 3.6).toFixed(1)} km/h`} />
        </div>
      )}
      {/* Drawn anew for another mouse: the axes fit what it shows. */}
      <div class="charts">
        <Chart key={`Speed-${watched}`} title="Speed" label="km/h" data={points("speed")} revision={revision} />
        <Chart key={`Click rate-${watched}`} title="Click rate" label="clicks/s (10 s mean)" data={points("clickRate")} revision={revision} />
        <Chart key={`Scroll rate-${watched}`} title="Scroll rate" label="steps/s (10 s mean)" data={points("scrollRate")} revision={revision} />
      </div>
      {bio && (
        <section aria-label="Heart rate">
          <h2>Heart rate</h2>
          <div class="figures">
            <Figure label="Heart rate" value={bio.heartRate > 0 ? `${Math.round(bio.heartRate)} bpm` : "—"} />
            <Figure label="Sensor state" value={heartRateStateWords(bio.heartRateState)} />
            <Figure label="Signal grade" value={gradeText(bio.signalGrade)} />
            <Figure label="Skin response" value={gsrText(bio.gsr)} />
          </div>
          <Chart title="Optical signal" label="raw" data={() => [series.rawTime, series.raw]} revision={series.rawVersion} height={140} />
        </section>
      )}
    </div>
  );
}

// One format for the grade, whatever the sensor's state: a percentage of the
// library's 0–1 grade, or a dash before the first graded reading.
export const gradeText = (grade) => (typeof grade === "number" ? `${Math.round(grade * 100)} %` : "—");
// The skin response as sent, to its two decimals.
export const gsrText = (gsr) => (typeof gsr === "number" ? gsr.toFixed(2) : "—");
