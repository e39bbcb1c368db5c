"""A scripted XMPP server on loopback for the fault tests: it logs the client
in (the plain path, or SASL DIGEST-MD5 with stream compression), then plays
whatever a test hands it, and tells the test what the client did.

Every connection is served by its own thread; the test talks to the current
one through the Server object. Nothing here is a real server: it knows the
client's login order and little else.
"""

import base64
import hashlib
import re
import socket
import threading
import time
import zlib

DOMAIN = "localhost"
USER = "alice"
PASSWORD = "pw-hostile"

HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' id='h%d' from='" + DOMAIN + "'%s>")
ROSTER = ("<iq type='result' id='Tavik_rost_req'><query xmlns='jabber:iq:roster'>"
          "<item jid='bob@" + DOMAIN + "' name='Bob' subscription='both'/></query></iq>")


class Closed(Exception):
    pass


class Conn:
    """One accepted connection: reads what the client writes (inflating it
    once compression is on) and writes what the script says."""

    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.buf = b""
        self.inflater = None
        self.deflater = None
        self.lock = threading.RLock()  # send() holds it around send_raw()
        self.sock.settimeout(0.2)

    def _fill(self, deadline):
        while True:
            if time.monotonic() > deadline:
                return False
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                raise Closed()
            if not data:
                raise Closed()
            if self.inflater is not None:
                data = self.inflater.decompress(data)
            self.buf += data
            return True

    def expect(self, pattern, timeout=15.0):
        """Waits until the client has written bytes matching pattern (a
        regular expression on bytes); returns the match and drops what came
        before it and the match itself."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern, re.S)
        while True:
            m = rx.search(self.buf)
            if m:
                self.buf = self.buf[m.end():]
                return m
            if not self._fill(deadline):
                raise TimeoutError("client never wrote %r; it wrote %r" % (pattern, self.buf[-300:]))

    def send(self, data, timeout=60.0):
        if isinstance(data, str):
            data = data.encode("utf-8")
        with self.lock:
            if self.deflater is not None:
                data = self.deflater.compress(data) + self.deflater.flush(zlib.Z_SYNC_FLUSH)
            self.send_raw(data, timeout)

    def send_raw(self, data, timeout=60.0):
        """Bytes as they are, past the compression (a broken stream)."""
        with self.lock:
            self.sock.settimeout(timeout)
            try:
                self.sock.sendall(data)
            except OSError:
                raise Closed()
            finally:
                self.sock.settimeout(0.2)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def gone(self, timeout):
        """True when the client closes the connection within timeout."""
        deadline = time.monotonic() + timeout
        try:
            while self._fill(deadline):
                pass
        except Closed:
            return True
        return False


def _md5(b):
    return hashlib.md5(b).digest()


def _rspauth(user, password, nonce, cnonce, uri):
    """The server's proof of a DIGEST-MD5 login (RFC 2831, qop=auth)."""
    ha1 = _md5(_md5(("%s::%s" % (user, password)).encode()) + (":%s:%s" % (nonce, cnonce)).encode())
    ha2 = _md5((":" + uri).encode())
    kd = "%s:%s:00000001:%s:auth:%s" % (ha1.hex(), nonce, cnonce, ha2.hex())
    return hashlib.md5(kd.encode()).hexdigest()


