"""Encrypted connections against the real servers: Prosody with its default
requirement of encryption (STARTTLS, SCRAM; roster, presence and a chat both
ways with the peer), ejabberd with starttls_required (the same),
Prosody's direct-TLS listener on port 5223, a self-signed certificate that
is asked about and pinned, a changed pinned certificate and another host's
certificate refused before any credential, a scripted server that offers
only PLAIN in the clear, and a relay that strips STARTTLS in front of
Prosody: nothing secret leaves, the user is asked (first contact) or told of
a possible attack (a server once reached with TLS). The real servers here
announce no channel bindings (XEP-0440), so SCRAM goes without -PLUS; a
scripted TLS server that announces tls-server-end-point checks the client's
binding against its own certificate, and its later offer without -PLUS is
refused.

A test CA and the servers' certificates are made at the start with the
openssl command; the program trusts the CA through SSL_CERT_FILE.
"""

import base64
import hashlib
import hmac
import os
import re
import socket
import ssl
import subprocess
import threading
import time
import unittest

import bed
import testbed
from peer import Peer
from tap import Tap

ONLINE = "12"
ASK_PLAIN = "Сервер localhost не предлагает шифрования: пароль уйдёт в открытом виде. Продолжить?"
ATTACK = ("Сервер localhost раньше соединялся с шифрованием, а теперь не предлагает его. "
          "Возможна атака! Соединение отклонено.")
DIRECT_PORT = 5223  # direct TLS is the port's convention
QUESTION = "Сертификат сервера не проверен. SHA-256: "
CHANGED = "Сертификат сервера изменился! Соединение отклонено."
OTHER_HOST = "Сертификат выдан для другого сервера! Соединение отклонено."

_certs = None


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True, timeout=60)


def certs():
    """The run's test CA and certificates (made once): a dict of paths."""
    global _certs
    if _certs is not None:
        return _certs
    d = os.path.join(bed.scratch(), "certs")
    os.makedirs(d, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Tavik e2e CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)

    def signed(name, host):
        _openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                 "/CN=" + host, cwd=d)
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n" % host)
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-set_serial", str(abs(hash(name)) % 100000 + 2), "-out", name + ".pem",
                 "-days", "2", "-extfile", name + ".ext", cwd=d)

    def self_signed(name, host):
        _openssl("req", "-x509", *ec, "-keyout", name + ".key", "-out", name + ".pem", "-days",
                 "2", "-subj", "/CN=" + host, "-addext", "subjectAltName=DNS:" + host, cwd=d)

    signed("good", "localhost")
    signed("other", "elsewhere.test")
    self_signed("self1", "localhost")
    self_signed("self2", "localhost")
    out = {"ca": os.path.join(d, "ca.pem")}
    for n in ("good", "other", "self1", "self2"):
        out[n] = (os.path.join(d, n + ".pem"), os.path.join(d, n + ".key"))
        # ejabberd takes one file with the certificate and its key.
        with open(os.path.join(d, n + ".both.pem"), "w") as f:
            for p in out[n]:
                with open(p) as part:
                    f.write(part.read())
        out[n + "_both"] = os.path.join(d, n + ".both.pem")
    _certs = out
    return out


def fingerprint(pem):
    r = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"],
                       capture_output=True, text=True, check=True, timeout=30)
    return r.stdout.strip().split("=", 1)[1]


def trust_env():
    return {"SSL_CERT_FILE": certs()["ca"], "SSL_CERT_DIR": os.path.dirname(certs()["ca"])}


def port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


