#!/usr/bin/env python3
"""Floods and faults against a running service process on 127.0.0.1:17890,
each bounded in count and time, loopback only.
Usage: floods.py PID KEY   (the service process's pid and the agent key)"""
import socket
import sys
import threading
import time
import urllib.request

PORT = 17890
pid, key = int(sys.argv[1]), sys.argv[2]
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg, flush=True)


def status(field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def hello_ms():
    t = time.perf_counter()
    body = urllib.request.urlopen(f"http://127.0.0.1:{PORT}/v1/hello", timeout=5).read()
    assert body.startswith(b'{"app":"quorvane-agent"')
    return (time.perf_counter() - t) * 1000


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    return s


def wait_closed(s, deadline):
    """The monotonic time at which the server has closed s, or None past the deadline."""
    s.settimeout(0.2)
    while time.monotonic() < deadline:
        try:
            if s.recv(65536) == b"":
                return time.monotonic()
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic()
    return None


def settle(field, baseline, slack, seconds):
    """Waits until a /proc figure is back within slack of its baseline."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if status(field) <= baseline + slack:
            return True
        time.sleep(0.5)
    return False


idle_threads = status("Threads")
idle_rss = status("VmRSS")
print(f"idle: {idle_threads} threads, {idle_rss} kB", flush=True)

# 1. 500 connections send a request head byte by byte, slowly.
slow = []
started = time.monotonic()
for _ in range(500):
    s = connect()
    s.sendall(b"G")
    slow.append(s)
stop = threading.Event()


def trickle():
    while not stop.is_set():
        for s in slow:
            try:
                s.send(b"E")
            except OSError:
                pass
        stop.wait(1.0)


t = threading.Thread(target=trickle)
t.start()
time.sleep(1)
worst = max(hello_ms() for _ in range(20))
if worst > 100:
    fail(f"/v1/hello took {worst:.0f} ms beside 500 slow connections")
closed = [wait_closed(s, started + 20) for s in slow]
stop.set()
t.join()
late = [c for c in closed if c is None]
if late:
    fail(f"{len(late)} slow connections still open after 20 s")
else:
    total = time.monotonic() - started
    print(f"slow heads: all closed within {total:.1f} s of the first; hello at most {worst:.0f} ms", flush=True)
    if total < 9:
        fail(f"slow connections closed after {total:.1f} s, before the 10 s head limit")
for s in slow:
    s.close()

# 2. A request head over 1 MiB is refused by the HTTP layer, and the service goes on.
s = connect()
try:
    s.sendall(b"GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:17890\r\nX-Pad: " + b"a" * (1 << 20) + b"\r\n\r\n")
except OSError:
    pass
s.settimeout(10)
try:
    reply = s.recv(100)
except OSError:
    reply = b""
s.close()
if not reply.startswith(b"HTTP/1.1 431"):
    fail(f"an over-long head got {reply[:40]!r}")
hello_ms()

# 3. A 200 MiB body to /v1/print: answered from the first 24 MiB, the rest not kept.
before_hwm = status("VmHWM")
s = connect()
head = (f"POST /v1/print HTTP/1.1\r\nHost: 127.0.0.1:17890\r\nX-QV-Key: {key}\r\n"
        f"Content-Length: {200 << 20}\r\n\r\n").encode()
s.sendall(head + b'{"printer":"","raw":"' )
chunk = b"A" * (1 << 20)
sent = 0
reply = b""
s.settimeout(30)
try:
    while sent < (200 << 20):
        s.sendall(chunk)
        sent += len(chunk)
except OSError:
    pass
try:
    while True:
        part = s.recv(65536)
        if not part:
            break
        reply += part
except OSError:
    pass
s.close()
peak = status("VmHWM")
print(f"200 MiB body: sent {sent >> 20} MiB, peak {peak} kB (before {before_hwm} kB)", flush=True)
if b'{"ok":false,"error":"bad_data"}' not in reply:
    fail(f"the 200 MiB body got {reply[:200]!r}")
if peak - idle_rss > 48 * 1024:
    fail(f"the 200 MiB body raised the peak to {peak} kB")

# 4. 1,000 idle keep-alive connections are closed after 60 s; threads and memory settle.
idle = []
for _ in range(1000):
    s = connect()
    s.sendall(b"GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:17890\r\n\r\n")
    idle.append(s)
for s in idle:
    s.settimeout(10)
    data = b""
    while b'"ver":"1.0.0"}\n' not in data:
        part = s.recv(4096)
        if not part:
            break
        data += part
opened = time.monotonic()
busy_threads = status("Threads")
print(f"1000 keep-alive connections: {busy_threads} threads", flush=True)
closed = [wait_closed(s, opened + 75) for s in idle]
open_left = [c for c in closed if c is None]
early = [c for c in closed if c is not None and c - opened < 55]
if open_left:
    fail(f"{len(open_left)} idle connections still open after 75 s")
if early:
    fail(f"{len(early)} idle connections closed before 60 s")
for s in idle:
    s.close()
if not settle("Threads", idle_threads, 2, 15):
    fail(f"threads did not return to idle: {status('Threads')} against {idle_threads}")
if not settle("VmRSS", idle_rss, 8 * 1024, 15):
    fail(f"memory did not return near idle: {status('VmRSS')} kB against {idle_rss} kB")
print(f"after: {status('Threads')} threads, {status('VmRSS')} kB", flush=True)

print(f"{4 - min(4, len(failures))} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
