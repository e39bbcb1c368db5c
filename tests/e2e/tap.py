"""A recording TCP relay on loopback: the client connects to the tap, the tap
to the server, and every byte of both directions is kept, so that a test
sees exactly what the client wrote and what the server answered."""

import socket
import threading
import time


class Tap:
    def __init__(self, server_port, server_host="127.0.0.1"):
        self.server = (server_host, server_port)
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(8)
        self.host, self.port = self.lsock.getsockname()
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.sent = bytearray()      # client -> server
        self.received = bytearray()  # server -> client
        self.connections = 0
        self.socks = []
        self.closing = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.closing:
            try:
                c, _ = self.lsock.accept()
            except OSError:
                return
            try:
                s = socket.create_connection(self.server, timeout=5)
            except OSError:
                c.close()
                continue
            # The timeout was for the connect: a quiet session must not end
            # the relay.
            s.settimeout(None)
            with self.lock:
                self.connections += 1
                self.socks += [c, s]
                self.changed.notify_all()
            threading.Thread(target=self._pump, args=(c, s, self.sent), daemon=True).start()
            threading.Thread(target=self._pump, args=(s, c, self.received), daemon=True).start()

    def _rewriter(self, record):
        """What one direction's bytes become on their way: a function of a
        chunk read that returns what is passed on now (b"" holds it back).
        A relay in the path overrides it; the tap passes everything."""
        return lambda data: data

    def _pump(self, src, dst, record):
        rewrite = self._rewriter(record)
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            data = rewrite(data)
            if not data:
                continue
            with self.lock:
                record.extend(data)
                self.changed.notify_all()
            try:
                dst.sendall(data)
            except OSError:
                break
        for sock in (src, dst):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def wait_for(self, direction, text, timeout=10.0):
        """Wait until `text` (bytes) has passed in `direction` ("sent" by the
        client or "received" from the server); return everything so far."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                buf = bytes(getattr(self, direction))
                if text in buf:
                    return buf
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%r never %s; got %r" % (text, direction, buf[:2000]))
                self.changed.wait(left)

    def close(self):
        self.closing = True
        try:
            self.lsock.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        try:
            self.lsock.close()
        except OSError:
            pass
        with self.lock:
            socks = list(self.socks)
        for s in socks:
            try:
                s.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