class _Tls:
    def setUp(self):
        bed.need_program(self)
        self.dir = bed.test_dir(self)
        self.closers = []

    def tearDown(self):
        for c in reversed(self.closers):
            (c.stop if isinstance(c, testbed._Server) else c.close)()

    def prosody(self, cert, **kw):
        srv = testbed.Prosody(tls=cert, **kw)
        self.closers.append(srv)
        return srv

    def peer(self, name):
        p = Peer(os.path.join(self.dir, "peer-%s.log" % name))
        self.closers.append(p)
        return p

    def client(self, srv, user, port=None, home=None):
        """The program logging in by SASL, through a tap (returned too)."""
        tap = Tap(port or srv.port)
        self.closers.append(tap)
        c = bed.start_client(self, srv, user, port=tap.port, env=trust_env(), home=home,
                             sasl=True)
        return c, tap

    def assert_online_encrypted(self, client):
        self.assertTrue(client.until_state("Jabber_state", ONLINE, 30000),
                        "%s\n%s" % (client.state(), client.log_tail()))
        st = client.state()
        self.assertEqual(st["encrypted"], "1", st)
        return st

    def assert_nothing_readable(self, tap, password):
        """After the switch nothing of the login is readable on the wire."""
        sent = bytes(tap.sent)
        self.assertNotIn(password.encode(), sent)
        self.assertNotIn(b"<auth", sent)
        self.assertNotIn(base64.b64encode(password.encode()), sent)

    def chat_both_ways(self, app, peer, srv, me, text):
        """A message from the peer arrives (unread), the chat window opens
        on it, and the client's answer reaches the peer, all inside TLS."""
        peer.send(to=srv.jid(me) + "/Tavik", body="hello inside TLS")
        self.assertTrue(app.until_state("unread", "1", 10000), app.state())
        self.assertTrue(app.until_state("top", "main", 10000), app.screen_text())  # the pop-up has gone
        app.key("HASH")
        app.wait(200)
        app.key("ENTER")
        self.assertTrue(app.until_state("top", "chat", 5000), app.screen_text())
        self.assertTrue(app.until_screen("hello inside TLS", 5000), app.screen_text())
        app.key("GREEN")
        self.assertTrue(app.until_state("top", "dialog", 5000), app.screen_text())
        app.type(text)
        app.key("GREEN")
        got = peer.wait(match={"kind": "message", "body": text}, timeout=15)["event"]
        self.assertEqual(got["type"], "chat")
        self.assertEqual(app.state()["encrypted"], "1")



