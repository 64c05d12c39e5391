#!/usr/bin/env python3
"""First check of N small messages (default 500) from a private GNU Mailutils
pop3d (scripts/mailutils-mailbox.sh: Debian's package unpacked, not
installed), by the built quillmere-fetch, and the byte-for-byte check that
every message is what RETR gives.

Mailutils offers TOP, but its TOP answer has one more empty line than the
message: Quillmere finds that on the first TOP answer and fetches with RETR
from there on, so the figure includes that one message fetched twice.

  mailutils_bench.py --build BUILD_DIR [--count 500] [--runs 5]

Prints the median time of the first check (inside the process, --stats) and
the goal: under 1 s for 500. Needs root (pop3d serves the mailbox as nobody),
apt access to Debian's archive the first time, openssl and python3.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile

import loopback

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "scripts", "mailutils-mailbox.sh")


def message(n):
    text = (b"From: Sender <sender@example.org>\r\nTo: reader@example.org\r\nSubject: Bench message %d\r\n"
            b"Message-ID: <bench-%d@example.org>\r\nDate: Mon, 21 Dec 2026 10:00:00 +0000\r\n\r\n" % (n, n))
    for i in range(16):
        text += b"Line %d of message %d, some text to fill the line up.\r\n" % (i, n)
    return text


def retr_all(port, login, count):
    """What RETR gives for each message, unstuffed, in one raw session."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    f = s.makefile("rb")
    f.readline()
    for line in (b"USER " + login, b"PASS secret", b"UIDL"):
        s.sendall(line + b"\r\n")
        f.readline()
    while f.readline() != b".\r\n":
        pass
    messages = []
    for n in range(1, count + 1):
        s.sendall(b"RETR %d\r\n" % n)
        f.readline()
        body = b""
        while True:
            line = f.readline()
            if line == b".\r\n":
                break
            body += line[1:] if line.startswith(b"..") else line
        messages.append(body)
    s.sendall(b"QUIT\r\n")
    f.readline()
    s.close()
    return messages


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: pop3d serves the mailbox as nobody")
    fetch = os.path.join(os.path.abspath(args.build), "src", "quillmere-fetch")
    with tempfile.TemporaryDirectory(prefix="qm-mailutils-", dir="/tmp") as work:
        os.chmod(work, 0o755)
        source = os.path.join(work, "source")
        os.makedirs(source)
        for n in range(1, args.count + 1):
            with open(os.path.join(source, "%d.eml" % n), "wb") as f:
                f.write(message(n))
        server = os.path.join(work, "server")
        port = loopback.free_port()
        # pop3d as scripts/install-deps.sh unpacked it.
        subprocess.run(["bash", SCRIPT, "start", server, str(port), "reader", "secret", source], check=True)
        try:
            login = b"reader@quillmere.test"
            # Mailutils marks what RETR fetched and adds its X-UIDL at the end of
            # the first session that does so; from then on the messages stay as they are.
            retr_all(port, login, args.count)
            truth = retr_all(port, login, args.count)
            argv = [fetch, "--host", "127.0.0.1", "--port", str(port), "--user", login.decode(), "--pass", "secret",
                    "--stats"]
            times = []
            for run in range(args.runs + 1):
                out = os.path.join(work, "out%d" % run)
                p = subprocess.run(argv + ["--out", out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
                if p.returncode != 0:
                    sys.exit("quillmere-fetch failed: " + p.stderr)
                for n in range(1, args.count + 1):
                    with open(os.path.join(out, "%d.eml" % n), "rb") as f:
                        if f.read() != truth[n - 1]:
                            sys.exit("message %d is not what RETR gives" % n)
                line = [l for l in p.stderr.splitlines() if l.startswith("check 1:")][0]
                if run > 0:  # the first is the warm-up
                    times.append(float(line.split()[-2]))
                    commands = int(line.split()[2])
        finally:
            subprocess.run(["bash", SCRIPT, "stop", server], check=False)
    median = statistics.median(times)
    print("GNU Mailutils pop3d, %d messages of about 1.2 KiB, first check (median of %d runs): %.3f s, %d commands"
          % (args.count, args.runs, median, commands))
    print("every message byte for byte as RETR gives it: yes")
    print("goal: under 1 s for 500: %s" % ("met" if median * 500 / args.count < 1.0 else "MISS"))


if __name__ == "__main__":
    main()
