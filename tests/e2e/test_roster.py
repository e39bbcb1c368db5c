"""Roster and presence on the real server: the list after login (own entry,
group headers, contacts in roster order), a peer's dnd presence with its
status, going offline, and the key that hides offline lines."""

import os
import struct
import unittest
import zlib

import bed
import client
from peer import Peer

DND_COLOUR = "#ff0000"
OFFLINE_COLOUR = "#aaaaaa"


def read_png(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, w = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and ctype in (2, 6) and interlace == 0, (path, depth, ctype)
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) + ((line[x * bpp + 3],) if bpp == 4 else (255,))
                     for x in range(w)])
        prev = line
    return w, h, rows


def icon_at_row(shot, icon, text_y, width=240):
    """True when the icon's opaque pixels appear at x = 1 in the shot, on a
    row near the text drawn at text_y (display pixels)."""
    sw, sh, srows = shot
    iw, ih, irows = icon
    k = sw // width
    for top in range(max(0, text_y - ih), min(sh // k - ih, text_y + ih)):
        if all(irows[y][x][3] < 255 or
               srows[(top + y) * k][(1 + x) * k][:3] == irows[y][x][:3]
               for y in range(ih) for x in range(iw)):
            return True
    return False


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
        client.allow_plaintext(bed.build, os.path.join(self.dir, "home"), settings)
        app = client.Client(bed.build, os.path.join(self.dir, "home"), settings)
        self.closers.append(app)
        # The headers come with the roster; the initial presence follows it
        # by a second.
        self.assertTrue(app.until_screen("No group", 20000),
                        "%s\n%s" % (app.screen_text(), app.log_tail()))
        app.wait(1500)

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
        y = [t[0] for t in app.screen()[1] if t[3] == "Pal/peer"][0]
        shot_path = os.path.join(self.dir, "dnd.png")
        app.shot(shot_path)
        img = os.path.join(app.home, "4", "ZBin", "Tavik", "img")
        shot = read_png(shot_path)
        self.assertTrue(icon_at_row(shot, read_png(os.path.join(img, "dnd.png")), y))
        self.assertFalse(icon_at_row(shot, read_png(os.path.join(img, "online.png")), y))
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
