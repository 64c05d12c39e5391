#!/usr/bin/env python3
"""Fetch benchmark: Quillmere's session code against curl, poplib and a raw floor.

A private Dovecot on 127.0.0.1 (scripts/dovecot-mailbox.sh, run as root) serves
generated mailboxes; each is fetched by

  quillmere  the built quillmere-fetch (the program's own session code)
  curl       curl -u u:p "pop3://127.0.0.1:PORT/[1-N]" (one connection)
  poplib     Python's poplib, one session, a RETR loop
  raw        bench/fetch_rawclient: one RETR in flight, no parsing
  raw-pipe   bench/fetch_rawclient --window 16 --top: the same commands as
             Quillmere with the same window, no parsing (the floor)

and then, against a second Dovecot with TLS (a throwaway CA), by

  quillmere-tls  quillmere-fetch --server pop3s://127.0.0.1:PORT --cafile CA
  curl-tls       curl --cacert CA "pop3s://127.0.0.1:PORT/[1-N]"

First every tool's output is checked byte for byte against the message files
(after that tool's own unstuffing; the raw client's is undone here). Then each
tool runs once to warm up and RUNS times, interleaved; the table shows the
median wall time, the throughput and the peak RSS of the client process, and
the ratios Quillmere/best peer (curl, poplib) and Quillmere/floor.

The repeat-check table runs quillmere-fetch --checks 2 --stats on an
unchanged mailbox: the second check's time and bytes received, against the
raw client's login + UIDL + QUIT. The main window (fetch_uilive) is measured
for its peak RSS while it holds the 20,000-message mailbox.

Then a scripted server of this script (it offers TOP, UIDL and PIPELINING and
answers from memory, so the client is what is measured) serves 200,000 small
messages (280 bytes) and 20,000 x 2 KiB to quillmere-fetch and to the main
window (fetch_uilive): the window's time against the tool's, the window's peak
RSS against 1.2 x the mail + 40 MB, the longest event-loop gap; the idle window
with two messages (RSS, start to first paint); a list row with a 50 MiB
subject (cell_bench); and quillmere-fetch --cafile against an empty plain
mailbox. The summary at the end prints every goal as a ratio, one line each.

  fetch_bench.py --build BUILD_DIR [--small] [--runs 5] [--work DIR] [--uilive]

--small runs a scaled-down set first meant to show that everything works.
Build BUILD_DIR as Release for figures that mean something, e.g.

  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=OFF
  cmake --build build-rel --target quillmere-fetch fetch_rawclient fetch_uilive
  python3 bench/fetch_bench.py --build build-rel --uilive > fetch.txt 2>&1 &

Needs root, dovecot-core, dovecot-pop3d, curl, time and python3. The full
run generates some 330 MB of mail once (kept in --work) and takes a few minutes.
"""
import argparse
import collections
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

import loopback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SCRIPT = os.path.join(SOURCE, "scripts", "dovecot-mailbox.sh")

KIB = 1024
MIB = 1024 * 1024

FULL_SETS = [
    ("2000 x 4 KiB", "s4k", 2000, 4 * KIB),
    ("200 x 100 KiB", "s100k", 200, 100 * KIB),
    ("20 x 5 MiB", "s5m", 20, 5 * MIB),
    ("2 x 100 MiB", "s100m", 2, 100 * MIB),
    ("20000 x 2 KiB", "s20k", 20000, 2 * KIB),
]
SMALL_SETS = [
    ("100 x 4 KiB", "t4k", 100, 4 * KIB),
    ("20 x 100 KiB", "t100k", 20, 100 * KIB),
    ("4 x 1 MiB", "t1m", 4, 1 * MIB),
    ("1 x 10 MiB", "t10m", 1, 10 * MIB),
    ("2000 x 2 KiB", "t2k", 2000, 2 * KIB),
]
# Mailboxes whose repeat check is measured, and the one the main window holds.
REPEAT_SETS = {"s4k", "s100m", "s20k", "t4k", "t10m", "t2k"}
WINDOW_SETS = {"s20k", "t2k"}
# Commands in flight: Pop3FetchPlan::PipelineWindow.
WINDOW = 16
GENERATOR_VERSION = "3"


# A first check against the pipelined floor client, at most.
FLOOR_GOAL = 1.10


def window_limit(count, size):
    """The window's peak RSS goal: 1.2 x the mail + 40 MB, and 125 MB for 200,000 small messages."""
    return 125e6 if count >= 200000 else 1.2 * count * size + 40e6


# ---------------------------------------------------------------- mailboxes


def line_pool(seed):
    """Body lines: text, lines that begin with a dot, a lone dot, 8-bit bytes."""
    rng = random.Random(seed)
    words = [b"mail", b"check", b"server", b"quill", b"message", b"body", b"line", b"dot",
             b"Gr\xfc\xdfe", b"K\xf6ln", b"caf\xe9", b"\xa4uro", b"na\xefve", b"text", b"POP3"]
    pool = []
    for i in range(4096):
        if i % 37 == 5:
            pool.append(b"." + b" ".join(rng.choice(words) for _ in range(8)))
        elif i % 101 == 7:
            pool.append(b".")
        elif i % 211 == 9:
            pool.append(b"..")
        else:
            n = rng.randint(1, 12)
            pool.append(b" ".join(rng.choice(words) for _ in range(n)))
    return pool


