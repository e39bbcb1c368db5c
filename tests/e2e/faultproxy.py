"""A relay on loopback that spoils the link between the client and a real
server, driven by a fixed seed: it cuts connections in the middle of a
stanza, stalls them silently (nothing passes, nothing is closed) and delays
every chunk. The client connects to the proxy, the proxy to the server.

    proxy = FaultProxy(server_port, seed=7, delay=0.3)
    proxy.cut()              # the next chunk goes half way, then both ends close
    proxy.cut(to_server=True, whole_segments=False)  # a client stanza cut in two
    proxy.stall(20)          # 20 s without a byte either way, then on again
    proxy.stall()            # for ever: until the client gives the link up
    proxy.start_faults(10, 30)   # one of the faults every 10-30 s

Half way means, towards the client, half of the bytes; towards the server,
the whole TCP segments (SEGMENT bytes each) in the first half, as a real
link loss delivers: a segment arrives whole or not at all, so a client
stanza shorter than a segment never reaches the server cut in two.

Every fault is logged with its time (proxy.events). Only loopback.
"""

import random
import socket
import threading
import time

# A common maximum segment size on Ethernet and mobile links.
SEGMENT = 1460


class _Link:
    """One client connection and its server connection, with a delivery
    thread each way so that a delay or a stall holds the bytes back in
    order without holding the reading back."""

    def __init__(self, proxy, c, s):
        self.proxy = proxy
        self.socks = (c, s)
        self.closed = False
        self.lock = threading.Condition()
        self.queues = {0: [], 1: []}  # 0: client -> server, 1: server -> client
        self.ended = {0: False, 1: False}  # that side closed: deliver the rest, then close
        self.number = len(proxy.links) + 1
        self.passed = {0: bytearray(), 1: bytearray()}  # what was delivered each way
        for d in (0, 1):
            threading.Thread(target=self._read, args=(d,), daemon=True).start()
            threading.Thread(target=self._deliver, args=(d,), daemon=True).start()

    def _read(self, d):
        src = self.socks[d]
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            with self.lock:
                self.queues[d].append((time.monotonic() + self.proxy.delay, data))
                self.lock.notify_all()
        # As TCP does: what was read before the close still reaches the
        # other side (unless a stall holds it), then the close does.
        with self.lock:
            self.ended[d] = True
            self.lock.notify_all()

    def _deliver(self, d):
        dst = self.socks[1 - d]
        while True:
            with self.lock:
                drained = False
                while not self.closed:
                    now = time.monotonic()
                    q = self.queues[d]
                    if q and q[0][0] <= now and self.proxy.stalled_until <= now:
                        break
                    if self.ended[d] and (not q or self.proxy.stalled_until > now):
                        drained = True  # a stall swallows the rest, as a dead link does
                        break
                    waits = [0.05]
                    if q:
                        waits.append(max(q[0][0], self.proxy.stalled_until) - now)
                    self.lock.wait(max(0.001, min(waits)))
                if self.closed:
                    return
                if drained:
                    self.close()
                    return
                _, data = self.queues[d].pop(0)
                cut = self.proxy._take_cut(d)
            if cut:
                # Half of this chunk, then the connection is gone: towards
                # the client a stanza cut anywhere, towards the server at a
                # segment boundary unless the cut is asked for byte-exact.
                part = data[:len(data) // 2]
                if d == 0 and cut == "segments":
                    part = part[:len(part) // SEGMENT * SEGMENT]
                try:
                    dst.sendall(part)
                except OSError:
                    pass
                self.proxy._log("cut after %d of %d bytes %s" %
                                (len(part), len(data), "to server" if d == 0 else "to client"))
                self.close()
                return
            try:
                dst.sendall(data)
            except OSError:
                self.close()
                return
            with self.proxy.lock:
                self.proxy.bytes[d] += len(data)
                self.passed[d].extend(data)

    def close(self):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            self.lock.notify_all()
        for sock in self.socks:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                sock.close()
            except OSError:
                pass


class FaultProxy:
    def __init__(self, server_port, seed=1, delay=0.0, server_host="127.0.0.1"):
        self.server = (server_host, server_port)
        self.rng = random.Random(seed)
        self.delay = delay
        self.lock = threading.Lock()
        self.links = []
        self.events = []
        self.bytes = [0, 0]  # delivered: to the server, to the client
        self.connections = 0
        self.stalled_until = 0.0
        self.cut_pending = False
        self.closing = False
        self.t0 = time.monotonic()
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(8)
        self.host, self.port = self.lsock.getsockname()
        threading.Thread(target=self._accept, daemon=True).start()

    def _log(self, what):
        with self.lock:
            self.events.append((round(time.monotonic() - self.t0, 1), what))

    def _accept(self):
        while not self.closing:
            try:
                c, _ = self.lsock.accept()
            except OSError:
                return
            try:
                s = socket.create_connection(self.server, timeout=5)
                s.settimeout(None)
            except OSError:
                c.close()
                continue
            link = _Link(self, c, s)
            with self.lock:
                self.connections += 1
                self.links.append(link)
            self._log("connection %d" % self.connections)

    def _take_cut(self, d):
        """The pending cut's kind when it applies to a chunk going way d."""
        with self.lock:
            pending = self.cut_pending
            if pending and (d == 0 or pending == "either way"):
                self.cut_pending = False
                return "bytes" if pending == "to server" else "segments"
        return None

    def _live(self):
        with self.lock:
            return [l for l in self.links if not l.closed]

    # The faults.

    def cut(self, to_server=False, whole_segments=True, wait=1.0):
        """The next chunk either way (to_server: the next one towards the
        server) goes half way, then both ends close; a link with nothing in
        flight within `wait` s is closed as it is. whole_segments=False
        (only with to_server) cuts the server's half at the byte."""
        with self.lock:
            self.cut_pending = "to server" if to_server and not whole_segments else (
                "to server, segments" if to_server else "either way")
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            with self.lock:
                if not self.cut_pending:
                    return
            time.sleep(0.02)
        with self.lock:
            self.cut_pending = False
        self._log("cut between stanzas")
        for l in self._live():
            l.close()

    def stall(self, seconds=None):
        """Nothing passes either way for `seconds` (None: until the client
        closes the connection); nothing is closed by the proxy."""
        until = time.monotonic() + (seconds if seconds is not None else 1e9)
        with self.lock:
            self.stalled_until = until
        self._log("stall %s" % ("for ever" if seconds is None else "%.0f s" % seconds))
        if seconds is None:
            threading.Thread(target=self._end_stall_on_close, daemon=True).start()

    def _end_stall_on_close(self):
        links = self._live()
        while links and any(not l.closed for l in links):
            time.sleep(0.1)
        with self.lock:
            self.stalled_until = 0.0
        self._log("stall ended by the close")

    def start_faults(self, low=10.0, high=30.0, stall_max=20.0):
        """One fault every `low`-`high` s, chosen by the seed: a cut, a
        silent stall of up to `stall_max` s, or a delay of up to 2 s for a
        while."""
        def run():
            while not self.closing:
                time.sleep(self.rng.uniform(low, high))
                if self.closing:
                    return
                kind = self.rng.choice(["cut", "cut", "stall", "delay"])
                if kind == "cut":
                    self.cut()
                elif kind == "stall":
                    self.stall(self.rng.uniform(3.0, stall_max))
                else:
                    old = self.delay
                    self.delay = self.rng.uniform(0.3, 2.0)
                    self._log("delay %.1f s" % self.delay)
                    time.sleep(self.rng.uniform(3.0, 8.0))
                    self.delay = old
        threading.Thread(target=run, daemon=True).start()

    def dump(self, folder):
        """Writes what passed each way on every connection into folder
        (link-N-to-server, link-N-to-client) and the fault log."""
        import os
        with self.lock:
            links = list(self.links)
            events = list(self.events)
        for l in links:
            for d, name in ((0, "to-server"), (1, "to-client")):
                with open(os.path.join(folder, "link-%d-%s" % (l.number, name)), "wb") as f:
                    f.write(bytes(l.passed[d]))
        with open(os.path.join(folder, "faults.txt"), "w") as f:
            for t, what in events:
                f.write("%7.1f %s\n" % (t, what))

    def close(self):
        self.closing = True
        try:
            self.lsock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.lsock.close()
        except OSError:
            pass
        for l in self._live():
            l.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