class ProsodyTls(_Tls, unittest.TestCase):
    def test_starttls_scram_roster_presence_and_messages(self):
        c = certs()
        srv = self.prosody(c["good"])
        srv.register("alice", "alice-pw")
        srv.register("bob", "bob-pw")
        srv.add_roster_item("alice", srv.jid("bob"), "Bob", "Friends")
        srv.add_roster_item("bob", srv.jid("alice"), "Alice", "Friends")
        srv.start()
        client, tap = self.client(srv, "alice")
        st = self.assert_online_encrypted(client)
        # Prosody 0.12 offers no -PLUS mechanism on TLS 1.3.
        self.assertEqual((st["mechanism"], st["channel_binding"]), ("SCRAM-SHA-256", ""))
        self.assertIn("(Me)", client.screen_text())
        self.assertTrue(client.until_screen("Bob", 10000), client.screen_text())
        # On the wire: the plain stream up to <proceed/>, then only TLS.
        sent = bytes(tap.sent)
        got = bytes(tap.received)
        self.assertIn(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", sent)
        self.assertIn(b"<proceed", got)
        after = sent.split(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", 1)[1]
        self.assertNotIn(b"<stream:stream", after)
        self.assert_nothing_readable(tap, "alice-pw")
        self.assertNotIn(b"<compress", sent)
        # The peer, over STARTTLS as well: presence both ways, a message in.
        bob = self.peer("bob")
        bob.login(srv, "bob", ca_certs=c["ca"])
        bob.wait(match={"kind": "presence", "from_bare": srv.jid("alice")}, timeout=15)
        self.assertTrue(client.until_screen("Bob/peer", 10000), client.screen_text())
        self.chat_both_ways(client, bob, srv, "alice", "an answer <b> & 'more' ✓")
        self.assertNotIn(b"an answer", bytes(tap.sent))

    def test_direct_tls_on_5223(self):
        if not port_free(DIRECT_PORT):
            self.skipTest("port 5223 is taken on 127.0.0.1")
        c = certs()
        srv = self.prosody(c["good"], direct_tls_port=DIRECT_PORT)
        srv.register("dana", "dana-pw")
        srv.start()
        testbed.wait_port(DIRECT_PORT, 10)
        # No tap: the program must see port 5223 itself.
        client = bed.start_client(self, srv, "dana", port=DIRECT_PORT, env=trust_env(),
                                  sasl=True)
        st = self.assert_online_encrypted(client)
        self.assertNotIn("StartTLS", st["logmsg"])

    def test_self_signed_asked_pinned_then_changed_refused(self):
        c = certs()
        srv = self.prosody(c["self1"])
        srv.register("erin", "erin-pw")
        srv.start()
        home = os.path.join(self.dir, "home-erin")
        client, tap = self.client(srv, "erin", home=home)
        self.assertTrue(client.until_screen("Доверять?", 20000),
                        "%s\n%s" % (client.screen_text(), client.log_tail()))
        # The box breaks the fingerprint into lines.
        shown = client.screen_text().replace("\n", "").replace(" ", "")
        self.assertIn(fingerprint(c["self1"][0]), shown)
        self.assertIn("SHA-256", shown)
        client.wait(500)
        self.assert_nothing_readable(tap, "erin-pw")
        self.assertEqual(client.state()["Jabber_state"], "0")
        client.key("LSOFT")  # yes
        self.assert_online_encrypted(client)
        pin = os.path.join(home, "4", "ZBin", "Tavik", "certs", "localhost.sha256")
        with open(pin) as f:
            self.assertEqual(f.read().strip(), fingerprint(c["self1"][0]))
        client.close()
        # Asked no more for the same certificate.
        again, _ = self.client(srv, "erin", home=home)
        self.assert_online_encrypted(again)
        self.assertNotIn("Доверять?", again.screen_text())
        again.close()

        # Another certificate for the pinned domain: refused, no credential.
        srv2 = self.prosody(c["self2"])
        srv2.register("erin", "erin-pw")
        srv2.start()
        third, tap3 = self.client(srv2, "erin", home=home)
        st = third.until_logmsg(CHANGED, 20000)
        self.assertIsNotNone(st, third.state())
        self.assertEqual(st["encrypted"], "0")
        self.assertIn(CHANGED.replace(" ", ""), third.screen_text().replace("\n", "").replace(" ", ""))
        self.assert_nothing_readable(tap3, "erin-pw")
        # No reconnect by itself.
        third.wait(12000)
        self.assertEqual(tap3.connections, 1)

    def test_certificate_for_another_host_is_refused(self):
        c = certs()
        srv = self.prosody(c["other"])
        srv.register("fred", "fred-pw")
        srv.start()
        client, tap = self.client(srv, "fred")
        st = client.until_logmsg(OTHER_HOST, 20000)
        self.assertIsNotNone(st, client.state())
        self.assertNotEqual(st["Jabber_state"], ONLINE)
        self.assert_nothing_readable(tap, "fred-pw")
        self.assertNotIn("Доверять?", client.screen_text())


class StripTap(Tap):
    """A relay that cuts the STARTTLS offer out of the server's features, as
    an attacker in the path would."""

    _OFFER = re.compile(rb"<starttls[^>]*?(?:/>|>.*?</starttls>)", re.S)

    def _rewriter(self, record):
        if record is not self.received:
            return Tap._rewriter(self, record)
        pending = b""

        def strip(data):
            nonlocal pending
            pending += data
            if b"<stream:features" in pending and b"</stream:features>" not in pending:
                return b""  # the whole offer first
            out, pending = self._OFFER.sub(b"", pending), b""
            return out
        return strip


class StrippedStartTls(_Tls, unittest.TestCase):
    """Prosody requires TLS; the relay in front of it strips the offer."""

    def assert_nothing_secret(self, tap, password):
        sent = bytes(tap.sent)
        self.assertNotIn(password.encode(), sent)
        self.assertNotIn(base64.b64encode(password.encode()), sent)
        for tag in (b"<auth", b"<response", b"jabber:iq:auth"):
            self.assertNotIn(tag, sent)

    def stripped_client(self, srv, user, home, sasl=True):
        tap = StripTap(srv.port)
        self.closers.append(tap)
        c = bed.start_client(self, srv, user, port=tap.port, env=trust_env(), home=home,
                             sasl=sasl, plaintext=False)
        return c, tap

    def test_first_contact_is_asked_and_no_sends_nothing(self):
        srv = self.prosody(certs()["good"])
        srv.register("hank", "hank-pw")
        srv.start()
        home = os.path.join(self.dir, "home-hank")
        # The simple login sends its password at once on a plain port: the
        # question comes first.
        client, tap = self.stripped_client(srv, "hank", home, sasl=False)
        self.assertTrue(client.until_screen("Продолжить?", 20000),
                        "%s\n%s" % (client.screen_text(), client.log_tail()))
        shown = client.screen_text().replace("\n", " ").replace("  ", " ")
        self.assertIn("не предлагает шифрования", shown)
        client.wait(1000)
        self.assert_nothing_secret(tap, "hank-pw")
        self.assertEqual(client.state()["Jabber_state"], "0")
        client.key("RSOFT")  # no
        st = client.until_logmsg("Вход отменён: сервер localhost не предлагает шифрования.\n"
                                 "Зелёная клавиша: войти снова", 10000)
        self.assertIsNotNone(st, client.state())
        self.assertEqual(st["encrypted"], "0")
        client.wait(12000)
        self.assertEqual(tap.connections, 1)
        self.assert_nothing_secret(tap, "hank-pw")
        self.assertFalse(os.path.exists(os.path.join(home, "4", "ZBin", "Tavik", "certs",
                                                     "localhost.plain")))
        # The SASL login: Prosody offers nothing to log in with before TLS,
        # so nothing is asked; the status text says the server offers no
        # encryption.
        client.close()
        client, tap = self.stripped_client(srv, "hank", home)
        st = client.until_logmsg("Using IP address...\nSend Extended Welcome\nGetting features..."
                                 "\nERROR:  No supported auth methods!\nOffered: none"
                                 "\nСервер не предлагает шифрования", 20000)
        self.assertIsNotNone(st, client.state())
        client.wait(1000)
        self.assert_nothing_secret(tap, "hank-pw")

    def test_server_once_reached_with_tls_is_refused(self):
        srv = self.prosody(certs()["good"])
        srv.register("iris", "iris-pw")
        srv.start()
        home = os.path.join(self.dir, "home-iris")
        first, _ = self.client(srv, "iris", home=home)
        self.assert_online_encrypted(first)
        first.close()
        self.assertTrue(os.path.exists(os.path.join(home, "4", "ZBin", "Tavik", "certs",
                                                    "localhost.tls")))
        # A yes given beforehand is refused for such a server.
        settings = os.path.join(home, "4", "ZBin", "etc", "Tavik.bcfg")
        r = subprocess.run([os.path.join(bed.build, "tavik-settings"), "--home", home, settings,
                            "allow-plaintext"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 2, r.stderr)
        for sasl in (True, False):
            client, tap = self.stripped_client(srv, "iris", home, sasl=sasl)
            st = client.until_logmsg(ATTACK, 20000)
            self.assertIsNotNone(st, "%s\n%s" % (client.state(), client.log_tail()))
            self.assertIn("Возможна атака", client.screen_text().replace("\n", " "))
            client.wait(12000)
            self.assertEqual(tap.connections, 1)
            self.assert_nothing_secret(tap, "iris-pw")
            client.close()


class EjabberdTls(_Tls, unittest.TestCase):
    def test_starttls_required_login_presence_and_messages(self):
        c = certs()
        srv = testbed.Ejabberd(certfile=c["good_both"], starttls_required=True, scram=True)
        self.closers.append(srv)
        srv.start()
        alice, bob = bed.new_users(srv, "tlsalice", "tlsbob")
        srv.add_roster_items([(alice, srv.jid(bob), "Bob", "Friends", "both"),
                              (bob, srv.jid(alice), "Alice", "Friends", "both")])
        client, tap = self.client(srv, alice)
        st = self.assert_online_encrypted(client)
        # ejabberd 23.01 offers SCRAM-SHA-256-PLUS without announcing its
        # binding (it means tls-unique): the plain SCRAM is taken.
        self.assertEqual((st["mechanism"], st["channel_binding"]), ("SCRAM-SHA-256", ""))
        self.assert_nothing_readable(tap, srv.accounts[alice])
        self.assertIn(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", bytes(tap.sent))
        self.assertTrue(client.until_screen("Bob", 10000), client.screen_text())
        p = self.peer("bob")
        p.login(srv, bob, ca_certs=c["ca"])
        p.wait(match={"kind": "presence", "from_bare": srv.jid(alice)}, timeout=15)
        self.assertTrue(client.until_screen("Bob/peer", 10000), client.screen_text())
        self.chat_both_ways(client, p, srv, alice, "from ejabberd's side")
        self.assertNotIn(b"from ejabberd", bytes(tap.sent))


class PlainOnlyServer:
    """A scripted server on loopback: a version 1.0 stream whose features
    offer only PLAIN, no STARTTLS; it records what the client writes."""

    def __init__(self):
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(4)
        self.port = self.lsock.getsockname()[1]
        self.host = "127.0.0.1"
        self.domain = "localhost"
        self.accounts = {"gina": "gina-secret"}
        self.got = bytearray()
        self.lock = threading.Lock()
        self.closing = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.closing:
            try:
                c, _ = self.lsock.accept()
            except OSError:
                return
            c.settimeout(0.5)
            sent_features = False
            while not self.closing:
                try:
                    data = c.recv(4096)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not data:
                    break
                with self.lock:
                    self.got.extend(data)
                if b"<stream:stream" in data and not sent_features:
                    sent_features = True
                    c.sendall(b"<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                              b"xmlns:stream='http://etherx.jabber.org/streams' id='1' "
                              b"from='localhost' version='1.0'><stream:features><mechanisms "
                              b"xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN"
                              b"</mechanism></mechanisms></stream:features>")
            c.close()

    def close(self):
        self.closing = True
        try:
            self.lsock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.lsock.close()


class PlusServer:
    """A scripted server on loopback that does STARTTLS (with the run's good
    certificate) and then offers SCRAM-SHA-256-PLUS with the binding
    tls-server-end-point announced. It plays the server's side of SCRAM and
    checks the client's binding against the hash of its own certificate.
    `plus` is what each connection offers, in order."""

    SALT = b"tavik-e2e-salt"

    def __init__(self, plus):
        c = certs()
        self.ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.ctx.load_cert_chain(c["good"][0], c["good"][1])
        with open(c["good"][0]) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        self.end_point = hashlib.sha256(der).digest()  # the certificate is signed with SHA-256
        self.plus = list(plus)
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(4)
        self.port = self.lsock.getsockname()[1]
        self.host = "127.0.0.1"
        self.domain = "localhost"
        self.accounts = {"kim": "kim-secret"}
        self.tls = True  # no plaintext yes is needed
        self.events = []  # per connection: what happened, in order
        self.closing = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        n = 0
        while not self.closing:
            try:
                c, _ = self.lsock.accept()
            except OSError:
                return
            plus = self.plus[n] if n < len(self.plus) else False
            n += 1
            log = []
            self.events.append(log)
            try:
                self._one(c, plus, log)
            except (OSError, ssl.SSLError, ValueError) as e:
                log.append("error: %r" % e)
            finally:
                c.close()

    @staticmethod
    def _until(sock, buf, pattern):
        while True:
            m = re.search(pattern, buf[0], re.S)
            if m:
                buf[0] = buf[0][m.end():]
                return m
            data = sock.recv(65536)
            if not data:
                raise ValueError("closed waiting for %r; got %r" % (pattern, buf[0][:300]))
            buf[0] += data

    def _header(self):
        return (b"<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                b"xmlns:stream='http://etherx.jabber.org/streams' id='p1' from='localhost' "
                b"version='1.0'>")

    def _one(self, c, plus, log):
        c.settimeout(20)
        buf = [b""]
        self._until(c, buf, rb"<stream:stream[^>]*>")
        c.sendall(self._header() + b"<stream:features><starttls xmlns='urn:ietf:params:xml:"
                  b"ns:xmpp-tls'><required/></starttls></stream:features>")
        self._until(c, buf, rb"<starttls[^>]*/>")
        c.sendall(b"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
        t = self.ctx.wrap_socket(c, server_side=True)
        buf = [b""]
        self._until(t, buf, rb"<stream:stream[^>]*>")
        mechs = b"<mechanism>SCRAM-SHA-256</mechanism>"
        extra = b""
        if plus:
            mechs += b"<mechanism>SCRAM-SHA-256-PLUS</mechanism>"
            extra = (b"<sasl-channel-binding xmlns='urn:xmpp:sasl-cb:0'><channel-binding "
                     b"type='tls-server-end-point'/></sasl-channel-binding>")
        t.sendall(self._header() + b"<stream:features><mechanisms xmlns='urn:ietf:params:xml:"
                  b"ns:xmpp-sasl'>" + mechs + b"</mechanisms>" + extra + b"</stream:features>")
        m = self._until(t, buf, rb"<auth [^>]*mechanism='([^']+)'>([^<]*)</auth>")
        mech = m.group(1).decode()
        first = base64.b64decode(m.group(2))
        log.append("auth " + mech)
        gs2, bare = first.split(b",n=", 1)[0] + b",", b"n=" + first.split(b",n=", 1)[1]
        cnonce = bare.split(b",r=", 1)[1]
        nonce = cnonce + b"srv"
        server_first = b"r=" + nonce + b",s=" + base64.b64encode(self.SALT) + b",i=4096"
        t.sendall(b"<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                  base64.b64encode(server_first) + b"</challenge>")
        m = self._until(t, buf, rb"<response [^>]*>([^<]*)</response>")
        final = base64.b64decode(m.group(1))
        without_proof, proof = final.rsplit(b",p=", 1)
        cbind = base64.b64decode(without_proof.split(b",", 1)[0][2:])
        want = gs2 + (self.end_point if gs2.startswith(b"p=") else b"")
        log.append("binding " + ("right" if cbind == want else "wrong"))
        salted = hashlib.pbkdf2_hmac("sha256", self.accounts["kim"].encode(), self.SALT, 4096)
        auth = bare + b"," + server_first + b"," + without_proof
        client_key = hmac.new(salted, b"Client Key", "sha256").digest()
        sig = hmac.new(hashlib.sha256(client_key).digest(), auth, "sha256").digest()
        ok = bytes(a ^ b for a, b in zip(client_key, sig)) == base64.b64decode(proof)
        log.append("proof " + ("right" if ok else "wrong"))
        server_sig = hmac.new(hmac.new(salted, b"Server Key", "sha256").digest(), auth,
                              "sha256").digest()
        t.sendall(b"<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                  base64.b64encode(b"v=" + base64.b64encode(server_sig)) + b"</success>")
        self._until(t, buf, rb"<stream:stream[^>]*>")
        log.append("new stream")
        t.settimeout(3)
        try:
            while t.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass

    def close(self):
        self.closing = True
        try:
            self.lsock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.lsock.close()


class ScriptedPlus(_Tls, unittest.TestCase):
    def test_channel_binding_checked_by_the_server_and_its_withdrawal_refused(self):
        srv = PlusServer(plus=[True, False])
        self.closers.append(srv)
        home = os.path.join(self.dir, "home-kim")
        client = bed.start_client(self, srv, "kim", env=trust_env(), home=home, sasl=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not (srv.events and "new stream" in srv.events[0]):
            time.sleep(0.1)
        self.assertEqual(srv.events[:1], [["auth SCRAM-SHA-256-PLUS", "binding right",
                                           "proof right", "new stream"]], client.log_tail())
        st = client.state()
        self.assertEqual((st["mechanism"], st["channel_binding"]),
                         ("SCRAM-SHA-256-PLUS", "tls-server-end-point"))
        client.close()
        # The next run meets the same server without -PLUS: refused, no auth.
        again = bed.start_client(self, srv, "kim", env=trust_env(), home=home, sasl=True)
        text = ("Сервер localhost раньше предлагал вход с привязкой к каналу (SCRAM-PLUS), а "
                "теперь нет. Возможна атака! Соединение отклонено.")
        self.assertIsNotNone(again.until_logmsg(text, 20000), again.state())
        self.assertEqual(len(srv.events), 2)
        self.assertFalse(any(e.startswith("auth") for e in srv.events[1]), srv.events)


class ScriptedPlain(_Tls, unittest.TestCase):
    def test_plain_only_in_the_clear_gets_no_password(self):
        srv = PlainOnlyServer()
        self.closers.append(srv)
        client = bed.start_client(self, srv, "gina", sasl=True)
        st = client.until_logmsg("Using IP address...\nSend Extended Welcome\nGetting features...\n"
                                 "ERROR:  No supported auth methods!\nOffered: PLAIN", 20000)
        self.assertIsNotNone(st, client.state())
        client.wait(1000)
        with srv.lock:
            got = bytes(srv.got)
        self.assertNotIn(b"<auth", got)
        self.assertNotIn(b"gina-secret", got)
        self.assertNotIn(base64.b64encode(b"\0gina\0gina-secret"), got)
        self.assertEqual(st["encrypted"], "0")


if __name__ == "__main__":
    unittest.main()