def make_message(set_id, number, size, pool):
    header = (
        b"From: J\xf6rg M\xfcller <sender%d@example.org>\r\n" % number +
        b"To: reader@example.org\r\n" +
        b"Subject: Gr\xfc\xdfe Nr. %d aus K\xf6ln \xa4 %s\r\n" % (number, set_id.encode()) +
        b"Date: Tue, 22 Dec 2026 04:%02d:00 +0000\r\n" % (number % 60) +
        b"Message-ID: <bench-%s-%d@example.org>\r\n" % (set_id.encode(), number) +
        b"X-Bench: \xe9t\xe9 \xff\xfe 8-bit header\r\n" +
        b"\r\n"
    )
    first = b"Message %d of set %s.\r\n" % (number, set_id.encode())
    parts = [header, first]
    total = len(header) + len(first)
    i = number * 7919
    while True:
        line = pool[i % len(pool)] + b"\r\n"
        i += 1
        if total + len(line) + 12 > size:
            break
        parts.append(line)
        total += len(line)
    # Pad to the exact size with one last line.
    pad = size - total - 2
    parts.append(b"x" * max(pad, 0) + b"\r\n")
    return b"".join(parts)


def generate(work, set_id, count, size):
    folder = os.path.join(work, "mail", set_id)
    stamp = os.path.join(folder, ".generated")
    want = "%s %d %d" % (GENERATOR_VERSION, count, size)
    if os.path.exists(stamp) and open(stamp).read() == want:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    pool = line_pool(zlib.crc32(set_id.encode()))
    for number in range(1, count + 1):
        with open(os.path.join(folder, "%d.eml" % number), "wb") as f:
            f.write(make_message(set_id, number, size, pool))
    with open(stamp, "w") as f:
        f.write(want)
    return folder


# ---------------------------------------------------------------- the tools

class Tools:
    def __init__(self, build, port):
        self.port = port
        self.tls_port = 0
        self.cafile = None
        self.fetch = os.path.join(build, "src", "quillmere-fetch")
        self.raw = os.path.join(build, "bench", "fetch_rawclient")
        self.uilive = os.path.join(build, "bench", "fetch_uilive")
        for exe in (self.fetch, self.raw):
            if not os.access(exe, os.X_OK):
                sys.exit("not built: %s (cmake --build %s --target quillmere-fetch fetch_rawclient)" % (exe, build))
        if not shutil.which("curl"):
            sys.exit("curl is missing (apt-get install curl)")
        if not os.access(TIME, os.X_OK):
            sys.exit("GNU time is missing (apt-get install time)")

    def argv(self, tool, user, password, count, out_dir):
        host, port = "127.0.0.1", str(self.port)
        if tool == "quillmere":
            a = [self.fetch, "--host", host, "--port", port, "--user", user, "--pass", password]
            return a + (["--out", out_dir] if out_dir else [])
        if tool == "curl":
            a = ["curl", "-s", "-S", "-u", "%s:%s" % (user, password), "pop3://%s:%s/[1-%d]" % (host, port, count)]
            return a + (["-o", os.path.join(out_dir, "#1.eml")] if out_dir else [])
        if tool == "poplib":
            a = [sys.executable, os.path.join(HERE, "fetch_poplib.py"), host, port, user, password]
            return a + ([out_dir] if out_dir else [])
        if tool == "raw":
            return [self.raw, host, port, user, password] + ([out_dir] if out_dir else [])
        if tool == "raw-pipe":
            return [self.raw, "--window", str(WINDOW), "--top", host, port, user, password] + (
                [out_dir] if out_dir else [])
        tls_port = str(self.tls_port)
        if tool == "quillmere-tls":
            a = [self.fetch, "--server", "pop3s://%s:%s" % (host, tls_port), "--cafile", self.cafile,
                 "--user", user, "--pass", password]
            return a + (["--out", out_dir] if out_dir else [])
        if tool == "curl-tls":
            a = ["curl", "-s", "-S", "--cacert", self.cafile, "-u", "%s:%s" % (user, password),
                 "pop3s://%s:%s/[1-%d]" % (host, tls_port, count)]
            return a + (["-o", os.path.join(out_dir, "#1.eml")] if out_dir else [])
        raise ValueError(tool)


TIME = "/usr/bin/time"
TOOLS = ["quillmere", "curl", "poplib", "raw", "raw-pipe"]
PEERS = ["curl", "poplib"]
TLS_TOOLS = ["quillmere-tls", "curl-tls"]


