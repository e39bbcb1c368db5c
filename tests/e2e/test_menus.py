"""The menus on the real servers (ejabberd and Prosody) with a slixmpp peer:
a status chosen in the status menu and one with text and priority from the
dialog reach the peer; "Версия клиента" and "Инфо из Disco" on the peer's
line reach its full JID and the answers are shown; key '5' shows the
peer's details; the invisible form and what each server makes of it;
"Выход" ends the program."""

import os
import unittest

import bed
import testbed
from peer import Peer
from tap import Tap

ONLINE = "12"


class _Menus:
    """The cases, run against self.srv (set by the server's class)."""

    def users(self):
        me, pal = self.make_users("menu", "pal")
        return me, pal

    def start(self, me, pal):
        """The client logged in as `me` through a tap, and the peer `pal`
        online in its list; the cursor on the peer's line."""
        tap = Tap(self.srv.port)
        self.addCleanup(tap.close)
        app = bed.start_client(self, self.srv, me, port=tap.port)
        peer = Peer(os.path.join(bed.test_dir(self), "peer-%s.log" % pal))
        self.addCleanup(peer.close)
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 20000),
                        "%s\n%s" % (app.state(), app.log_tail()))
        info = peer.login(self.srv, pal)
        self.peer_full = info["jid"]
        self.assertTrue(app.until_screen("Pal/peer", 10000), app.screen_text())
        for _ in range(12):
            if app.state()["cursor"] == self.peer_full:
                break
            app.key("DOWN")
        self.assertEqual(app.state()["cursor"], self.peer_full)
        return app, peer, tap

    def own_presence(self, peer, start, **contains):
        """The next presence from the client's full JID after event `start`."""
        full = "%s/Tavik" % self.srv.jid(self.me)
        return peer.wait(match={"kind": "presence", "from": full}, contains=contains,
                         start=start, timeout=10)

    def open_main_menu(self, app):
        app.key("LSOFT")
        self.assertEqual(app.state()["title"], "Меню")

    def choose(self, app, downs, key="ENTER"):
        for _ in range(downs):
            app.key("DOWN")
        app.key(key)

    def test_status_menu_and_dialog_reach_the_peer(self):
        self.me, pal = self.users()
        app, peer, _ = self.start(self.me, pal)
        mark = len(peer.received()["events"])

        # "Статус", then "Занят" with the left soft key: sent at once.
        self.open_main_menu(app)
        self.choose(app, 1)
        self.assertEqual(app.state()["title"], "Выбор статуса")
        self.choose(app, 4, key="LSOFT")
        self.assertEqual(app.state()["top"], "menu")  # the main menu again
        got = self.own_presence(peer, mark)
        ev = got["event"]
        self.assertEqual((ev["show"], ev["status"]), ("dnd", ""))
        self.assertIn("<priority>16</priority>", ev["xml"])
        self.assertTrue(app.until_state("My_Presence", "4", 5000))

        # "Отсутствую" with the centre key, the dialog with lunch and 5.
        self.choose(app, 0)  # the cursor is still on "Статус"
        self.choose(app, 2)
        self.assertEqual(app.state()["title"], "Статус")
        app.type("lunch")
        app.key("DOWN")
        app.type("5")  # after the "0" the field starts with
        app.key("GREEN")
        self.assertEqual(app.state()["top"], "menu")  # dialog and status menu closed
        ev = self.own_presence(peer, got["index"] + 1, status="lunch")["event"]
        self.assertEqual((ev["show"], ev["status"]), ("away", "lunch"))
        self.assertIn("<priority>5</priority>", ev["xml"])
        self.assertTrue(app.until_state("My_Presence", "2", 5000))
        app.key("RSOFT")
        self.assertEqual(app.state()["top"], "main")

    def test_version_disco_and_details_of_the_peer(self):
        self.me, pal = self.users()
        app, peer, _ = self.start(self.me, pal)

        # "Контакт", "Версия клиента": the query reaches the peer's full JID.
        self.open_main_menu(app)
        self.choose(app, 0)
        self.assertEqual(app.state()["title"], "Меню контакта")
        self.choose(app, 0, key="LSOFT")
        ev = peer.wait(match={"kind": "iq", "type": "get", "ns": "jabber:iq:version"})["event"]
        self.assertEqual(ev["to"], self.peer_full)
        self.assertTrue(app.until_screen("Version Info:", 10000), app.screen_text())
        shown = app.screen_text()
        self.assertIn("Name:Tavik test peer", shown)
        self.assertIn("Version:1.0", shown)
        self.assertTrue(app.until_state("top", "menu", 5000))  # the notice goes by itself

        # "Инфо из Disco": the discovery view with the peer's features,
        # described through the shipped known-features file.
        self.choose(app, 0)
        self.choose(app, 1)
        ev = peer.wait(match={"kind": "iq", "type": "get",
                              "ns": "http://jabber.org/protocol/disco#info"})["event"]
        self.assertEqual(ev["to"], self.peer_full)
        self.assertTrue(app.until_state("title", "Contact Info", 10000), app.state())
        texts = [t[3] for t in app.screen()[1]]
        self.assertIn("Возможности клиента:", texts)
        self.assertIn(self.peer_full, texts)
        self.assertIn("Обзор возможностей", texts)  # disco#info
        self.assertIn("Конференции", texts)         # muc
        app.key("RSOFT")
        self.assertEqual(app.state()["top"], "menu")
        app.key("RSOFT")

        # '5' on the peer's line: its details.
        app.key("5")
        self.assertEqual(app.state()["title"], "Contact Info")
        texts = [t[3] for t in app.screen()[1]]
        for want in ("Элемент ростера", "JID:", self.srv.jid(pal), "Ресурс:", "peer", "Статус:",
                     "online"):
            self.assertIn(want, texts)
        app.key("RSOFT")
        self.assertEqual(app.state()["top"], "main")

    def test_invisible(self):
        self.me, pal = self.users()
        app, peer, tap = self.start(self.me, pal)
        mark = len(peer.received()["events"])
        before = len(tap.received)
        self.open_main_menu(app)
        self.choose(app, 1)
        self.choose(app, 5, key="LSOFT")
        tap.wait_for("sent", b"<presence type='invisible'/>")
        app.wait(1500)
        answer = bytes(tap.received[before:])
        # Both servers refuse it: a presence error without a sender.
        self.assertIn(b"type='error'", answer)
        self.assertIn(b"<bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>", answer)
        self.assertIn(self.refusal.encode(), answer)
        # The client shows it and keeps showing the user online, as the
        # server and the peer still see them.
        self.assertTrue(app.until_screen("Presence refused", 5000), app.screen_text())
        self.assertIn(self.refusal.split()[0], app.screen_text())
        self.assertTrue(app.until_state("My_Presence", "0", 5000), app.state())
        full = "%s/Tavik" % self.srv.jid(self.me)
        later = [e for e in peer.received()["events"][mark:]
                 if e["kind"] == "presence" and e["from"] == full]
        self.assertEqual(later, [])

    def test_exit_ends_the_program(self):
        self.me, pal = self.users()
        app, _, _ = self.start(self.me, pal)
        self.open_main_menu(app)
        app.key("UP")  # from the first item up to the last, "Выход"
        app.key("ENTER")
        app.proc.wait(10)
        self.assertEqual(app.proc.returncode, 0)


