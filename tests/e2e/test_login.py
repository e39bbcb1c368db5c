"""Logging in to the real servers: the plain path (ejabberd and Prosody),
DIGEST-MD5 with and without the compression setting, a wrong password on
both paths with the reconnect that follows, and the client's answers to a
peer's version and disco#info queries."""

import base64
import re
import time
import unittest

import bed
import testbed
from peer import Peer
from tap import Tap

ONLINE = "12"
VERSION_RE = r"2\.8\.8-Z-r1436 \((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3]\d 20\d\d\)"


def digest_fields(sent):
    """The directives of the DIGEST-MD5 response the client wrote."""
    m = re.search(rb"<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>([A-Za-z0-9+/=]+)</response>",
                  sent)
    assert m, sent[:2000]
    text = base64.b64decode(m.group(1)).decode()
    fields = {}
    for part in re.findall(r'[a-z-]+=(?:"[^"]*"|[^,]*)', text):
        k, v = part.split("=", 1)
        fields[k] = v
    return text, fields


class _Login:
    def login(self, srv, user, sasl, zlib=False, password=None):
        tap = Tap(srv.port)
        self.addCleanup(tap.close)
        extra = {} if password is None else {"password": password}
        client = bed.start_client(self, srv, user, port=tap.port, sasl=sasl, zlib=zlib, **extra)
        return client, tap

    def assert_online(self, client):
        self.assertTrue(client.until_state("Jabber_state", ONLINE, 20000),
                        "%s\n%s" % (client.state(), client.log_tail()))
        st = client.state()
        self.assertEqual(st["connect_state"], "2")

    def assert_no_password(self, client, password):
        shown = "\n".join("%s=%s" % kv for kv in client.state().items())
        shown += "\n" + client.screen_text()
        self.assertNotIn(password, shown)



