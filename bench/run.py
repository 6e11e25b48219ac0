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

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux"
bench = os.path.join(build, "bench", "qv-bench")
memory_agent = os.path.join(build, "tests", "qv-memory-agent")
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


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(field + r":\s+(\d+) kB", f.read())
    return int(m.group(1))


class MemoryAgent:
    """The service over the in-memory spooler, keeping no printed data."""

    def __init__(self, work):
        self.port = free_port()
        env = dict(os.environ, ProgramData=os.path.join(work, "data"), LOCALAPPDATA=os.path.join(work, "logs"))
        self.proc = subprocess.Popen([memory_agent, str(self.port), "--discard"], env=env,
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


def main():
    with tempfile.TemporaryDirectory() as work:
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
        agent = MemoryAgent(work)
        idle = status_kb(agent.proc.pid, "VmRSS")
        reply = agent.post(body)
        peak = status_kb(agent.proc.pid, "VmHWM")
        agent.close()
        row("peak memory, 24 MiB RAW body x50 copies", f"{peak/1024:.1f} MiB", f"idle {idle/1024:.1f} MiB",
            "", "< 100 MiB", peak < 100 * 1024 and reply == '{"ok":true}')

        # Peak memory with the big PNG and 3 copies, against its parts.
        body = os.path.join(work, "png.json")
        with open(body, "w") as f:
            f.write('{"printer":"Label","copies":3,"png":"')
            f.write(subprocess.run(["base64", "-w", "0", png], check=True, capture_output=True,
                                   text=True).stdout)
            f.write('"}')
        agent = MemoryAgent(work)
        idle = status_kb(agent.proc.pid, "VmRSS")
        reply = agent.post(body)
        peak = status_kb(agent.proc.pid, "VmHWM")
        agent.close()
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
