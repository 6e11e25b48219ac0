// How a till app uses the client, checked against the declarations.
import { AgentError, access, pair, printers, printPng, printRaw, requestAccess, type Printer } from "@quorvane/agent-client";

export async function till(button: HTMLButtonElement, receipt: Uint8Array, label: Blob): Promise<void> {
  let key = localStorage.getItem("printKey") ?? "";
  button.onclick = async () => {
    key = await pair({ lang: "en" });
    localStorage.setItem("printKey", key);
  };
  if ((await access()) === "prompt") await requestAccess();
  const list: Printer[] = await printers(key, { timeout: 5000 });
  const receiptPrinter = list.find((p) => p.default) ?? list[0];
  try {
    const r = await printRaw(key, receiptPrinter.name, receipt, { copies: 2, doc: "Receipt 1042" });
    if (r.queued) console.log("waiting in the queue");
    await printPng(key, "Label printer", label, { mm: 50 });
  } catch (e) {
    if (e instanceof AgentError) {
      if (e.needsPairing) key = "";
      else if (e.code === "blocked" && e.needsPermission) await requestAccess();
      else if (e.code === "problem" && e.problem === "paper") console.log("out of paper", e.cancelled);
    }
  }
}
