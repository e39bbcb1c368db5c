#!/usr/bin/python3
"""What `make demo` runs (through tools/demo.sh): a private ejabberd on
loopback with an account for the user and the demo bots, the client's
settings in a demo home, then either the phone window (--window) or a short
scripted tour headless with a screenshot of each step (--tour SHOTS_DIR).
Everything it started is stopped when it ends, on Ctrl+C or SIGTERM.

The server speaks TLS (STARTTLS) with a certificate of a test CA made for
the run; the client trusts that CA through SSL_CERT_FILE and logs in by
SASL inside TLS, the safe path, so nothing is asked.
"""

import argparse
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import testbed  # noqa: E402
from client import (Client, ControlError, phone_path, settings_for,  # noqa: E402
                    settings_host_path, write_settings)
from peer import Peer, PeerError  # noqa: E402

USER = "demo"
# The support room that the main screen's '4' joins (tavik@conference.localhost).
ROOM = "tavik"


def _stop(signum, frame):
    raise KeyboardInterrupt()


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True, timeout=60)


def make_test_ca(work):
    """A CA for this run and a certificate for localhost signed by it;
    returns (the CA's PEM, a PEM with the certificate and its key)."""
    d = os.path.join(work, "ca")
    os.makedirs(d)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Tavik demo CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj",
             "/CN=localhost", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", "2", "-out", "server.pem", "-days", "2", "-extfile", "server.ext",
             cwd=d)
    both = os.path.join(d, "server.both.pem")
    with open(both, "w") as out:
        for part in ("server.pem", "server.key"):
            with open(os.path.join(d, part)) as f:
                out.write(f.read())
    return os.path.join(d, "ca.pem"), both


def trust_env(ca):
    return {"SSL_CERT_FILE": ca, "SSL_CERT_DIR": os.path.dirname(ca)}


def start_world(work, log):
    """ejabberd (with TLS), accounts, rosters and the bots; returns
    (server, password, bots, the CA's PEM)."""
    log("making a test CA and a certificate for localhost ...")
    ca, cert = make_test_ca(work)
    log("starting a private ejabberd on 127.0.0.1 ...")
    # STARTTLS offered: the client takes it; the bots on loopback may stay
    # without.
    srv = testbed.Ejabberd(certfile=cert).start()
    password = secrets.token_hex(4)
    bot_pw = secrets.token_hex(8)
    srv.register_many([(USER, password), ("buddy", bot_pw), ("chatter", bot_pw),
                       ("friend", bot_pw), ("newbie", bot_pw)])
    # The user's items one after the other, so that the list has the same
    # order every time: the buddy last.
    srv.add_roster_items([
        (USER, srv.jid("chatter"), "Chatter", "Bots", "both"),
        ("buddy", srv.jid(USER), "Demo user", "Friends", "both"),
        ("chatter", srv.jid(USER), "Demo user", "Friends", "both"),
    ])
    srv.add_roster_item(USER, srv.jid("buddy"), "Buddy", "Friends", "both")
    log("ejabberd is up on port %d; starting the bots ..." % srv.port)
    bots_log = open(os.path.join(work, "bots.log"), "ab")
    bots = testbed.spawn(
        ["/usr/bin/python3", os.path.join(ROOT, "tools", "demo_bots.py"),
         "--port", str(srv.port), "--domain", srv.domain,
         "--user", "%s:%s" % (USER, password),
         "--buddy", "buddy:" + bot_pw, "--chatter", "chatter:" + bot_pw, "--room", ROOM],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=bots_log, text=True)
    line = bots.stdout.readline().strip()
    if line != "ready":
        raise RuntimeError("the bots did not start; see %s/bots.log" % work)
    srv.bot_password = bot_pw  # the tour's newcomer logs in with it
    return srv, password, bots, ca


