"""Requests to the client on the real servers: an ejabberd that pings its
clients and drops those that do not answer keeps the session (one
connection, every ping answered); a peer's ping, disco#items, time and an
unknown request each get one answer, on ejabberd and on Prosody.

The pinging run lasts TAVIK_PING_SECONDS (60 by default) with a ping every
TAVIK_PING_INTERVAL seconds (5 by default); 180 and 15 give the common
mobile set-up for three minutes."""

import os
import time
import unittest

import bed
import testbed
from peer import Peer
from tap import Tap

ONLINE = "12"
STANZAS = "urn:ietf:params:xml:ns:xmpp-stanzas"


class PingedByTheServer(unittest.TestCase):
    def test_session_survives_server_pings(self):
        seconds = int(os.environ.get("TAVIK_PING_SECONDS", "60"))
        interval = int(os.environ.get("TAVIK_PING_INTERVAL", "5"))
        srv = testbed.Ejabberd(ping={"send_pings": True, "ping_interval": interval,
                                     "ping_ack_timeout": 4, "timeout_action": "kill"}).start()
        self.addCleanup(srv.stop)
        me, = bed.new_users(srv, "pinged")
        tap = Tap(srv.port)
        self.addCleanup(tap.close)
        app = bed.start_client(self, srv, me, port=tap.port)
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 20000), app.state())
        sock = app.state()["sock"]

        start = time.monotonic()
        while time.monotonic() - start < seconds:
            app.wait(2000)
            st = app.state()
            self.assertEqual((st["Jabber_state"], st["sock"]), (ONLINE, sock),
                             "after %.0f s: %s" % (time.monotonic() - start, st))
        self.assertEqual(tap.connections, 1)
        with tap.lock:
            pings = bytes(tap.received).count(b"<ping xmlns='urn:xmpp:ping'")
            results = bytes(tap.sent).count(b" type='result'/>")
        self.assertGreaterEqual(pings, seconds // interval - 2)
        # One empty result a ping (a ping on the way may not be answered yet).
        self.assertIn(results, (pings, pings - 1))


class _PeerRequests:
    def server(self):
        raise NotImplementedError

    def test_peer_requests_are_answered(self):
        srv, me, pal = self.server()
        app = bed.start_client(self, srv, me)
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 20000), app.state())
        p = Peer(os.path.join(bed.test_dir(self), "peer.log"))
        self.addCleanup(p.close)
        p.login(srv, pal)
        to = srv.jid(me) + "/Tavik"
        cases = [
            ("ping", "<ping xmlns='urn:xmpp:ping'/>", "result", None),
            ("items", "<query xmlns='http://jabber.org/protocol/disco#items'/>", "result",
             "http://jabber.org/protocol/disco#items"),
            ("time", "<time xmlns='urn:xmpp:time'/>", "error", "<feature-not-implemented"),
            ("unknown", "<query xmlns='urn:example:nothing'/>", "error", "<feature-not-implemented"),
            ("set", "<query xmlns='urn:example:nothing'/>", "error", "<feature-not-implemented"),
        ]
        for n, (what, payload, want, inside) in enumerate(cases):
            rid = "e2e-%s-%d" % (what, n)
            kind = "set" if what == "set" else "get"
            p.send_xml(xml="<iq type='%s' id='%s' to='%s'>%s</iq>" % (kind, rid, to, payload))
            ev = p.wait(match={"kind": "iq", "id": rid}, timeout=10)["event"]
            self.assertEqual(ev["type"], want, ev["xml"])
            self.assertEqual(ev["from"], to, ev["xml"])
            if inside:
                self.assertIn(inside, ev["xml"])
        # One answer each: nothing more arrives for those ids.
        app.wait(500)
        ids = [e["id"] for e in p.received()["events"] if e["kind"] == "iq"]
        for n, (what, *_rest) in enumerate(cases):
            self.assertEqual(ids.count("e2e-%s-%d" % (what, n)), 1, ids)
        # The session went on.
        self.assertEqual(app.state()["Jabber_state"], ONLINE)


class PeerRequestsEjabberd(_PeerRequests, unittest.TestCase):
    def server(self):
        s = bed.ejabberd()
        return (s,) + tuple(bed.new_users(s, "asked", "asker"))


class PeerRequestsProsody(_PeerRequests, unittest.TestCase):
    def server(self):
        s = bed.prosody()
        return (s,) + tuple(bed.new_users(s, "asked", "asker"))


if __name__ == "__main__":
    unittest.main()
