"""A scripted XMPP peer on slixmpp, the person on the other side of a test.

Run as a subprocess (`/usr/bin/python3 peer.py`) it reads one JSON command a
line on stdin and answers each with one JSON line on stdout, in order, so
that a test drives it synchronously. The `Peer` class below is that driver.

Commands (all answer {"ok": true, ...} or {"ok": false, "error": TEXT}):
  login      jid password host port [resource] [presence: true] [ca_certs]
             [plugins: [name, ...]]              -> roster
  caps       jid                                 -> features (what its caps resolved to;
                                                    none yet: null)
  carbons                                        (enables carbons for this session)
  roster                                         -> items {jid: {name, groups, subscription}}
  presence   [show] [status] [to] [type] [priority]
  send       to body [type: chat] [id] [subject]
  groupchat  room body
  version    to                                  -> name, version, os
  disco      to [node]                           -> identities, features
  join       room nick [password]                -> occupants
  leave      room nick
  kick       room nick [reason]
  ban        room jid [reason]
  voice      room nick on
  role       room nick role
  bookmarks  [set: [{jid, name, nick, autojoin, password}]] -> conferences
  received   [clear]                             -> events (every stanza it got)
  wait       match {field: value} [contains {field: text}] [timeout] -> event
  quit
Version queries are answered by the xep_0092 plugin with the name given at
login ("name", "version"); disco#info by xep_0030.
"""

import asyncio
import json
import logging
import os
import subprocess
import sys
import threading

PYTHON = "/usr/bin/python3"


def _event(stanza):
    """A received stanza as a flat record that tests match on."""
    tag = stanza.tag.split("}", 1)[-1]
    ev = {
        "kind": tag,
        "type": stanza.xml.get("type", ""),
        "from": str(stanza["from"]),
        "from_bare": stanza["from"].bare,
        "from_resource": stanza["from"].resource,
        "to": str(stanza["to"]),
        "id": stanza["id"],
        "xml": str(stanza),
    }
    if tag == "message":
        ev["body"] = stanza["body"]
        ev["subject"] = stanza["subject"]
    elif tag == "presence":
        ev["show"] = stanza["show"]
        ev["status"] = stanza["status"]
        ev["type"] = stanza.xml.get("type", "available")
    elif tag == "iq":
        child = next(iter(stanza.xml), None)
        ev["ns"] = child.tag[1:].split("}", 1)[0] if child is not None and child.tag.startswith("{") else ""
        ev["child"] = child.tag.split("}", 1)[-1] if child is not None else ""
    return ev


def _matches(ev, match, contains):
    for k, v in (match or {}).items():
        if ev.get(k) != v:
            return False
    for k, v in (contains or {}).items():
        if v not in (ev.get(k) or ""):
            return False
    return True


