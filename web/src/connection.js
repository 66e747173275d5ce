// The one owner of the WebSocket: connects, reconnects with a growing pause,
// numbers requests ("id", echoed back as "requestId") and hands each message
// to the listeners of its type. Views never touch the socket.

export const PROTOCOL = "zelvar-beta";
// The messages counted for "liveTaken" (docs/protocol.md, "A client that
// says what it took").
export const LIVE_TYPES = new Set(["mouseMetrics", "bioMetrics", "bioRaw"]);
const RETRY_MIN_MS = 500;
const RETRY_MAX_MS = 5000;

export class Connection {
  constructor(url) {
    this.url = url;
    this.socket = null;
    this.listeners = new Map();
    this.statusListeners = new Set();
    this.status = "connecting";
    this.nextId = 1;
    // Replies go to every client: a prefix of our own tells ours apart.
    this.idPrefix = `w${Math.random().toString(36).slice(2, 8)}-`;
    this.retryMs = RETRY_MIN_MS;
    this.timer = null;
    this.stopped = false;
    // With a live window the server sends at most that many live messages
    // beyond what this page has handled, so that a busy or throttled tab
    // gets its replies behind a handful of readings, not its whole event queue.
    this.liveWindow = 0;
    this.liveHandled = 0; // since this socket opened, as the server counts
    this.liveTold = 0;
  }

  start() {
    this.stopped = false;
    this.open();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    if (this.socket) this.socket.close();
  }

  open() {
    this.setStatus("connecting");
    let socket;
    try {
      socket = new WebSocket(this.url, PROTOCOL);
    } catch {
      this.retry();
      return;
    }
    this.socket = socket;
    this.liveWindow = 0;
    this.liveHandled = 0;
    this.liveTold = 0;
    socket.onopen = () => {
      this.retryMs = RETRY_MIN_MS;
      this.setStatus("open");
    };
    socket.onmessage = (event) => this.dispatch(event.data);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (this.stopped) {
        this.setStatus("closed");
        return;
      }
      this.setStatus("closed");
      this.retry();
    };
  }

  retry() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.open(), this.retryMs);
    this.retryMs = Math.min(this.retryMs * 2, RETRY_MAX_MS);
  }

  setStatus(status) {
    this.status = status;
    for (const listener of this.statusListeners) listener(status);
  }

  dispatch(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message === null || typeof message !== "object" || typeof message.type !== "string") return;
    for (const type of [message.type, "*"])
      for (const listener of this.listeners.get(type) || []) listener(message);
    if (LIVE_TYPES.has(message.type)) this.liveTaken();
  }

  // Handled once its listeners ran; the server is told every half window.
  liveTaken() {
    this.liveHandled++;
    if (this.liveWindow > 0 && this.liveHandled - this.liveTold >= Math.max(1, this.liveWindow >> 1)) {
      this.liveTold = this.liveHandled;
      this.send("liveTaken", { count: this.liveTold });
    }
  }

  // 0: the page does not tell what it took (a server without "liveWindow").
  setLiveWindow(window) {
    this.liveWindow = window;
  }

  // Sends a request and returns its id, or null while disconnected.
  send(type, members = {}) {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN) return null;
    const id = `${this.idPrefix}${this.nextId++}`;
    this.socket.send(JSON.stringify({ type, id, ...members }));
    return id;
  }

  // True for the id of a request this page sent.
  owns(id) {
    return typeof id === "string" && id.startsWith(this.idPrefix);
  }

  on(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type).add(listener);
    return () => this.listeners.get(type).delete(listener);
  }

  onStatus(listener) {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }
}
