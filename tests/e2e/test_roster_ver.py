"""Roster versioning against Prosody (which offers it after SASL): the first login
asks with an empty version and keeps the roster on the drive; the next
run asks with that version, gets no roster back, and shows the same list
built from the drive."""

import os
import unittest

import bed
import testbed
from tap import Tap

FRIENDS = [("bob", "Bob", "Friends"), ("carol", "Carol's phone", "Work"), ("dave", "Dave", "Friends")]


class RosterVersionProsody(unittest.TestCase):
    def test_an_unchanged_roster_comes_from_the_drive(self):
        bed.need_program(self)
        p = testbed.Prosody()
        p.register("alice", "pw-alice")
        for user, nick, group in FRIENDS:
            p.register(user, "pw-" + user)
            p.add_roster_item("alice", "%s@%s" % (user, p.domain), nick, group)
        srv = p.start()
        self.addCleanup(p.stop)
        home = os.path.join(bed.test_dir(self), "home-alice")

        def run():
            tap = Tap(srv.port)
            self.addCleanup(tap.close)
            client = bed.start_client(self, srv, "alice", port=tap.port, home=home, sasl=True)
            self.assertTrue(client.until_state("Jabber_state", "12", 20000),
                            "%s\n%s" % (client.state(), client.log_tail()))
            asked = tap.wait_for("sent", b"jabber:iq:roster")
            self.assertTrue(client.until_screen("Carol's phone", 10000), client.screen_text())
            # The roster's lines: below the clock, the status line and the
            # own entry (whose resource shows once its presence came back).
            names = [l for l in client.screen_text().splitlines() if l.strip()][3:]
            n = client.state()["NContacts"]
            client.quit()
            return tap, asked, names, n

        tap1, sent1, names1, n1 = run()
        self.assertIn(b"ver=''", bytes(tap1.sent))
        self.assertIn(b"ver=", bytes(tap1.received))  # the server gave its version
        store = os.path.join(home, "4", "ZBin", "etc", "Tavik.roster")
        self.assertTrue(os.path.exists(store))

        tap2, sent2, names2, n2 = run()
        query = bytes(tap2.sent)
        self.assertRegex(query, rb"<query xmlns='jabber:iq:roster' ver='[^']+'/>")
        self.assertNotIn(b"ver=''", query)
        # No item came over the wire the second time; the list is the same.
        self.assertNotIn(b"<item jid='bob@", bytes(tap2.received))
        self.assertEqual(n2, n1)
        self.assertEqual(names2, names1)


if __name__ == "__main__":
    unittest.main()
