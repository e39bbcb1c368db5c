"""The client on a spoilt link, through the fault proxy, against real
servers: a silent stall is noticed and the client is online again; with
stream management a cut stream is resumed and a message typed while offline
arrives once, a stream that stops taking the client's input (a stanza cut
in two on its way to Prosody) is retired and one that stalls past the ack
wait is taken up again, without a loss; the soak (messages both ways under
a fault every 10-30 s) counts what was lost and duplicated.
TAVIK_SOAK_SECONDS and TAVIK_SOAK_MESSAGES make the soak longer (the
suite's is 60 s, 100 each way); TAVIK_SOAK_REPORT names a file the figures
are appended to."""

import json
import os
import threading
import time
import unittest

import bed
import linkbed
import testbed

ONLINE = linkbed.ONLINE

_sm_servers = {}


def sm_server(kind):
    """The run's ejabberd or Prosody with stream management, on first use."""
    if kind not in _sm_servers:
        srv = (testbed.Ejabberd(stream_mgmt=True) if kind == "ejabberd"
               else testbed.Prosody(stream_mgmt=True))
        if kind == "prosody":
            srv.register_many([("soak%s%d" % (r, i), "pw") for i in range(1, 4)
                               for r in ("me", "pal")])
        _sm_servers[kind] = srv.start()
    return _sm_servers[kind]


def _stop_sm_servers():
    for srv in _sm_servers.values():
        srv.stop()
    _sm_servers.clear()


_prosody_users = iter(range(1, 4))


def users(srv, kind):
    if kind == "prosody":
        n = next(_prosody_users)
        return "soakme%d" % n, "soakpal%d" % n
    return tuple(bed.new_users(srv, "soakme", "soakpal"))


class LinkStall(unittest.TestCase):
    def test_silent_stall_is_noticed_and_the_client_is_online_again(self):
        bed.need_program(self)
        srv = bed.ejabberd()
        me, = bed.new_users(srv, "stall")
        proxy, app = linkbed.client_through_proxy(self, srv, me, sasl=False)
        app.wait(1000)  # the login's last stanzas have come
        t0 = time.monotonic()
        proxy.stall()
        self.assertTrue(app.until_state("Jabber_state", "0", 140000), app.state())
        closed = time.monotonic() - t0
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 30000),
                        "%s\n%s" % (app.state(), app.log_tail()))
        online = time.monotonic() - t0
        print("\n    stall: closed after %.1f s, online again after %.1f s" % (closed, online))
        # 75 s from the last byte (just before the stall) and 30 s more; then
        # the 10 s reconnect and the login: within two minutes.
        self.assertGreaterEqual(closed, 100)
        self.assertLess(online, 120)
        self.assertEqual(proxy.connections, 2)


