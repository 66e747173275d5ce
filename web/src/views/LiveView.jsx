// Live metrics: one click starts them; speed, click and scroll rate over
// the last minutes, totals and streaks, and the heart-rate sensor's readings.
import { useEffect, useState } from "preact/hooks";
import { formatDistance as km, formatDuration, heartRateStateWords } from "../names.js";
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
  useEffect(() => {
    let seen = -1;
    const timer = setInterval(() => {
      const now = series.metricsVersion + series.rawVersion + series.bioVersion;
      if (now !== seen && !document.hidden) {
        seen = now;
        setTick(now);
      }
    }, REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
  const revision = series.metricsVersion;
  const m = store.live;
  const bio = store.bio;
  const running = store.metricsRunning;
  const points = (key) => () => [series.time, series[key]];
  return (
    <div>
      <div class="row">
        {running ? (
          <button type="button" onClick={stopMetrics} disabled={disabled}>Stop live metrics</button>
        ) : (
          <button type="button" class="primary" onClick={startMetrics} disabled={disabled}>Start live metrics</button>
        )}
        <span class="hint" aria-live="polite">
          {running ? `Receiving${m?.deviceName ? ` from the ${store.devices[m.deviceName]?.deviceInfo?.model ?? m.deviceName}` : ""} · ${series.time.length} points` : "Stopped"}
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
      <div class="charts">
        <Chart title="Speed" label="km/h" data={points("speed")} revision={revision} />
        <Chart title="Click rate" label="clicks/s (10 s mean)" data={points("clickRate")} revision={revision} />
        <Chart title="Scroll rate" label="steps/s (10 s mean)" data={points("scrollRate")} revision={revision} />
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
