#!/usr/bin/env node
// The configuration app's own CPU with live charts running, in Chromium
// against zvr and the emulator (all three mice in use, the heart-rate
// sensor streaming). Measured as the renderer main thread's busy time
// (DevTools' TaskDuration) per second of wall time; the floor is a bare
// page of the same origin that receives and parses the same messages.
// Interleaved runs, medians. Prints figures and never fails.
//   make bench-web-app, or node bench/web_app_cpu.mjs [build-dir] [seconds per run]
import { resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build");
const seconds = Number(process.argv[3] ?? 20);
process.env.ZVR_BIN ??= `${build}/zvr`;
process.env.ZVR_EMULATOR_BIN ??= `${build}/emulator/zvr-emulator`;
const { Emulator, Server, launchBrowser, sleep } = await import("../web/tests/harness.mjs");

const RUNS = 3;
// Cheap enough to leave open all day: at most three times what merely
// receiving the messages costs.
const GOAL_RATIO = 3;

async function busyFraction(page, ms) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const read = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const start = await read();
  const began = Date.now();
  await sleep(ms);
  const busy = (await read()) - start;
  await cdp.detach();
  return busy / ((Date.now() - began) / 1000);
}

async function appPage(browser, server) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.appUrl);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
  await page.getByRole("tab", { name: "Live" }).click();
  await page.getByRole("button", { name: "Start live metrics" }).click();
  await page.getByText(/Receiving.* · \d{2,} points/).waitFor({ timeout: 20000 });
  return page;
}

// The same messages, parsed and dropped: what any client pays.
async function floorPage(browser, server) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`http://127.0.0.1:${server.port}/app/floor`);
  await page.evaluate(
    (url) =>
      new Promise((ready) => {
        const ws = new WebSocket(url, "zelvar-beta");
        window.received = 0;
        ws.onmessage = (e) => {
          JSON.parse(e.data);
          window.received++;
        };
        ws.onopen = () => {
          ws.send(JSON.stringify({ type: "startMetrics" }));
          ready();
        };
      }),
    `ws://127.0.0.1:${server.port}/`,
  );
  return page;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const emulator = await new Emulator().start("tarvik", "olrensense", "pelago", "lumo");
for (const mouse of ["tarvik", "olrensense", "pelago"]) await emulator.set(mouse, { inUse: true });
const server = await new Server(emulator).start();
const browser = await launchBrowser();
try {
  const app = [];
  const floor = [];
  for (let run = 0; run < RUNS; run++) {
    for (const [open, list] of [[appPage, app], [floorPage, floor]]) {
      const page = await open(browser, server);
      await sleep(3000); // charts filled, caches warm
      list.push(await busyFraction(page, seconds * 1000));
      await page.close();
    }
  }
  const a = median(app);
  const f = median(floor);
  const pct = (x) => `${(100 * x).toFixed(2)} %`;
  console.log("measurement                       app        floor      ratio   goal");
  console.log(
    `page CPU, live charts (of a core)  ${pct(a).padEnd(10)} ${pct(f).padEnd(10)} ${(a / Math.max(f, 1e-6)).toFixed(1).padEnd(7)} ratio ≤ ${GOAL_RATIO}: ${a <= GOAL_RATIO * f ? "met" : "missed"}`,
  );
  console.log(`runs: app ${app.map(pct).join(", ")}; floor ${floor.map(pct).join(", ")}; ${seconds} s each`);
} finally {
  await browser.close();
  await server.stop();
  await emulator.stop();
}
