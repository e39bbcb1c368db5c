"""The test bed itself: servers up, peers log in, rosters with groups, messages,
presence, queries, rooms with moderation and bookmarks, on ejabberd and
Prosody. Needs no client, so the bed is proven on its own."""

import os
import socket
import time
import unittest

import bed
import testbed
from peer import Peer, PeerError


def stream_open(server, version, wait=3.0):
    """Open a raw stream (with version='1.0' or without) and return what the
    server sent until its features end, or within `wait` seconds."""
    header = ("<?xml version='1.0'?><stream:stream to='%s' xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams'%s>"
              % (server.domain, " version='1.0'" if version else ""))
    with socket.create_connection((server.host, server.port), timeout=5) as s:
        s.sendall(header.encode())
        got = b""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and b"</stream:features>" not in got:
            s.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
    return got.decode()


class _PeerPair:
    """Two peers on `server`: a has b in group "Friends" and c in "Work"."""

    def setUp(self):
        self.server = self.make_server()
        self.dir = bed.test_dir(self)
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()

    def peer(self, name):
        p = Peer(os.path.join(self.dir, "peer-%s.log" % name))
        self.peers.append(p)
        return p

    def check_roster_and_message(self, a_user, b_user, c_user):
        s = self.server
        a, b = self.peer("a"), self.peer("b")
        roster = a.login(s, a_user)["roster"]
        self.assertEqual(roster[s.jid(b_user)]["groups"], ["Friends"])
        self.assertEqual(roster[s.jid(b_user)]["name"], "Bob")
        self.assertEqual(roster[s.jid(b_user)]["subscription"], "both")
        self.assertEqual(roster[s.jid(c_user)]["groups"], ["Work"])
        b.login(s, b_user)

        a.presence(show="away", status="at lunch <back> & soon")
        ev = b.wait(match={"kind": "presence", "from_bare": s.jid(a_user), "show": "away"})["event"]
        self.assertEqual(ev["status"], "at lunch <back> & soon")

        a.send(to=s.jid(b_user), body="hello <b> & 'you' \u043f\u0440\u0438\u0432\u0435\u0442")
        ev = b.wait(match={"kind": "message", "from_bare": s.jid(a_user)})["event"]
        self.assertEqual(ev["body"], "hello <b> & 'you' \u043f\u0440\u0438\u0432\u0435\u0442")
        self.assertEqual(ev["type"], "chat")
        # received() holds it too, and clear empties the record.
        evs = b.received(clear=True)["events"]
        self.assertIn(ev, evs)
        self.assertEqual(b.received()["events"], [])
        return a, b


