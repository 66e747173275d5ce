// The live readings of each mouse apart: every mouse in use sends its own
// mouseMetrics, and the live page shows one of them or all of them together.
import { LIVE_POINTS, connection } from "./store.js";

export const ALL = "";

export const mice = {
  latest: {}, // device name -> its newest mouseMetrics
  series: {}, // device name, or ALL -> {time, speed, clickRate, scrollRate}
  version: 0,
};

function seriesOf(key) {
  if (!mice.series[key]) mice.series[key] = { time: [], speed: [], clickRate: [], scrollRate: [] };
  return mice.series[key];
}

function append(key, point) {
  const s = seriesOf(key);
  for (const [name, value] of Object.entries(point)) {
    s[name].push(value);
    if (s[name].length > LIVE_POINTS) s[name].splice(0, s[name].length - LIVE_POINTS);
  }
}

// Click and scroll rates as the server's window averages, as the store draws them.
const pointOf = (m, time) => ({ time, speed: (m.speed || 0) * 3.6, clickRate: m.clickRateAvg || 0, scrollRate: m.scrollRateAvg || 0 });

connection.on("mouseMetrics", (m) => {
  if (typeof m.deviceName !== "string") return;
  mice.latest[m.deviceName] = m;
  const time = Date.now() / 1000;
  append(m.deviceName, pointOf(m, time));
  // All mice together: the rates of every mouse's newest reading added up.
  const all = Object.values(mice.latest).reduce(
    (sum, each) => {
      const p = pointOf(each, time);
      return { time, speed: sum.speed + p.speed, clickRate: sum.clickRate + p.clickRate, scrollRate: sum.scrollRate + p.scrollRate };
    },
    { time, speed: 0, clickRate: 0, scrollRate: 0 },
  );
  append(ALL, all);
  mice.version++;
});

// The figures of one mouse, or of all mice added up (top speed: the highest).
export function figuresOf(key) {
  if (key !== ALL) return mice.latest[key] ?? null;
  const all = Object.values(mice.latest);
  if (all.length === 0) return null;
  const sum = (name) => all.reduce((total, m) => total + (m[name] ?? 0), 0);
  return {
    totalTime: sum("totalTime"),
    totalDistance: sum("totalDistance"),
    totalClicks: sum("totalClicks"),
    totalScrolls: sum("totalScrolls"),
    streakTime: Math.max(...all.map((m) => m.streakTime ?? 0)),
    streakDistance: sum("streakDistance"),
    streakClicks: sum("streakClicks"),
    speedMax: Math.max(...all.map((m) => m.speedMax ?? 0)),
  };
}
