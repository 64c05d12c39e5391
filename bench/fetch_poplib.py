#!/usr/bin/env python3
"""Python's poplib as a peer in the fetch benchmark: one session, a RETR loop.

    fetch_poplib.py HOST PORT USER PASS [OUTDIR]

With OUTDIR each message is written as N.eml: poplib hands over unstuffed
lines without their line ends, so each line gets its CR LF back.
"""
import os
import poplib
import sys


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    out_dir = sys.argv[5] if len(sys.argv) == 6 else None
    session = poplib.POP3(host, port, timeout=60)
    session.user(user)
    session.pass_(password)
    count, _ = session.stat()
    for number in range(1, count + 1):
        _, lines, _ = session.retr(number)
        if out_dir:
            with open(os.path.join(out_dir, "%d.eml" % number), "wb") as f:
                f.write(b"\r\n".join(lines) + b"\r\n")
    session.quit()


if __name__ == "__main__":
    main()
