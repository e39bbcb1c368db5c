"""Chatting on the real servers (ejabberd and Prosody) with a slixmpp peer:
a message that asks for a delivery report is acknowledged, counts as
unread and is written to the history file; '#' and the centre key show it
in the chat window; the green key opens the editor (a composing notice goes
out), a text with markup and characters outside Windows-1251 typed through
the control channel is sent with the green key and arrives exactly, with no
cancellation after it; the right soft key goes back with nothing unread."""

import os
import re
import time
import unittest

import bed
import testbed
from peer import Peer
from tap import Tap

ONLINE = "12"
TEXT = "a<b>&'\"c ✓ € 中文 😀"


class _Messaging:
    def server(self):
        raise NotImplementedError

    def test_chat_round_trip(self):
        srv, me, pal = self.server()
        tap = Tap(srv.port)
        self.addCleanup(tap.close)
        app = bed.start_client(self, srv, me, port=tap.port, **{"History": "Enabled"})
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 20000),
                        "%s\n%s" % (app.state(), app.log_tail()))

        p = Peer(os.path.join(bed.test_dir(self), "peer.log"))
        self.addCleanup(p.close)
        p.login(srv, pal)
        me_full = srv.jid(me) + "/Tavik"
        p.send_xml(xml="<message to='%s' id='e2e-1' type='chat'><body>hello &lt;there&gt;</body>"
                       "<x xmlns='jabber:x:event'><delivered/><composing/></x></message>" % me_full)

        # The report comes back for that id, from the client's full JID.
        ev = p.wait(match={"kind": "message"}, contains={"xml": "<delivered"}, timeout=15)["event"]
        self.assertIn("<id>e2e-1</id>", ev["xml"])
        self.assertEqual(ev["from"], me_full)
        self.assertTrue(app.until_state("unread", "1", 10000), app.state())

        # The history record, in the pre-made folder.
        hist = os.path.join(app.home, "4", "ZBin", "Tavik", "history", srv.jid(pal) + ".txt")
        deadline = time.monotonic() + 5
        while not os.path.exists(hist) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(hist, "rb") as f:
            record = f.read()
        self.assertRegex(record, rb"^\r\n----------\r\n" + re.escape(p.jid.encode()) +
                         rb": \d\d:\d\d \d\d-\d\d\r\nhello <there>$")

        # '#' puts the cursor on the line, the centre key opens the window.
        self.assertTrue(app.until_state("top", "main", 5000), app.screen_text())  # the pop-up has gone
        app.key("HASH")
        app.wait(200)  # the centre key acts on the line drawn under the cursor
        app.key("ENTER")
        self.assertTrue(app.until_state("top", "chat", 5000), app.screen_text())
        self.assertTrue(app.until_screen("hello <there>", 5000), app.screen_text())
        self.assertIn(p.jid, app.screen_text())  # the title

        # The editor: a composing notice as it opens.
        app.key("GREEN")
        self.assertTrue(app.until_state("top", "dialog", 5000), app.screen_text())
        tap.wait_for("sent", b"<composing/>")
        app.type(TEXT)
        app.key("GREEN")
        got = p.wait(match={"kind": "message", "body": TEXT}, timeout=15)["event"]
        self.assertEqual(got["type"], "chat")
        self.assertTrue(app.until_state("top", "chat", 5000), app.screen_text())
        self.assertTrue(app.until_screen(TEXT, 5000), app.screen_text())

        # No cancellation of the notice went out after the send.
        app.wait(500)
        sent = tap.wait_for("sent", b"</body><x xmlns='jabber:x:event'></x></message>")
        after = sent.split(b"</body><x xmlns='jabber:x:event'></x></message>", 1)[1]
        self.assertNotRegex(after, rb"<x xmlns='jabber:x:event'><id>Tavik_")

        app.key("RSOFT")
        self.assertTrue(app.until_state("top", "main", 5000), app.screen_text())
        self.assertEqual(app.state()["unread"], "0")

        # The own line went into the partner's file under the own JID.
        with open(hist, "rb") as f:
            record = f.read()
        self.assertRegex(record, rb"\r\n----------\r\n" + re.escape(srv.jid(me).encode()) +
                         rb": \d\d:\d\d \d\d-\d\d\r\na<b>&'\"c &#10003; \x88 &#20013;&#25991; &#128512;$")


class MessagingEjabberd(_Messaging, unittest.TestCase):
    def server(self):
        bed.need_program(self)
        srv = bed.ejabberd()
        me, pal = bed.new_users(srv, "chat", "pal")
        return srv, me, pal


class MessagingProsody(_Messaging, unittest.TestCase):
    def server(self):
        bed.need_program(self)
        p = testbed.Prosody()
        p.register("chatme", "pw-me")
        p.register("chatpal", "pw-pal")
        srv = p.start()
        self.addCleanup(p.stop)
        return srv, "chatme", "chatpal"


if __name__ == "__main__":
    unittest.main()
