// The till page: pair, list printers, print a receipt (ESC/POS or StarPRNT,
// made with @point-of-sale/receipt-printer-encoder) and a PNG label.
import { pair, printers, printRaw, printPng, access, requestAccess, AgentError, DEFAULT_BASE } from "../quorvane-agent.js";
// The encoder's browser build, from node_modules: no CDN.
import ReceiptPrinterEncoder from "../node_modules/@point-of-sale/receipt-printer-encoder/dist/receipt-printer-encoder.esm.js";

// The agent's address can be changed for tests: ?agent=http://127.0.0.1:PORT
const base = new URLSearchParams(location.search).get("agent") || DEFAULT_BASE;
const $ = (id) => document.getElementById(id);
let key = localStorage.getItem("quorvane-agent-key") || "";

function show(text, good) {
  $("outcome").textContent = text;
  $("outcome").className = good ? "good" : "bad";
}

// What an outcome means to the person at the till.
function explain(e) {
  if (!(e instanceof AgentError)) return String(e);
  switch (e.code) {
    case "key": return "This till is not paired with the print agent any more: pair again.";
    case "unreachable": return "The print agent is not running on this computer.";
    case "blocked":
      return e.needsPermission
        ? "The browser does not let this page reach the print agent: allow it (see above)."
        : "The browser blocked the pairing window: allow pop-ups for this page.";
    case "not_found": return "That printer does not exist any more.";
    case "problem": {
      const words = { paper: "is out of paper", offline: "is offline", jam: "has a paper jam", door: "has a door open",
                      paused: "is paused", error: "reports an error" };
      return `The printer ${words[e.problem] || "has a problem"}${e.cancelled ? "; the job was cancelled" : ""}.`;
    }
    default: return `Printing failed (${e.code}).`;
  }
}

function setPaired() {
  $("state").textContent = key ? "Paired." : "Not paired.";
}

/** The shop's logo, drawn on a canvas (64 × 64 dots). */
function logo() {
  const c = document.createElement("canvas");
  c.width = 64;
  c.height = 64;
  const g = c.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, 64, 64);
  g.fillStyle = "#000";
  g.beginPath();
  g.arc(32, 32, 28, 0, 2 * Math.PI);
  g.fill();
  g.fillStyle = "#fff";
  g.fillRect(22, 18, 20, 28);
  return c;
}

/**
 * A receipt as the printer's own commands: logo, accented text in a code page
 * the encoder picks, a bold total, the order number as a barcode, a QR code
 * and a cut.
 * @param {{language?: "esc-pos"|"star-prnt", paper?: 58|80, order?: string}} [options]
 */
export function receiptBytes({ language = "esc-pos", paper = 80, order = "1042" } = {}) {
  const encoder = new ReceiptPrinterEncoder({ language, columns: paper === 58 ? 32 : 48 });
  return encoder
    .initialize()
    .codepage("auto")
    .align("center")
    .image(logo(), 64, 64, "threshold")
    .line("Café Müller — Zürich")
    .align("left")
    .line("Crème brûlée        4.50")
    .line("Espresso doppio     3.20")
    .bold(true)
    .line("Total EUR           7.70")
    .bold(false)
    .newline()
    .align("center")
    .barcode(order, "code128", 60)
    .qrcode(`https://quorvane.example/r/${order}`)
    .cut()
    .encode();
}

/** A label drawn on a canvas, as PNG bytes. */
export async function labelPng() {
  const c = document.createElement("canvas");
  c.width = 400;
  c.height = 200;
  const g = c.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, 400, 200);
  g.fillStyle = "#000";
  g.font = "bold 48px sans-serif";
  g.fillText("Coffee", 20, 80);
  g.font = "32px sans-serif";
  g.fillText("2.50", 20, 150);
  const blob = await new Promise((r) => c.toBlob(r, "image/png"));
  return new Uint8Array(await blob.arrayBuffer());
}

async function refresh() {
  try {
    const list = await printers(key, { base });
    const rows = list.map((p) => {
      const tr = document.createElement("tr");
      for (const v of [p.name, p.problem || "ready", String(p.jobs), p.default ? "default" : ""]) {
        const td = document.createElement("td");
        td.textContent = v;
        tr.append(td);
      }
      return tr;
    });
    $("printers").tBodies[0].replaceChildren(...rows);
    $("printer").replaceChildren(...list.map((p) => new Option(p.name, p.name, p.default, p.default)));
    show(`${list.length} printer(s).`, true);
  } catch (e) {
    show(explain(e), false);
  }
}

async function outcomeOf(job) {
  try {
    const reply = await job;
    show(reply.queued ? "Sent: the job is still waiting in the printer's queue." : "Printed.", true);
  } catch (e) {
    show(explain(e), false);
  }
}

$("pair").addEventListener("click", async () => {
  try {
    key = await pair({ base, lang: document.documentElement.lang });
    localStorage.setItem("quorvane-agent-key", key);
    setPaired();
    show("Paired with this computer.", true);
    await refresh();
  } catch (e) {
    show(e.code === "closed" ? "Pairing was cancelled." : explain(e), false);
  }
});
$("forget").addEventListener("click", () => {
  key = "";
  localStorage.removeItem("quorvane-agent-key");
  setPaired();
});
$("refresh").addEventListener("click", refresh);

// The browser's Local Network Access permission: what it is, and a way to ask.
async function showAccess() {
  const state = await access();
  const words = { granted: "allowed", prompt: "not asked yet", denied: "refused", unsupported: "not needed in this browser" };
  $("access").textContent = `Reaching the print agent: ${words[state]}.`;
  $("allow").hidden = state !== "prompt";
  $("denied").hidden = state !== "denied";
}
$("allow").addEventListener("click", async () => {
  await requestAccess({ base });
  await showAccess();
});
showAccess();
/** The receipt's options as chosen on the page. */
function receiptOptions() {
  return { language: $("language").value, paper: Number($("paper").value) };
}
$("receipt").addEventListener("click", () =>
  outcomeOf(printRaw(key, $("printer").value, receiptBytes(receiptOptions()), { base, doc: "demo-receipt" })));
$("label").addEventListener("click", async () =>
  outcomeOf(printPng(key, $("printer").value, await labelPng(), { base, mm: Number($("mm").value), doc: "demo-label" })));
setPaired();
window.demo = { receiptBytes, receiptOptions, labelPng };