class LoginEjabberd(_Login, unittest.TestCase):
    def setUp(self):
        bed.need_program(self)
        self.srv = bed.ejabberd()

    def test_plain_login(self):
        (user,) = bed.new_users(self.srv, "plain")
        client, tap = self.login(self.srv, user, sasl=False)
        self.assert_online(client)
        pw = self.srv.accounts[user].encode()
        auth = (b"<iq type='set' id='Tavik_auth_req' from='%s@localhost/Tavik'>\r\n"
                b"<query xmlns='jabber:iq:auth'>\r\n<username>%s</username>\n"
                b"<password>%s</password>\n<resource>Tavik</resource>\r\n</query>\r\n</iq>"
                % (user.encode(), user.encode(), pw))
        sent = tap.wait_for("sent", auth)
        self.assertIn(b"<iq type='get' id='Tavik_rost_req' from='%s@localhost/Tavik'>\r\n"
                      b"<query xmlns='jabber:iq:roster'/>\r\n</iq>" % user.encode(), sent)
        self.assertNotIn(b"<auth ", sent)
        self.assertIn("(Me)", client.screen_text())
        self.assert_no_password(client, self.srv.accounts[user])

    def check_sasl(self, zlib):
        # A server without SCRAM: the client's choice is DIGEST-MD5.
        srv = bed.ejabberd_digest()
        (user,) = bed.new_users(srv, "sasl")
        client, tap = self.login(srv, user, sasl=True, zlib=zlib)
        self.assert_online(client)
        sent = tap.wait_for("sent", b"Tavik_sess_req")
        self.assertIn(b"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>", sent)
        self.assertIn(b"<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>", sent)
        self.assertIn(b"<iq type='set' id='Tavik_bind_req'><bind xmlns='urn:ietf:params:xml:ns:"
                      b"xmpp-bind'><resource>Tavik</resource></bind></iq>", sent)
        self.assertIn(b"<iq type='set' id='Tavik_sess_req'><session xmlns='urn:ietf:params:xml:ns:"
                      b"xmpp-session'/></iq>", sent)
        # ejabberd offers compression only after authentication: never asked.
        self.assertNotIn(b"<compress", sent)
        self.assertEqual(sent.count(b"version='1.0'>"), 2)  # the header, then the new stream
        text, f = digest_fields(sent)
        self.assertEqual(f["username"], '"%s"' % user)
        self.assertEqual(f["realm"], '""')
        self.assertEqual(f["digest-uri"], '"xmpp/localhost"')
        self.assertEqual((f["nc"], f["qop"], f["charset"]), ("00000001", "auth", "utf-8"))
        self.assertRegex(f["cnonce"], r'^"[a-z0-9]{19}"$')
        self.assertNotIn(srv.accounts[user], text)
        self.assert_no_password(client, srv.accounts[user])
        return user, client, tap

    def test_sasl_login_without_compression(self):
        self.check_sasl(zlib=False)

    def test_sasl_login_with_compression_setting_and_relogin(self):
        user, client, tap = self.check_sasl(zlib=True)
        _, first = digest_fields(tap.wait_for("sent", b"Tavik_sess_req"))
        # The server drops the session as a conflict (signed in elsewhere):
        # the client says so and waits for the user, then logs in again
        # without compression, with a fresh client nonce.
        before = len(tap.sent)
        srv = bed.ejabberd_digest()
        srv.ctl("kick_session", user, srv.domain, "Tavik", "test")
        self.assertTrue(client.until_state("Jabber_state", "0", 10000), client.state())
        self.assertIn("conflict", client.state()["logmsg"])
        time.sleep(12)  # longer than the automatic reconnect's 10 s
        self.assertEqual(tap.connections, 1, "reconnected by itself after a conflict")
        client.key("RED")  # the error box
        client.key("GREEN")  # the user's reconnect
        self.assertTrue(client.until_state("Jabber_state", ONLINE, 30000),
                        "%s\n%s" % (client.state(), client.log_tail()))
        again = bytes(tap.sent[before:])
        self.assertEqual(tap.connections, 2)
        self.assertNotIn(b"<compress", again)
        _, second = digest_fields(again)
        self.assertNotEqual(first["cnonce"], second["cnonce"])

    def check_wrong_password(self, sasl, expect_logmsg):
        (user,) = bed.new_users(self.srv, "wrong")
        client, tap = self.login(self.srv, user, sasl=sasl, password="not-the-password")
        st = client.until_logmsg(expect_logmsg, 15000)
        self.assertIsNotNone(st, client.state())
        t0 = time.monotonic()
        self.assertNotIn("not-the-password", "\n".join("%s=%s" % kv for kv in st.items()))
        self.assertNotIn("not-the-password", client.screen_text())
        self.assertEqual(tap.connections, 1)
        # Closed, and a new connection 10 s after the close.
        deadline = t0 + 20
        while tap.connections < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(tap.connections, 2)
        self.assertGreater(time.monotonic() - t0, 8.0)
        return client

    def test_wrong_password_plain(self):
        # ejabberd's error carries no code, so no "ERR:" line; it echoes the
        # password, which must not show anywhere.
        self.check_wrong_password(False, "Send auth\nAuth error!")

    def test_wrong_password_sasl(self):
        self.check_wrong_password(True, "SASL error!\nnot-authorized\nBad password")

    def test_peer_asks_version_and_disco(self):
        me, pal = bed.new_users(self.srv, "vers", "asker")
        client, tap = self.login(self.srv, me, sasl=True)
        self.assert_online(client)
        p = Peer(bed.test_dir(self) + "/peer.log")
        self.addCleanup(p.close)
        p.login(self.srv, pal, presence=False)
        full = "%s/Tavik" % self.srv.jid(me)
        head = "<iq type='result' id='%s' from='" + full + "' to='" + p.jid + "'>\r\n"

        v = p.version(to=full)
        self.assertEqual(v["name"], "Tavik")
        self.assertRegex(v["version"], "^" + VERSION_RE + "$")
        self.assertRegex(v["os"], r"^SIE-[^/]+/.+ NewSGOLD_ELKA_ELF-Platform$")
        vid = re.search(r' id="([^"]+)"', v["xml"]).group(1)
        reply = (head % vid + "<query xmlns='jabber:iq:version'>\r\n<name>Tavik</name><version>%s"
                 "</version><os>%s</os>\r\n</query>\r\n</iq>" % (v["version"], v["os"]))
        tap.wait_for("sent", reply.encode())

        d = p.disco(to=full)
        self.assertEqual([i[:2] for i in d["identities"]], [["client", "mobile"]])
        did = re.search(r' id="([^"]+)"', d["xml"]).group(1)
        # Delivery reports are on by default: the fourth feature is there;
        # pings, answered since, follow the client's own features.
        reply = (head % did + "<query xmlns='http://jabber.org/protocol/disco#info'>\r\n"
                 "<identity category='client' type='mobile'/>"
                 "<feature var='http://jabber.org/protocol/disco#info'/>"
                 "<feature var='jabber:iq:version'/>"
                 "<feature var='http://jabber.org/protocol/muc'/>"
                 "<feature var='jabber:x:event'/>"
                 "<feature var='urn:xmpp:ping'/>\r\n</query>\r\n</iq>")
        tap.wait_for("sent", reply.encode())


class LoginProsody(_Login, unittest.TestCase):
    def setUp(self):
        bed.need_program(self)
        p = testbed.Prosody()
        p.register("alice", "pw-alice")
        self.srv = p.start()
        self.addCleanup(p.stop)

    def test_plain_login(self):
        client, tap = self.login(self.srv, "alice", sasl=False)
        self.assert_online(client)
        sent = tap.wait_for("sent", b"Tavik_rost_req")
        self.assertIn(b"<password>pw-alice</password>", sent)
        self.assertIn("(Me)", client.screen_text())
        self.assert_no_password(client, "pw-alice")


if __name__ == "__main__":
    unittest.main()
