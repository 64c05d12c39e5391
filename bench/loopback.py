"""A listening socket of a benchmark on a free loopback port."""
import socket
import threading


def free_port():
    """A loopback port nobody listens on just now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listen(accepted, backlog):
    """Returns the port; accepted(conn) runs on the accept thread for each connection."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)

    def loop():
        while True:
            conn, _ = listener.accept()
            accepted(conn)

    threading.Thread(target=loop, daemon=True).start()
    return listener.getsockname()[1]


def serve_threads(serve, scenario, backlog=4):
    """Returns the port; each connection runs serve(conn, scenario) on a thread of its own, then closes."""

    def session(conn):
        try:
            serve(conn, scenario)
        except OSError:
            pass
        finally:
            conn.close()

    return listen(lambda conn: threading.Thread(target=session, args=(conn,), daemon=True).start(), backlog)
