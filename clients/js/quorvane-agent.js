// A small client for the Quorvane print agent, for web apps in the browser.
// No dependencies and no build step: import it as an ES module.
//
//   import { pair, printers, printRaw, printPng, access, requestAccess, AgentError } from "./quorvane-agent.js";
//   const key = await pair({ lang: "en" });      // the app decides where to keep it
//   const list = await printers(key);
//   await printRaw(key, "EPSON TM-T20", bytes, { copies: 2 });

/** The agent's address: it listens on the loopback interface only. */
export const DEFAULT_BASE = "http://127.0.0.1:17890";

/**
 * A failed call. `code` is the agent's reply code ("key", "bad_data",
 * "bad_image", "no_printer", "not_found", "problem", "failed"), or one of the
 * client's own: "unreachable" (no agent answers), "blocked" (the browser
 * blocked the request: its Local Network Access permission is not granted,
 * `needsPermission` true; or it blocked the pairing window), "closed" (the
 * pairing window was closed without pairing), "timeout" (no reply within the
 * call's timeout), "http" (any other HTTP status).
 */
export class AgentError extends Error {
  /**
   * @param {string} code
   * @param {number} status the HTTP status, 0 when there was no reply
   * @param {string} [problem] the printer problem word with code "problem":
   *   "offline", "paper", "jam", "door", "paused", "error" or ""
   * @param {object} [reply] the agent's reply as it came
   */
  constructor(code, status, problem = "", reply = undefined, needsPermission = false) {
    super(problem ? `${code}: ${problem}` : code);
    this.name = "AgentError";
    this.code = code;
    this.status = status;
    this.problem = problem;
    this.cancelled = Boolean(reply && reply.cancelled);
    this.reply = reply;
    /** True when the browser's Local Network Access permission stands in the way: see access(). */
    this.needsPermission = needsPermission;
  }
  /** True when the app should pair again. */
  get needsPairing() {
    return this.code === "key";
  }
}

// The permission's names: Chrome 145 on, and the older one of Chrome 142 to 144.
const PERMISSIONS = ["loopback-network", "local-network-access"];

/**
 * The browser's Local Network Access permission for this page to reach the
 * agent: "granted", "prompt", "denied", or "unsupported" where the browser
 * knows no such permission (Firefox, Safari).
 * @returns {Promise<"granted"|"prompt"|"denied"|"unsupported">}
 */
export async function access() {
  if (typeof navigator === "undefined" || !navigator.permissions || !navigator.permissions.query) return "unsupported";
  for (const name of PERMISSIONS) {
    try {
      return (await navigator.permissions.query({ name })).state;
    } catch (e) {
      // A name this browser does not know: try the next.
    }
  }
  return "unsupported";
}

/**
 * Makes the browser ask the user for the permission, with one request to the
 * agent; call it from a click. Resolves to the state afterwards.
 * @param {{base?: string}} [options]
 * @returns {Promise<"granted"|"prompt"|"denied"|"unsupported">}
 */
export async function requestAccess({ base = DEFAULT_BASE } = {}) {
  try {
    await fetch(base + "/v1/hello", { cache: "no-store", credentials: "omit" });
  } catch (e) {
    // Refused, or no agent: the state tells which.
  }
  return access();
}

/**
 * @typedef {object} Printer
 * @property {string} name the name to print to
 * @property {string} driver
 * @property {string} port
 * @property {number} jobs jobs waiting in its queue
 * @property {string} problem "" or "offline", "paper", "jam", "door", "paused", "error"
 * @property {boolean} default the computer's default printer
 */

/**
 * @typedef {object} PrintReply
 * @property {true} ok
 * @property {boolean} [queued] the job was still waiting when the agent stopped watching it
 */

/**
 * Opens the agent's pairing window for this page's origin and waits for the
 * user to allow it. Resolves with the agent key; rejects with code "closed"
 * when the window closes without pairing. Call it from a user gesture (a
 * click), or the browser blocks the window. The key is not stored here.
 * @param {{lang?: "en"|"ar"|"bn"|"ur", base?: string}} [options]
 * @returns {Promise<string>}
 */
