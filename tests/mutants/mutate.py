#!/usr/bin/env python3
"""A small mutation tester for the agent's sources: plants one fault at a
time, rebuilds the unit tests and runs them. A mutant the tests fail on is
killed; one they pass survives; one that does not compile did not build.

Usage: mutate.py [N] [--seed S] [-j WORKERS] [--list] [--only FILE]
  N       mutants to try (default 150), spread over the files
  -j      workers, each with its own copy and build (default: one a processor)
  --list  print the sampled mutants and stop
  --only  of the sample, try only the mutants whose keys FILE lists (one a
          line, as the survivors are printed), to check new rows quickly

A mutant the unit tests miss then meets the quick whole-program tests (the
service, the supervisor, faults, crashes, the log lock, an unwritable log,
curl; for the CUPS back end also its private cupsd's), which run in a private
process and network namespace.

Operators: flip a comparison (< <=, > >=, == !=), swap && and ||, drop a !,
move an integer literal by one, swap true and false, delete one statement
inside a function body. Mutants listed in tests/equivalent-mutants.txt are
skipped. Standard library only."""
import concurrent.futures
import os
import queue
import random
import re
import shutil
import subprocess
import sys
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORK = os.environ.get("QV_MUTANTS_DIR", "/tmp/qv-mutants")
EQUIVALENT = os.path.join(ROOT, "tests", "equivalent-mutants.txt")
TEST_TIMEOUT = 120
# The whole-program tests that take seconds, not minutes, and need no browser or wine; the
# CUPS back end's own ones (a private cupsd, which needs root) only for its sources.
QUICK_E2E = ["service_smoke", "supervisor", "faults", "log_lock", "crash", "unwritable_log", "print_curl"]
CUPS_E2E = ["cups_states", "print_e2e"]

COMPARE = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}


def sources():
    """The Linux build's own sources under agent/ (the Windows files are not built here)."""
    out = []
    for dirpath, _, files in os.walk(os.path.join(ROOT, "agent")):
        for f in sorted(files):
            if f.endswith(".cpp") and not f.endswith("_win.cpp") and f != "main.cpp":
                out.append(os.path.relpath(os.path.join(dirpath, f), ROOT))
    return sorted(out)


def code_mask(line, in_comment):
    """Which characters of the line are code (not comment, string or char literal)."""
    mask = [False] * len(line)
    i = 0
    while i < len(line):
        if in_comment:
            end = line.find("*/", i)
            if end < 0:
                return mask, True
            i = end + 2
            in_comment = False
            continue
        c = line[i]
        if line.startswith("//", i):
            break
        if line.startswith("/*", i):
            in_comment = True
            i += 2
            continue
        if line.startswith('R"', i):
            return mask, in_comment  # raw strings: leave the rest of the line alone
        if c in "\"'":
            j = i + 1
            while j < len(line) and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            i = j + 1
            continue
        mask[i] = True
        i += 1
    return mask, in_comment


