#!/usr/bin/python3
"""The demo's bots, on slixmpp, in one process:

- the buddy: has the user in its roster, greets the user when the user comes
  online, answers every message, answers version and disco queries, changes
  its presence now and then, and sits in the room;
- the chatter: sits in the room with the buddy and talks now and then.

Before the bots start, the user's bookmarks (the room and one more) are
stored in the user's private storage. Prints "ready" on stdout once both
bots are online and in the room; runs until killed.

    demo_bots.py --host H --port P --domain D --user demo:PASS \
                 --buddy buddy:PASS --chatter chatter:PASS --room lobby
"""

import argparse
import asyncio
import itertools
import logging
import sys

import slixmpp
from slixmpp.plugins.xep_0048 import Bookmarks

PRESENCES = [
    ("chat", "Up for a chat"),
    ("away", "Making tea"),
    ("dnd", "Busy coding"),
    ("", "Online"),
    ("xa", "Gone fishing"),
]

CHATTER_LINES = [
    "Morning, everyone!",
    "Has anyone tried the new keypad client?",
    "It runs on a 240x320 screen, imagine that.",
    "Buddy, are you there?",
    "Tea break in five minutes.",
    "The weather is lovely today.",
]


def make_client(jid, password, name):
    x = slixmpp.ClientXMPP(jid, password)
    for p in ("xep_0030", "xep_0045", "xep_0049", "xep_0048", "xep_0199"):
        x.register_plugin(p)
    x.register_plugin("xep_0092", {"software_name": name, "version": "1.0"})
    return x


async def login(x, host, port, timeout=20):
    started = asyncio.Event()
    x.add_event_handler("session_start", lambda _: started.set())
    x.connect((host, port), use_ssl=False, disable_starttls=True)
    await asyncio.wait_for(started.wait(), timeout)
    await x.get_roster(timeout=timeout)


def reply_to(body):
    text = body.strip()
    low = text.lower()
    if not text:
        return None
    if low in ("hi", "hello", "hey", "привет"):
        return "Hello! Nice to see you on Tavik."
    if "time" in low:
        import time
        return "Here it is %s." % time.strftime("%H:%M")
    return "Buddy got: %s" % text


async def store_bookmarks(args, room):
    user, pw = args.user.split(":", 1)
    x = make_client("%s@%s/setup" % (user, args.domain), pw, "Tavik demo setup")
    await login(x, args.host, args.port)
    b = Bookmarks()
    b.add_conference(room, user, name="Lobby", autojoin=False)
    b.add_conference("tea@conference.%s" % args.domain, user, name="Tea room", autojoin=False)
    await x["xep_0048"].set_bookmarks(b, method="xep_0049", timeout=10)
    x.disconnect(wait=1.0)
    await asyncio.sleep(0.3)


async def run(args):
    room = "%s@conference.%s" % (args.room, args.domain)
    user = args.user.split(":", 1)[0]
    user_jid = "%s@%s" % (user, args.domain)
    await store_bookmarks(args, room)

    bname, bpw = args.buddy.split(":", 1)
    cname, cpw = args.chatter.split(":", 1)
    buddy = make_client("%s@%s/bot" % (bname, args.domain), bpw, "Tavik demo buddy")
    chatter = make_client("%s@%s/bot" % (cname, args.domain), cpw, "Tavik demo chatter")

    greeted = set()

    def on_message(msg):
        if msg["type"] not in ("chat", "normal") or not msg["body"]:
            return
        answer = reply_to(msg["body"])
        if answer:
            buddy.send_message(mto=msg["from"], mbody=answer, mtype="chat")

    def on_presence(pres):
        # Greet the user the first time each of its resources comes online.
        if pres["from"].bare == user_jid and pres["type"] in ("available", "chat", "away", "dnd", "xa") \
                and str(pres["from"]) not in greeted:
            greeted.add(str(pres["from"]))
            buddy.send_message(mto=pres["from"], mtype="chat",
                               mbody="Hi! I am the demo buddy. Write me anything and I will answer.")

    def on_group(msg):
        if msg["mucnick"] != "Buddy" and "buddy" in msg["body"].lower():
            buddy.send_message(mto=room, mtype="groupchat", mbody="Yes, I am here!")

    buddy.add_event_handler("message", on_message)
    buddy.add_event_handler("presence", on_presence)
    buddy.add_event_handler("groupchat_message", on_group)

    await login(buddy, args.host, args.port)
    buddy.send_presence(pshow="chat", pstatus="Up for a chat")
    await login(chatter, args.host, args.port)
    chatter.send_presence(pstatus="Chatting in the lobby")
    await buddy["xep_0045"].join_muc_wait(room, "Buddy", maxstanzas=0, timeout=15)
    await chatter["xep_0045"].join_muc_wait(room, "Chatter", maxstanzas=0, timeout=15)
    chatter.send_message(mto=room, mtype="groupchat", mbody="Hello, room!")
    print("ready", flush=True)

    async def change_presence():
        for show, status in itertools.cycle(PRESENCES[1:] + PRESENCES[:1]):
            await asyncio.sleep(args.presence_every)
            kw = {"pstatus": status}
            if show:
                kw["pshow"] = show
            buddy.send_presence(**kw)

    async def talk():
        for line in itertools.cycle(CHATTER_LINES):
            await asyncio.sleep(args.talk_every)
            chatter.send_message(mto=room, mtype="groupchat", mbody=line)

    await asyncio.gather(change_presence(), talk())


def main():
    ap = argparse.ArgumentParser(description="Tavik demo bots")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--domain", required=True)
    ap.add_argument("--user", required=True, help="the user's account, USER:PASSWORD")
    ap.add_argument("--buddy", required=True, help="USER:PASSWORD")
    ap.add_argument("--chatter", required=True, help="USER:PASSWORD")
    ap.add_argument("--room", default="lobby")
    ap.add_argument("--presence-every", type=float, default=40.0)
    ap.add_argument("--talk-every", type=float, default=25.0)
    args = ap.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        loop.run_until_complete(run(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