class PeerAgent:
    """The slixmpp side, living in the subprocess."""

    def __init__(self, loop):
        self.loop = loop
        self.xmpp = None
        self.events = []
        self.new_event = asyncio.Event()

    def _record(self, stanza):
        try:
            self.events.append(_event(stanza))
        except Exception as e:  # a stanza we cannot flatten is still recorded
            self.events.append({"kind": "unparsed", "xml": str(stanza), "error": str(e)})
        self.new_event.set()
        return stanza

    async def login(self, jid, password, host, port, resource=None, presence=True,
                    name="Tavik test peer", version="1.0", timeout=20, ca_certs=None,
                    plugins=()):
        import slixmpp
        if resource:
            jid = "%s/%s" % (jid.split("/", 1)[0], resource)
        x = slixmpp.ClientXMPP(jid, password)
        for p in ("xep_0030", "xep_0045", "xep_0049", "xep_0048", "xep_0199"):
            x.register_plugin(p)
        x.register_plugin("xep_0092", {"software_name": name, "version": version})
        # Today's extensions, on request: receipts are asked and answered
        # by the plugin itself.
        for p in plugins:
            x.register_plugin(p, {"auto_request": True, "auto_ack": True} if p == "xep_0184" else None)
        x.add_filter("in", self._record)
        started = asyncio.Event()
        failed = []
        x.add_event_handler("session_start", lambda _: started.set())
        x.add_event_handler("failed_auth", lambda _: (failed.append("authentication failed"), started.set()))
        x.add_event_handler("connection_failed", lambda e: (failed.append("connection failed: %s" % e), started.set()))
        self.xmpp = x
        if ca_certs:
            # STARTTLS, trusting the test CA.
            x.ca_certs = ca_certs
            x.connect((host, int(port)), use_ssl=False, force_starttls=True)
        else:
            x.connect((host, int(port)), use_ssl=False, disable_starttls=True)
        await asyncio.wait_for(started.wait(), timeout)
        if failed:
            raise RuntimeError(failed[0])
        await x.get_roster(timeout=timeout)
        if "xep_0115" in plugins:
            # Its own ver is hashed before every plugin has added its
            # features; an answer would then not hash to it.
            await x["xep_0115"].update_caps(broadcast=False)
        if presence:
            x.send_presence()
        return {"jid": str(x.boundjid), "roster": self._roster()}

    def _roster(self):
        r = self.xmpp.client_roster
        out = {}
        for j in r:
            item = r[j]
            out[j] = {"name": item["name"], "groups": sorted(item["groups"]),
                      "subscription": item["subscription"]}
        return out

    async def roster(self):
        await self.xmpp.get_roster(timeout=10)
        return {"items": self._roster()}

    async def presence(self, show=None, status=None, to=None, type=None, priority=None):
        kw = {}
        if show:
            kw["pshow"] = show
        if status is not None:
            kw["pstatus"] = status
        if to:
            kw["pto"] = to
        if type:
            kw["ptype"] = type
        if priority is not None:
            kw["ppriority"] = priority
        self.xmpp.send_presence(**kw)
        return {}

    async def send(self, to, body, type="chat", id=None, subject=None):
        m = self.xmpp.make_message(mto=to, mbody=body, mtype=type, msubject=subject)
        if id:
            m["id"] = id
        m.send()
        return {"id": m["id"]}

    async def send_xml(self, xml):
        """Sends a stanza written out (for extensions slixmpp has no plugin for)."""
        self.xmpp.send_raw(xml)
        return {}

    async def groupchat(self, room, body):
        return await self.send(room, body, type="groupchat")

    async def version(self, to, timeout=10):
        iq = await self.xmpp["xep_0092"].get_version(to, timeout=timeout)
        v = iq["software_version"]
        return {"name": v["name"], "version": v["version"], "os": v["os"], "xml": str(iq)}

    async def disco(self, to, node=None, timeout=10):
        iq = await self.xmpp["xep_0030"].get_info(jid=to, node=node, timeout=timeout)
        info = iq["disco_info"]
        return {"identities": [list(i) for i in info["identities"]],
                "features": sorted(info["features"]), "xml": str(iq)}

    async def join(self, room, nick, password=None, timeout=15):
        muc = self.xmpp["xep_0045"]
        await muc.join_muc_wait(room, nick, password=password, maxstanzas=0, timeout=timeout)
        return {"occupants": sorted(muc.get_roster(room) or [])}

    async def leave(self, room, nick):
        self.xmpp["xep_0045"].leave_muc(room, nick)
        return {}

    async def role(self, room, nick, role, reason=""):
        await self.xmpp["xep_0045"].set_role(room, nick, role, reason=reason, timeout=10)
        return {}

    async def kick(self, room, nick, reason=""):
        return await self.role(room, nick, "none", reason)

    async def voice(self, room, nick, on=True):
        return await self.role(room, nick, "participant" if on else "visitor")

    async def ban(self, room, jid, reason=""):
        await self.xmpp["xep_0045"].set_affiliation(room, "outcast", jid=jid, reason=reason, timeout=10)
        return {}

    async def bookmarks(self, set=None, timeout=10):
        from slixmpp.plugins.xep_0048 import Bookmarks
        bm = self.xmpp["xep_0048"]
        if set is not None:
            b = Bookmarks()
            for c in set:
                b.add_conference(c["jid"], c.get("nick", ""), name=c.get("name"),
                                 autojoin=c.get("autojoin", False), password=c.get("password"))
            await bm.set_bookmarks(b, method="xep_0049", timeout=timeout)
        iq = await bm.get_bookmarks(method="xep_0049", timeout=timeout)
        confs = []
        for c in iq["private"]["bookmarks"]["conferences"]:
            confs.append({"jid": str(c["jid"]), "name": c["name"], "nick": c["nick"],
                          "autojoin": bool(c["autojoin"]), "password": c["password"]})
        return {"conferences": confs}

    async def caps(self, jid):
        info = await self.xmpp["xep_0115"].get_caps(jid)
        if info is None:
            return {"features": None}
        return {"features": sorted(info["features"])}

    async def carbons(self, timeout=10):
        await self.xmpp["xep_0280"].enable(timeout=timeout)
        return {}

    async def received(self, clear=False):
        evs = list(self.events)
        if clear:
            self.events.clear()
        return {"events": evs}

    async def wait(self, match=None, contains=None, timeout=10, start=0):
        deadline = self.loop.time() + timeout
        i = start
        while True:
            while i < len(self.events):
                if _matches(self.events[i], match, contains):
                    return {"event": self.events[i], "index": i}
                i += 1
            left = deadline - self.loop.time()
            if left <= 0:
                raise TimeoutError("nothing matched %s %s within %s s" % (match, contains, timeout))
            self.new_event.clear()
            try:
                await asyncio.wait_for(self.new_event.wait(), left)
            except asyncio.TimeoutError:
                pass

    async def quit(self):
        if self.xmpp is not None:
            self.xmpp.disconnect(wait=1.0)
            await asyncio.sleep(0.2)
        return {}


