"""The client against a hostile or broken server (hostile.py, a scripted
server on loopback): every case ends with the client answering on the
stream or logged in again, with its memory bounded."""

import time
import unittest

import bed
import hostile

RSS_LIMIT_KB = 128 * 1024
_table = []  # (case, outcome, peak RSS in MB, seconds) for the summary


def _status(pid):
    out = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                out[k] = v.strip()
    except OSError:
        pass
    return out


def _kb(v):
    return int(v.split()[0]) if v else 0


class Hostile(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        if _table:
            print("\n  case                          outcome        peak RSS   time")
            for name, outcome, mb, secs in _table:
                print("  %-29s %-14s %5.1f MB %6.1f s" % (name, outcome, mb, secs))

    def start(self, sasl=False, zlib_on=False, on_connect=None):
        bed.need_program(self)
        srv = hostile.Server(sasl=sasl, zlib_on=zlib_on)
        srv.on_connect = on_connect
        self.addCleanup(srv.stop)
        client = bed.start_client(self, srv, hostile.USER, sasl=sasl, zlib=zlib_on)
        return srv, client

    def online(self, srv, client, count=1, timeout=40):
        conn = srv.wait_online(count, timeout)
        self.assertIsNotNone(conn, "login %d never completed: %s\n%s\n%s"
                             % (count, srv.errors, client.state(), client.log_tail()))
        self.assertTrue(client.until_state("Jabber_state", "12", 10000), client.state())
        return conn

    def finish(self, name, client, outcome, t0):
        st = _status(client.proc.pid)
        self.assertIsNone(client.proc.poll(), "the client ended:\n" + client.log_tail())
        peak = _kb(st.get("VmHWM"))
        _table.append((name, outcome, peak / 1024.0, time.monotonic() - t0))
        self.assertLess(_kb(st.get("VmRSS")), RSS_LIMIT_KB, st)

    def survive(self, name, payload, sasl=False, zlib_on=False, may_reconnect=True,
                must_reconnect=False, raw=False):
        """Logs in, plays payload on the stream, then asks for an answer on
        the same stream or, failing that, waits for the next login."""
        srv, client = self.start(sasl=sasl, zlib_on=zlib_on)
        conn = self.online(srv, client)
        t0 = time.monotonic()
        try:
            (conn.send_raw if raw else conn.send)(payload)
        except hostile.Closed:
            pass  # the client gave the connection up while it was sent
        if not must_reconnect and hostile.answers(conn, 15.0):
            self.finish(name, client, "answers", t0)
            return
        self.assertTrue(may_reconnect, "no answer on the stream:\n" + client.log_tail())
        again = self.online(srv, client, 2, 60)
        self.assertTrue(hostile.answers(again), "no answer after the new login")
        self.finish(name, client, "logged in again", t0)

    # ---- stream structure
    def test_stray_end_tags(self):
        self.survive("12 MB of </a>", b"</a>" * (3 << 20), must_reconnect=True)

    def test_unclosed_start_tags(self):
        self.survive("17 MB of <a>", b"<a>" * (6 << 20), must_reconnect=True)

    def test_stream_end_without_close(self):
        self.survive("</stream:stream>", b"</stream:stream>", must_reconnect=True)

    def test_stray_stream_level_end_tag(self):
        self.survive("stray </x>", b"</x>", must_reconnect=True)

    def test_deep_nesting(self):
        self.survive("100,000 nested elements",
                     b"<message from='bob@localhost/x'>" + b"<a>" * 100000 + b"</a>" * 100000 +
                     b"</message>", may_reconnect=False)

    def test_unterminated_tag(self):
        self.survive("unterminated attribute", b"<presence from='" + b"x" * (17 << 20),
                     must_reconnect=True)

    # ---- sizes
    def test_huge_attribute(self):
        self.survive("15 MB attribute",
                     b"<presence from='bob@localhost/" + b"r" * (15 << 20) + b"'/>")

    def test_huge_text(self):
        self.survive("10 MB message text",
                     b"<message from='bob@localhost/x' type='chat'><body>" + b"t" * (10 << 20) +
                     b"</body></message>", may_reconnect=False)

    # ---- content
    def test_invalid_utf8_and_nul_bytes(self):
        bad = [b"\xff\xfe", b"\xc0\xaf", b"\x80abc", b"\xed\xa0\x80", b"a\x00b"]
        payload = b"".join(
            b"<message from='bob@localhost/x' type='chat'><body>" + t + b"</body></message>"
            b"<presence from='bob@localhost/" + t + b"'><status>" + t + b"</status></presence>"
            for t in bad)
        self.survive("invalid UTF-8, NUL bytes", payload + b"\x00 \x00", may_reconnect=True)

    def test_entity_tricks(self):
        payload = (b"<!DOCTYPE x [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>]>"
                   b"<message from='bob@localhost/x' type='chat'><body>&b;&#0;&#xD800;&#x110000;"
                   b"&#99999999999999;&amp;lt;&unknown;&</body></message>"
                   b"<presence from='&apos;&quot;&lt;&gt;@localhost/&#65;'/>")
        self.survive("entity tricks", payload, may_reconnect=True)

    def test_stranger_conference_error_flood(self):
        flood = b"".join(
            b"<presence from='room%d@conference.evil/x' type='error'>"
            b"<x xmlns='http://jabber.org/protocol/muc'/><error type='cancel'>"
            b"<text>go away</text></error></presence>" % i for i in range(2000))
        self.survive("2,000 stranger room errors", flood, may_reconnect=False)

    # ---- the connection
    def test_reset_mid_login(self):
        def drop_during_auth(c):
            if c.number > 1:  # only the first connection misbehaves
                return False
            c.expect(rb"<stream:stream[^>]*>")
            c.send(hostile.HEADER % (c.number, ""))
            c.expect(rb"id='Tavik_auth_req'")
            c.close()
            return True

        srv, client = self.start(on_connect=drop_during_auth)
        t0 = time.monotonic()
        conn = self.online(srv, client, 1, 60)
        self.assertTrue(hostile.answers(conn))
        self.finish("reset mid-login", client, "logged in again", t0)

    def test_silent_server(self):
        def say_nothing(c):
            if c.number > 1:  # only the first connection misbehaves
                return False
            c.expect(rb"<stream:stream[^>]*>")
            self.assertTrue(c.gone(90), "the client never gave the silent server up")
            return True

        srv, client = self.start(on_connect=say_nothing)
        t0 = time.monotonic()
        conn = self.online(srv, client, 1, 100)
        self.assertTrue(hostile.answers(conn))
        self.finish("silent server", client, "logged in again", t0)

    def test_zlib_bomb(self):
        # 256 MB of white space in about 250 KB: the client's memory stays
        # bounded whatever it inflates.
        srv, client = self.start(sasl=True, zlib_on=True)
        conn = self.online(srv, client)
        t0 = time.monotonic()
        chunk = b" " * (1 << 20)
        try:
            for _ in range(256):
                conn.send(chunk)
        except hostile.Closed:
            pass
        if hostile.answers(conn, 15.0):
            self.finish("zlib bomb", client, "answers", t0)
            return
        again = self.online(srv, client, 2, 60)
        self.assertTrue(hostile.answers(again))
        self.finish("zlib bomb", client, "logged in again", t0)

    def test_conflict_waits_for_the_user(self):
        srv, client = self.start()
        conn = self.online(srv, client)
        t0 = time.monotonic()
        conn.send("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                  "</stream:error>")
        self.assertTrue(client.until_screen("Зелёная клавиша", 10000), client.screen_text())
        time.sleep(12)  # longer than the automatic reconnect would wait
        self.assertEqual(len(srv.conns), 1, "reconnected by itself after a conflict")
        client.key("RED")  # the error box
        client.key("GREEN")
        again = self.online(srv, client, 2, 30)
        self.assertTrue(hostile.answers(again))
        self.finish("conflict", client, "waits, then again", t0)


if __name__ == "__main__":
    unittest.main()