def sites(path):
    """Every mutation of one file: (line number, operator, column, old, new)."""
    with open(os.path.join(ROOT, path)) as f:
        lines = f.read().split("\n")
    out = []
    in_comment = False
    depth = 0
    # Conditional blocks as (not built here, whether the condition is known):
    # the Windows and the sanitizer branches are not part of this build.
    blocks = []
    for n, line in enumerate(lines, 1):
        mask, in_comment = code_mask(line, in_comment)
        code = "".join(ch if m else " " for ch, m in zip(line, mask))
        stripped = code.strip()
        directive = re.match(r"#\s*(\w+)\s*(.*)", stripped)
        if directive:
            word, rest = directive.groups()
            if word in ("if", "ifdef", "ifndef"):
                other = re.search(r"_WIN32|__SANITIZE_", rest)
                blocks.append([bool(other) and word != "ifndef", bool(other)])
            elif word == "else" and blocks and blocks[-1][1]:
                blocks[-1][0] = not blocks[-1][0]
            elif word == "endif" and blocks:
                blocks.pop()
        if any(b[0] for b in blocks):
            continue
        if stripped.startswith("#") or "static_assert" in code or "template" in code:
            depth += code.count("{") - code.count("}")
            continue
        for m in re.finditer(r"(?<![<>=!&|+\-*/%^])(<=|>=|==|!=|<|>)(?![<>=])", code):
            op = m.group(1)
            before = code[: m.start()]
            # < and > of templates and includes are no comparisons.
            if op in ("<", ">") and (re.search(r"[A-Za-z_:]\s*$", before) and re.match(r"\s*[A-Za-z_:]", code[m.end():])
                                     and not re.search(r"\b(if|while|return)\b|[=(&|]", before[-30:])):
                continue
            if op in ("<", ">") and ("<" in code[m.end():] or "template" in before or "cast<" in code):
                continue
            out.append((n, "compare", m.start(), op, COMPARE[op]))
        for m in re.finditer(r"&&|\|\|", code):
            out.append((n, "logic", m.start(), m.group(0), "||" if m.group(0) == "&&" else "&&"))
        for m in re.finditer(r"!(?!=)", code):
            out.append((n, "not", m.start(), "!", ""))
        for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.'])", code):
            v = int(m.group(1))
            # Up or down by one, fixed by the place, so that a sample stays the same while other files change.
            step = 1 if zlib.crc32(f"{path}:{n}:{m.start()}".encode()) & 1 else -1
            out.append((n, "literal", m.start(), m.group(1), str(v + step if v else 1)))
        for m in re.finditer(r"\b(true|false)\b", code):
            out.append((n, "bool", m.start(), m.group(1), "false" if m.group(1) == "true" else "true"))
        if depth >= 1 and stripped.endswith(";") and not re.match(
                r"(return\b|case\b|default\b|using\b|namespace\b|typedef\b|struct\b|class\b|constexpr\b|static\b|"
                r"const\b|std::\w+(<[^;]*>)?\s+\w+\s*[;=({]|auto\b|\w+(::\w+)*\s+\w+\s*[;=({])", stripped) \
                and stripped.count("(") == stripped.count(")") and not stripped.startswith("}"):
            out.append((n, "delete", 0, line, ""))
        depth += code.count("{") - code.count("}")
    return out


def key(path, m):
    n, op, col, old, new = m
    return f"{path}:{n}:{op}:{col}"


def equivalent():
    skip = set()
    if os.path.exists(EQUIVALENT):
        with open(EQUIVALENT) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    skip.add(line)
    return skip


def sample(count, seed):
    skip = equivalent()
    # Each file's order comes from the seed and its own name: a change in one
    # file leaves the others' picks as they were, and a mutant newly listed as
    # equivalent makes way for the next one of its file.
    per_file = {}
    seen = set()
    for p in sources():
        ms = sites(p)
        seen.update(key(p, m) for m in ms)
        random.Random(f"{seed}:{p}").shuffle(ms)
        per_file[p] = [m for m in ms if key(p, m) not in skip]
    # Entries are kept by line: one whose line moved names no mutant any more.
    for k in sorted(skip - seen):
        print(f"equivalent-mutants.txt: no such mutant (has its line moved?): {k}", file=sys.stderr)
    chosen = []
    files = [p for p in per_file if per_file[p]]
    while len(chosen) < count and files:
        for p in list(files):
            if len(chosen) >= count:
                break
            if per_file[p]:
                chosen.append((p, per_file[p].pop()))
            else:
                files.remove(p)
    return chosen


def apply(text, m):
    lines = text.split("\n")
    n, op, col, old, new = m
    line = lines[n - 1]
    if op == "delete":
        lines[n - 1] = ""
    else:
        assert line[col:col + len(old)] == old, (line, col, old)
        lines[n - 1] = line[:col] + new + line[col + len(old):]
    return "\n".join(lines)


def prepare(worker):
    """A scratch copy of the tree and a build of it, one per worker."""
    src = os.path.join(WORK, f"src{worker}")
    if os.path.exists(src):
        shutil.rmtree(src)
    shutil.copytree(ROOT, src, ignore=shutil.ignore_patterns("build", ".git", "node_modules", "test-output"))
    build = os.path.join(WORK, f"build{worker}")
    os.makedirs(build, exist_ok=True)
    # No optimiser and no debug information: each mutant rebuilds one file and relinks.
    subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=", "-DCMAKE_CXX_FLAGS=-O0",
                    "-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build], check=True, stdout=subprocess.DEVNULL)
    return src, build


