"""Conference rooms on the real servers (ejabberd's mod_muc and Prosody's MUC
component) with two slixmpp peers: the user joins the support room with the
main screen's key '4'; the peers see the join; the room and its occupants
appear on the main screen with their roles' icons; a moderator's voice and
kick commands change them (the kick shown in a box); after a reconnect no
presence goes to the old room."""

import os
import re
import unittest

import bed
from peer import Peer
from tap import Tap
from test_roster import icon_at_row, read_png

# The support room the program names by default (key '4').
SUPPORT_ROOM = "tavik@conference.localhost"
OFFLINE_COLOUR = "#aaaaaa"


class _Muc:
    def server(self):
        raise NotImplementedError

    def peer(self, name, user):
        p = Peer(os.path.join(bed.test_dir(self), "peer-%s.log" % name))
        self.addCleanup(p.close)
        p.login(self.srv, user, resource=name)
        return p

    def close_boxes(self, app):
        """Any key closes a box or notice; the main screen is left on top."""
        for _ in range(8):
            if app.state().get("top") == "main":
                return
            app.key("LEFT")
            app.wait(100)
        self.assertEqual(app.state().get("top"), "main", app.screen_text())

    def rows(self, app):
        return [(t[3], t[2], t[0]) for t in app.screen()[1]]

    def until_row(self, app, text, colour=None, ms=10000):
        """The (text, colour, y) of the line reading text, once it is drawn
        (in colour, when given)."""
        for _ in range(ms // 100):
            rows = [r for r in self.rows(app) if r[0] == text and (colour is None or r[1] == colour)]
            if rows:
                return rows[0]
            app.wait(100)
        self.fail("no line %r %s on the screen:\n%s" % (text, colour or "", app.screen_text()))

    def icon_shown(self, app, text, icon, ms=10000):
        """True once the picture icon stands at the line reading text."""
        img = os.path.join(app.home, "4", "ZBin", "Tavik", "img")
        want = read_png(os.path.join(img, icon))
        shot_path = os.path.join(bed.test_dir(self), "shot.png")
        for _ in range(ms // 200):
            y = self.until_row(app, text)[2]
            app.shot(shot_path)
            if icon_at_row(read_png(shot_path), want, y):
                return True
            app.wait(200)
        return False

    def test_support_room_occupants_roles_kick_and_reconnect(self):
        self.srv = srv = self.server()
        me, boss, guest = bed.new_users(srv, "mucme", "mucboss", "mucguest")
        nick = me + "_Tavik"
        owner = self.peer("boss", boss)
        owner.join(room=SUPPORT_ROOM, nick="boss")  # makes the room, as its owner
        other = self.peer("guest", guest)
        other.join(room=SUPPORT_ROOM, nick="guest")

        tap = Tap(srv.port)
        self.addCleanup(tap.close)
        app = bed.start_client(self, srv, me, port=tap.port)
        self.assertTrue(app.until_state("Jabber_state", "12", 20000),
                        "%s\n%s" % (app.state(), app.log_tail()))

        # Key '4' joins the support room with the nick LOGIN_Tavik.
        app.key("4")
        self.assertTrue(app.until_screen("Conference created OK", 5000), app.screen_text())
        sent = tap.wait_for("sent", ("to='%s/%s'" % (SUPPORT_ROOM, nick)).encode())
        self.assertIn(b"<history maxstanzas='20'/>", sent)
        for p in (owner, other):
            ev = p.wait(match={"kind": "presence", "from": "%s/%s" % (SUPPORT_ROOM, nick),
                               "type": "available"}, timeout=10)["event"]
            self.assertIn("http://jabber.org/protocol/muc#user", ev["xml"])

        # The room's line (cut to 20 characters) and its occupants by nick,
        # with their roles' pictures: the owner a moderator, the others
        # participants without affiliation.
        self.until_row(app, SUPPORT_ROOM[:20])
        for who in ("boss", "guest", nick):
            self.until_row(app, who)
        self.assertTrue(self.icon_shown(app, "boss", "admin_online.png"))
        self.assertTrue(self.icon_shown(app, "guest", "part_online.png"))
        self.assertTrue(self.icon_shown(app, nick, "part_online.png"))
        texts = [r[0] for r in self.rows(app)]
        self.assertLess(texts.index(SUPPORT_ROOM[:20]), texts.index("boss"))

        # The moderator takes the guest's voice and gives it back.
        owner.voice(room=SUPPORT_ROOM, nick="guest", on=False)
        self.assertTrue(self.icon_shown(app, "guest", "vis_online.png"))
        owner.voice(room=SUPPORT_ROOM, nick="guest", on=True)
        self.assertTrue(self.icon_shown(app, "guest", "part_online.png"))

        # A kick (status 307) is shown in a box; the guest's line goes offline.
        owner.kick(room=SUPPORT_ROOM, nick="guest", reason="spam")
        self.assertTrue(app.until_screen("guest was kicked! ", 10000), app.screen_text())
        box = [r[0] for r in self.rows(app) if "was kicked" in r[0]]
        self.assertTrue(box and re.search(r"Reason: spam", " ".join(box)), box)
        self.close_boxes(app)
        self.until_row(app, "guest", OFFLINE_COLOUR)

        # Reconnect ('7' closes the connection; the program reconnects in
        # 10 s): the room sees the user go, and no presence goes to it on the
        # new connection.
        mark = len(owner.received()["events"])
        first = len(tap.sent)
        self.close_boxes(app)
        app.key("7")
        owner.wait(match={"kind": "presence", "from": "%s/%s" % (SUPPORT_ROOM, nick),
                          "type": "unavailable"}, timeout=15, start=mark)
        for _ in range(300):
            if tap.connections >= 2 and app.state().get("Jabber_state") == "12":
                break
            app.wait(100)
        self.assertEqual(app.state().get("Jabber_state"), "12", app.log_tail())
        app.wait(2000)
        again = bytes(tap.sent[first:])
        self.assertIn(b"<presence>", again)  # the initial presence went out
        self.assertNotIn(SUPPORT_ROOM.encode(), again)
        later = [e for e in owner.received()["events"][mark:]
                 if e["kind"] == "presence" and e["from"] == "%s/%s" % (SUPPORT_ROOM, nick)
                 and e["type"] != "unavailable"]
        self.assertEqual(later, [])

        # The README's picture of a room on the main screen.
        shots = os.environ.get("TAVIK_SHOTS")
        if shots:
            app.shot(os.path.join(shots, "room-%s.png" % self.srv.name))


class MucEjabberd(_Muc, unittest.TestCase):
    def server(self):
        return bed.ejabberd()


class MucProsody(_Muc, unittest.TestCase):
    def server(self):
        return bed.prosody()


if __name__ == "__main__":
    unittest.main()
