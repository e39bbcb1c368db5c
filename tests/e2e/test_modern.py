"""Today's clients on the real servers (ejabberd and Prosody): a slixmpp
peer with its own plugins for capabilities, receipts, chat states, carbons,
corrections and invitations. The peer's caps plugin resolves Tavik's caps
to its features; receipts go both ways and the tick shows; typing shows
both ways; a message sent from a second session of the user's account
appears as the user's own line, one received there appears too; forged
carbons from a stranger and from a contact change nothing; a correction
replaces the line; a delayed message shows its send time; a bounced
message is marked; an invitation joins the room."""

import os
import time
import unittest

import bed
import testbed
from peer import Peer
from tap import Tap

ONLINE = "12"
MODERN = ["xep_0115", "xep_0184", "xep_0085", "xep_0308", "xep_0249", "xep_0203"]
SHOTS = os.environ.get("TAVIK_SHOTS")  # a folder: the README's screenshots


class _Modern:
    def shot(self, app, name):
        if SHOTS:
            app.shot(os.path.join(SHOTS, name + ".png"))

    def peer(self, user, resource="peer", plugins=MODERN):
        p = Peer(os.path.join(bed.test_dir(self), "peer-%s-%s.log" % (user, resource)))
        self.addCleanup(p.close)
        p.login(self.srv, user, resource=resource, plugins=plugins)
        return p

    def to_main(self, app):
        for _ in range(5):
            if app.state().get("top") == "main":
                return
            app.key("RSOFT")
            app.wait(100)
        self.assertEqual(app.state().get("top"), "main", app.screen_text())

    def open_chat(self, app, jid):
        self.to_main(app)
        app.key("1")
        for _ in range(20):
            if app.state().get("cursor") == jid:
                break
            app.key("DOWN")
        self.assertEqual(app.state().get("cursor"), jid, app.screen_text())
        app.key("ENTER")
        self.assertTrue(app.until_state("top", "chat", 3000), app.state())

    def test_caps_receipts_typing_corrections_bounce(self):
        me, pal = self.make_users("mod", "mpal")
        tap = Tap(self.srv.port)
        self.addCleanup(tap.close)
        app = bed.start_client(self, self.srv, me, port=tap.port)
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 20000), app.log_tail())
        me_full = self.srv.jid(me) + "/Tavik"
        p = self.peer(pal)
        pal_full = p.jid

        # The peer's caps plugin resolves Tavik's caps to its features.
        features = None
        deadline = time.monotonic() + 15
        while features is None and time.monotonic() < deadline:
            features = p.caps(jid=me_full)["features"]
            time.sleep(0.2)
        self.assertIsNotNone(features, "Tavik's caps never resolved")
        for f in ("urn:xmpp:receipts", "http://jabber.org/protocol/chatstates",
                  "urn:xmpp:carbons:2", "urn:xmpp:message-correct:0", "jabber:x:conference"):
            self.assertIn(f, features)
        # Tavik asked the peer's caps node once.
        tap.wait_for("sent", b"id='Tavik_caps_req'")

        # Typing shown on the phone.
        self.open_chat(app, pal_full)
        p.send_xml(xml="<message to='%s' type='chat'><composing "
                       "xmlns='http://jabber.org/protocol/chatstates'/></message>" % me_full)
        self.assertTrue(app.until_screen("%s пишет..." % pal_full, 5000), app.screen_text())
        self.shot(app, "typing")

        # A message from the peer asks for a receipt: answered.
        p.send(to=me_full, body="hi there", id="m-1")
        self.assertTrue(app.until_screen("hi there", 5000), app.screen_text())
        ev = p.wait(match={"kind": "message", "from": me_full},
                    contains={"xml": "urn:xmpp:receipts"}, timeout=10)["event"]
        self.assertIn('id="m-1"', ev["xml"])
        self.assertTrue(app.until_state("top", "chat", 5000))  # the pop-up has gone
        self.assertNotIn("пишет", app.screen_text())  # the message ended the typing

        # Typing shown on the peer's side; the message asks for a receipt and
        # the tick shows once the peer's plugin answered.
        app.key("GREEN")
        self.assertTrue(app.until_state("top", "dialog", 3000), app.state())
        p.wait(match={"kind": "message", "from": me_full},
               contains={"xml": "http://jabber.org/protocol/chatstates"}, timeout=10)
        app.type("see you")
        app.key("GREEN")
        ev = p.wait(match={"kind": "message", "body": "see you"}, timeout=10)["event"]
        self.assertIn("urn:xmpp:receipts", ev["xml"])
        self.assertTrue(app.until_screen("see you ✓", 10000), app.screen_text())
        self.shot(app, "delivered")

        # A correction replaces the peer's last line.
        p.send(to=me_full, body="helo", id="c-1")
        self.assertTrue(app.until_screen("helo", 5000), app.screen_text())
        self.assertTrue(app.until_state("top", "chat", 5000))
        p.send_xml(xml="<message to='%s' type='chat' id='c-2'><body>hello</body><replace "
                       "xmlns='urn:xmpp:message-correct:0' id='c-1'/></message>" % me_full)
        self.assertTrue(app.until_screen("hello (испр.)", 5000), app.screen_text())
        self.assertNotIn("helo\n", app.screen_text() + "\n")

        # Emoji on the screen.
        p.send(to=me_full, body="ok 😀👍")
        self.assertTrue(app.until_screen("ok 😀👍", 5000), app.screen_text())
        self.assertTrue(app.until_state("top", "chat", 5000))
        self.shot(app, "emoji")

        # A delayed message shows the time it was sent (as UTC).
        p.send_xml(xml="<message to='%s' type='chat'><body>from last night</body><delay "
                       "xmlns='urn:xmpp:delay' stamp='2026-01-02T03:04:05Z'/></message>" % me_full)
        self.assertTrue(app.until_screen("[03:04] from last night", 5000), app.screen_text())
        self.assertTrue(app.until_state("top", "chat", 5000))

        # The peer goes; a message to its resource comes back as an error:
        # a box, and the line is marked.
        p.close()
        app.wait(1000)
        app.key("GREEN")
        self.assertTrue(app.until_state("top", "dialog", 3000), app.state())
        app.type("anyone?")
        app.key("GREEN")
        self.assertTrue(app.until_screen("Не доставлено", 10000), app.screen_text())
        # Wrapped lines joined again (a server may add its own text).
        flat = "".join(app.screen_text().split())
        self.assertIn("Недоставлено:получательнедоступен", flat)
        self.assertIn("✗недоставлено:получательнедоступен", flat)
        self.shot(app, "not_delivered")

    def test_carbons_forgeries_and_invitation(self):
        me, pal, eve = self.make_users("car", "cpal", "ceve")
        app = bed.start_client(self, self.srv, me)
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 20000), app.log_tail())
        me_bare = self.srv.jid(me)
        me_full = me_bare + "/Tavik"
        p = self.peer(pal)
        pal_full = p.jid
        other = self.peer(me, resource="laptop", plugins=["xep_0280"])
        other.carbons()
        app.wait(1000)  # Tavik's carbons are on once the server answered

        # Sent and received on the other session: both on the phone.
        other.send(to=pal_full, body="sent from the laptop")
        p.wait(match={"kind": "message", "body": "sent from the laptop"}, timeout=10)
        p.send(to=me_bare + "/laptop", body="to the laptop")
        other.wait(match={"kind": "message", "body": "to the laptop"}, timeout=10)
        self.open_chat(app, pal_full)
        self.assertTrue(app.until_screen("sent from the laptop", 5000), app.screen_text())
        self.assertTrue(app.until_screen("to the laptop", 5000), app.screen_text())

        # Forged copies, from the contact and from a stranger: nothing shows.
        s = self.peer(eve, plugins=[])
        forged = ("<message to='%s'><received xmlns='urn:xmpp:carbons:2'><forwarded "
                  "xmlns='urn:xmpp:forward:0'><message from='%s' to='%s' type='chat'>"
                  "<body>forged %%s</body></message></forwarded></received></message>"
                  % (me_full, pal_full, me_bare + "/laptop"))
        p.send_xml(xml=forged % "by the contact")
        s.send_xml(xml=forged % "by a stranger")
        p.send(to=me_full, body="after the forgeries")
        self.assertTrue(app.until_screen("after the forgeries", 5000), app.screen_text())
        self.assertNotIn("forged", app.screen_text())
        self.to_main(app)
        self.assertNotIn("forged", app.screen_text())

        # A direct invitation: the box, yes, the dialog filled in, joined.
        room = self.srv.room_jid("inv" + me)
        p.join(room=room, nick="pal")
        p.send_xml(xml="<message to='%s'><x xmlns='jabber:x:conference' jid='%s' "
                       "reason='come in'/></message>" % (me_full, room))
        self.assertTrue(app.until_screen("Войти?", 10000), app.screen_text())
        shown = app.screen_text().replace("\n", " ")
        self.assertIn("Приглашение в %s от %s: come in." % (room, pal_full), shown)
        app.key("LSOFT")
        self.assertTrue(app.until_state("top", "dialog", 3000), app.state())
        self.assertIn(room, app.screen_text())
        app.key("GREEN")
        p.wait(match={"kind": "presence", "from": "%s/%s" % (room, me)}, timeout=10)
        self.assertTrue(app.until_screen(room[:20], 10000), app.screen_text())


def _users_with_rosters(srv, users):
    me, pal = users[0], users[1]
    srv.add_roster_items([(me, srv.jid(pal), "", "", "both"), (pal, srv.jid(me), "", "", "both")])


class ModernEjabberd(_Modern, unittest.TestCase):
    def setUp(self):
        bed.need_program(self)
        self.srv = bed.ejabberd()

    def make_users(self, *stems):
        users = bed.new_users(self.srv, *stems)
        _users_with_rosters(self.srv, users)
        return users


class ModernProsody(_Modern, unittest.TestCase):
    _n = 0

    def setUp(self):
        bed.need_program(self)
        self.srv = None

    def make_users(self, *stems):
        ModernProsody._n += 1
        users = ["%s%d" % (s, ModernProsody._n) for s in stems]
        p = testbed.Prosody()
        for u in users:
            p.register(u, "pw-" + u)
        _users_with_rosters(p, users)
        self.srv = p.start()
        self.addCleanup(p.stop)
        return users


if __name__ == "__main__":
    unittest.main()