class MenusEjabberd(_Menus, unittest.TestCase):
    server_name = "ejabberd"

    def setUp(self):
        bed.need_program(self)
        self.srv = bed.ejabberd()

    def make_users(self, *stems):
        users = bed.new_users(self.srv, *stems)
        me, pal = users
        self.srv.add_roster_items([(me, self.srv.jid(pal), "Pal", "", "both"),
                                   (pal, self.srv.jid(me), "Me", "", "both")])
        return users

    refusal = "Bad value of attribute &apos;type&apos; in tag &lt;presence/&gt;"


class MenusProsody(_Menus, unittest.TestCase):
    server_name = "Prosody"
    _n = 0

    def setUp(self):
        bed.need_program(self)
        self.srv = None

    def make_users(self, *stems):
        MenusProsody._n += 1
        users = ["%s%d" % (s, MenusProsody._n) for s in stems]
        p = testbed.Prosody()
        for u in users:
            p.register(u, "pw-" + u)
        me, pal = users
        p.add_roster_items([(me, p.jid(pal), "Pal", "", "both"),
                            (pal, p.jid(me), "Me", "", "both")])
        self.srv = p.start()
        self.addCleanup(p.stop)
        return users

    refusal = "Invalid presence type"


if __name__ == "__main__":
    unittest.main()
