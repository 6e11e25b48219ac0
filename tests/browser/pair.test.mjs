// The pairing page in a real browser: Debian's Chromium driven by playwright-core.
// An opener page on a second loopback port opens the agent's /pair and listens
// for the pairing message.
// Usage: AGENT=/path/to/quorvane-agent node --test pair.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const agentOrigin = "http://127.0.0.1:17890";
const shots = join(here, "..", "..", "test-output", "pairing");

let agent, browser, opener, openerOrigin, work, key;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForAgent() {
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(agentOrigin + "/v1/hello");
      if (r.ok) return;
    } catch {}
    await sleep(100);
  }
  throw new Error("the agent does not answer");
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "qv-pair-"));
  agent = spawn(process.env.AGENT, ["-child"], {
    env: { ...process.env, ProgramData: join(work, "data"), LOCALAPPDATA: join(work, "logs") },
    stdio: "ignore",
  });
  await waitForAgent();
  key = JSON.parse(readFileSync(join(work, "data", "Quorvane", "agent.json"), "utf8")).key;

  // The web application's page: opens the pairing window and keeps every message it gets.
  opener = createServer((req, res) => {
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    if (req.url === "/hostile") {
      // A page of any web site the till's browser visits, never paired: an image
      // with a 70 KB unclean path, and a fetch whose one header line is 70 KB.
      res.end(`<!doctype html><title>ads</title><script>
        window.done = (async () => {
          const img = new Image();
          const loaded = new Promise((r) => { img.onload = img.onerror = () => r(true); });
          img.src = "${agentOrigin}//" + "a".repeat(70 * 1024);
          await loaded;
          const r = await fetch("${agentOrigin}/v1/hello", { headers: { "X-QV-Key": "k".repeat(70 * 1024) } });
          return r.status;
        })();
      </script>`);
      return;
    }
    res.end(`<!doctype html><title>till</title><button id="pair">pair</button><script>
      window.got = [];
      window.addEventListener("message", (e) => got.push({ origin: e.origin, data: e.data }));
      document.getElementById("pair").addEventListener("click", () => {
        const q = new URLSearchParams(location.search);
        window.open("${agentOrigin}/pair?o=" + encodeURIComponent(q.get("o") || location.origin) + "&l=" + (q.get("l") || "en"), "pairing", "width=520,height=420");
      });
    </script>`);
  });
  await new Promise((r) => opener.listen(0, "127.0.0.1", r));
  openerOrigin = `http://127.0.0.1:${opener.address().port}`;

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--disable-quic"],
  });
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  opener?.close();
  agent?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Opens the till page and, from it, the pairing window.
async function openPairing(query = "") {
  const page = await browser.newPage();
  await page.goto(openerOrigin + "/" + query);
  const [popup] = await Promise.all([page.waitForEvent("popup"), page.click("#pair")]);
  await popup.waitForLoadState();
  return { page, popup };
}

// Clicks as a person does: the pointer moves over the page, and the click
// comes once the page has been on screen long enough to be read.
async function personClick(popup, selector) {
  const box = await popup.locator(selector).boundingBox();
  await popup.mouse.move(5, 5);
  await popup.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
  await sleep(600);
  await popup.mouse.down();
  await popup.mouse.up();
}

// A press and release at the button's centre through the DevTools protocol,
// with no pointer movement before it: a window opened under the pointer.
async function bareClick(popup, selector) {
  const box = await popup.locator(selector).boundingBox();
  const cdp = await popup.context().newCDPSession(popup);
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2, button: "left", clickCount: 1 };
  await cdp.send("Input.dispatchMouseEvent", { type: "mousePressed", ...at });
  await cdp.send("Input.dispatchMouseEvent", { type: "mouseReleased", ...at });
}

async function closedWithin(popup, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(20)) if (popup.isClosed()) return true;
  return false;
}

test("a real click on Allow posts the key to the opener and closes the window", async () => {
  const { page, popup } = await openPairing();
  assert.equal(await popup.textContent(".o"), openerOrigin);
  await personClick(popup, "#a");
  const clicked = Date.now();
  assert.ok(await closedWithin(popup, 5000), "the pairing window closes");
  const took = Date.now() - clicked;
  assert.ok(took >= 800 && took < 3000, `closed after ${took} ms`);
  const got = await page.evaluate(() => window.got);
  assert.deepEqual(got, [{ origin: agentOrigin, data: { qvAgentKey: key, ver: "1.0.0" } }]);
  await page.close();
});

