// The browser client and the demo till page in Debian's Chromium, against the
// Linux agent printing into the private cupsd of tests/rig.
// Usage: AGENT=/path/to/quorvane-agent node --test client.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, chmodSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname, normalize, extname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const clientDir = join(here, "..", "..", "clients", "js");
const rigScript = join(here, "..", "rig", "cups-rig.sh");
const agentOrigin = "http://127.0.0.1:17890";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let agent, browser, site, siteOrigin, work, rig, key, page;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "qv-client-"));
  chmodSync(work, 0o755);  // the spooler's backends run as lp
  rig = join(work, "rig");
  execFileSync("bash", [rigScript, "start", rig], { stdio: "ignore" });
  const cupsServer = /CUPS_SERVER=(.*)/.exec(readFileSync(join(rig, "env"), "utf8"))[1];
  agent = spawn(process.env.AGENT, ["-child"], {
    env: { ...process.env, CUPS_SERVER: cupsServer, ProgramData: join(work, "data"), LOCALAPPDATA: join(work, "logs") },
    stdio: "ignore",
  });
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(agentOrigin + "/v1/hello")).ok) break;
    } catch {}
    await sleep(100);
  }
  key = JSON.parse(readFileSync(join(work, "data", "Quorvane", "agent.json"), "utf8")).key;

  // The web app's own origin: the client module and the demo page.
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };
  site = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(clientDir, path);
    if (!file.startsWith(clientDir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] || "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
  siteOrigin = `http://127.0.0.1:${site.address().port}`;

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--disable-quic"],
  });
  page = await browser.newPage();
  await page.goto(siteOrigin + "/demo/index.html");
});

after(async () => {
  await browser?.close();
  site?.close();
  agent?.kill();
  if (rig) execFileSync("bash", [rigScript, "stop", rig], { stdio: "ignore" });
  if (work) rmSync(work, { recursive: true, force: true });
});

async function outcome() {
  await page.waitForFunction(() => document.getElementById("outcome").textContent !== "", null, { timeout: 30000 });
  return page.textContent("#outcome");
}

async function waitForFile(dir, match) {
  for (let i = 0; i < 150; i++) {
    const f = readdirSync(dir).find(match);
    if (f) return join(dir, f);
    await sleep(200);
  }
  return null;
}

test("pairing with a real click; a message from another window is ignored", async () => {
  const [popup] = await Promise.all([page.waitForEvent("popup"), page.click("#pair")]);
  await popup.waitForLoadState();
  // A forged pairing message from a window that is not the pairing window.
  await page.evaluate(() => window.postMessage({ qvAgentKey: "forged-key-forged-key-forged-key-00" }, "*"));
  await sleep(300);
  assert.equal(await page.textContent("#state"), "Not paired.");
  // As a person clicks: the pointer moves over the page, and the click comes once it could be read.
  const box = await popup.locator("#a").boundingBox();
  await popup.mouse.move(5, 5);
  await popup.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
  await sleep(600);
  await popup.mouse.down();
  await popup.mouse.up();
  await page.waitForFunction(() => document.getElementById("state").textContent === "Paired.");
  assert.equal(await page.evaluate(() => localStorage.getItem("quorvane-agent-key")), key);
});

test("the rig's queues are listed", async () => {
  await page.evaluate(() => (document.getElementById("outcome").textContent = ""));
  await page.click("#refresh");
  assert.match(await outcome(), /printer\(s\)/);
  const names = await page.$$eval("#printers tbody tr td:first-child", (tds) => tds.map((t) => t.textContent));
  assert.ok(names.includes("qv-raw") && names.includes("qv-pdf"), names.join(","));
});

// The bytes of a subsequence's first place in bytes, or -1.
function find(bytes, seq) {
  outer: for (let i = 0; i + seq.length <= bytes.length; i++) {
    for (let j = 0; j < seq.length; j++) if (bytes[i + j] !== seq[j]) continue outer;
    return i;
  }
  return -1;
}

test("receipts made with the encoder reach the RAW queue byte for byte", async () => {
  for (const [language, paper] of [["esc-pos", "80"], ["star-prnt", "58"]]) {
    await page.selectOption("#printer", "qv-raw");
    await page.selectOption("#language", language);
    await page.selectOption("#paper", paper);
    await page.evaluate(() => (document.getElementById("outcome").textContent = ""));
    await page.click("#receipt");
    assert.equal(await outcome(), "Printed.");
    // What the encoder makes of the same receipt, in the page.
    const want = Buffer.from(await page.evaluate(() => Array.from(window.demo.receiptBytes(window.demo.receiptOptions()))));
    let got = null;
    for (let i = 0; i < 150 && !got; i++, await sleep(200)) {
      for (const f of readdirSync(join(rig, "out")).filter((f) => f.endsWith(".bin"))) {
        const bin = readFileSync(join(rig, "out", f));
        if (bin.equals(want)) got = bin;
      }
    }
    assert.ok(got, `no RAW job with the ${language} receipt's bytes`);
    if (language === "esc-pos") {
      assert.ok(find(got, [0x1b, 0x74]) >= 0, "ESC t: a code page is selected");
      assert.ok(find(got, [0x1d, 0x6b]) >= 0, "GS k: the barcode");
      assert.ok(find(got, [0x1d, 0x28, 0x6b]) >= 0 && find(got, [0x31, 0x50, 0x30]) >= 0, "GS ( k: the QR code stored");
      assert.ok(find(got, [0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x51, 0x30]) >= 0, "GS ( k: the QR code printed");
      assert.ok(find(got, [0x1d, 0x56]) >= 0, "GS V: the cut");
    }
  }
});