def run_measured(argv):
    """Wall time, peak RSS (bytes) and CPU seconds of one client process; output is dropped.

    The peak comes from GNU time around the client: a child forked from this
    (large) Python process would carry the parent's resident pages into its own
    ru_maxrss, which would hide the client's.
    """
    with tempfile.NamedTemporaryFile(mode="r") as rss_file:
        start = time.perf_counter()
        p = subprocess.run([TIME, "-f", "%M %U %S", "-o", rss_file.name] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("%s failed (%d): %s" % (argv[0], p.returncode, p.stderr.decode(errors="replace")))
        kib, user, system = rss_file.read().split("\n")[-2].split()
    return elapsed, int(kib) * 1024, float(user) + float(system)


def unstuff_raw(raw):
    """A RETR answer as received -> the message: status line and terminator cut, dots unstuffed."""
    status_end = raw.index(b"\r\n") + 2
    body = raw[status_end:]
    if not body.endswith(b"\r\n.\r\n"):
        raise ValueError("no terminator")
    body = body[:-3]
    if body.startswith(b".."):
        body = body[1:]
    return body.replace(b"\r\n..", b"\r\n.")


def verify(tools, work, sets, names=TOOLS):
    ok = True
    for label, set_id, count, _ in sets:
        source = os.path.join(work, "mail", set_id)
        for tool in names:
            out = os.path.join(work, "out", tool, set_id)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            run_measured(tools.argv(tool, set_id, "pw-" + set_id, count, out))
            bad = []
            for number in range(1, count + 1):
                with open(os.path.join(source, "%d.eml" % number), "rb") as f:
                    want = f.read()
                if tool.startswith("raw"):
                    path = os.path.join(out, "%d.raw" % number)
                else:
                    path = os.path.join(out, "%d.eml" % number)
                try:
                    with open(path, "rb") as f:
                        got = f.read()
                    if tool.startswith("raw"):
                        got = unstuff_raw(got)
                except (OSError, ValueError) as e:
                    bad.append("%d: %s" % (number, e))
                    continue
                if got != want:
                    at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                              min(len(got), len(want)))
                    bad.append("%d: differs at byte %d (%d fetched, %d in the file)" % (number, at, len(got),
                                                                                      len(want)))
            extra = len([n for n in os.listdir(out) if not n.startswith(".")]) - count
            if extra > 0:
                bad.append("%d files too many" % extra)
            status = "identical" if not bad else "MISMATCH " + "; ".join(bad[:3])
            print("  verify %-14s %-10s %d messages %s" % (label, tool, count, status), flush=True)
            ok = ok and not bad
            shutil.rmtree(out, ignore_errors=True)
    return ok


def bench(tools, sets, runs, names=TOOLS):
    results = {}
    for label, set_id, count, size in sets:
        argvs = {tool: tools.argv(tool, set_id, "pw-" + set_id, count, None) for tool in names}
        for tool in names:  # warm-up: page cache, Dovecot's index and processes
            run_measured(argvs[tool])
        times = {tool: [] for tool in names}
        cpu = {tool: [] for tool in names}
        rss = {tool: 0 for tool in names}
        for _ in range(runs):
            for tool in names:
                t, r, c = run_measured(argvs[tool])
                times[tool].append(t)
                cpu[tool].append(c)
                rss[tool] = max(rss[tool], r)
        results[set_id] = {tool: (statistics.median(times[tool]), rss[tool], statistics.median(cpu[tool]),
                                  min(times[tool])) for tool in names}
        print("  measured %s" % label, flush=True)
    return results


def print_rows(sets, results, names):
    """One row per mailbox and client: times, throughput, peak RSS and CPU."""
    width = max(len(n) for n in names)
    print("%-14s %-*s %10s %8s %10s %12s %10s" % ("mailbox", width, "client", "median s", "min s", "MB/s",
                                                 "peak RSS MB", "CPU s"))
    for label, set_id, count, size in sets:
        total = count * size
        for tool in names:
            median, rss, cpu, fastest = results[set_id][tool]
            print("%-14s %-*s %10.3f %8.3f %10.1f %12.1f %10.3f" % (label, width, tool, median, fastest,
                                                                     total / median / 1e6, rss / 1e6, cpu))


def print_tls_table(sets, results, plain, runs):
    print()
    print("TLS (pop3s://, TLS 1.3 as negotiated), median of %d runs after a warm-up:" % runs)
    print_rows(sets, results, TLS_TOOLS)
    print()
    print("%-14s %12s %-6s %10s %22s" % ("mailbox", "Q/curl TLS", "", "by min", "Q TLS extra CPU ms/MB"))
    all_met = True
    for label, set_id, count, size in sets:
        r = results[set_id]
        ratio = r["quillmere-tls"][0] / r["curl-tls"][0]
        met = ratio <= 1.0
        all_met = all_met and met
        extra = (r["quillmere-tls"][2] - plain[set_id]["quillmere"][2]) / (count * size / 1e6) * 1000
        print("%-14s %12.3f %-6s %10.3f %22.2f" % (label, ratio, "" if met else "MISS",
                                                  r["quillmere-tls"][3] / r["curl-tls"][3], extra))
    print()
    print("Goal (medians): Quillmere / curl over TLS <= 1.0 in every class: %s"
          % ("met" if all_met else "NOT met"))
    return all_met


