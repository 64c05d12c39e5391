#!/usr/bin/env python3
"""Memory against a hostile POP3 server: what the fetch tool and the main window
hold above the mail, whatever the server sends.

A POP3 server of this script on 127.0.0.1 plays one of these scenarios to a
client; the client's peak RSS is measured with /usr/bin/time:

  uidl-flood     STAT claims 2147483647 messages and a petabyte; the UIDL
                 answer is 80 MiB of short lines (past its 64 MiB bound)
  uidl-full      the same, but the UIDL answer just inside its bound (64 MiB
                 of short lines, which the client keeps)
  no-size        LIST refuses; RETR 1 never ends (cut at 64 MiB)
  petabyte-list  LIST 1 claims a petabyte; RETR 1 then sends 256 MiB (the
                 mail: its bound is twice the claim)
  long-lines     every answer a 64 KiB line without its end, again and again

  hostile_rss.py --build BUILD_DIR [--only NAME,...]

For each scenario and client (quillmere-fetch to /dev/null, fetch_uilive
through frmMain) it prints the peak RSS, the mail the client held at most (the
largest message), the difference, and whether that stays under 300 MiB.
Build BUILD_DIR as Release (quillmere-fetch, fetch_uilive).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import loopback

MIB = 1024 * 1024
GOAL = 300 * MIB
PETABYTE = 1 << 50


def send_uidl(conn, total):
    conn.sendall(b"+OK\r\n")
    chunk = []
    size = n = 0
    while size < total:
        n += 1
        line = b"%d u%d\r\n" % (n, n)
        chunk.append(line)
        size += len(line)
        if len(chunk) == 4096:
            conn.sendall(b"".join(chunk))
            chunk = []
    conn.sendall(b"".join(chunk) + b".\r\n")


def serve(conn, scenario):
    """One session; returns when the client goes."""
    f = conn.makefile("rb")
    conn.sendall(b"+OK hostile\r\n")
    body_line = b"x" * 1022 + b"\r\n"
    for raw in f:
        command = raw.strip().upper()
        if scenario == "long-lines":
            conn.sendall(b"+OK " + b"y" * (64 * 1024))
            continue
        if command.startswith(b"CAPA"):
            conn.sendall(b"+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n")
        elif command.startswith(b"USER") or command.startswith(b"PASS"):
            conn.sendall(b"+OK\r\n")
        elif command == b"STAT":
            if scenario.startswith("uidl"):
                conn.sendall(b"+OK 2147483647 %d\r\n" % PETABYTE)
            else:
                conn.sendall(b"+OK 1 1\r\n")
        elif command == b"UIDL":
            if scenario == "uidl-flood":
                send_uidl(conn, 80 * MIB)
            elif scenario == "uidl-full":
                send_uidl(conn, 64 * MIB - 4096)
            else:
                conn.sendall(b"-ERR\r\n")
        elif command.startswith(b"LIST "):
            if scenario == "petabyte-list":
                conn.sendall(b"+OK 1 %d\r\n" % PETABYTE)
            else:
                conn.sendall(b"-ERR\r\n")
        elif command.startswith(b"RETR ") or command.startswith(b"TOP "):
            if scenario.startswith("uidl"):
                # A few messages, then the server hangs up.
                if int(command.split()[1]) > 64:
                    return
                conn.sendall(b"+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n")
            elif scenario == "no-size":
                conn.sendall(b"+OK\r\nSubject: endless\r\n\r\n")
                try:
                    while True:
                        conn.sendall(body_line * 1024)
                except OSError:
                    return
            elif scenario == "petabyte-list":
                conn.sendall(b"+OK\r\nSubject: big\r\n\r\n")
                block = body_line * 1024
                for _ in range(256):
                    conn.sendall(block)
                conn.sendall(b".\r\n")
        elif command == b"QUIT":
            conn.sendall(b"+OK bye\r\n")
            return
        else:
            conn.sendall(b"-ERR\r\n")


def server(scenario):
    return loopback.serve_threads(serve, scenario)


# The mail a client holds at most in each scenario: the largest message.
MAIL = {"uidl-flood": 0, "uidl-full": 0, "no-size": 64 * MIB, "petabyte-list": 256 * MIB, "long-lines": 0}


def peak_rss(argv):
    with tempfile.NamedTemporaryFile(mode="r") as out:
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                           timeout=600)
        lines = out.read().split("\n")
        rss = int([l for l in lines if l.strip().isdigit()][-1]) * 1024
        return rss, p.returncode, p.stderr.decode(errors="replace").strip().splitlines()[-1:]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--only", help="comma-separated scenarios")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    scenarios = list(MAIL)
    if args.only:
        scenarios = [s for s in scenarios if s in args.only.split(",")]
    fetch = os.path.join(build, "src", "quillmere-fetch")
    uilive = os.path.join(build, "bench", "fetch_uilive")
    print("%-14s %-9s %10s %10s %12s %5s  %s" % ("scenario", "client", "peak MiB", "mail MiB", "above MiB",
                                                 "goal", "how it ended"))
    all_met = True
    for scenario in scenarios:
        port = server(scenario)
        for client, argv in (("fetch", [fetch, "--host", "127.0.0.1", "--port", str(port), "--user", "u",
                                        "--pass", "p", "--timeout", "20"]),
                             ("window", [uilive, "127.0.0.1", str(port), "u", "p", "1000000"])):
            if not os.access(argv[0], os.X_OK):
                print("%-14s %-9s not built" % (scenario, client))
                continue
            rss, code, said = peak_rss(argv)
            above = rss - MAIL[scenario]
            met = above < GOAL
            all_met = all_met and met
            print("%-14s %-9s %10.1f %10.1f %12.1f %5s  exit %d: %s" % (
                scenario, client, rss / MIB, MAIL[scenario] / MIB, above / MIB, "met" if met else "MISS", code,
                (said[0] if said else "")[:90]), flush=True)
    print("Goal: under 300 MiB above the mail held, in every scenario: %s" % ("all met" if all_met else "NOT met"))


if __name__ == "__main__":
    main()
