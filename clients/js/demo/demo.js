// The till page: pair, list printers, print a receipt (ESC/POS) and a PNG label.
import { pair, printers, printRaw, printPng, access, requestAccess, AgentError, DEFAULT_BASE } from "../quorvane-agent.js";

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

/** ESC/POS bytes of a short receipt. */
export function receiptBytes() {
  const enc = new TextEncoder();
  const parts = [[0x1b, 0x40], enc.encode("QUORVANE SHOP\n"), [0x1b, 0x45, 1], enc.encode("Coffee      2.50\n"),
                 [0x1b, 0x45, 0], enc.encode("Total       2.50\n\n\n"), [0x1d, 0x56, 0x42, 0]];
  const out = [];
  for (const p of parts) out.push(...p);
  return Uint8Array.from(out);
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
$("receipt").addEventListener("click", () =>
  outcomeOf(printRaw(key, $("printer").value, receiptBytes(), { base, doc: "demo-receipt" })));
$("label").addEventListener("click", async () =>
  outcomeOf(printPng(key, $("printer").value, await labelPng(), { base, mm: Number($("mm").value), doc: "demo-label" })));
setPaired();
window.demo = { receiptBytes, labelPng };