class Server:
    """Listens on 127.0.0.1. `login` serves each new connection up to the
    initial presence; `on_connect(conn)` may take over a connection instead
    (returning True when it did)."""

    def __init__(self, sasl=False, zlib_on=False):
        self.sasl = sasl
        self.zlib_on = zlib_on
        self.domain = DOMAIN
        self.host = "127.0.0.1"
        self.accounts = {USER: PASSWORD}
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(4)
        self.port = self.lsock.getsockname()[1]
        self.conns = []
        self.online = []  # connections that reached the initial presence
        self.on_connect = None
        self.errors = []
        self.cond = threading.Condition()
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                s, _ = self.lsock.accept()
            except OSError:
                return
            c = Conn(s, len(self.conns) + 1)
            with self.cond:
                self.conns.append(c)
                self.cond.notify_all()
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            if self.on_connect and self.on_connect(c):
                return
            self.login(c)
            with self.cond:
                self.online.append(c)
                self.cond.notify_all()
        except (Closed, TimeoutError, OSError) as e:
            self.errors.append("connection %d: %r" % (c.number, e))

    def login(self, c):
        if self.sasl:
            self._login_sasl(c)
        else:
            c.expect(rb"<stream:stream[^>]*>")
            c.send(HEADER % (c.number, ""))
            c.expect(rb"id='Tavik_auth_req'.*?</iq>")
            c.send("<iq type='result' id='Tavik_auth_req'/>")
        self._after_login(c)

    def _after_login(self, c):
        m = c.expect(rb"Tavik_rost_req.*?</iq>|<presence>.*?</presence>")
        if b"Tavik_rost_req" in m.group(0):
            c.send(ROSTER)
            c.expect(rb"<presence>.*?</presence>")

    def _login_sasl(self, c):
        c.expect(rb"<stream:stream[^>]*>")
        mechs = "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism></mechanisms>"
        comp = "<compression xmlns='http://jabber.org/features/compress'><method>zlib</method></compression>"
        c.send(HEADER % (c.number, " version='1.0'") + "<stream:features>" + mechs +
               (comp if self.zlib_on else "") + "</stream:features>")
        if self.zlib_on:
            c.expect(rb"<compress xmlns='http://jabber.org/protocol/compress'>.*?</compress>")
            c.send("<compressed xmlns='http://jabber.org/protocol/compress'/>")
            c.inflater = zlib.decompressobj()
            c.deflater = zlib.compressobj()
            c.buf = c.inflater.decompress(c.buf)
            c.expect(rb"<stream:stream[^>]*>")
            c.send(HEADER % (c.number, " version='1.0'") + "<stream:features>" + mechs +
                   "</stream:features>")
        c.expect(rb"<auth [^>]*mechanism='DIGEST-MD5'/>")
        nonce = "%d" % (1736461384102963745 + c.number)
        ch = "nonce=\"%s\",qop=\"auth\",charset=utf-8,algorithm=md5-sess" % nonce
        c.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>%s</challenge>"
               % base64.b64encode(ch.encode()).decode())
        m = c.expect(rb"<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>([^<]*)</response>")
        digest = base64.b64decode(m.group(1)).decode()
        cnonce = re.search(r'cnonce="([^"]*)"', digest).group(1)
        uri = re.search(r'digest-uri="([^"]*)"', digest).group(1)
        proof = _rspauth(USER, PASSWORD, nonce, cnonce, uri)
        c.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>%s</challenge>"
               % base64.b64encode(("rspauth=" + proof).encode()).decode())
        c.expect(rb"<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
        c.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
        c.expect(rb"<stream:stream[^>]*>")
        c.send(HEADER % (c.number, " version='1.0'") +
               "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
               "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>")
        c.expect(rb"id='Tavik_bind_req'.*?</iq>")
        c.send("<iq type='result' id='Tavik_bind_req'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
               "<jid>%s@%s/Tavik</jid></bind></iq>" % (USER, DOMAIN))
        c.expect(rb"id='Tavik_sess_req'.*?</iq>")
        c.send("<iq type='result' id='Tavik_sess_req'/>")

    def wait_online(self, count, timeout):
        """The connection that reached the initial presence as the count-th
        login, or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.online) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.online[count - 1]

    def stop(self):
        self.stopping = True
        try:
            self.lsock.close()
        except OSError:
            pass
        for c in self.conns:
            c.close()


_probe = iter(range(1, 1 << 30))


def answers(conn, timeout=10.0):
    """True when the client answers a version query on conn in time."""
    n = next(_probe)
    try:
        conn.send("<iq type='get' from='probe@%s/x' id='probe%d'><query xmlns='jabber:iq:version'/></iq>"
                  % (DOMAIN, n))
        conn.expect(rb"id='probe%d'" % n, timeout)
        return True
    except (Closed, TimeoutError):
        return False
