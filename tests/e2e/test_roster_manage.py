"""Managing the roster from the phone on the real servers (ejabberd and
Prosody) with a slixmpp peer and a second session of the user's own
account: a peer's request is shown at once, allowed from the contact menu,
and presence then flows both ways; a refusal reaches the peer as
unsubscribed; a contact added from the contact menu reaches the server's
roster with its name and group and the peer gets the request; rename,
group move and remove reach the server's roster; a contact added or
removed by the second session appears on, or leaves, the phone."""

import os
import time
import unittest

import bed
from peer import Peer

ONLINE = "12"
NS_NICK = "http://jabber.org/protocol/nick"


class _RosterManage:
    def server(self):
        raise NotImplementedError

    def setUp(self):
        bed.need_program(self)
        self.srv = self.server()

    def peer(self, user, resource="peer", **kw):
        p = Peer(os.path.join(bed.test_dir(self), "peer-%s-%s.log" % (user, resource)))
        self.addCleanup(p.close)
        p.login(self.srv, user, resource=resource, **kw)
        return p

    def phone(self, me):
        app = bed.start_client(self, self.srv, me)
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 20000),
                        "%s\n%s" % (app.state(), app.log_tail()))
        return app

    def roster_of(self, session, jid, want=True, timeout=10):
        """The server's item for jid, read by the second session, once it
        holds (want: a predicate on the item, or False for no item)."""
        deadline = time.monotonic() + timeout
        while True:
            items = session.roster()["items"]
            item = items.get(jid)
            if (item is None) if want is False else (item is not None and (want is True or want(item))):
                return item
            if time.monotonic() > deadline:
                self.fail("server roster for %s: %r" % (jid, item))
            time.sleep(0.2)

    def to_main(self, app):
        """Closes boxes and menus down to the main screen."""
        for _ in range(6):
            if app.state()["top"] == "main":
                return
            app.key("RSOFT")
            app.wait(100)
        self.assertEqual(app.state()["top"], "main", app.screen_text())

    def cursor_to(self, app, jid):
        """The cursor on jid's line (the bare JID's, else one of its
        resources)."""
        self.to_main(app)
        app.key("1")  # the first line
        for exact in (True, False):
            for _ in range(20):
                at = app.state()["cursor"]
                if at == jid or (not exact and at.startswith(jid + "/")):
                    return
                app.key("DOWN")
        self.fail("no line for %s:\n%s" % (jid, app.screen_text()))

    def contact_menu(self, app, jid, item):
        """Runs the item of the contact menu on jid's line that reads item."""
        self.cursor_to(app, jid)
        app.key("LSOFT")
        app.key("ENTER")  # "Контакт"
        self.assertEqual(app.state()["title"], "Меню контакта")
        texts = [t[3] for t in app.screen()[1]]
        self.assertIn(item, texts)
        for _ in range(texts.index(item) - texts.index("Меню контакта") - 1):
            app.key("DOWN")
        app.key("ENTER")

    def close_boxes(self, app):
        for _ in range(5):
            if app.state()["top"] not in ("box", "notice"):
                return
            app.key("RSOFT")
            app.wait(100)

    def test_request_allowed_from_the_menu(self):
        me, pal = bed.new_users(self.srv, "phone", "asker")
        app = self.phone(me)
        p = self.peer(pal)
        me_bare, pal_bare = self.srv.jid(me), self.srv.jid(pal)
        p.send_xml(xml="<presence to='%s' type='subscribe'><nick xmlns='%s'>Asker</nick></presence>"
                       % (me_bare, NS_NICK))
        self.assertTrue(app.until_screen("Запрос авторизации от", 10000), app.screen_text())
        self.assertIn("%s (Asker)" % pal_bare, app.screen_text())  # the box wraps there
        self.assertEqual(app.state()["top"], "box")
        self.close_boxes(app)
        start = len(p.received()["events"])
        self.contact_menu(app, pal_bare, "Разрешить")
        p.wait(match={"kind": "presence", "type": "subscribed", "from_bare": me_bare}, start=start)
        p.wait(match={"kind": "presence", "type": "subscribe", "from_bare": me_bare}, start=start)
        # The peer (slixmpp) authorises back by itself: both ways now.
        p.wait(match={"kind": "presence", "type": "available", "from": me_bare + "/Tavik"},
               start=start, timeout=15)
        # And the peer's presence reaches the phone: its resource's line.
        p.presence(show="dnd", status="busy here")
        self.to_main(app)
        self.assertTrue(app.until_screen(pal_bare + "/pe", 10000), app.screen_text())  # cut to fit
        probe = self.peer(me, resource="probe", presence=False)
        self.roster_of(probe, pal_bare, lambda i: i["subscription"] == "both")

    def test_refusal_reaches_the_peer(self):
        me, pal = bed.new_users(self.srv, "phone", "asker")
        app = self.phone(me)
        p = self.peer(pal)
        me_bare, pal_bare = self.srv.jid(me), self.srv.jid(pal)
        p.presence(to=me_bare, type="subscribe")
        self.assertTrue(app.until_screen("Запрос авторизации от", 10000), app.screen_text())
        self.assertIn(pal_bare, app.screen_text())
        self.close_boxes(app)
        start = len(p.received()["events"])
        self.contact_menu(app, pal_bare, "Отказать")
        p.wait(match={"kind": "presence", "type": "unsubscribed", "from_bare": me_bare}, start=start)
        app.wait(500)
        self.assertNotIn("subscribed", [e["type"] for e in p.received()["events"][start:]
                                        if e["kind"] == "presence"])

    def test_add_rename_move_remove_from_the_phone(self):
        me, pal = bed.new_users(self.srv, "phone", "buddy")
        app = self.phone(me)
        p = self.peer(pal)
        probe = self.peer(me, resource="probe", presence=False)
        pal_bare = self.srv.jid(pal)
        start = len(p.received()["events"])
        # Add: the contact menu's last item, here on the user's own line.
        self.contact_menu(app, self.srv.jid(me), "Добавить контакт")
        self.assertEqual(app.state()["title"], "Новый контакт")
        app.type(pal_bare)
        app.key("DOWN")
        app.type("Пал")
        app.key("DOWN")
        app.type("Friends")
        app.key("LSOFT")
        self.assertTrue(app.until_screen("Контакт добавлен", 10000), app.screen_text())
        self.roster_of(probe, pal_bare, lambda i: i["name"] == "Пал" and i["groups"] == ["Friends"])
        p.wait(match={"kind": "presence", "type": "subscribe", "from_bare": self.srv.jid(me)}, start=start)
        # (The peer, slixmpp, asks back by itself: its request's box comes too.)
        self.to_main(app)
        self.assertTrue(app.until_screen("Friends", 5000), app.screen_text())
        self.assertTrue(app.until_screen("Пал", 5000), app.screen_text())

        # Rename: the field holds the name; what is typed goes after it.
        self.contact_menu(app, pal_bare, "Переименовать")
        self.assertEqual(app.state()["title"], "Переименовать")
        app.type(" 2")
        app.key("LSOFT")
        self.roster_of(probe, pal_bare, lambda i: i["name"] == "Пал 2" and i["groups"] == ["Friends"])
        self.assertTrue(app.until_screen("Контакт переименован", 10000), app.screen_text())

        self.contact_menu(app, pal_bare, "Сменить группу")
        self.assertEqual(app.state()["title"], "Сменить группу")
        app.type(" Old")
        app.key("LSOFT")
        self.roster_of(probe, pal_bare, lambda i: i["groups"] == ["Friends Old"] and i["name"] == "Пал 2")
        self.assertTrue(app.until_screen("Контакт перенесён", 10000), app.screen_text())
        self.to_main(app)
        self.assertTrue(app.until_screen("Friends Old", 5000), app.screen_text())

        self.contact_menu(app, pal_bare, "Удалить")
        self.assertEqual(app.state()["top"], "box")  # the question first
        app.key("LSOFT")  # yes
        self.roster_of(probe, pal_bare, want=False)
        self.assertTrue(app.until_screen("Контакт удалён", 10000), app.screen_text())
        self.to_main(app)
        self.assertNotIn("Пал 2", app.screen_text())
        self.assertNotIn("Friends Old", app.screen_text())

    def test_second_session_adds_and_removes(self):
        me, = bed.new_users(self.srv, "phone")
        app = self.phone(me)
        probe = self.peer(me, resource="probe", presence=False)
        far = "far@" + self.srv.domain
        probe.send_xml(xml="<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item jid='%s' "
                           "name='Faraway'><group>Remote</group></item></query></iq>" % far)
        self.assertTrue(app.until_screen("Faraway", 10000), app.screen_text())
        texts = [t[3] for t in app.screen()[1]]
        self.assertLess(texts.index("Remote"), texts.index("Faraway"), texts)
        probe.send_xml(xml="<iq type='set' id='r2'><query xmlns='jabber:iq:roster'><item jid='%s' "
                           "subscription='remove'/></query></iq>" % far)
        deadline = time.monotonic() + 10
        while "Faraway" in app.screen_text() and time.monotonic() < deadline:
            app.wait(200)
        self.assertNotIn("Faraway", app.screen_text())
        self.assertNotIn("Remote", app.screen_text())
        self.assertEqual(app.state()["Jabber_state"], ONLINE)


class RosterManageEjabberd(_RosterManage, unittest.TestCase):
    def server(self):
        return bed.ejabberd()


class RosterManageProsody(_RosterManage, unittest.TestCase):
    def server(self):
        return bed.prosody()


if __name__ == "__main__":
    unittest.main()