def write_demo_settings(build, home, srv, password):
    path = settings_host_path(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # SASL inside TLS (STARTTLS on the usual port).
    write_settings(build, path, settings_for(
        srv, USER, password=password, sasl=True,
        **{"Default MUC:": srv.room_jid(ROOM), "Default MUC nick:": "demo"}))
    return path


def run_window(build, home, settings, scale, log, env):
    log("opening the phone window (F1/F2 soft keys, Enter, F3 green, Esc red, arrows, digits).")
    log("Close the window or quit Tavik (F2, then yes) to stop the demo.")
    proc = testbed.spawn([os.path.join(build, "tavik"), "--home", home, "--scale", str(scale),
                          phone_path(home, settings)],
                         stdin=subprocess.DEVNULL, cwd=home, env=dict(os.environ, **env))
    status = proc.wait()
    testbed.end_process(proc)
    if status != 0:
        log("tavik ended with status %d" % status)
    return 0 if status == 0 else 1


class Tour:
    """Steps that each wait for their goal with a timeout, take their
    screenshot whatever happened, and are reported at the end."""

    def __init__(self, app, shots, log):
        self.app, self.shots, self.log = app, shots, log
        self.results = []

    def step(self, name, goal):
        ok = False
        detail = ""
        try:
            ok = bool(goal())
        except (ControlError, PeerError) as e:
            detail = str(e)
        path = os.path.join(self.shots, "%02d-%s.png" % (len(self.results) + 1, name))
        try:
            self.app.shot(path)
        except ControlError as e:
            detail = (detail + "; " if detail else "") + "no screenshot: %s" % e
            path = None
        self.results.append((name, ok, path, detail))
        self.log("  %-12s %s%s" % (name, "reached" if ok else "NOT reached",
                                   (" (%s)" % detail) if detail else ""))
        return ok


def run_tour(build, home, settings, shots, log, env, srv=None):
    os.makedirs(shots, exist_ok=True)
    for f in os.listdir(shots):
        if f.endswith(".png"):
            os.remove(os.path.join(shots, f))
    log("taking the headless tour; screenshots go to %s" % shots)
    app = Client(build, home, settings, log_path=os.path.join(home, "tavik.log"), env=env)
    try:
        t = Tour(app, shots, log)
        t.step("start", lambda: app.until_state("connect_state", "2", 5000))
        t.step("login", lambda: app.until_state("Jabber_state", "12", 20000)
               or app.until_screen("(Me)", 1000))
        t.step("roster", lambda: app.until_screen("Buddy", 15000)
               and app.state().get("encrypted") == "1")

        def open_chat():
            # The buddy's greeting is unread: '#' puts the cursor on it and
            # the centre key opens the conversation. Without an unread
            # message, '9' puts the cursor on the last line, the buddy.
            greeted = app.until_state("unread", "1", 10000)
            app.until_state("top", "main", 5000)  # the greeting's pop-up has gone
            app.key("HASH" if greeted else "9")
            # The centre key acts on the line drawn under the cursor: let
            # the screen be drawn first.
            app.wait(200)
            app.key("ENTER")
            return app.until_state("top", "chat", 5000)
        t.step("chat", open_chat)

        text = "Tour says hi"  # short: the window's line holds it whole

        def editor():
            if app.state().get("top") != "chat":
                return False
            app.key("GREEN")
            if not app.until_state("top", "dialog", 5000):
                return False
            app.type(text)
            return app.until_screen(text, 5000)
        t.step("editor", editor)

        def send():
            if app.state().get("top") != "dialog":
                return False
            app.key("GREEN")
            return app.until_state("top", "chat", 5000) and app.until_screen(text, 5000)
        t.step("send", send)
        t.step("answer", lambda: app.until_screen("Buddy got: " + text, 15000))

        def back():
            # The answer's pop-up goes by itself; a key would only close it.
            if app.until_state("top", "chat", 5000):
                app.key("RSOFT")
            return app.until_state("top", "main", 5000)
        t.step("main", back)

        def main_menu():
            if app.state().get("top") != "main":
                return False
            app.key("LSOFT")
            return app.until_state("title", "Меню", 5000)
        t.step("menu", main_menu)

        def info():
            if app.state().get("top") == "menu":
                app.key("RSOFT")
            app.key("9")  # the buddy, on the last line
            app.key("5")
            return app.until_state("title", "Contact Info", 5000)
        t.step("info", info)

        def room():
            # Back to the main screen, where '4' joins the support room, in
            # which the bots sit.
            for _ in range(3):
                if app.state().get("top") == "main":
                    break
                app.key("RSOFT")
                app.wait(200)
            app.key("4")
            if not app.until_screen("tavik@conference.loc", 10000):
                return False
            ok = app.until_screen("demo_Tavik", 10000)
            app.wait(1500)  # the bots' lines and the pop-up's end
            # The room marks the user's own presence (status 110), which is
            # shown in a box over the room's pop-up: any key closes each.
            for _ in range(5):
                if app.state().get("top") not in ("box", "notice"):
                    break
                app.key("LEFT")
                app.wait(200)
            return ok
        t.step("room", room)

        def room_chat():
            # The room's conversation: the cursor to the room's line, the
            # centre key opens it; a word to the buddy, who answers there.
            app.key("1")
            for _ in range(30):
                if app.state().get("cursor") == ROOM + "@conference.localhost":
                    break
                app.key("DOWN")
            app.key("ENTER")
            if not app.until_state("top", "chat", 3000):
                return False
            app.key("GREEN")
            if not app.until_state("top", "dialog", 3000):
                return False
            app.type("Hello, Buddy!")
            app.key("GREEN")
            return app.until_screen("Yes, I am here!", 15000)
        t.step("roomchat", room_chat)

        def to_main():
            for _ in range(6):
                if app.state().get("top") == "main":
                    return True
                app.key("RSOFT")
                app.wait(200)
            return app.state().get("top") == "main"

        def add():
            # The contact menu's last item on the user's own line: the add
            # dialog, filled in.
            if not to_main():
                return False
            app.key("1")
            app.key("LSOFT")
            app.key("ENTER")
            app.key("UP")
            app.key("ENTER")
            if not app.until_state("title", "Новый контакт", 3000):
                return False
            app.type("friend@" + srv.domain)
            app.key("DOWN")
            app.type("Friend")
            app.key("DOWN")
            app.type("Friends")
            return app.until_screen("Friends", 3000)
        t.step("add", add)

        def added():
            app.key("LSOFT")
            return app.until_screen("Контакт добавлен", 10000)
        t.step("added", added)

        newbie = Peer(os.path.join(home, "peer-newbie.log"))
        try:
            def request():
                # A newcomer asks to see the user's presence: the box at once.
                if not to_main():
                    return False
                newbie.call("login", jid=srv.jid("newbie"), password=srv.bot_password,
                            host=srv.host, port=srv.port, resource="phone")
                newbie.send_xml(xml="<presence to='%s' type='subscribe'><nick xmlns="
                                    "'http://jabber.org/protocol/nick'>Newbie</nick></presence>"
                                % srv.jid(USER))
                return app.until_screen("Запрос авторизации от", 10000)
            t.step("request", request)

            def allowed():
                # Allowed from the contact menu of the newcomer's line.
                if not to_main():
                    return False
                app.key("1")
                for _ in range(30):
                    if app.state().get("cursor") == srv.jid("newbie"):
                        break
                    app.key("DOWN")
                app.key("LSOFT")
                app.key("ENTER")
                texts = [x[3] for x in app.screen()[1]]
                if "Разрешить" not in texts or "Меню контакта" not in texts:
                    return False
                for _ in range(texts.index("Разрешить") - texts.index("Меню контакта") - 1):
                    app.key("DOWN")
                app.key("ENTER")
                newbie.wait(match={"kind": "presence", "type": "subscribed"}, timeout=10)
                return to_main()
            t.step("allowed", allowed)
        finally:
            newbie.close()
    finally:
        app.close()
    reached = sum(1 for r in t.results if r[1])
    missed = [r[0] for r in t.results if not r[1]]
    log("tour: %d of %d steps reached their goal" % (reached, len(t.results)))
    for name, ok, path, detail in t.results:
        log("  %s %-8s %s" % ("ok  " if ok else "MISS", name, path or "(no screenshot)"))
    with open(os.path.join(shots, "tour.txt"), "w") as f:
        for name, ok, path, detail in t.results:
            f.write("%s %s %s\n" % ("ok" if ok else "miss", name, os.path.basename(path) if path else "-"))
    log("screenshots are in %s" % shots)
    if missed:
        log("missed step%s: %s" % ("s" if len(missed) > 1 else "", ", ".join(missed)))
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--window", action="store_true", help="open the phone window")
    g.add_argument("--tour", metavar="SHOTS_DIR", help="headless tour with screenshots")
    ap.add_argument("--scale", type=int, default=2)
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGHUP, _stop)

    def log(msg):
        print("demo: " + msg, flush=True)

    for name in ("tavik", "tavik-settings"):
        if not os.access(os.path.join(args.build, name), os.X_OK):
            log("%s is not built in %s (run make build)" % (name, args.build))
            return 1
    work = tempfile.mkdtemp(prefix="tavik-demo-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    srv = bots = None
    try:
        srv, password, bots, ca = start_world(work, log)
        settings = write_demo_settings(args.build, home, srv, password)
        log("your account: %s  password: %s  (server %s, port %d)"
            % (srv.jid(USER), password, srv.domain, srv.port))
        log("your buddy: %s; room: %s" % (srv.jid("buddy"), srv.room_jid(ROOM)))
        env = trust_env(ca)
        if args.window:
            return run_window(args.build, home, settings, args.scale, log, env)
        return run_tour(args.build, home, settings, os.path.abspath(args.tour), log, env, srv)
    except KeyboardInterrupt:
        log("stopping ...")
        return 130
    except Exception as e:
        log("failed: %s" % e)
        return 1
    finally:
        # A second Ctrl+C must not cut the cleaning up short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if bots is not None:
            testbed.end_process(bots)
        if srv is not None:
            srv.stop()
        testbed.stop_all()
        shutil.rmtree(work, ignore_errors=True)
        log("everything the demo started is stopped.")


if __name__ == "__main__":
    sys.exit(main())
