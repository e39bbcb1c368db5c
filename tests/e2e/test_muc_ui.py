"""Rooms through the program's menus and chat window, on ejabberd and
Prosody with slixmpp peers: the join dialog, room messages both ways (the
own message logged once, when the room sends it back), the contact menu's
voice and kick items on an occupant, "/part", joining a room from the
bookmarks that a peer tool stored for the user, and the invisible presence,
which the server and the rooms refuse, leaving the user in the room as
before."""

import os
import unittest

import bed
from peer import Peer

MAIN_MENU = ["Контакт", "Статус", "Конференция", "Закладки"]


class _MucUi:
    def server(self):
        raise NotImplementedError

    def peer(self, name, user, **kw):
        p = Peer(os.path.join(bed.test_dir(self), "peer-%s.log" % name))
        self.addCleanup(p.close)
        p.login(self.srv, user, resource=name, **kw)
        return p

    def texts(self, app):
        return [t[3] for t in app.screen()[1]]

    def close_boxes(self, app):
        for _ in range(5):
            if app.state().get("top") not in ("box", "notice"):
                return
            app.key("LEFT")
            app.wait(100)

    def to_main(self, app):
        """Closes boxes and menus left over the main screen."""
        for _ in range(8):
            self.close_boxes(app)
            top = app.state().get("top")
            if top == "main":
                return
            app.key("RSOFT")
            app.wait(100)
        self.assertEqual(app.state().get("top"), "main", app.screen_text())

    def main_menu(self, app, item):
        """Opens the main menu and chooses item (by its text)."""
        self.to_main(app)
        app.key("LSOFT")
        self.assertTrue(app.until_state("top", "menu", 2000), app.state())
        for _ in range(MAIN_MENU.index(item)):
            app.key("DOWN")
        app.key("ENTER")

    def menu_choose(self, app, item):
        """Chooses item (by its text) in the open menu: its rows are the
        texts between the header and the soft keys, top to bottom."""
        rows = app.screen()[1]
        title = app.state().get("title", "")
        head = [r for r in rows if r[3] == title]
        self.assertTrue(head, (title, rows))
        keys = {"Выбор", "Назад", "OK", ""}
        items = [r[3] for r in rows if r[0] > head[0][0] and r[3] not in keys]
        self.assertIn(item, items)
        for _ in range(items.index(item)):
            app.key("DOWN")
        app.key("ENTER")

    def cursor_to(self, app, jid):
        self.to_main(app)
        app.key("1")
        for _ in range(60):
            if app.state().get("cursor") == jid:
                return
            app.key("DOWN")
        self.fail("the cursor never reached %s:\n%s" % (jid, app.screen_text()))

    def open_chat(self, app, jid):
        self.cursor_to(app, jid)
        app.key("ENTER")
        self.assertTrue(app.until_state("top", "chat", 3000), app.state())

    def say(self, app, text):
        app.key("GREEN")
        self.assertTrue(app.until_state("top", "dialog", 3000), app.state())
        app.type(text)
        app.key("GREEN")
        for _ in range(30):
            if app.state().get("top") != "dialog":
                return
            app.wait(100)
        self.fail("the editor stayed open: %s" % app.state())

    def test_dialog_messages_moderation_part_and_bookmarks(self):
        self.srv = srv = self.server()
        me, ann, eve = bed.new_users(srv, "uime", "uiann", "uieve")
        room = srv.room_jid("ui" + me)
        marked = srv.room_jid("bm" + me)
        app = bed.start_client(self, srv, me, **{"Default MUC:": room, "Default MUC nick:": "tom"})
        self.assertTrue(app.until_state("Jabber_state", "12", 20000), app.log_tail())

        # The join dialog, filled from the settings; the green key joins.
        self.main_menu(app, "Конференция")
        self.assertTrue(app.until_state("top", "dialog", 3000), app.state())
        shown = self.texts(app)
        for text in ("Вход в MUC", room, "tom", "20"):
            self.assertIn(text, shown)
        app.key("GREEN")
        app.wait(1000)
        self.to_main(app)
        self.assertTrue(app.until_screen(room[:20], 10000), app.screen_text())
        self.assertTrue(app.until_screen("tom", 10000), app.screen_text())

        # The peers come in after the user, who made the room and moderates it.
        pa = self.peer("ann", ann)
        self.assertIn("tom", pa.join(room=room, nick="ann")["occupants"])
        pe = self.peer("eve", eve)
        pe.join(room=room, nick="eve")
        self.assertTrue(app.until_screen("eve", 10000), app.screen_text())

        # Invisible: the server and the room refuse it; the user stays in the
        # room as before, and the lines say so.
        mark = len(pa.received()["events"])
        self.main_menu(app, "Статус")
        self.assertTrue(app.until_state("top", "menu", 3000))
        for _ in range(5):
            app.key("DOWN")
        app.key("LSOFT")  # sends it at once
        self.assertTrue(app.until_screen("Presence refused", 5000), app.screen_text())
        app.wait(1500)
        self.to_main(app)
        self.assertEqual(app.state()["My_Presence"], "0")
        rows = {t[3]: t[2] for t in app.screen()[1]}
        self.assertEqual(rows.get(room[:20]), rows.get("ann"), rows)
        self.assertEqual(rows.get("tom"), rows.get("ann"), rows)
        got = [e for e in pa.received()["events"][mark:] if e["from"] == room + "/tom"]
        self.assertEqual(got, [])

        # Room messages both ways; the own message comes back from the room
        # and is logged once.
        self.open_chat(app, room)
        pa.groupchat(room=room, body="hello from ann")
        self.assertTrue(app.until_screen("hello from ann", 10000), app.screen_text())
        self.say(app, "hi from tom")
        got = pa.wait(match={"kind": "message", "from": room + "/tom", "body": "hi from tom"},
                      timeout=10)["event"]
        self.assertEqual(got["type"], "groupchat")
        self.assertTrue(app.until_screen("hi from tom", 10000), app.screen_text())
        app.wait(1000)
        self.assertEqual(sum(t.count("hi from tom") for t in self.texts(app)), 1, self.texts(app))
        app.key("RSOFT")
        self.assertTrue(app.until_state("top", "main", 3000))

        # The contact menu on eve: take her voice, give it back, kick her.
        for item, role in (("Отнять голос", "visitor"), ("Дать голос", "participant")):
            mark = len(pe.received()["events"])
            self.cursor_to(app, room + "/eve")
            self.main_menu(app, "Контакт")
            self.assertTrue(app.until_state("top", "menu", 3000))
            self.menu_choose(app, item)
            pe.wait(match={"kind": "presence", "from": room + "/eve"},
                    contains={"xml": "role=\"%s\"" % role}, timeout=10, start=mark)
            app.wait(500)
        self.cursor_to(app, room + "/eve")
        self.main_menu(app, "Контакт")
        self.assertTrue(app.until_state("top", "menu", 3000))
        self.menu_choose(app, "Кик")
        pe.wait(match={"kind": "presence", "from": room + "/eve", "type": "unavailable"},
                contains={"xml": "307"}, timeout=10)
        self.assertTrue(app.until_screen("eve was kicked! ", 10000), app.screen_text())

        # "/part" in the room's conversation leaves it.
        self.open_chat(app, room)
        mark = len(pa.received()["events"])
        self.say(app, "/part")
        pa.wait(match={"kind": "presence", "from": room + "/tom", "type": "unavailable"},
                timeout=10, start=mark)
        self.assertTrue(app.until_screen("Выход из MUC выполнен", 5000), app.screen_text())
        app.key("RSOFT")

        # Bookmarks a peer tool stored for the user: fetched and joined with
        # their nick.
        tool = self.peer("tool", me, presence=False)
        tool.bookmarks(set=[{"jid": marked, "nick": "bookmarked tom", "name": "Marked"}])
        pa.join(room=marked, nick="ann")
        mark = len(pa.received()["events"])
        self.main_menu(app, "Закладки")
        self.assertTrue(app.until_state("title", "Меню закладок", 10000), app.screen_text())
        self.assertIn(marked, self.texts(app))
        self.assertIn("Меню закладок", self.texts(app))
        self.menu_choose(app, marked)
        pa.wait(match={"kind": "presence", "from": marked + "/bookmarked tom"}, timeout=10,
                start=mark)
        self.assertTrue(app.until_screen("bookmarked tom", 10000), app.screen_text())

        shots = os.environ.get("TAVIK_SHOTS")
        if shots:
            app.shot(os.path.join(shots, "room-ui-%s.png" % srv.name))


class MucUiEjabberd(_MucUi, unittest.TestCase):
    def server(self):
        return bed.ejabberd()


class MucUiProsody(_MucUi, unittest.TestCase):
    def server(self):
        return bed.prosody()


if __name__ == "__main__":
    unittest.main()
