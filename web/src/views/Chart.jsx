// A uPlot time-series chart that follows its container's width. Redraws
// are coalesced into animation frames and skipped while the page is hidden.
import { useEffect, useRef } from "preact/hooks";
import uPlot from "uplot";

// The y axis spans the data: from 0 (or the lowest value below 0) to a
// little above the highest, and 0–1 while everything is 0.
export function fitRange(_plot, min, max) {
  if (min === null || max === null || !Number.isFinite(min) || !Number.isFinite(max)) return [0, 1];
  const low = Math.min(0, min);
  const high = max > low ? max : low + 1;
  if (min > 0 && max > 0 && min > (max - min) * 4) {
    // Values far from zero (a raw optical signal): fit their band only.
    const pad = (max - min) * 0.1 || Math.abs(max) * 0.05 || 1;
    return [min - pad, max + pad];
  }
  return [low, high + (high - low) * 0.08];
}

// Room for the widest tick label and the axis title.
function axisSize(_plot, values) {
  const widest = Math.max(3, ...(values ?? []).map((v) => String(v ?? "").length));
  return 28 + widest * 7;
}

function describe(box, plot) {
  const ys = plot.data[1] ?? [];
  box.dataset.latest = ys.length ? String(ys[ys.length - 1]) : "";
  box.dataset.yMin = String(plot.scales.y.min);
  box.dataset.yMax = String(plot.scales.y.max);
  box.dataset.peak = String(ys.reduce((a, b) => (b > a ? b : a), 0));
}

export function Chart({ title, label, data, revision, height = 180, yRange, timeAxis = true }) {
  const box = useRef(null);
  const plot = useRef(null);
  const latest = useRef(data);
  latest.current = data;

  useEffect(() => {
    const width = Math.max(200, box.current.clientWidth);
    plot.current = new uPlot(
      {
        width,
        height,
        title,
        legend: { show: false },
        cursor: { show: false },
        scales: { x: { time: timeAxis }, y: { range: yRange ?? fitRange } },
        axes: [{}, { label, size: axisSize }],
        series: [{}, { label, stroke: "#1f5fc8", width: 1.5, points: { show: false } }],
        // What is drawn, for a reader that cannot see the canvas (and the
        // tests): read once drawn, when the scales fit the data just set.
        hooks: { draw: [(u) => describe(box.current, u)] },
      },
      latest.current(),
      box.current,
    );
    const resize = new ResizeObserver(() => {
      const w = Math.max(200, box.current.clientWidth);
      if (w !== plot.current.width) plot.current.setSize({ width: w, height });
    });
    resize.observe(box.current);
    return () => {
      resize.disconnect();
      plot.current.destroy();
    };
  }, []);

  useEffect(() => {
    if (document.hidden || !plot.current) return;
    const frame = requestAnimationFrame(() => {
      const data = latest.current();
      plot.current.setData(data);
    });
    return () => cancelAnimationFrame(frame);
  }, [revision]);

  return <figure class="chart" ref={box} role="img" aria-label={title} />;
}
