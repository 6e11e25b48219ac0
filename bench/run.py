#!/usr/bin/env python3
"""Measures the agent's costs against references in the same run and prints
one table: figure, value, reference, ratio, target, met.

Usage: bench/run.py BUILD_DIR   (a release build of the Linux preset)"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import front_door

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux"
bench = os.path.join(build, "bench", "qv-bench")
memory_agent = os.path.join(build, "tests", "support", "qv-memory-agent")
real_agent = os.path.join(build, "agent", "quorvane-agent")
rows = []


def row(figure, value, reference, ratio, target, met):
    rows.append((figure, value, reference, ratio, target, "yes" if met else "NO"))


def best_of(n, argv, **kw):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        subprocess.run(argv, check=True, **kw)
        d = time.perf_counter() - t
        best = d if best is None or d < best else best
    return best


def google_benchmarks(pattern):
    out = subprocess.run([bench, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                          "--benchmark_min_time=0.5", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "min" or (b.get("aggregate_name") == "mean" and b["run_name"] not in times):
            scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1}[b["time_unit"]]
            times[b["run_name"]] = b["real_time"] * scale
    return times


free_port = front_door.free_port
status_kb = front_door.status_kb


class MemoryAgent:
    """The service over the in-memory spooler, keeping no printed data."""

    def __init__(self, work, *flags):
        self.port = free_port()
        env = dict(os.environ, ProgramData=os.path.join(work, "data"), LOCALAPPDATA=os.path.join(work, "logs"))
        self.proc = subprocess.Popen([memory_agent, str(self.port), "--discard", *flags], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(200):
            try:
                urllib.request.urlopen(self.base + "/v1/hello", timeout=1).read()
                break
            except OSError:
                time.sleep(0.05)
        with open(os.path.join(work, "data", "Quorvane", "agent.json")) as f:
            self.key = json.load(f)["key"]

    def post(self, body_path):
        out = subprocess.run(["curl", "-s", "-H", "X-QV-Key: " + self.key, "--data-binary", "@" + body_path,
                              self.base + "/v1/print"], check=True, capture_output=True, text=True).stdout
        return out.strip()

    def close(self):
        self.proc.kill()
        self.proc.wait()


NGINX_CONF = """
worker_processes auto;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {work}/nginx-body;
  proxy_temp_path {work}/nginx-proxy;
  fastcgi_temp_path {work}/nginx-fastcgi;
  uwsgi_temp_path {work}/nginx-uwsgi;
  scgi_temp_path {work}/nginx-scgi;
  server {{
    listen 127.0.0.1:{port};
    location / {{ default_type application/json; return 200 '{body}'; }}
  }}
}}
"""


def wrk(url, seconds=10, connections=32, headers=()):
    """Requests a second and the 50th/99th percentile latencies in ms."""
    argv = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency", url]
    for h in headers:
        argv[1:1] = ["-H", h]
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def pct(p):
        m = re.search(rf"^\s+{p}%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
        v, unit = float(m.group(1)), m.group(2)
        return v / 1000 if unit == "us" else v * 1000 if unit == "s" else v
    return rps, pct(50), pct(99)


def service_figures(work):
    """The service as a whole: throughput against nginx, memory, start time, latency under a print."""
    # /v1/hello throughput against nginx serving a fixed 60-byte body, same run.
    body = '{"app":"quorvane-agent","key":false,"os":"linux","ver":"1.0"}'[:60].ljust(60)
    nport = free_port()
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(work=work, port=nport, body=body))
    nginx = subprocess.Popen(["nginx", "-c", conf, "-g", "daemon off;"], stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    try:
        ngx, _, _ = wrk(f"http://127.0.0.1:{nport}/")
    finally:
        nginx.terminate()
        nginx.wait()
    agent = MemoryAgent(work)
    ours, _, _ = wrk(f"{agent.base}/v1/hello")
    agent.close()
    row("/v1/hello throughput, 32 keep-alive connections", f"{ours:.0f} req/s", f"nginx {ngx:.0f} req/s",
        f"{ours/ngx:.2f}", ">= 0.5", ours / ngx >= 0.5)

    # The service process itself: start to first answer, idle memory, memory after 1,000 requests.
    try:
        socket.create_connection(("127.0.0.1", 17890), timeout=0.5).close()
        row("service process: start to first answer", "port 17890 busy", "", "", "<= 50 ms", False)
        return
    except OSError:
        pass
    env = dict(os.environ, ProgramData=os.path.join(work, "real"), LOCALAPPDATA=os.path.join(work, "real-logs"),
               CUPS_SERVER=os.path.join(work, "no-cups.sock"))
    # A first start makes the key; the measured start reads it, as every later start does.
    proc = subprocess.Popen([real_agent, "-child"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first_answer(proc)
    proc.kill()
    proc.wait()
    starts = []
    for _ in range(5):
        t = time.perf_counter()
        proc = subprocess.Popen([real_agent, "-child"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        first_answer(proc)
        starts.append((time.perf_counter() - t) * 1000)
        if len(starts) < 5:
            proc.kill()
            proc.wait()
    start = sorted(starts)[2]
    row("service process: start to first answer (median of 5)", f"{start:.1f} ms", "", "", "<= 50 ms", start <= 50)
    time.sleep(1)
    idle = status_kb(proc.pid, "VmRSS")
    row("service process: resident memory, idle after start", f"{idle/1024:.2f} MiB", "", "", "<= 4 MiB",
        idle <= 4 * 1024)
    for _ in range(1000):
        urllib.request.urlopen("http://127.0.0.1:17890/v1/hello", timeout=5).read()
    after = status_kb(proc.pid, "VmRSS")
    row("service process: resident memory after 1,000 requests", f"{after/1024:.2f} MiB",
        f"idle {idle/1024:.2f} MiB", f"{after/idle:.2f}", "", True)
    proc.kill()
    proc.wait()

    # Latency of the other routes while a print holds the print lock for its job watch.
    agent = MemoryAgent(work, "--slow-jobs")
    body_path = os.path.join(work, "slow.json")
    with open(body_path, "w") as f:
        f.write('{"printer":"Receipt","raw":"QQ=="}')
    printing = subprocess.Popen(["curl", "-s", "-H", "X-QV-Key: " + agent.key, "--data-binary", "@" + body_path,
                                 agent.base + "/v1/print"], stdout=subprocess.DEVNULL)
    time.sleep(0.3)
    _, h50, h99 = wrk(f"{agent.base}/v1/hello", seconds=3)
    _, p50, p99 = wrk(f"{agent.base}/v1/printers", seconds=3, headers=["X-QV-Key: " + agent.key])
    held = printing.poll() is None
    printing.wait()
    agent.close()
    row("/v1/hello p50 / p99 while a print holds the lock", f"{h50:.2f} / {h99:.2f} ms", "", "", "p99 <= 10 ms",
        h99 <= 10 and held)
    row("/v1/printers p50 / p99 while a print holds the lock", f"{p50:.2f} / {p99:.2f} ms", "", "", "p99 <= 10 ms",
        p99 <= 10 and held)


def peak_memory(work, body):
    """Idle and peak resident memory (kB) of a fresh service printing one request, and its reply."""
    agent = MemoryAgent(work)
    idle = status_kb(agent.proc.pid, "VmRSS")
    reply = agent.post(body)
    peak = status_kb(agent.proc.pid, "VmHWM")
    agent.close()
    return idle, peak, reply


def first_answer(proc):
    while True:
        try:
            urllib.request.urlopen("http://127.0.0.1:17890/v1/hello", timeout=1).read()
            return
        except OSError:
            if proc.poll() is not None:
                raise RuntimeError("the agent ended")
            time.sleep(0.001)


def main():
    windows_build = os.environ.get("QV_BENCH_WINDOWS")
    with tempfile.TemporaryDirectory() as work:
        front_door.figures(build, False, work, row)
        if windows_build:
            front_door.figures(windows_build, True, work, row)
        service_figures(work)
        subprocess.run([bench, "--write-inputs", work], check=True)
        text = os.path.join(work, "raw.b64")
        png = os.path.join(work, "big.png")

        # Parsing and decoding a 24 MiB print body, against base64 -d on the same text.
        g = google_benchmarks("PrintBody24MiB|StbDecodeReference|PngDecodeCompositeBitmap")
        b64 = best_of(5, ["base64", "-d", text], stdout=subprocess.DEVNULL)
        ours = g["PrintBody24MiB"]
        row("24 MiB body: parse + base64 decode", f"{ours*1e3:.1f} ms", f"base64 -d {b64*1e3:.1f} ms",
            f"{ours/b64:.2f}", "<= 0.5", ours / b64 <= 0.5)

        # PNG decode + composite + bitmap, against the bare stb_image decode.
        stb, full = g["StbDecodeReference"], g["PngDecodeCompositeBitmap"]
        row("4000x6000 RGBA PNG: decode + composite + bitmap", f"{full*1e3:.0f} ms", f"stb_image {stb*1e3:.0f} ms",
            f"{full/stb:.2f}", "<= 1.3", full / stb <= 1.3)

        # Peak memory of the service with that body and 50 copies.
        body = os.path.join(work, "raw.json")
        with open(body, "w") as f:
            f.write('{"printer":"Receipt","copies":50,"raw":"')
            with open(text) as t:
                f.write(t.read())
            f.write('"}')
        idle, peak, reply = peak_memory(work, body)
        row("peak memory, 24 MiB RAW body x50 copies", f"{peak/1024:.1f} MiB", f"idle {idle/1024:.1f} MiB",
            "", "< 100 MiB", peak < 100 * 1024 and reply == '{"ok":true}')

        # Peak memory with the big PNG and 3 copies, against its parts.
        body = os.path.join(work, "png.json")
        with open(body, "w") as f:
            f.write('{"printer":"Label","copies":3,"png":"')
            f.write(subprocess.run(["base64", "-w", "0", png], check=True, capture_output=True,
                                   text=True).stdout)
            f.write('"}')
        idle, peak, reply = peak_memory(work, body)
        w, h = 4000, 6000
        parts = os.path.getsize(png) + w * h * 4 + ((3 * w + 3) & ~3) * h
        used = (peak - idle) * 1024
        row("peak memory, 4000x6000 PNG x3 copies (above idle)", f"{used/2**20:.0f} MiB",
            f"PNG+pixels+bitmap {parts/2**20:.0f} MiB", f"{used/parts:.2f}", "<= 1.10",
            used <= parts * 1.1 and reply == '{"ok":true}')

    widths = [max(len(str(r[i])) for r in rows + [("figure", "value", "reference", "ratio", "target", "met")])
              for i in range(6)]
    line = lambda r: "| " + " | ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)) + " |"
    print(line(("figure", "value", "reference", "ratio", "target", "met")))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


main()
