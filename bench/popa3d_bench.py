#!/usr/bin/env python3
"""Servers that answer in pieces: N small messages from popa3d, per client.

popa3d writes each RETR answer in several pieces; with Nagle on its side and a
delayed ACK on the client's, every message can cost a delayed-ACK time-out.
This fetches N messages (default 500) from a private popa3d on loopback with

  quillmere  the built quillmere-fetch
  curl       curl -u u:p "pop3://127.0.0.1:PORT/[1-N]" (one connection)
  poplib     Python's poplib, one session, a RETR loop

and prints the median wall time of RUNS runs and the time per message.

popa3d is not installed: its Debian package is fetched with apt-get download
and unpacked with dpkg-deb -x into a temporary folder. It logs users in through
PAM and reads /var/mail/USER, so the benchmark runs inside a private mount
namespace (unshare -m) in which /etc/passwd, /etc/shadow, /etc/group,
/etc/pam.d, /var/mail and /var/lib are private copies holding a throwaway user;
nothing outside the namespace changes, and nothing is left behind. A tiny
inetd of our own (in this script) hands each connection to a fresh popa3d.

  popa3d_bench.py --build BUILD_DIR [--count 500] [--runs 3] [--also NAME=FETCH]...

--also measures another quillmere-fetch beside the built one (for instance a
build without the immediate ACK, to show what it saves).

Needs root, util-linux (unshare), apt access to Debian's archive, curl and
python3.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import loopback

HERE = os.path.dirname(os.path.abspath(__file__))
USER = "qmbench"
PASSWORD = "bench-secret"
POP_USER = "popa3d"


def fetch_popa3d(folder):
    """The popa3d binary from Debian's package, unpacked under folder."""
    debs = glob.glob(os.path.join(folder, "popa3d_*.deb"))
    if not debs:
        subprocess.run(["apt-get", "download", "popa3d"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(folder, "popa3d_*.deb"))
    root = os.path.join(folder, "root")
    subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
    return root


def make_mbox(path, count):
    """count messages of about 1 KiB each, mbox form (LF line ends)."""
    with open(path, "wb") as f:
        for n in range(1, count + 1):
            f.write(b"From sender@example.org Mon Dec 21 10:00:00 2026\n")
            f.write(b"From: Sender <sender@example.org>\n")
            f.write(b"To: %s@example.org\n" % USER.encode())
            f.write(b"Subject: Bench message %d\n" % n)
            f.write(b"Message-ID: <bench-%d@example.org>\n" % n)
            f.write(b"Date: Mon, 21 Dec 2026 10:00:00 +0000\n\n")
            for i in range(16):
                f.write(b"Line %d of message %d, some text to fill the line up.\n" % (i, n))
            f.write(b"\n")


def private_world(work, popa3d_root, count):
    """Inside the namespace: the throwaway user, PAM service and mailbox."""
    etc = os.path.join(work, "etc")
    os.makedirs(etc)
    for name in ("passwd", "shadow", "group"):
        shutil.copy2("/etc/" + name, os.path.join(etc, name))
    shutil.copytree("/etc/pam.d", os.path.join(etc, "pam.d"))
    shutil.copy2(os.path.join(popa3d_root, "etc/pam.d/popa3d"), os.path.join(etc, "pam.d/popa3d"))
    hashed = subprocess.run(["openssl", "passwd", "-6", PASSWORD], check=True, capture_output=True,
                            text=True).stdout.strip()
    with open(os.path.join(etc, "passwd"), "a") as f:
        f.write("%s:x:60901:60901::/nonexistent:/usr/sbin/nologin\n" % POP_USER)
        f.write("%s:x:60902:60902::/nonexistent:/bin/sh\n" % USER)
    with open(os.path.join(etc, "group"), "a") as f:
        f.write("%s:x:60901:\n%s:x:60902:\n" % (POP_USER, USER))
    with open(os.path.join(etc, "shadow"), "a") as f:
        f.write("%s:*:20000:0:99999:7:::\n%s:%s:20000:0:99999:7:::\n" % (POP_USER, USER, hashed))
    mail = os.path.join(work, "mail")
    os.makedirs(mail)
    box = os.path.join(mail, USER)
    make_mbox(box, count)
    os.chown(box, 60902, 60902)
    os.chmod(box, 0o600)
    varlib = os.path.join(work, "varlib")
    os.makedirs(os.path.join(varlib, "popa3d"), mode=0o755)

    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for name in ("passwd", "shadow", "group", "pam.d"):
        subprocess.run(["mount", "--bind", os.path.join(etc, name), "/etc/" + name], check=True)
    os.makedirs("/var/mail", exist_ok=True)
    subprocess.run(["mount", "--bind", mail, "/var/mail"], check=True)
    subprocess.run(["mount", "--bind", varlib, "/var/lib"], check=True)


def inetd(binary):
    """Listens on a free loopback port; each connection gets its own popa3d."""

    def spawn(conn):
        pid = os.fork()
        if pid == 0:
            fd = conn.fileno()
            os.dup2(fd, 0)
            os.dup2(fd, 1)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 2)
            os.execv(binary, [binary])
        conn.close()
        threading.Thread(target=os.waitpid, args=(pid, 0), daemon=True).start()

    return loopback.listen(spawn, 16)


