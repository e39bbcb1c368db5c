"""Roster and presence on the real server: the list after login (own entry,
group headers, contacts in roster order), a peer's dnd presence with its
status, going offline, and the key that hides offline lines."""

import os
import unittest

import bed
import client
from peer import Peer

DND_COLOUR = "#ff0000"
OFFLINE_COLOUR = "#aaaaaa"


def expected_lines(items):
    """The list the client builds from roster items (jid, name, group) in
    the server's order: each group's contacts form one run after the own
    entry, the runs in the order their groups were first met; within a run
    the first item stays first and the others follow in reverse; a header
    before each run, "No group" for the ungrouped."""
    ids = {None: 0}
    order = []  # (group id, label), the own entry at the head
    for jid, name, group in items:
        if group not in ids:
            ids[group] = len(ids)
        gid = ids[group]
        # The head is never compared: stop at the first contact of the same
        # group after it, or at the last one, and insert after it.
        at = len(order)
        for i, (g, _) in enumerate(order):
            if g == gid:
                at = i + 1
                break
        order.insert(at, (gid, name))
    names = {v: k for k, v in ids.items()}
    lines, kept = [], None
    for gid, label in order:
        if gid != kept:
            lines.append(names[gid] or "No group")
            kept = gid
        lines.append(label)
    return lines


class RosterOnScreen(unittest.TestCase):
    def setUp(self):
        bed.need_program(self)
        self.server = bed.ejabberd()
        self.dir = bed.test_dir(self)
        self.closers = []

    def tearDown(self):
        for c in reversed(self.closers):
            c.close()

    def peer(self, name):
        p = Peer(os.path.join(self.dir, "peer-%s.log" % name))
        self.closers.append(p)
        return p

    def rows(self, app):
        """(text, colour) of every text drawn, top to bottom."""
        return [(t[3], t[2]) for t in app.screen()[1]]

    def test_login_list_presence_and_offline_switch(self):
        s = self.server
        me, pal, fam1, fam2, work, free1, free2 = bed.new_users(
            s, "rost", "pal", "fama", "famb", "work", "freea", "freeb")
        s.add_roster_items([
            (me, s.jid(fam1), "Fam One", "Family", "both"),
            (me, s.jid(free1), "Free One", "", "both"),
            (me, s.jid(pal), "Pal", "Work", "both"),
            (me, s.jid(fam2), "Fam Two", "Family", "both"),
            (me, s.jid(work), "Worker", "Work", "both"),
            (me, s.jid(free2), "Free Two", "", "both"),
            (pal, s.jid(me), "Me", "Friends", "both"),
        ])
        # The server's item order, as a roster query answers it.
        probe = self.peer("probe")
        roster = probe.login(s, me, resource="probe", presence=False)["roster"]
        probe.close()
        items = [(j, v["name"], (v["groups"] or [None])[0]) for j, v in roster.items()]
        want = expected_lines(items)
        self.assertEqual(len(want), 6 + 3)

        settings = os.path.join(self.dir, "Tavik.bcfg")
        client.write_settings(bed.build, settings, client.settings_for(s, me))
        app = client.Client(bed.build, os.path.join(self.dir, "home"), settings)
        self.closers.append(app)
        self.assertTrue(app.until_state("Jabber_state", "12", 20000), app.log_tail())

        labels = set(want)
        texts = [t for t, _ in self.rows(app)]
        own = [t for t in texts if t.startswith("(Me)")]
        self.assertEqual(len(own), 1, texts)
        shown = [t for t in texts if t in labels]
        self.assertEqual(shown, want)
        self.assertLess(texts.index(own[0]), texts.index(want[0]))

        # The peer comes online busy: its line names the resource, in red.
        p = self.peer("pal")
        p.login(s, pal, presence=False)
        p.presence(show="dnd", status="in a meeting")
        self.assertTrue(app.until_screen("Pal/peer", 10000), self.rows(app))
        line = [r for r in self.rows(app) if r[0] == "Pal/peer"]
        self.assertEqual(line, [("Pal/peer", DND_COLOUR)])
        texts = [t for t, _ in self.rows(app)]
        self.assertNotIn("Pal", texts)  # the placeholder gave way
        # It stands where Pal stood: under Work.
        want_online = [("Pal/peer" if t == "Pal" else t) for t in want]
        self.assertEqual([t for t in texts if t in set(want_online)], want_online)

        # Offline: the line stays, in the offline colour, while offline
        # lines are shown.
        p.close()
        self.closers.remove(p)
        self.assertTrue(app.until_screen("Pal/peer", 10000))
        line = None
        for _ in range(50):
            line = [r for r in self.rows(app) if r[0] == "Pal/peer"]
            if line == [("Pal/peer", OFFLINE_COLOUR)]:
                break
            app.wait(100)
        self.assertEqual(line, [("Pal/peer", OFFLINE_COLOUR)])

        # '0' hides offline lines (headers stay) and shows them again.
        app.key("0")
        texts = [t for t, _ in self.rows(app)]
        for name in ("Pal/peer", "Fam One", "Fam Two", "Worker", "Free One", "Free Two"):
            self.assertNotIn(name, texts)
        headers = [t for t in want if t in ("Family", "Work", "No group")]
        self.assertEqual([t for t in texts if t in labels], headers)
        app.key("0")
        texts = [t for t, _ in self.rows(app)]
        self.assertEqual([t for t in texts if t in set(want_online)], want_online)


class ExpectedOrder(unittest.TestCase):
    def test_rule(self):
        items = [("a", "A", "Family"), ("b", "B", "Office"), ("c", "C", "Family"),
                 ("d", "D", None)]
        self.assertEqual(expected_lines(items),
                         ["Family", "A", "C", "Office", "B", "No group", "D"])
        self.assertEqual(expected_lines([("x", "X", "G"), ("y", "Y", "G"), ("z", "Z", "G")]),
                         ["G", "X", "Z", "Y"])


if __name__ == "__main__":
    unittest.main()