class EjabberdBed(_PeerPair, unittest.TestCase):
    def make_server(self):
        return bed.ejabberd()

    def setUp(self):
        super().setUp()
        self.a_user, self.b_user, self.c_user = bed.new_users(self.server, "alice", "bob", "carol")
        s = self.server
        s.add_roster_items([
            (self.a_user, s.jid(self.b_user), "Bob", "Friends", "both"),
            (self.a_user, s.jid(self.c_user), "Carol", "Work", "both"),
            (self.b_user, s.jid(self.a_user), "Alice", "Friends", "both"),
        ])

    def test_login_paths_offered(self):
        # The client's two login paths: legacy auth on a version-less
        # stream (no features then), DIGEST-MD5 on a version 1.0 stream.
        got = stream_open(self.server, version=False, wait=0.7)
        self.assertTrue(got.startswith("<?xml version='1.0'?><stream:stream "), got)
        self.assertNotIn("stream:features", got)
        got = stream_open(self.server, version=True)
        self.assertIn("<mechanism>DIGEST-MD5</mechanism>", got)
        self.assertIn("http://jabber.org/features/iq-auth", got)

    def test_roster_presence_message_and_queries(self):
        s = self.server
        a, b = self.check_roster_and_message(self.a_user, self.b_user, self.c_user)
        v = a.version(to=b.jid)
        self.assertEqual(v["name"], "Tavik test peer")
        # b saw the version query as an iq get and answered it itself.
        ev = b.wait(match={"kind": "iq", "type": "get", "ns": "jabber:iq:version"})["event"]
        self.assertEqual(ev["from"], a.jid)
        info = a.disco(to=b.jid)
        self.assertIn("http://jabber.org/protocol/disco#info", info["features"])
        server_info = a.disco(to=s.domain)
        self.assertIn("jabber:iq:version", server_info["features"])
        with self.assertRaises(PeerError):
            a.version(to=s.jid("nobody-here") + "/x")

    def test_room_moderation(self):
        s = self.server
        room = s.room_jid("bedroom%s" % self.a_user)
        s.create_room(room.split("@", 1)[0], owner=s.jid(self.a_user))
        a, b = self.peer("a"), self.peer("b")
        a.login(s, self.a_user)
        b.login(s, self.b_user)
        occupants = a.join(room=room, nick="Owner")["occupants"]
        self.assertEqual(occupants, ["Owner"])
        # A nick with '>' in it: the server writes it raw in attributes.
        self.assertIn("Owner", b.join(room=room, nick="b>nick")["occupants"])
        a.groupchat(room=room, body="hi all")
        ev = b.wait(match={"kind": "message", "type": "groupchat", "from": room + "/Owner"})["event"]
        self.assertEqual(ev["body"], "hi all")

        a.voice(room=room, nick="b>nick", on=False)
        ev = b.wait(match={"kind": "presence", "from": room + "/b>nick"},
                    contains={"xml": "role=\"visitor\""})["event"]
        a.voice(room=room, nick="b>nick", on=True)
        b.wait(match={"kind": "presence", "from": room + "/b>nick"},
               contains={"xml": "role=\"participant\""})
        a.kick(room=room, nick="b>nick", reason="testing")
        ev = b.wait(match={"kind": "presence", "type": "unavailable", "from": room + "/b>nick"},
                    contains={"xml": "307"})["event"]
        self.assertIn("testing", ev["xml"])

        # Banned: out, and kept out. (A different account: on this server a
        # role once granted by voice outlives a later ban.)
        c = self.peer("c")
        c.login(s, self.c_user)
        c.join(room=room, nick="carol")
        a.ban(room=room, jid=s.jid(self.c_user), reason="bye")
        c.wait(match={"kind": "presence", "type": "unavailable", "from": room + "/carol"},
               contains={"xml": "301"})
        with self.assertRaises(PeerError):
            c.join(room=room, nick="again", timeout=5)

    def test_bookmarks_in_private_storage(self):
        s = self.server
        a = self.peer("a")
        a.login(s, self.a_user)
        self.assertEqual(a.bookmarks()["conferences"], [])
        marks = [{"jid": s.room_jid("lobby"), "name": "Lobby > all", "nick": "al", "autojoin": True},
                 {"jid": s.room_jid("quiet"), "name": "Quiet", "nick": "al", "autojoin": False}]
        got = a.bookmarks(set=marks)["conferences"]
        self.assertEqual([(c["jid"], c["name"], c["autojoin"]) for c in got],
                         [(m["jid"], m["name"], m["autojoin"]) for m in marks])
        # Stored on the server: a second session of the account reads them.
        a2 = self.peer("a2")
        a2.login(s, self.a_user, resource="second")
        self.assertEqual([c["name"] for c in a2.bookmarks()["conferences"]], ["Lobby > all", "Quiet"])


class ProsodyBed(_PeerPair, unittest.TestCase):
    def make_server(self):
        p = testbed.Prosody()
        for u in ("alice", "bob", "carol"):
            p.register(u, "pw-" + u)
        p.add_roster_item("alice", p.jid("bob"), "Bob", "Friends")
        p.add_roster_item("alice", p.jid("carol"), "Carol", "Work")
        p.add_roster_item("bob", p.jid("alice"), "Alice", "Friends")
        return p.start()

    def tearDown(self):
        super().tearDown()
        self.server.stop()

    def test_roster_presence_message(self):
        self.check_roster_and_message("alice", "bob", "carol")

    def test_features_even_without_version(self):
        got = stream_open(self.server, version=False)
        self.assertIn("<stream:features>", got)
        self.assertIn("http://jabber.org/features/iq-auth", got)
        self.assertNotIn("DIGEST-MD5", got)

    def test_room_is_usable_at_once(self):
        s = self.server
        a, b = self.peer("a"), self.peer("b")
        a.login(s, "alice")
        b.login(s, "bob")
        room = s.room_jid("fresh")
        a.join(room=room, nick="first")
        b.join(room=room, nick="second")
        b.groupchat(room=room, body="no lock")
        ev = a.wait(match={"kind": "message", "type": "groupchat", "from": room + "/second"})["event"]
        self.assertEqual(ev["body"], "no lock")

    def test_wrong_password_is_refused(self):
        with self.assertRaises(PeerError):
            self.peer("x").login(self.server, "alice", password="wrong")


if __name__ == "__main__":
    unittest.main()
