// The real zvr server against zvr-emulator, and Debian's Chromium driven by
// playwright-core, for the browser tests and the benchmark.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, accessSync, constants } from "node:fs";
import { createConnection, createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

// zvr runs in its own working directory: a relative path must not stay relative.
const program = (name) => (name.includes("/") ? resolve(name) : name);
const zvrBinary = program(process.env.ZVR_BIN ?? "zvr");
const emulatorBinary = program(process.env.ZVR_EMULATOR_BIN ?? "zvr-emulator");
export const outputDir = process.env.ZVR_WEB_TEST_OUTPUT ?? join(process.cwd(), "web-test-output");

// Whatever happens to this process, its servers and emulators go with it.
const children = new Set();
process.on("exit", () => {
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
});
function track(child) {
  children.add(child);
  child.once("exit", () => children.delete(child));
  return child;
}

async function waitFor(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// One line-oriented JSON connection to the emulator's control interface.
class ControlClient {
  constructor(socket) {
    this.socket = socket;
    this.buffer = "";
    this.waiting = [];
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      this.buffer += chunk;
      let nl;
      while ((nl = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.waiting.shift()?.resolve(JSON.parse(line));
      }
    });
    socket.on("error", (e) => this.waiting.splice(0).forEach((w) => w.reject(e)));
  }
  request(op, members = {}) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.socket.write(JSON.stringify({ op, ...members }) + "\n");
    });
  }
}

export class Emulator {
  constructor() {
    this.directory = mkdtempSync(join(tmpdir(), "zvr-web-"));
    this.socketPath = join(this.directory, "emulator.sock");
    this.workdir = join(this.directory, "work");
    mkdirSync(this.workdir);
  }

  async start(...attachments) {
    const args = ["--socket", this.socketPath, ...attachments.flatMap((a) => ["--attach", a])];
    this.process = track(spawn(emulatorBinary, args, { stdio: ["ignore", "inherit", "inherit"] }));
    this.control = await waitFor(
      () =>
        new Promise((resolve) => {
          const socket = createConnection(this.socketPath);
          socket.once("connect", () => resolve(new ControlClient(socket)));
          socket.once("error", () => resolve(null));
        }),
      "the emulator",
    );
    await this.call("hello", { protocol: 1 });
    return this;
  }

  async call(op, members = {}) {
    const answer = await this.control.request(op, members);
    if (!answer.ok) throw new Error(`${op}: ${answer.error} ${answer.message ?? ""}`);
    return answer;
  }
  state(device) {
    return this.call("emu.state", { device }).then((a) => a.state);
  }
  set(device, state) {
    return this.call("emu.set", { device, state });
  }

  async stop() {
    this.control?.socket.destroy();
    if (this.process && this.process.exitCode === null) {
      this.process.kill("SIGTERM");
      await new Promise((resolve) => this.process.once("exit", resolve));
    }
    rmSync(this.directory, { recursive: true, force: true });
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// `zvr server run` on a private port in the emulator's working directory.
export class Server {
  constructor(emulator) {
    this.emulator = emulator;
  }

  async start(port) {
    for (let attempt = 0; attempt < 5; attempt++) {
      this.port = port ?? (await freePort());
      this.output = "";
      this.process = track(
        spawn(zvrBinary, ["server", "run", "--port", String(this.port)], {
          cwd: this.emulator.workdir,
          // The profile library and the rules too stay inside the test's directory.
          env: { ...process.env, ZVR_EMULATOR: this.emulator.socketPath, XDG_DATA_HOME: join(this.emulator.directory, "data"),
            XDG_CONFIG_HOME: join(this.emulator.directory, "config"), XDG_RUNTIME_DIR: "" },
          stdio: ["ignore", "pipe", "pipe"],
        }),
      );
      this.process.stdout.on("data", (d) => (this.output += d));
      this.process.stderr.on("data", (d) => (this.output += d));
      const exited = new Promise((resolve) => this.process.once("exit", () => resolve("exited")));
      const up = await Promise.race([waitFor(() => portOpen(this.port), "the server"), exited]);
      if (up === true) return this;
      if (port !== undefined) break;
    }
    throw new Error(`zvr server did not start: ${this.output}`);
  }

  get appUrl() {
    return `http://127.0.0.1:${this.port}/app/`;
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    const exited = new Promise((resolve) => this.process.once("exit", resolve));
    this.process.kill("SIGINT");
    const timer = setTimeout(() => this.process.kill("SIGKILL"), 10000);
    await exited;
    clearTimeout(timer);
  }
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error("chromium is not on PATH (scripts/install-deps installs it)");
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
  });
}

export async function screenshot(page, name) {
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: join(outputDir, `${name}.png`), fullPage: true });
}

export { waitFor, sleep };

// The app in a Chromium page against a server and an emulator with
// `devices` attached, once the page says it is connected. `prepare` runs
// before the server starts (files for it to find), `watch` before the page
// loads. close(name) keeps a last screenshot and stops everything.
export async function openApp(devices, { prepare, watch } = {}) {
  const app = { pageErrors: [] };
  app.emulator = await new Emulator().start(...devices);
  await prepare?.(app.emulator);
  app.server = await new Server(app.emulator).start();
  app.browser = await launchBrowser();
  app.page = await app.browser.newPage({ viewport: { width: 1280, height: 800 } });
  app.page.on("pageerror", (e) => app.pageErrors.push(e));
  watch?.(app.page);
  await app.page.goto(app.server.appUrl);
  await app.page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
  app.close = async (name) => {
    await screenshot(app.page, name);
    await app.browser.close();
    await app.server.stop();
    await app.emulator.stop();
  };
  return app;
}

// Tells the server what is focused, as an outside focus source does (a
// user's script on a desktop without one of its own).
export async function reportFocus(page, server, appId, title) {
  await page.evaluate(([url, appId, title]) => new Promise((resolve, reject) => {
    const ws = new WebSocket(url, "zelvar-beta");
    ws.onopen = () => ws.send(JSON.stringify({ type: "setFocus", appId, title }));
    ws.onmessage = (e) => { if (JSON.parse(e.data).type === "focus") { ws.close(); resolve(); } };
    ws.onerror = reject;
  }), [server.appUrl.replace(/^http/, "ws").replace(/\/app\/?$/, "/"), appId, title]);
}