def clients(build, port, count, also=()):
    fetch = os.path.join(build, "src", "quillmere-fetch")
    extra = {}
    for item in also:
        name, path = item.split("=", 1)
        extra[name] = [os.path.abspath(path), "--host", "127.0.0.1", "--port", str(port), "--user", USER,
                       "--pass", PASSWORD]
    return dict(extra, **{
        "quillmere": [fetch, "--host", "127.0.0.1", "--port", str(port), "--user", USER, "--pass", PASSWORD],
        "curl": ["curl", "-s", "-S", "-u", "%s:%s" % (USER, PASSWORD),
                 "pop3://127.0.0.1:%d/[1-%d]" % (port, count)],
        "poplib": [sys.executable, os.path.join(HERE, "fetch_poplib.py"), "127.0.0.1", str(port), USER,
                   PASSWORD],
    })


def timed(argv):
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("%s failed (%d): %s" % (argv[0], result.returncode, result.stderr.decode(errors="replace")))
    return elapsed, len(result.stdout)


def inside(args):
    work = args.work
    popa3d_root = fetch_popa3d(work)
    private_world(work, popa3d_root, args.count)
    port = inetd(os.path.join(popa3d_root, "usr/sbin/popa3d"))
    tools = clients(args.build, port, args.count, args.also or ())
    if args.only:
        tools = {k: v for k, v in tools.items() if k in args.only.split(",")}
    results = {}
    for name, argv in tools.items():
        timed(argv)  # warm-up, and proof that the tool works
        runs = [timed(argv) for _ in range(args.runs)]
        results[name] = (statistics.median(t for t, _ in runs), runs[0][1])
    print("popa3d, %d messages of about 1 KiB, median of %d runs after a warm-up" % (args.count, args.runs))
    print("%-10s %10s %12s %12s" % ("client", "wall s", "ms/message", "bytes out"))
    for name, (wall, size) in results.items():
        print("%-10s %10.3f %12.2f %12d" % (name, wall, wall * 1000 / args.count, size))
    if "quillmere" in results:
        print("quillmere: %.3f s for %d messages; goal under 1 s for 500: %s" % (
            results["quillmere"][0], args.count,
            "met" if results["quillmere"][0] * 500 / args.count < 1.0 else "MISS"))
        for peer in [n for n in results if n != "quillmere"]:
            if peer in results:
                print("quillmere / %s = %.4f" % (peer, results["quillmere"][0] / results[peer][0]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", help="comma-separated clients")
    parser.add_argument("--also", action="append", help="NAME=PATH of another quillmere-fetch to measure")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the benchmark needs a private mount namespace")
    args.build = os.path.abspath(args.build)
    if args.inside:
        inside(args)
        return
    with tempfile.TemporaryDirectory(prefix="qm-popa3d-") as work:
        os.chmod(work, 0o755)
        argv = ["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                "--inside", "--work", work, "--build", args.build, "--count", str(args.count),
                "--runs", str(args.runs)]
        if args.only:
            argv += ["--only", args.only]
        for item in args.also or ():
            argv += ["--also", item]
        sys.exit(subprocess.run(argv).returncode)


if __name__ == "__main__":
    main()