def in_namespace(command, timeout, processes=False):
    """Runs a command in a private network namespace (and process namespace), so that nothing else holds its ports."""
    ns = ["unshare", "-n" if os.geteuid() == 0 else "-rn"] + (["--pid", "--fork", "--mount-proc"] if processes else [])
    try:
        return subprocess.run(ns + ["sh", "-c", f"ip link set lo up && exec {command}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def outcome(build, path):
    """Builds and tests one mutant of the file: "not built", "killed" or "survived"."""
    def rebuild(*target):
        return subprocess.run(["cmake", "--build", build, *target], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    if not rebuild("--target", "qv_tests"):
        return "not built"
    if not in_namespace(os.path.join(build, "tests", "qv_tests"), TEST_TIMEOUT):
        return "killed"
    # The whole-program tests need every program rebuilt; their pkill sees only their own namespace.
    if not rebuild():
        return "not built"
    tests = QUICK_E2E + (CUPS_E2E if path.startswith("agent/cups/") and os.geteuid() == 0 else [])
    if not in_namespace(f"ctest --test-dir {build} -R '^({'|'.join(tests)})$'", 4 * TEST_TIMEOUT, processes=True):
        return "killed"
    return "survived"


def main():
    args = sys.argv[1:]
    count, seed, listing, only, workers = 150, 1, False, None, os.cpu_count() or 1
    while args:
        a = args.pop(0)
        if a == "--seed":
            seed = int(args.pop(0))
        elif a == "-j":
            workers = max(1, int(args.pop(0)))
        elif a == "--only":
            with open(args.pop(0)) as f:
                only = {line.split()[0] for line in f if line.strip() and not line.startswith("#")}
        elif a == "--list":
            listing = True
        else:
            count = int(a)
    chosen = sample(count, seed)
    if only is not None:
        chosen = [(p, m) for p, m in chosen if key(p, m) in only]
    if listing:
        for p, m in chosen:
            print(key(p, m), repr(m[3].strip()), "->", repr(m[4]))
        return
    # Each worker has a tree and a build of its own; a mutant rebuilds little, so
    # one worker a processor keeps them busy.
    trees = [None] * workers
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for w, tree in enumerate(pool.map(prepare, range(workers))):
            trees[w] = tree
    results = {}
    survivors = []
    lock = threading.Lock()
    todo = queue.Queue()
    for item in chosen:
        todo.put(item)
    done = [0]
    started = time.monotonic()

    def work(w):
        src, build = trees[w]
        while True:
            try:
                p, m = todo.get_nowait()
            except queue.Empty:
                return
            path = os.path.join(src, p)
            with open(path) as f:
                original = f.read()
            with open(path, "w") as f:
                f.write(apply(original, m))
            result = outcome(build, p)
            with open(path, "w") as f:
                f.write(original)
            os.utime(path)
            with lock:
                r = results.setdefault(p, {"tried": 0, "killed": 0, "survived": 0, "not built": 0})
                r["tried"] += 1
                r[result] += 1
                if result == "survived":
                    survivors.append(f"{key(p, m)}  {m[3].strip()!r} -> {m[4]!r}")
                done[0] += 1
                print(f"[{done[0]}/{len(chosen)}] {result:9} {key(p, m)}", flush=True)

    threads = [threading.Thread(target=work, args=(w,)) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # The last build of each tree is of the unmutated sources again.
    for src, build in trees:
        subprocess.run(["cmake", "--build", build], stdout=subprocess.DEVNULL)
    print()
    print(f"| file | tried | killed | survived | did not build |")
    print(f"|---|---|---|---|---|")
    tot = {"tried": 0, "killed": 0, "survived": 0, "not built": 0}
    for p in sorted(results):
        r = results[p]
        for k in tot:
            tot[k] += r[k]
        print(f"| {p} | {r['tried']} | {r['killed']} | {r['survived']} | {r['not built']} |")
    built = tot["killed"] + tot["survived"]
    rate = 100.0 * tot["killed"] / built if built else 0.0
    print(f"| all | {tot['tried']} | {tot['killed']} | {tot['survived']} | {tot['not built']} |")
    print(f"\nkill rate of the mutants that built: {rate:.1f}% ({time.monotonic() - started:.0f} s)")
    if survivors:
        print("\nsurvivors:")
        for s in sorted(survivors):
            print("  " + s)


main()
