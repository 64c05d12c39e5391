#!/usr/bin/env python3
"""The size question against servers that give no size or a false one.

A POP3 server of this script on 127.0.0.1 (TOP, UIDL, PIPELINING) serves 40
messages of about 2 KiB to quillmere-fetch --stats:

  sound       LIST n answered with the true size (the reference)
  list-err    LIST n answered "-ERR"
  no-size     LIST n answered "+OK" without a number

and prints the commands, the bytes received and the wall time of each, with
the ratio to the sound server. Then

  petabyte    LIST 1 claims a petabyte; TOP/RETR 1 sends 2 GiB, then "."

runs quillmere-fetch under /usr/bin/time and prints its peak RSS and how it
ended. The server stops by itself after the 2 GiB; the tool has --timeout 20.

  sizeless_bench.py --build BUILD_DIR [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import loopback

MIB = 1024 * 1024
PETABYTE = 1 << 50


def message(n):
    return (b"Subject: message %d\r\nMessage-ID: <%d@sizeless.test>\r\n\r\n" % (n, n) +
            b"line of the body\r\n" * 110)


def serve(conn, scenario):
    f = conn.makefile("rb")
    conn.sendall(b"+OK sizeless\r\n")
    count = 1 if scenario == "petabyte" else 40
    for raw in f:
        words = raw.strip().split()
        verb = words[0].upper() if words else b""
        number = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
        if verb == b"CAPA":
            conn.sendall(b"+OK\r\nUSER\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n")
        elif verb in (b"USER", b"PASS"):
            conn.sendall(b"+OK\r\n")
        elif verb == b"STAT":
            conn.sendall(b"+OK %d %d\r\n" % (count, sum(len(message(n)) for n in range(1, count + 1))))
        elif verb == b"UIDL":
            conn.sendall(b"+OK\r\n" + b"".join(b"%d u%d\r\n" % (n, n) for n in range(1, count + 1)) + b".\r\n")
        elif verb == b"LIST" and len(words) == 1:
            conn.sendall(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (n, len(message(n))) for n in range(1, count + 1)) +
                         b".\r\n")
        elif verb == b"LIST" and 0 < number <= count:
            if scenario == "list-err":
                conn.sendall(b"-ERR no such command\r\n")
            elif scenario == "no-size":
                conn.sendall(b"+OK\r\n")
            elif scenario == "petabyte":
                conn.sendall(b"+OK %d %d\r\n" % (number, PETABYTE))
            else:
                conn.sendall(b"+OK %d %d\r\n" % (number, len(message(number))))
        elif verb in (b"TOP", b"RETR") and 0 < number <= count:
            if scenario == "petabyte":
                conn.sendall(b"+OK\r\nSubject: big\r\n\r\n")
                block = (b"x" * 1022 + b"\r\n") * 1024
                try:
                    for _ in range(2048):
                        conn.sendall(block)
                    conn.sendall(b".\r\n")
                except OSError:
                    return
            else:
                conn.sendall(b"+OK\r\n" + message(number) + b".\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"+OK bye\r\n")
            return
        else:
            conn.sendall(b"-ERR\r\n")


def server(scenario):
    return loopback.serve_threads(serve, scenario)


def stats(fetch, port):
    p = subprocess.run([fetch, "--host", "127.0.0.1", "--port", str(port), "--user", "u", "--pass", "p", "--stats"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    line = [l for l in p.stderr.decode().splitlines() if l.startswith("check ")]
    if p.returncode != 0 or not line:
        sys.exit("quillmere-fetch failed: " + p.stderr.decode())
    words = line[0].split()
    return int(words[2]), int(words[4]), float(words[-2])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    fetch = os.path.join(os.path.abspath(args.build), "src", "quillmere-fetch")
    print("40 messages, TOP and PIPELINING; median of %d runs (load %.2f)" % (args.runs, os.getloadavg()[0]))
    print("%-10s %9s %10s %10s %9s %9s" % ("server", "commands", "bytes", "seconds", "cmd/sound", "B/sound"))
    sound = None
    for scenario in ("sound", "list-err", "no-size"):
        port = server(scenario)
        runs = [stats(fetch, port) for _ in range(args.runs)]
        commands, received = runs[0][0], runs[0][1]
        seconds = statistics.median(r[2] for r in runs)
        if sound is None:
            sound = (commands, received)
        print("%-10s %9d %10d %10.4f %9.2f %9.2f" % (scenario, commands, received, seconds, commands / sound[0],
                                                     received / sound[1]), flush=True)
    port = server("petabyte")
    with tempfile.NamedTemporaryFile(mode="r") as out:
        start = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, fetch, "--host", "127.0.0.1", "--port",
                            str(port), "--user", "u", "--pass", "p", "--timeout", "20"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
        wall = time.monotonic() - start
        rss = int([l for l in out.read().split("\n") if l.strip().isdigit()][-1]) / 1024
    said = p.stderr.decode(errors="replace").strip().splitlines()
    print("petabyte claimed, 2 GiB sent: peak RSS %.1f MiB, %.1f s, exit %d: %s" % (
        rss, wall, p.returncode, (said[0] if said else "")[:160]))


if __name__ == "__main__":
    main()
