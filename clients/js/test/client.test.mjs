// The client's own tests under node's test runner, with fetch stubbed.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { AgentError, DEFAULT_BASE, hello, printers, printRaw, printPng, access } from "@quorvane/agent-client";

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
  delete globalThis.navigator;
});

// Replies with status and JSON body, and records every request.
function stub(status, reply) {
  const seen = [];
  globalThis.fetch = async (url, init) => {
    seen.push({ url, method: init.method, headers: init.headers, body: init.body ? JSON.parse(init.body) : undefined,
                cache: init.cache, credentials: init.credentials });
    return new Response(JSON.stringify(reply), { status, headers: { "Content-Type": "application/json" } });
  };
  return seen;
}

test("each function sends its request", async () => {
  const cases = [
    [() => hello(), { url: `${DEFAULT_BASE}/v1/hello`, method: "GET", headers: {} }],
    [() => hello({ key: "k" }), { url: `${DEFAULT_BASE}/v1/hello`, method: "GET", headers: { "X-QV-Key": "k" } }],
    [() => printers("k", { base: "http://127.0.0.1:9000" }),
     { url: "http://127.0.0.1:9000/v1/printers", method: "GET", headers: { "X-QV-Key": "k" } }],
    [() => printRaw("k", "TM", [65, 66, 67], { copies: 2, doc: "R1" }),
     { url: `${DEFAULT_BASE}/v1/print`, method: "POST", body: { printer: "TM", doc: "R1", raw: "QUJD", copies: 2 } }],
    [() => printRaw("k", "TM", new Uint8Array([0x1b, 0x40]).buffer),
     { url: `${DEFAULT_BASE}/v1/print`, method: "POST", body: { printer: "TM", doc: "", raw: "G0A=", copies: 1 } }],
    [() => printPng("k", "Label", new Uint8Array([137, 80, 78, 71]), { mm: 50 }),
     { url: `${DEFAULT_BASE}/v1/print`, method: "POST", body: { printer: "Label", doc: "", png: "iVBORw==", mm: 50, copies: 1 } }],
  ];
  for (const [run, want] of cases) {
    const seen = stub(200, { ok: true, printers: [], app: "quorvane-agent" });
    await run();
    assert.equal(seen.length, 1);
    const got = seen[0];
    assert.equal(got.url, want.url);
    assert.equal(got.method, want.method);
    assert.equal(got.cache, "no-store");
    assert.equal(got.credentials, "omit");
    if (want.headers) assert.deepEqual(got.headers, want.headers);
    if (want.body) {
      assert.deepEqual(got.body, want.body);
      assert.equal(got.headers["X-QV-Key"], "k");
      assert.equal(got.headers["Content-Type"], "application/json");
    }
  }
});

test("each error code with its needsPairing and problem", async () => {
  const cases = [
    [401, { ok: false, error: "key" }, "key", true, ""],
    [200, { ok: false, error: "not_found" }, "not_found", false, ""],
    [200, { ok: false, error: "bad_data" }, "bad_data", false, ""],
    [200, { ok: false, error: "bad_image" }, "bad_image", false, ""],
    [200, { ok: false, error: "no_printer" }, "no_printer", false, ""],
    [200, { ok: false, error: "failed" }, "failed", false, ""],
    [200, { ok: false, problem: "paper", cancelled: true, error: "problem" }, "problem", false, "paper"],
    [405, {}, "http", false, ""],
  ];
  for (const [status, reply, code, needsPairing, problem] of cases) {
    stub(status, reply);
    const e = await printRaw("k", "TM", [1]).then(() => null, (x) => x);
    assert.ok(e instanceof AgentError, code);
    assert.equal(e.code, code);
    assert.equal(e.status, status);
    assert.equal(e.needsPairing, needsPairing, code);
    assert.equal(e.problem, problem, code);
    assert.equal(e.needsPermission, false);
    if (problem) assert.equal(e.cancelled, true);
  }
});

test("a reply slower than the timeout rejects with timeout", async () => {
  globalThis.fetch = (url, init) => new Promise((resolve, reject) => {
    const t = setTimeout(() => resolve(new Response("{}")), 2000);
    init.signal?.addEventListener("abort", () => {
      clearTimeout(t);
      reject(new DOMException("aborted", "AbortError"));
    });
  });
  const started = Date.now();
  const e = await printers("k", { timeout: 100 }).then(() => null, (x) => x);
  assert.equal(e?.code, "timeout");
  assert.ok(Date.now() - started < 1500);
});

test("unreachable when nothing listens; blocked while the permission is not granted", async () => {
  const server = createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  await new Promise((r) => server.close(r));  // the port is free: nothing listens
  const base = `http://127.0.0.1:${port}`;
  assert.equal(await access(), "unsupported");
  let e = await hello({ base }).then(() => null, (x) => x);
  assert.equal(e?.code, "unreachable");
  assert.equal(e.needsPermission, false);

  for (const [state, code] of [["prompt", "blocked"], ["denied", "blocked"], ["granted", "unreachable"]]) {
    globalThis.navigator = { permissions: { query: async ({ name }) => {
      if (name !== "local-network-access") throw new TypeError("unknown permission");
      return { state };
    } } };
    assert.equal(await access(), state);
    e = await hello({ base }).then(() => null, (x) => x);
    assert.equal(e?.code, code, state);
    assert.equal(e.needsPermission, code === "blocked");
  }
});