class _Resume:
    kind = None

    def test_cut_stream_is_resumed_and_an_offline_message_arrives_once(self):
        bed.need_program(self)
        srv = sm_server(self.kind)
        me, pal = users(srv, self.kind)
        proxy, app = linkbed.client_through_proxy(self, srv, me)
        self.assertEqual(app.state()["stream_mgmt"], "1")
        p = linkbed.peer_with_chat_open(self, srv, pal, app, me)
        proxy.cut()
        self.assertTrue(app.until_state("Jabber_state", "0", 10000), app.state())
        # Typed while offline: waits in the outbox.
        self.assertEqual(linkbed.type_message(app, "typed offline"), "0")
        self.assertEqual(app.state()["outbox"], "1")
        p.send(to=srv.jid(me), body="while cut")
        self.assertTrue(app.until_state("Jabber_state", ONLINE, 30000),
                        "%s\n%s" % (app.state(), app.log_tail()))
        self.assertIn("Сеанс восстановлен", app.state()["logmsg"])
        p.wait(match={"kind": "message", "body": "typed offline"}, timeout=15)
        self.assertTrue(app.until_state("outbox", "0", 10000), app.state())
        incoming = linkbed.wait_quiet(lambda: linkbed.history_records(app, srv, me, pal)[0], 2, 20)
        self.assertEqual(incoming.count("while cut"), 1, incoming)
        app.wait(2000)
        got = linkbed.bodies(p.received()["events"], "typed offline")
        self.assertEqual(got, ["typed offline"])
        self.assertEqual(proxy.connections, 2)

    def _peer_writes_through(self, srv, me, pal, proxy, app, p, typed):
        """The peer writes every 0.5 s until the client is online with its
        outbox empty again (or 90 s), then the client types "after". The
        messages typed before (`typed`) and "after" reach the peer once, in
        order; the peer's reach the client in order, none twice. Returns
        the peer's missing messages and when each was sent (on the proxy's
        clock)."""
        to_client = []
        sent_at = {}
        stop = threading.Event()

        def peer_sends():
            while not stop.is_set() and len(to_client) < 200:
                body = "d%03d" % len(to_client)
                sent_at[body] = time.monotonic() - proxy.t0
                p.send(to=srv.jid(me), body=body)
                to_client.append(body)
                stop.wait(0.5)

        th = threading.Thread(target=peer_sends, daemon=True)
        th.start()
        try:
            t0 = time.monotonic()
            while time.monotonic() - t0 < 90:
                app.wait(1000)
                if (app.state()["Jabber_state"] == ONLINE and app.state()["outbox"] == "0"
                        and proxy.connections >= 2):
                    break
            self.assertTrue(app.until_state("outbox", "0", 5000),
                            "%s\n%s" % (app.state(), app.log_tail()))
            self.assertEqual(linkbed.type_message(app, "after"), ONLINE)
            app.wait(3000)
        finally:
            stop.set()
            th.join()
        mine = typed + ["after"]
        got_peer = linkbed.wait_quiet(
            lambda: [b for b in linkbed.bodies(p.received()["events"], "") if b in mine], 3, 30)
        self.assertEqual(got_peer, mine, proxy.events)
        got = linkbed.wait_quiet(
            lambda: [b for b in linkbed.history_records(app, srv, me, pal)[0]
                     if b.startswith("d")], 3, 30)
        lost, dup = linkbed.counts(to_client, got)
        print("\n    %s (%s): %d sent to the client, lost %s, duplicated %s, connections %d, "
              "faults %s" % (self._testMethodName, self.kind, len(to_client), lost, dup,
                             proxy.connections, proxy.events))
        self.assertEqual(dup, [], proxy.events)
        self.assertTrue(linkbed.in_order(to_client, got), got)
        return lost, sent_at

    def _only_lost_before_the_new_presence(self, lost, sent_at, proxy, connection):
        """Between the end of a retired session and the new one's presence
        (the login on `connection`, tens of milliseconds here) the server
        has no session for the user and, without offline storage, bounces a
        message sent to it. Only such a message may be missing."""
        new_login = [t for t, e in proxy.events if e == "connection %d" % connection][0]
        in_gap = [b for b in lost if new_login - 1.0 <= sent_at[b] <= new_login + 1.0]
        self.assertEqual(lost, in_gap, (sent_at, proxy.events))
        self.assertLessEqual(len(lost), 1, proxy.events)

    def test_a_stanza_cut_in_two_on_its_way_loses_and_duplicates_nothing(self):
        """One of our stanzas reaches the server cut in two (a stanza
        longer than a segment, a link lost between its segments). ejabberd
        drops the half with the connection and resumes; Prosody 0.12 feeds
        the resumed stream into the half stanza and reads nothing more of
        it, so the client retires that stream (a resumption that stays
        silent too, then one that only closes it) and logs in afresh."""
        bed.need_program(self)
        srv = sm_server(self.kind)
        me, pal = users(srv, self.kind)
        proxy, app = linkbed.client_through_proxy(self, srv, me)
        p = linkbed.peer_with_chat_open(self, srv, pal, app, me)
        cutter = threading.Thread(target=proxy.cut, kwargs={
            "to_server": True, "whole_segments": False, "wait": 10.0}, daemon=True)
        cutter.start()
        time.sleep(0.2)
        # Long enough that the half ends inside its text.
        long_text = "cut in two " + "z" * 150
        self.assertEqual(linkbed.type_message(app, long_text), ONLINE)
        cutter.join()
        self.assertIn("to server", proxy.events[-1][1], proxy.events)
        self.assertTrue(app.until_state("Jabber_state", "0", 10000), app.state())
        self.assertEqual(linkbed.type_message(app, "typed offline"), "0")
        lost, sent_at = self._peer_writes_through(srv, me, pal, proxy, app, p,
                                                  [long_text, "typed offline"])
        if self.kind == "ejabberd":
            self.assertEqual(lost, [], proxy.events)
            self.assertEqual(proxy.connections, 2)
            return
        # Prosody: the deaf resumed stream, the retiring one that stays
        # silent too, the closing resumption, the new login.
        self.assertEqual(proxy.connections, 5, proxy.events)
        self._only_lost_before_the_new_presence(lost, sent_at, proxy, 5)

    def test_a_stall_past_the_ack_wait_is_resumed_for_good(self):
        """Nothing passes for 40 s: 30 s after the message typed in it the
        client closes and retires the stream. The server answers the
        question the retiring resumption asks at once, so the stream goes
        on: no new login, nothing lost, the message once."""
        bed.need_program(self)
        srv = sm_server(self.kind)
        me, pal = users(srv, self.kind)
        proxy, app = linkbed.client_through_proxy(self, srv, me)
        p = linkbed.peer_with_chat_open(self, srv, pal, app, me)
        proxy.stall(40)
        self.assertEqual(linkbed.type_message(app, "typed in the stall"), ONLINE)
        lost, _ = self._peer_writes_through(srv, me, pal, proxy, app, p, ["typed in the stall"])
        self.assertEqual(lost, [], proxy.events)
        self.assertEqual(proxy.connections, 2, proxy.events)
        self.assertIn("Сеанс восстановлен", app.state()["logmsg"])


class ResumeEjabberd(_Resume, unittest.TestCase):
    kind = "ejabberd"