def _serve():
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    agent = PeerAgent(loop)
    out = sys.stdout

    def reader():
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                req = json.loads(line)
                cmd = req.pop("cmd")
                fn = getattr(agent, cmd, None)
                if fn is None or cmd.startswith("_"):
                    raise ValueError("unknown command %r" % cmd)
                res = asyncio.run_coroutine_threadsafe(fn(**req), loop).result()
                res = dict(res or {}, ok=True)
            except Exception as e:
                res = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                cmd = req.get("cmd") if isinstance(req, dict) else None
            out.write(json.dumps(res) + "\n")
            out.flush()
            if cmd == "quit":
                break
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=reader, daemon=True).start()
    loop.run_forever()


class PeerError(RuntimeError):
    pass


class Peer:
    """Drives one peer subprocess. Every method blocks until the peer has
    answered; a failed command raises PeerError."""

    def __init__(self, log_path=None):
        import testbed
        self.log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        self.proc = testbed.spawn([PYTHON, os.path.abspath(__file__)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=self.log, text=True, bufsize=1)
        self.jid = None

    def call(self, cmd, **args):
        args["cmd"] = cmd
        self.proc.stdin.write(json.dumps(args) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise PeerError("peer exited (status %s) during %s" % (self.proc.poll(), cmd))
        res = json.loads(line)
        if not res.pop("ok"):
            raise PeerError("%s: %s" % (cmd, res.get("error")))
        return res

    def login(self, server, user, password=None, resource="peer", **kw):
        password = password if password is not None else server.accounts[user]
        res = self.call("login", jid=server.jid(user), password=password, host=server.host,
                        port=server.port, resource=resource, **kw)
        self.jid = res["jid"]
        return res

    def __getattr__(self, name):
        if name.startswith("_") or name in ("proc", "log", "jid"):
            raise AttributeError(name)
        return lambda **kw: self.call(name, **kw)

    def close(self):
        import testbed
        if self.proc.poll() is None:
            try:
                self.call("quit")
            except (PeerError, OSError, ValueError):
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                pass
        testbed.end_process(self.proc, grace=2.0)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
        if self.log is not subprocess.DEVNULL:
            self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    _serve()
