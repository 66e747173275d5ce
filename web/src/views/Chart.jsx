// A uPlot time-series chart that follows its container's width. Redraws
// are coalesced into animation frames and skipped while the page is hidden.
import { useEffect, useRef } from "preact/hooks";
import uPlot from "uplot";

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
        scales: { x: { time: timeAxis }, y: yRange ? { range: yRange } : { auto: true } },
        axes: [{}, { label, size: 60 }],
        series: [{}, { label, stroke: "#1f5fc8", width: 1.5, points: { show: false } }],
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
    const frame = requestAnimationFrame(() => plot.current.setData(latest.current()));
    return () => cancelAnimationFrame(frame);
  }, [revision]);

  return <figure class="chart" ref={box} role="img" aria-label={title} />;
}