test("a PNG label becomes a PDF", async () => {
  await page.selectOption("#printer", "qv-pdf");
  await page.evaluate(() => (document.getElementById("outcome").textContent = ""));
  await page.click("#label");
  assert.equal(await outcome(), "Printed.");
  assert.ok(await waitForFile(join(rig, "pdf"), (f) => f.startsWith("demo-label") && f.endsWith(".pdf")), "no PDF");
});

test("errors carry the reply code", async () => {
  // Chromium reads the permission as "prompt" even on a loopback page, where it
  // asks nothing: with it granted, a stopped agent reads as "unreachable".
  await page.context().grantPermissions(["local-network-access"]);
  const codes = await page.evaluate(async (key) => {
    const m = await import("/quorvane-agent.js");
    const codeOf = (p) => p.then(() => "ok", (e) => [e.code, e.status, e.needsPairing]);
    return {
      wrongKey: await codeOf(m.printers("not-the-key")),
      unknown: await codeOf(m.printRaw(key, "no such printer", [1, 2, 3])),
      noAgent: await codeOf(m.hello({ base: "http://127.0.0.1:9" })),
    };
  }, key);
  assert.deepEqual(codes.wrongKey, ["key", 401, true]);
  assert.deepEqual(codes.unknown, ["not_found", 200, false]);
  assert.deepEqual(codes.noAgent, ["unreachable", 0, false]);
});

// Local Network Access: the demo's origin marked public, as a till app's would be.
test("Local Network Access: blocked without the permission, printing with it, unreachable without an agent", async () => {
  const port = new URL(siteOrigin).port;
  const strict = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--disable-quic",
           `--ip-address-space-overrides=127.0.0.1:${port}=public`],
  });
  try {
    const ask = async (context) => {
      const p = await context.newPage();
      await p.goto(siteOrigin + "/demo/index.html");
      const r = await p.evaluate(async (key) => {
        const m = await import("/quorvane-agent.js");
        const codeOf = (q) => q.then(() => "ok", (e) => [e.code, e.needsPermission]);
        return {
          access: await m.access(),
          printers: await codeOf(m.printers(key)),
          noAgent: await codeOf(m.hello({ base: "http://127.0.0.1:9" })),
          raw: await codeOf(m.printRaw(key, "qv-raw", [0x1b, 0x40, 0x4c, 0x4e, 0x41, 0x0a], { doc: "lna-receipt" })),
        };
      }, key);
      r.line = await p.textContent("#access");
      r.allowShown = await p.isVisible("#allow");
      return r;
    };
    const denied = await ask(await strict.newContext());
    assert.equal(denied.access, "prompt");
    assert.deepEqual(denied.printers, ["blocked", true], "never unreachable while the permission is missing");
    assert.deepEqual(denied.raw, ["blocked", true]);
    assert.equal(denied.allowShown, true, "the demo offers to ask");

    const context = await strict.newContext();
    await context.grantPermissions(["local-network-access"]);
    const granted = await ask(context);
    assert.equal(granted.access, "granted");
    assert.equal(granted.printers, "ok");
    assert.deepEqual(granted.noAgent, ["unreachable", false]);
    assert.equal(granted.raw, "ok");
    assert.equal(granted.allowShown, false);
    const title = await waitForFile(join(rig, "out"), (f) => f.endsWith(".title") &&
      readFileSync(join(rig, "out", f), "utf8") === "lna-receipt" && existsSync(join(rig, "out", f.replace(".title", ".bin"))));
    assert.ok(title, "no job titled lna-receipt");
    assert.deepEqual(readFileSync(title.replace(".title", ".bin")), Buffer.from([0x1b, 0x40, 0x4c, 0x4e, 0x41, 0x0a]));
  } finally {
    await strict.close();
  }
  // A page served as loopback (no override): printing works without any prompt.
  const p = await browser.newPage();
  await p.goto(siteOrigin + "/demo/index.html");
  const plain = await p.evaluate(async (key) => {
    const m = await import("/quorvane-agent.js");
    return { access: await m.access(), printers: (await m.printers(key)).length > 0 };
  }, key);
  assert.ok(["granted", "prompt", "denied", "unsupported"].includes(plain.access), plain.access);
  assert.equal(plain.printers, true);
  await p.close();
});