class ResumeProsody(_Resume, unittest.TestCase):
    kind = "prosody"


def soak(case, srv, me, pal, seconds, messages, seed, sm):
    """Messages both ways for `seconds`, a fault every 10-30 s; the figures."""
    proxy, app = linkbed.client_through_proxy(case, srv, me, seed=seed)
    p = linkbed.peer_with_chat_open(case, srv, pal, app, me)
    proxy.start_faults(10, 30)
    gap = seconds / float(messages)
    to_client = ["p%04d" % i for i in range(messages)]
    to_peer = ["c%04d" % i for i in range(messages)]
    offline = []

    def peer_sends():
        t = time.monotonic()
        for body in to_client:
            p.send(to=srv.jid(me), body=body)
            t += gap
            time.sleep(max(0.0, t - time.monotonic()))

    th = threading.Thread(target=peer_sends, daemon=True)
    th.start()
    t = time.monotonic()
    for body in to_peer:
        state = linkbed.type_message(app, body)
        if state != ONLINE:
            offline.append(body)
        t += gap
        time.sleep(max(0.0, t - time.monotonic()))
    th.join()
    proxy.closing = True  # no more faults; the link heals
    proxy.stalled_until = 0.0
    proxy.delay = 0.0
    app.until_state("Jabber_state", ONLINE, 60000)
    app.until_state("outbox", "0", 60000)
    got_peer = linkbed.wait_quiet(lambda: linkbed.bodies(p.received()["events"], "c\\d{4}"),
                                  5, 60)
    got_client = linkbed.wait_quiet(
        lambda: [b for b in linkbed.history_records(app, srv, me, pal)[0] if b.startswith("p")],
        5, 60)
    lost_c, dup_c = linkbed.counts(to_peer, got_peer)
    lost_p, dup_p = linkbed.counts(to_client, got_client)
    off_got = [b for b in got_peer if b in offline]
    fig = {
        "server": srv.name, "stream_mgmt": sm, "seconds": seconds, "messages": messages,
        "seed": seed, "faults": len([e for e in proxy.events if not e[1].startswith("conn")]),
        "connections": proxy.connections,
        "client_to_peer": {"lost": len(lost_c), "duplicated": len(dup_c),
                           "typed_offline": len(offline),
                           "offline_in_order": linkbed.in_order(offline, off_got),
                           "in_order": linkbed.in_order(to_peer, got_peer)},
        "peer_to_client": {"lost": len(lost_p), "duplicated": len(dup_p)},
        "outbox_left": app.state()["outbox"],
    }
    print("\n    soak: " + json.dumps(fig, ensure_ascii=False))
    print("    faults: %s" % proxy.events)
    report = os.environ.get("TAVIK_SOAK_REPORT")
    if report:
        with open(report, "a") as f:
            f.write(json.dumps({"figures": fig, "faults": proxy.events, "lost": {
                "client_to_peer": lost_c, "peer_to_client": lost_p}}) + "\n")
    return fig, offline, off_got


def _soak_size():
    return (int(os.environ.get("TAVIK_SOAK_SECONDS", "60")),
            int(os.environ.get("TAVIK_SOAK_MESSAGES", "100")))


class _SoakManaged:
    kind = None

    def test_soak_with_stream_management_loses_and_duplicates_nothing(self):
        bed.need_program(self)
        srv = sm_server(self.kind)
        me, pal = users(srv, self.kind)
        seconds, messages = _soak_size()
        fig, offline, off_got = soak(self, srv, me, pal, seconds, messages, seed=36, sm=True)
        self.assertEqual(fig["client_to_peer"]["lost"], 0, fig)
        self.assertEqual(fig["client_to_peer"]["duplicated"], 0, fig)
        self.assertEqual(fig["peer_to_client"]["lost"], 0, fig)
        self.assertEqual(fig["peer_to_client"]["duplicated"], 0, fig)
        self.assertEqual(off_got, offline, fig)
        self.assertEqual(fig["outbox_left"], "0", fig)
        self.assertGreater(fig["connections"], 1, fig)


class SoakEjabberdManaged(_SoakManaged, unittest.TestCase):
    kind = "ejabberd"


class SoakProsodyManaged(_SoakManaged, unittest.TestCase):
    kind = "prosody"


class SoakEjabberdUnmanaged(unittest.TestCase):
    def test_soak_without_stream_management_delivers_everything_typed_offline(self):
        bed.need_program(self)
        srv = bed.ejabberd()
        me, pal = bed.new_users(srv, "soakme", "soakpal")
        seconds, messages = _soak_size()
        fig, offline, off_got = soak(self, srv, me, pal, seconds, messages, seed=36, sm=False)
        # What the server never got is reported; what was typed while not
        # online arrives, in order.
        self.assertEqual(sorted(set(off_got)), sorted(offline), fig)
        self.assertTrue(fig["client_to_peer"]["offline_in_order"], fig)


def tearDownModule():
    _stop_sm_servers()


if __name__ == "__main__":
    unittest.main()
