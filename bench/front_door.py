"""The HTTP front door of the real agent against the bare responder, on the
same platform in the same run: keep-alive throughput, a 24 MiB body, the
memory that body takes, and 10,000 idle keep-alive connections.

Used by bench/run.py; for the Windows build both programs run under wine64."""
import json
import os
import re
import resource
import socket
import subprocess
import threading
import time
import urllib.request

AGENT_PORT = 17890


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


def wait_answer(port, proc, path="/v1/hello", seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
                if s.recv(16).startswith(b"HTTP/1.1 "):
                    return
        except OSError:
            pass
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args} ended with {proc.returncode}")
        time.sleep(0.05)
    raise RuntimeError(f"{proc.args} does not answer")


def wrk(url, seconds=5):
    out = subprocess.run(["wrk", "-t2", "-c32", f"-d{seconds}s", url], check=True, capture_output=True,
                         text=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def post_seconds(url, body_path, key=None):
    argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:", "--data-binary", "@" + body_path]
    if key:
        argv[1:1] = ["-H", "X-QV-Key: " + key]
    t = time.perf_counter()
    code = subprocess.run(argv + [url], check=True, capture_output=True, text=True).stdout
    return time.perf_counter() - t, code


class Platform:
    """Starts the agent's service process and the responder, natively or under wine."""

    def __init__(self, build, windows, work):
        self.windows = windows
        self.work = work
        self.env = dict(os.environ, ProgramData=os.path.join(work, "data"), LOCALAPPDATA=os.path.join(work, "logs"),
                        CUPS_SERVER=os.path.join(work, "no-cups.sock"))
        if windows:
            root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
            self.runner = [os.path.join(root, "scripts", "wine-run")]
            self.agent = os.path.join(build, "agent", "quorvane-agent.exe")
            self.responder = os.path.join(build, "bench", "bare-responder.exe")
            self.keyfile = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "Quorvane", "agent.json")
            self.env.pop("ProgramData")
            self.env.pop("LOCALAPPDATA")
        else:
            self.runner = []
            self.agent = os.path.join(build, "agent", "quorvane-agent")
            self.responder = os.path.join(build, "bench", "bare-responder")
            self.keyfile = os.path.join(work, "data", "Quorvane", "agent.json")

    def start(self, argv, port):
        proc = subprocess.Popen(self.runner + argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_answer(port, proc)
        return proc

    def start_agent(self):
        proc = self.start([self.agent, "-child"], AGENT_PORT)
        with open(self.keyfile) as f:
            key = json.load(f)["key"]
        # Under wine the service process is a child of the loader: find its pid.
        pid = proc.pid
        if self.windows:
            out = subprocess.run(["pgrep", "-f", "quorvane-agent.exe -child"], capture_output=True, text=True).stdout
            pid = int(out.split()[0]) if out.split() else proc.pid
        return proc, key, pid

    def start_responder(self):
        port = free_port()
        return self.start([self.responder, str(port)], port), port


def stop(proc, pattern):
    """Ends a started program; under wine its process is the loader's child, found by pattern."""
    proc.kill()
    proc.wait()
    subprocess.run(["pkill", "-KILL", "-f", pattern], check=False)
    time.sleep(0.5)


AGENT = r"quorvane-agent(\.exe)? -child"
RESPONDER = r"bare-responder(\.exe)? [0-9]"


def idle_connections(pid, count=10_000):
    """Opens count keep-alive connections, each after one hello; meanwhile new
    clients ask hello every 20 ms. The service's RSS at the end and the p99."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, count + 1000), max(hard, count + 1000)))
    latencies = []
    done = threading.Event()

    def probe():
        while not done.is_set():
            t = time.perf_counter()
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{AGENT_PORT}/v1/hello", timeout=5).read()
                latencies.append((time.perf_counter() - t) * 1000)
            except OSError:
                latencies.append(5000.0)
            done.wait(0.02)

    prober = threading.Thread(target=probe)
    prober.start()
    held = []
    request = f"GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:{AGENT_PORT}\r\n\r\n".encode()
    peak = 0
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", AGENT_PORT), timeout=10)
        try:
            s.sendall(request)
            s.recv(4096)
        except OSError:
            pass
        held.append(s)
        if i % 500 == 0:
            peak = max(peak, status_kb(pid, "VmRSS"))
    peak = max(peak, status_kb(pid, "VmRSS"), status_kb(pid, "VmHWM"))
    done.set()
    prober.join()
    for s in held:
        s.close()
    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99)] if latencies else float("inf")
    return peak, p99, len(latencies)


def figures(build, windows, work, row):
    """Adds the front door's rows for one build."""
    name = "Windows (wine)" if windows else "Linux"
    p = Platform(build, windows, work)
    responder, rport = p.start_responder()
    agent, key, pid = p.start_agent()
    try:
        floor = wrk(f"http://127.0.0.1:{rport}/v1/hello")
        ours = wrk(f"http://127.0.0.1:{AGENT_PORT}/v1/hello")
        row(f"{name}: /v1/hello keep-alive, wrk -t2 -c32 -d5s", f"{ours:.0f} req/s", f"responder {floor:.0f} req/s",
            f"{ours/floor:.2f}", ">= 0.8", ours / floor >= 0.8)

        body = os.path.join(work, "body24.json")
        with open(body, "w") as f:
            f.write('{"printer":"No Such Printer","raw":"')
            f.write("QUJD" * ((24 * 1024 * 1024 - 64) // 4))
            f.write('"}')
        stop(agent, AGENT)
        agent, key, pid = p.start_agent()
        idle = status_kb(pid, "VmRSS") if not windows else 0
        best_ours = best_floor = None
        replies = set()
        for _ in range(3):
            t, code = post_seconds(f"http://127.0.0.1:{AGENT_PORT}/v1/print", body, key)
            replies.add(code)
            best_ours = t if best_ours is None else min(best_ours, t)
            t, _ = post_seconds(f"http://127.0.0.1:{rport}/", body)
            best_floor = t if best_floor is None else min(best_floor, t)
        ok = replies == {"200"}
        row(f"{name}: 24 MiB print body, not_found, curl, best of 3", f"{best_ours*1e3:.0f} ms",
            f"responder {best_floor*1e3:.0f} ms", f"{best_ours/best_floor:.2f}", "<= 2.0",
            ok and best_ours / best_floor <= 2.0)
        if not windows:
            peak = status_kb(pid, "VmHWM")
            row("Linux: peak RSS during the 24 MiB body", f"{(peak - idle)/1024:.1f} MiB above idle",
                f"idle {idle/1024:.1f} MiB", "", "<= 32 MiB", peak - idle <= 32 * 1024)
            stop(agent, AGENT)
            agent, key, pid = p.start_agent()
            rss, p99, n = idle_connections(pid)
            row("Linux: 10,000 idle keep-alive connections opened in a loop", f"{rss/1024:.1f} MiB RSS",
                "", "", "<= 64 MiB", rss <= 64 * 1024)
            row("Linux: a new client's hello meanwhile, p99", f"{p99:.1f} ms", f"{n} requests", "", "<= 100 ms",
                p99 <= 100)
    finally:
        stop(agent, AGENT)
        stop(responder, RESPONDER)