def ui_liveness(tools, label, set_id, count, host, port, extra=()):
    gaps = []
    for _ in range(3):
        p = subprocess.run([tools.uilive, host, str(port), set_id, "pw-" + set_id, str(count)] + list(extra),
                           capture_output=True, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        if p.returncode != 0:
            sys.exit("fetch_uilive failed: " + p.stderr + p.stdout)
        sys.stdout.write(p.stdout)
        gaps.append(float(p.stdout.split("longest gap ms:")[1].split()[0]))
    return max(gaps)


def print_table(sets, results, runs):
    print()
    print("Median of %d runs after a warm-up; RSS is the client's peak resident set, CPU its user + system time"
          % runs)
    print("(the wall time includes Dovecot's work, which is the same for every client).")
    print_rows(sets, results, TOOLS)
    print()
    print("%-14s %8s %8s %14s %-6s %9s %-6s %9s %11s %11s %-6s" % (
        "mailbox", "Q/curl", "Q/poplib", "Q/best peer", "", "Q/floor", "", "Q/raw1", "Q RSS MB", "limit MB", ""))
    all_met = True
    for label, set_id, count, size in sets:
        r = results[set_id]
        q = r["quillmere"][0]
        best = min(PEERS, key=lambda t: r[t][0])
        peer_ratio = q / r[best][0]
        floor_ratio = q / r["raw-pipe"][0]
        limit = 1.2 * count * size + 40e6
        q_rss = r["quillmere"][1]
        peer_goal = 0.5 if set_id in ("s4k", "t4k") else 1.0
        met = (peer_ratio <= peer_goal, floor_ratio <= FLOOR_GOAL, q_rss <= limit)
        all_met = all_met and all(met)
        print("%-14s %8.3f %8.3f %8.3f %-11s %9.3f %-6s %9.3f %11.1f %11.1f %-6s   by min: %.3f, %.3f" % (
            label, q / r["curl"][0], q / r["poplib"][0], peer_ratio,
            "(%s)%s" % (best, "" if met[0] else " MISS"), floor_ratio, "" if met[1] else "MISS",
            q / r["raw"][0], q_rss / 1e6, limit / 1e6, "" if met[2] else "MISS",
            r["quillmere"][3] / min(r[t][3] for t in PEERS), r["quillmere"][3] / r["raw-pipe"][3]))
    print()
    print("Goals (judged on the medians): Q/best peer <= 0.5 for 2000 x 4 KiB and <= 1.0 elsewhere, "
          "Q/floor (raw-pipe) <= %.2f, Q RSS <= 1.2 x mailbox + 40 MB: %s"
          % (FLOOR_GOAL, "all met" if all_met else "NOT all met"))
    print("Q/raw1 is against the raw client with one RETR in flight.")
    print("The ratios of the fastest runs follow each row: wall times on a shared machine are noisy.")
    return all_met


def run_stderr(argv):
    """Standard error of one run (its figures), and the peak RSS in bytes."""
    with tempfile.NamedTemporaryFile(mode="r") as rss_file:
        p = subprocess.run([TIME, "-f", "%M", "-o", rss_file.name] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        if p.returncode != 0:
            sys.exit("%s failed (%d): %s" % (argv[0], p.returncode, p.stderr))
        return p.stderr, int(rss_file.read().split("\n")[-2]) * 1024


def repeat_checks(tools, sets, runs):
    """Second check of an unchanged mailbox against the raw login + UIDL + QUIT."""
    rows = []
    for label, set_id, count, size in sets:
        if set_id not in REPEAT_SETS:
            continue
        q_argv = tools.argv("quillmere", set_id, "pw-" + set_id, count, None) + ["--checks", "2", "--stats"]
        raw_argv = [tools.raw, "--uidl-only", "127.0.0.1", str(tools.port), set_id, "pw-" + set_id]
        list_argv = raw_argv[:2] + ["--list"] + raw_argv[2:]
        first, again, q_bytes, floor, floor_bytes = [], [], 0, [], 0
        listed, listed_bytes = [], 0
        for _ in range(runs + 1):
            err, _ = run_stderr(q_argv)
            checks = [l.split() for l in err.splitlines() if l.startswith("check ")]
            first.append(float(checks[0][-2]))
            again.append(float(checks[1][-2]))
            q_bytes = int(checks[1][4])
            err, _ = run_stderr(raw_argv)
            words = [l for l in err.splitlines() if l.startswith("session:")][0].split()
            floor.append(float(words[1]))
            floor_bytes = int(words[3])
            err, _ = run_stderr(list_argv)
            words = [l for l in err.splitlines() if l.startswith("session:")][0].split()
            listed.append(float(words[1]))
            listed_bytes = int(words[3])
        # The first of each is the warm-up.
        rows.append((label, count * size, statistics.median(first[1:]), statistics.median(again[1:]), q_bytes,
                     statistics.median(floor[1:]), floor_bytes, statistics.median(listed[1:]), listed_bytes))
        print("  measured repeat check %s" % label, flush=True)
    print()
    print("Repeat check of an unchanged mailbox (quillmere-fetch --checks 2; times inside the process, "
          "median of %d runs):" % runs)
    print("%-14s %12s %12s %12s %10s %12s %12s %8s %-6s %8s %-6s" % (
        "mailbox", "1st check s", "repeat s", "repeat B", "% of mbox", "floor s", "floor B", "Q/floor", "",
        "bytes %", ""))
    all_met = True
    lists = []
    for label, total, first, again, q_bytes, floor, floor_bytes, listed, listed_bytes in rows:
        lists.append((label, listed, listed_bytes, floor, floor_bytes))
        ratio = again / floor
        share = 100.0 * q_bytes / total
        # Below 1 % is asked of the 4 KiB and 100 MiB classes; with 2 KiB messages
        # the UIDL answer alone is about 1 % (the floor's bytes are the same).
        met = (ratio <= 1.2, share < 1.0 or "2 KiB" in label, again < 0.5)
        all_met = all_met and all(met)
        print("%-14s %12.4f %12.4f %12d %10.3f %12.4f %12d %8.3f %-6s %8.3f %-6s" % (
            label, first, again, q_bytes, share, floor, floor_bytes, ratio, "" if met[0] else "MISS",
            100.0 * q_bytes / max(floor_bytes, 1), "" if met[1] and met[2] else "MISS"))
    print("Goals: repeat <= 1.2 x the raw login + UIDL + QUIT, bytes below 1%% of the mailbox, repeat under 0.5 s: %s"
          % ("all met" if all_met else "NOT all met"))
    # Quillmere asks "LIST n" beside each fetch, so an unchanged mailbox costs
    # no LIST at all; a whole LIST once per check would cost this.
    print("A LIST once per check on top of the floor (raw login + UIDL + LIST + QUIT):")
    print("%-14s %12s %12s %10s %10s" % ("mailbox", "floor+LIST s", "floor+LIST B", "s/floor", "B/floor"))
    for label, listed, listed_bytes, floor, floor_bytes in lists:
        print("%-14s %12.4f %12d %10.3f %10.3f" % (label, listed, listed_bytes, listed / floor,
                                                 listed_bytes / max(floor_bytes, 1)))
    return all_met


def window_rss(tools, sets):
    """Peak RSS of the main window holding a whole mailbox (fetch_uilive through frmMain)."""
    if not os.access(tools.uilive, os.X_OK):
        print("fetch_uilive not built; no window RSS")
        return
    for label, set_id, count, size in sets:
        if set_id not in WINDOW_SETS:
            continue
        argv = [tools.uilive, "127.0.0.1", str(tools.port), set_id, "pw-" + set_id, str(count)]
        run_stderr(argv)
        start = time.perf_counter()
        _, rss = run_stderr(argv)
        elapsed = time.perf_counter() - start
        limit = window_limit(count, size)
        print("Main window holding %s: first check %.2f s (process), peak RSS %.1f MB, limit %.1f MB: %s" % (
            label, elapsed, rss / 1e6, limit / 1e6, "met" if rss <= limit else "MISS"))


# ---------------------------------------------------------------- scripted server

SCRIPTED_SETS = [
    # label, user, count, size
    ("200000 x 280 B", "w200k", 200000, 280),
    ("20000 x 2 KiB", "w20k", 20000, 2 * KIB),
    ("2 x 280 B", "w2", 2, 280),
]
SCRIPTED_SMALL = [("20000 x 280 B", "w200k", 20000, 280), ("2000 x 2 KiB", "w20k", 2000, 2 * KIB),
                  ("2 x 280 B", "w2", 2, 280)]


def scripted_message(number, size):
    head = (b"From: Sender %d <s%d@example.org>\r\nTo: r@example.org\r\nSubject: Small message %d\r\n"
            b"Date: Tue, 22 Dec 2026 04:%02d:00 +0000\r\nMessage-ID: <small-%d-%d@example.org>\r\n\r\n"
            % (number, number, number, number % 60, size, number))
    body = b"Line of message number %d.\r\n" % number
    pad = size - len(head) - len(body) - 2
    return head + body + b"x" * max(pad, 0) + b"\r\n"


def scripted_serve(port, sets, ready, excess):
    """POP3 from memory: one mailbox per user name; answers as soon as asked.

    LIST and LIST n are answered as a server does. A session that sends more
    commands than a sound fetch of the whole mailbox needs (login, STAT, UIDL,
    a LIST or a LIST n a message, one fetch a message, QUIT), or asks for one
    message twice, is written to `excess` for the bench to fail on.
    """
    import asyncio

    boxes = {}
    for _, user, count, size in sets:
        answers = [b""] + [b"+OK\r\n" + scripted_message(n, size) + b".\r\n" for n in range(1, count + 1)]
        sizes = [0] + [len(a) - 8 for a in answers[1:]]
        total = sum(sizes)
        uidl = b"+OK\r\n" + b"".join(b"%d %s-%d\r\n" % (n, user.encode(), n) for n in range(1, count + 1)) + b".\r\n"
        listing = b"+OK\r\n" + b"".join(b"%d %d\r\n" % (n, sizes[n]) for n in range(1, count + 1)) + b".\r\n"
        boxes[user.encode()] = (answers, b"+OK %d %d\r\n" % (count, total), uidl, listing, sizes)

    def overrun(text):
        with excess.get_lock():
            if not excess.value:
                excess.value = text.encode()[:250]

    async def session(reader, writer):
        writer.write(b"+OK scripted ready\r\n")
        box = None
        commands = 0
        fetched = set()
        while True:
            line = await reader.readline()
            if not line:
                break
            commands += 1
            words = line.strip().split()
            verb = words[0].upper() if words else b""
            number = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
            count = len(box[0]) - 1 if box else 0
            if box and commands > 2 * count + 6:
                overrun("%d commands for a mailbox of %d messages: a sound fetch needs at most %d"
                        % (commands, count, 2 * count + 6))
            if verb == b"CAPA":
                writer.write(b"+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n")
            elif verb == b"USER" and len(words) > 1 and words[1] in boxes:
                box = boxes[words[1]]
                writer.write(b"+OK\r\n")
            elif verb == b"PASS" and box:
                writer.write(b"+OK\r\n")
            elif verb == b"STAT" and box:
                writer.write(box[1])
            elif verb == b"UIDL" and box:
                writer.write(box[2])
            elif verb == b"LIST" and box and len(words) == 1:
                writer.write(box[3])
            elif verb == b"LIST" and box and 0 < number <= count:
                writer.write(b"+OK %d %d\r\n" % (number, box[4][number]))
            elif verb in (b"TOP", b"RETR") and box and 0 < number <= count:
                if number in fetched:
                    overrun("message %d asked for twice in one session" % number)
                fetched.add(number)
                writer.write(box[0][number])
            elif verb == b"QUIT":
                writer.write(b"+OK bye\r\n")
                await writer.drain()
                break
            else:
                writer.write(b"-ERR no\r\n")
            if writer.transport.get_write_buffer_size() > 1 << 20:
                await writer.drain()
        writer.close()

    async def main():
        server = await asyncio.start_server(session, "127.0.0.1", port)
        ready.set()
        async with server:
            await server.serve_forever()

    asyncio.run(main())


SCRIPTED_EXCESS = None


def start_scripted(sets):
    import multiprocessing
    global SCRIPTED_EXCESS
    port = loopback.free_port()
    ready = multiprocessing.Event()
    SCRIPTED_EXCESS = multiprocessing.Array("c", 256)
    proc = multiprocessing.Process(target=scripted_serve, args=(port, sets, ready, SCRIPTED_EXCESS), daemon=True)
    proc.start()
    if not ready.wait(300):
        sys.exit("the scripted server did not start")
    return proc, port


def check_scripted(what):
    """Fails the bench loudly when a client asked the scripted server more than a sound fetch needs."""
    if SCRIPTED_EXCESS is not None and SCRIPTED_EXCESS.value:
        sys.exit("FAIL: %s sent more than a sound fetch needs: %s" % (what, SCRIPTED_EXCESS.value.decode()))


def uilive_figures(tools, port, user, count, extra=(), env=None):
    """One fetch_uilive run: seconds click to listed, longest gap, first paint, RSS, peak RSS (MB)."""
    p = subprocess.run([tools.uilive, "127.0.0.1", str(port), user, "pw", str(count)] + list(extra),
                       capture_output=True, text=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen", **(env or {})))
    if p.returncode != 0:
        sys.exit("fetch_uilive failed: " + p.stderr + p.stdout)
    check_scripted("the window (fetch_uilive)")
    out = p.stdout
    seconds = float(out.split(" in ")[1].split()[0])
    gap = float(out.split("longest gap ms:")[1].split()[0])
    paint = float(out.split("first paint ms:")[1].split(";")[0])
    rss = float(out.split("; RSS MB:")[1].split(";")[0])
    peak = float(out.split("peak RSS MB:")[1].split()[0])
    return seconds, gap, paint, rss, peak


def fetch_seconds(tools, port, user, extra=()):
    """quillmere-fetch's own time for one check (--stats), output dropped."""
    err, _ = run_stderr([tools.fetch, "--host", "127.0.0.1", "--port", str(port), "--user", user, "--pass", "pw",
                         "--stats"] + list(extra))
    check_scripted("quillmere-fetch")
    return float([l for l in err.splitlines() if l.startswith("check ")][0].split()[-2])


def scripted_checks(tools, sets, runs, summary):
    if not os.access(tools.uilive, os.X_OK):
        print("fetch_uilive not built; no window figures")
        return
    print("Starting the scripted server (answers built in memory) ...", flush=True)
    proc, port = start_scripted(sets)
    try:
        print()
        print("Window against the fetch tool, scripted pipelining server, median of %d runs after a warm-up:" % runs)
        print("%-16s %10s %10s %8s %-5s %10s %10s %-5s %9s %-5s" % (
            "mailbox", "fetch s", "window s", "W/fetch", "", "peak MB", "limit MB", "", "gap ms", ""))
        peaks = []
        for label, user, count, size in sets:
            mail = count * size
            if count <= 2:
                continue
            fetch_seconds(tools, port, user)
            uilive_figures(tools, port, user, count)
            f, w = [], []
            peak = gap = 0.0
            for _ in range(runs):
                f.append(fetch_seconds(tools, port, user))
                seconds, g, _, _, p = uilive_figures(tools, port, user, count)
                w.append(seconds)
                peak, gap = max(peak, p), max(gap, g)
            fm, wm = statistics.median(f), statistics.median(w)
            limit = window_limit(count, size) / 1e6
            print("%-16s %10.3f %10.3f %8.3f %-5s %10.1f %10.1f %-5s %9.1f %-5s" % (
                label, fm, wm, wm / fm, "" if wm <= 2 * fm else "MISS", peak, limit,
                "" if peak <= limit else "MISS", gap, "" if gap <= 100 else "MISS"))
            peaks.append((label, count, size, peak))
            summary.append(("window/fetch time, %s" % label, wm / fm, 2.0))
            summary.append(("window peak RSS / limit, %s" % label, peak / limit, 1.0))
            summary.append(("longest gap / 100 ms, %s" % label, gap / 100, 1.0))
        label, user, count, size = [s for s in sets if s[2] <= 2][0]
        paints, rss = [], []
        for _ in range(runs + 1):
            _, _, paint, r, _ = uilive_figures(tools, port, user, count)
            paints.append(paint)
            rss.append(r)
        paint, idle = statistics.median(paints[1:]), statistics.median(rss[1:])
        print("Idle window with %s: RSS %.1f MB (goal < 35 MB): %s; start to first paint %.1f ms (median)" % (
            label, idle, "met" if idle < 35 else "MISS", paint))
        summary.append(("idle window RSS / 35 MB", idle / 35, 1.0))
        # What each held message costs beside its own bytes: the peak over the idle window.
        # (Names of their own: the idle window's count is wanted below.)
        for held_label, held_count, held_size, peak in peaks:
            above = (peak - idle) * 1e6 / held_count - held_size
            print("Window holding %s: %.0f bytes a message above its text ((peak - idle RSS) / count - size)"
                  % (held_label, above))
            summary.append(("bytes a message above its text, %s (printed)" % held_label, above, None))
        idle_smaps(tools, port, user, count)
        summary.append(("start to first paint, ms (printed, no goal)", paint, None))
    finally:
        proc.terminate()
        proc.join()


def idle_smaps(tools, port, user, count):
    """Where the idle window's RSS is: the largest mappings and the libraries loaded before they are needed."""
    path = os.path.join(tempfile.gettempdir(), "quillmere-idle-smaps-%d" % os.getpid())
    uilive_figures(tools, port, user, count, env={"QUILLMERE_SMAPS_TO": path})
    rss, name = collections.Counter(), None
    with open(path) as smaps:
        for line in smaps:
            fields = line.split()
            if fields[0].endswith(":"):
                if fields[0] == "Rss:":
                    rss[name] += int(fields[1])
            else:
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anonymous]"
    os.unlink(path)
    total = sum(rss.values())
    print("Idle window's RSS by mapping (smaps, %.1f MB in all); largest:" % (total * 1024 / 1e6))
    for name, kib in rss.most_common(12):
        print("  %8.1f MB  %s" % (kib * 1024 / 1e6, name))
    for group, parts in (("TLS (OpenSSL and Qt's backend)", ("libcrypto", "libssl", "opensslbackend")),
                         ("GMime, GLib, libxml2, GPGME", ("gmime", "gpgme", "libxml2", "glib-2", "gobject", "gio-2",
                                                          "gomp", "gpg-error", "assuan", "gmodule"))):
        kib = sum(v for k, v in rss.items() if any(p in k for p in parts))
        print("  %8.1f MB  %s" % (kib * 1024 / 1e6, group))


def cell_figures(tools, summary):
    exe = os.path.join(os.path.dirname(tools.uilive), "cell_bench")
    if not os.access(exe, os.X_OK):
        print("cell_bench not built; no figures for the long cell")
        return
    out = subprocess.run([exe], capture_output=True, text=True, check=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    sys.stdout.write(out)
    ms = float(out.split("repaint median ms:")[1].split()[0])
    times = float(out.split("message, ")[1].split()[0])
    summary.append(("50 MiB subject repaint / 16 ms", ms / 16, 1.0))
    summary.append(("50 MiB subject memory / message bytes", times, 2.0))


def cafile_plain(tools, runs, summary):
    """An empty mailbox from a server without TLS, with and without --cafile."""
    if not tools.cafile:
        return
    proc, port = start_scripted([("0", "empty", 0, 0)])
    try:
        def wall(extra):
            argv = [tools.fetch, "--host", "127.0.0.1", "--port", str(port), "--user", "empty", "--pass", "pw"]
            return run_measured(argv + list(extra))[0]
        with_ca, without = [], []
        for _ in range(runs + 1):
            with_ca.append(wall(["--cafile", tools.cafile]))
            without.append(wall([]))
        a, b = statistics.median(with_ca[1:]), statistics.median(without[1:])
        print("Empty mailbox, plain server: with --cafile %.1f ms, without %.1f ms, ratio %.3f" % (
            a * 1e3, b * 1e3, a / b))
        summary.append(("empty plain mailbox, --cafile / without", a / b, 1.1))
    finally:
        proc.terminate()
        proc.join()


def print_summary(summary, load):
    print()
    print("Summary (each goal as a ratio; a goal of 1.0 means 'at most'): load before %s, after %s" % load)
    for name, value, goal in summary:
        if goal is None:
            print("  %-58s %9.1f" % (name, value))
        else:
            print("  %-58s %9.3f  goal <= %.2f  %s" % (name, value, goal, "met" if value <= goal else "MISS"))


def load_average():
    return open("/proc/loadavg").read().split()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build folder with quillmere-fetch and the bench tools")
    parser.add_argument("--work", default="/tmp/quillmere-fetch-bench",
                        help="folder for the mailboxes and the server (must be reachable by nobody)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--small", action="store_true", help="scaled-down mailboxes, to see that it all works")
    parser.add_argument("--only", help="comma-separated mailbox ids to run (e.g. s100k,s5m)")
    parser.add_argument("--fetch", help="another quillmere-fetch to measure (e.g. a variant build)")
    parser.add_argument("--uilive-exe", help="another fetch_uilive to measure")
    parser.add_argument("--no-tls", action="store_true", help="leave out the TLS rows")
    parser.add_argument("--no-scripted", action="store_true", help="leave out the scripted-server rows")
    parser.add_argument("--uilive", action="store_true",
                        help="also the longest timer gap in the main window during the largest fetch")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the private Dovecot's mail processes run as nobody")

    sets = SMALL_SETS if args.small else FULL_SETS
    if args.only:
        sets = [s for s in sets if s[1] in args.only.split(",")]
        if not sets:
            sys.exit("--only names none of: " + ", ".join(s[1] for s in (SMALL_SETS + FULL_SETS)))
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    port = loopback.free_port()
    tools = Tools(os.path.abspath(args.build), port)
    if args.fetch:
        tools.fetch = os.path.abspath(args.fetch)
    if args.uilive_exe:
        tools.uilive = os.path.abspath(args.uilive_exe)

    summary = []
    load_before = load_average()
    if not args.no_scripted:
        scripted_checks(tools, SCRIPTED_SMALL if args.small else SCRIPTED_SETS, args.runs, summary)
        cell_figures(tools, summary)

    print("Generating mailboxes in %s ..." % work, flush=True)
    server_args = []
    for label, set_id, count, size in sets:
        folder = generate(work, set_id, count, size)
        server_args += [set_id, "pw-" + set_id, folder]
    server = os.path.join(work, "server")
    subprocess.run(["bash", SCRIPT, "stop", server], check=False)
    started = subprocess.run(["bash", SCRIPT, "start", server, str(port)] + server_args)
    if started.returncode != 0:
        sys.exit("the Dovecot did not start")
    try:
        print("Checking that every client fetches every message byte for byte ...", flush=True)
        if not verify(tools, work, sets):
            sys.exit("a client fetched something else than the files hold; no timing")
        print("Timing ...", flush=True)
        results = bench(tools, sets, args.runs)
        print_table(sets, results, args.runs)
        for label, set_id, count, size in sets:
            r = results[set_id]
            summary.append(("Q/floor, %s" % label, r["quillmere"][0] / r["raw-pipe"][0], FLOOR_GOAL))
        repeat_checks(tools, sets, args.runs)
        window_rss(tools, sets)
        if args.uilive:
            label, set_id, count, size = sets[-1]
            if not os.access(tools.uilive, os.X_OK):
                print("fetch_uilive not built; no UI figure")
            else:
                gap = ui_liveness(tools, label, set_id, count, "127.0.0.1", port)
                print("UI liveness (%s through frmMain, 10 ms timer): longest gap %.1f ms (worst of 3), goal <= 100 ms: %s"
                      % (label, gap, "met" if gap <= 100 else "MISS"))
    finally:
        subprocess.run(["bash", SCRIPT, "stop", server], check=False)

    if args.no_tls:
        print_summary(summary, (load_before, load_average()))
        return
    # One Dovecot at a time: with TLS it would offer STLS to the plain rows too.
    tools.tls_port = loopback.free_port()
    while tools.tls_port == port:
        tools.tls_port = loopback.free_port()
    server = os.path.join(work, "server-tls")
    subprocess.run(["bash", SCRIPT, "stop", server], check=False)
    started = subprocess.run(["bash", SCRIPT, "start", "--tls", str(tools.tls_port), server, str(port)] + server_args)
    if started.returncode != 0:
        sys.exit("the Dovecot with TLS did not start")
    tools.cafile = os.path.join(server, "tls", "ca.pem")
    try:
        print("Checking the TLS clients byte for byte ...", flush=True)
        if not verify(tools, work, sets, TLS_TOOLS):
            sys.exit("a TLS client fetched something else than the files hold; no timing")
        print("Timing over TLS ...", flush=True)
        tls_results = bench(tools, sets, args.runs, TLS_TOOLS)
        print_tls_table(sets, tls_results, results, args.runs)
        for label, set_id, count, size in sets:
            r = tls_results[set_id]
            summary.append(("Q/curl over pop3s, %s" % label, r["quillmere-tls"][0] / r["curl-tls"][0], 1.0))
        if args.uilive and os.access(tools.uilive, os.X_OK):
            label, set_id, count, size = sets[-1]
            gap = ui_liveness(tools, label, set_id, count, "pop3s://127.0.0.1:%d" % tools.tls_port,
                              tools.tls_port, [tools.cafile])
            print("UI liveness over TLS (%s, pop3s://, through frmMain, 10 ms timer): longest gap %.1f ms "
                  "(worst of 3), goal <= 100 ms: %s" % (label, gap, "met" if gap <= 100 else "MISS"))
    finally:
        subprocess.run(["bash", SCRIPT, "stop", server], check=False)
    cafile_plain(tools, args.runs, summary)
    print_summary(summary, (load_before, load_average()))


if __name__ == "__main__":
    main()