export function pair({ lang = "en", base = DEFAULT_BASE } = {}) {
  const agentOrigin = new URL(base).origin;
  const url = `${base}/pair?o=${encodeURIComponent(location.origin)}&l=${encodeURIComponent(lang)}`;
  return new Promise((resolve, reject) => {
    const win = window.open(url, "quorvane-pairing", "popup,width=520,height=440");
    if (!win) {
      reject(new AgentError("blocked", 0));
      return;
    }
    let timer = 0;
    const done = () => {
      window.removeEventListener("message", onMessage);
      clearInterval(timer);
    };
    // Only the window this call opened, showing the agent's own page, counts.
    function onMessage(event) {
      if (event.origin !== agentOrigin || event.source !== win) return;
      const data = event.data;
      if (!data || typeof data.qvAgentKey !== "string" || data.qvAgentKey === "") return;
      done();
      // Right after pairing, while the user's gesture may still count, have
      // the browser ask for Local Network Access if it will.
      requestAccess({ base }).then(() => resolve(data.qvAgentKey), () => resolve(data.qvAgentKey));
    }
    window.addEventListener("message", onMessage);
    timer = setInterval(() => {
      if (win.closed) {
        done();
        reject(new AgentError("closed", 0));
      }
    }, 250);
  });
}

/**
 * Whether an agent answers, its version, and whether the key is right.
 * @param {{key?: string, base?: string, timeout?: number}} [options] timeout in ms (0: none)
 * @returns {Promise<{app: string, key: boolean, os: string, ver: string}>}
 */
export async function hello({ key = "", base = DEFAULT_BASE, timeout = 0 } = {}) {
  return call(base, "/v1/hello", { method: "GET", headers: key ? { "X-QV-Key": key } : {} }, timeout);
}

/**
 * The printers of the computer, each with its state.
 * @param {string} key
 * @param {{base?: string, timeout?: number}} [options] timeout in ms (0: none)
 * @returns {Promise<Printer[]>}
 */
export async function printers(key, { base = DEFAULT_BASE, timeout = 0 } = {}) {
  const reply = await call(base, "/v1/printers", { method: "GET", headers: { "X-QV-Key": key } }, timeout);
  return reply.printers;
}

/**
 * Sends bytes to a printer unchanged (ESC/POS receipts, label languages).
 * @param {string} key
 * @param {string} printer the name from printers()
 * @param {Uint8Array|ArrayBuffer|Blob|number[]} bytes
 * @param {{copies?: number, doc?: string, base?: string, timeout?: number}} [options] timeout in ms (0: none)
 * @returns {Promise<PrintReply>}
 */
export async function printRaw(key, printer, bytes, { copies = 1, doc = "", base = DEFAULT_BASE, timeout = 0 } = {}) {
  const raw = base64(await toBytes(bytes));
  return print(base, key, { printer, doc, raw, copies }, timeout);
}

/**
 * Prints a PNG image at a physical width (millimetres; 0: the printable width).
 * @param {string} key
 * @param {string} printer
 * @param {Uint8Array|ArrayBuffer|Blob} png
 * @param {{mm?: number, copies?: number, doc?: string, base?: string, timeout?: number}} [options] timeout in ms (0: none)
 * @returns {Promise<PrintReply>}
 */
export async function printPng(key, printer, png, { mm = 0, copies = 1, doc = "", base = DEFAULT_BASE, timeout = 0 } = {}) {
  const data = base64(await toBytes(png));
  return print(base, key, { printer, doc, png: data, mm, copies }, timeout);
}

async function print(base, key, body, timeout) {
  return call(base, "/v1/print", {
    method: "POST",
    headers: { "X-QV-Key": key, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  }, timeout);
}

async function call(base, path, init, timeout = 0) {
  let response;
  const abort = timeout > 0 ? new AbortController() : null;
  const timer = abort ? setTimeout(() => abort.abort(), timeout) : 0;
  try {
    response = await fetch(base + path, { ...init, cache: "no-store", credentials: "omit", signal: abort?.signal });
    clearTimeout(timer);
  } catch (e) {
    clearTimeout(timer);
    if (abort && abort.signal.aborted) throw new AgentError("timeout", 0);
    // A failure at the network level: the browser's refusal, or no agent.
    const state = await access();
    if (state === "prompt" || state === "denied") throw new AgentError("blocked", 0, "", undefined, true);
    throw new AgentError("unreachable", 0);
  }
  let reply;
  try {
    reply = await response.json();
  } catch (e) {
    throw new AgentError("http", response.status);
  }
  if (response.status === 401) throw new AgentError("key", 401, "", reply);
  if (!response.ok) throw new AgentError("http", response.status, "", reply);
  if (reply && reply.ok === false) {
    throw new AgentError(reply.error || "failed", response.status, reply.problem || "", reply);
  }
  return reply;
}

async function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof Blob !== "undefined" && data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  if (Array.isArray(data)) return Uint8Array.from(data);
  throw new TypeError("bytes must be a Uint8Array, an ArrayBuffer, a Blob or an array of numbers");
}

/** Standard base64 with padding, for binary data of any size. */
export function base64(bytes) {
  const parts = [];
  const step = 0x6000;  // a multiple of 3, small enough for String.fromCharCode's arguments
  for (let i = 0; i < bytes.length; i += step) {
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + step))));
  }
  return parts.join("");
}
