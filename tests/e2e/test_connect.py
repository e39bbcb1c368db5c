"""The program connects to a real server: it writes its stream header, the
server's stream header (and features) arrive, and the client shows the open
stream in `state`."""

import unittest

import bed
import testbed
from tap import Tap

HEADER = (b"<?xml version='1.0' encoding='UTF-8'?>\n<stream:stream to='localhost' "
          b"xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' xml:lang='en'")


class _Connect:
    def server(self):
        raise NotImplementedError

    def connect(self, sasl):
        bed.need_program(self)
        srv = self.server()
        (user,) = bed.new_users(srv, "conn") if isinstance(srv, testbed.Ejabberd) else ("alice",)
        tap = Tap(srv.port)
        self.addCleanup(tap.close)
        client = bed.start_client(self, srv, user, port=tap.port, sasl=sasl)
        # What the client wrote and what the server answered, on the wire.
        sent = tap.wait_for("sent", HEADER)
        self.assertTrue(sent.startswith(HEADER), sent[:300])
        rest = sent[len(HEADER):]
        self.assertTrue(rest.startswith(b" version='1.0'>" if sasl else b">"), sent[:300])
        tap.wait_for("received", b"<stream:stream")
        if sasl or isinstance(srv, testbed.Prosody):
            tap.wait_for("received", b"<stream:features")
        # What the client shows: the stream is open.
        self.assertTrue(client.until_state("connect_state", "2", 15000),
                        "connect_state never 2: %s\n%s" % (client.state(), client.log_tail()))
        return client, tap

    def check_shown(self, client, sasl):
        st = client.state()
        for name in ("connect_state", "Jabber_state", "sock", "My_Presence", "NContacts",
                     "unread", "top", "logmsg"):
            self.assertIn(name, st)
        log, js = st["logmsg"], int(st["Jabber_state"])
        # Either each arrived element's name, or the login under way: the
        # plain login starts on the server's header; the SASL login starts
        # on its features (and logmsg may already show later steps).
        if sasl:
            self.assertTrue("stream:features" in log or "Getting features" in log or js >= 4, st)
        else:
            self.assertTrue("stream:stream" in log or js >= 1, st)
        self.assertNotIn("pw-", "\n".join("%s=%s" % kv for kv in st.items()))

    def test_plain_login_stream_opens(self):
        client, tap = self.connect(sasl=False)
        self.check_shown(client, sasl=False)

    def test_sasl_stream_opens_with_features(self):
        client, tap = self.connect(sasl=True)
        self.check_shown(client, sasl=True)


class ConnectEjabberd(_Connect, unittest.TestCase):
    def server(self):
        return bed.ejabberd()


class ConnectProsody(_Connect, unittest.TestCase):
    def server(self):
        if not hasattr(self, "_prosody"):
            p = testbed.Prosody()
            p.register("alice", "pw-alice")
            self._prosody = p.start()
            self.addCleanup(p.stop)
        return self._prosody


if __name__ == "__main__":
    unittest.main()