test("a click dispatched by a script posts nothing and changes nothing", async () => {
  const { page, popup } = await openPairing();
  await popup.evaluate(() => document.getElementById("a").click());
  assert.equal(await closedWithin(popup, 1500), false, "the window stays open");
  assert.equal(await popup.isVisible(".b"), true);
  assert.equal(await popup.isVisible("#d"), false);
  assert.deepEqual(await page.evaluate(() => window.got), []);
  await popup.close();
  await page.close();
});

test("with another origin in o the opener gets nothing, and the page still finishes", async () => {
  const { page, popup } = await openPairing("?o=" + encodeURIComponent("http://127.0.0.1:9"));
  await personClick(popup, "#a");
  assert.equal(await popup.isVisible("#d"), true, "the done text shows");
  assert.equal(await popup.isVisible(".b"), false, "the buttons are gone");
  assert.ok(await closedWithin(popup, 5000));
  await sleep(300);
  assert.deepEqual(await page.evaluate(() => window.got), []);
  await page.close();
});

test("Cancel closes the window and sends nothing", async () => {
  const { page, popup } = await openPairing();
  await popup.click("#x", { noWaitAfter: true }).catch(() => {});  // the window may close during the click
  assert.ok(await closedWithin(popup, 3000));
  await sleep(300);
  assert.deepEqual(await page.evaluate(() => window.got), []);
  await page.close();
});

test("right-to-left pages keep the origin left to right; each language is shown", async () => {
  for (const l of ["en", "ar", "bn", "ur"]) {
    const { page, popup } = await openPairing("?l=" + l);
    const layout = await popup.evaluate(() => ({
      dir: getComputedStyle(document.body).direction,
      origin: getComputedStyle(document.querySelector(".o")).direction,
      lang: document.documentElement.lang,
    }));
    assert.equal(layout.lang, l);
    assert.equal(layout.dir, l === "ar" || l === "ur" ? "rtl" : "ltr");
    assert.equal(layout.origin, "ltr");
    await popup.screenshot({ path: join(shots, `pair-${l}.png`) });
    await popup.close();
    await page.close();
  }
});

test("a page that was never paired cannot stop the agent with long heads", async () => {
  const page = await browser.newPage();
  await page.goto(openerOrigin + "/hostile");
  assert.equal(await page.evaluate(() => window.done), 200, "the long-header fetch is answered");
  await sleep(500);
  assert.equal(agent.exitCode, null, "the same service process runs");
  assert.equal(agent.signalCode, null);
  const r = await fetch(agentOrigin + "/v1/hello");
  assert.equal(r.status, 200);
  await page.close();
});

test("a click that lands before the page could be read does nothing", async () => {
  const { page, popup } = await openPairing();
  await bareClick(popup, "#a");  // within some 150 ms of the window opening
  await sleep(700);
  await bareClick(popup, "#a");  // later, but the pointer never moved in the page
  assert.equal(await closedWithin(popup, 1500), false, "the window stays open");
  assert.equal(await popup.isVisible(".b"), true);
  assert.deepEqual(await page.evaluate(() => window.got), []);
  // The page stays as it was: the person's click then works.
  await personClick(popup, "#a");
  assert.ok(await closedWithin(popup, 5000));
  assert.deepEqual(await page.evaluate(() => window.got), [{ origin: agentOrigin, data: { qvAgentKey: key, ver: "1.0.0" } }]);
  await page.close();
});

test("the keyboard: Enter at load does nothing; Tab to Allow, then Enter, pairs", async () => {
  const { page, popup } = await openPairing();
  await popup.keyboard.press("Enter");
  await sleep(700);
  assert.deepEqual(await page.evaluate(() => window.got), []);
  assert.equal(popup.isClosed(), false);
  await popup.keyboard.press("Tab");
  assert.equal(await popup.evaluate(() => document.activeElement.id), "a");
  await popup.keyboard.press("Enter");
  assert.ok(await closedWithin(popup, 5000));
  assert.deepEqual(await page.evaluate(() => window.got), [{ origin: agentOrigin, data: { qvAgentKey: key, ver: "1.0.0" } }]);
  await page.close();
});
