#!/usr/bin/python3
"""A minimal client on slixmpp for the login benchmark: logs in, asks for
the roster, counts the roster items and presences and answers the version
query that ends the server's script (its version plugin).

    slixmpp_peer.py HOST PORT JID PASSWORD
"""

import sys

import slixmpp


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.presences = 0
        self.register_plugin("xep_0092", {"name": "slixmpp-peer", "version": "1"})
        self["feature_mechanisms"].unencrypted_plain = True
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("presence_available", self.presence)
        self.add_event_handler("disconnected", lambda _: self.loop.stop())

    async def start(self, _):
        self.send_presence()
        await self.get_roster()

    def presence(self, _):
        self.presences += 1


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: slixmpp_peer.py HOST PORT JID PASSWORD")
    host, port, jid, password = sys.argv[1:]
    peer = Peer(jid, password)
    peer.connect((host, int(port)), disable_starttls=True)
    peer.loop.run_forever()


if __name__ == "__main__":
    main()
