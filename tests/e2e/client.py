"""Drives the real program, `tavik --headless --control -`, for the tests and
the demo tour, and writes its settings with `tavik-settings`.

Every control command answers with lines ending in `ok` or `error: TEXT`;
`Client.cmd` returns the lines before `ok` and raises ControlError on an
error answer.
"""

import os
import queue
import shutil
import subprocess
import threading
import time

import testbed


class ControlError(RuntimeError):
    pass


def write_settings(build, path, values):
    """Set each label of `values` in the settings file at `path` (created with
    the defaults when missing) through the settings editor."""
    tool = os.path.join(os.path.abspath(build), "tavik-settings")
    for label, value in values.items():
        r = subprocess.run([tool, path, "set", label, str(value)], capture_output=True,
                           text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("tavik-settings set %r %r: status %d: %s%s"
                               % (label, value, r.returncode, r.stdout, r.stderr))


def allow_plaintext(build, home, path):
    """Give beforehand the yes to logging in without encryption to the
    Server of the settings file at `path`, for the program whose home is
    `home` (as the user would answer the program's question)."""
    tool = os.path.join(os.path.abspath(build), "tavik-settings")
    r = subprocess.run([tool, "--home", os.path.abspath(home), path, "allow-plaintext"],
                       capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise RuntimeError("tavik-settings allow-plaintext: status %d: %s%s"
                           % (r.returncode, r.stdout, r.stderr))


def settings_for(server, user, password=None, sasl=False, zlib=False, **extra):
    """The settings that log `user` in to a test bed server over loopback."""
    values = {
        "Login": user,
        "Password": password if password is not None else server.accounts[user],
        "Server": server.domain,
        "Host": server.host,
        "Host type": "IP address",
        "Port": server.port,
        "Auth type": "SASL" if sasl else "Simple",
        "ZLib usage": "Yes" if zlib else "No",
    }
    values.update(extra)
    return values


SETTINGS_PHONE_PATH = "4:\\ZBin\\etc\\Tavik.bcfg"


def settings_host_path(home):
    """Where the program's own settings file lies under `home`."""
    return os.path.join(home, "4", "ZBin", "etc", "Tavik.bcfg")


def phone_path(home, settings):
    """The phone path the program is started with for the settings file
    `settings`. The program opens files by phone paths under its home: a
    phone path is passed as it is, a host file inside the home becomes its
    phone path, and one outside the home is copied to the home's own
    settings file first."""
    if len(settings) > 1 and settings[1] == ":" and not os.path.isabs(settings):
        return settings
    home_abs = os.path.realpath(home)
    real = os.path.realpath(settings)
    rel = os.path.relpath(real, home_abs)
    parts = rel.split(os.sep)
    if rel.startswith("..") or len(parts) < 2:
        target = settings_host_path(home)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if real != os.path.realpath(target):
            shutil.copyfile(settings, target)
            os.chmod(target, 0o600)
        return SETTINGS_PHONE_PATH
    return parts[0] + ":\\" + "\\".join(parts[1:])


class Client:
    """One running program. `home` is its drive folder; `settings` the
    settings file it is started with (see phone_path)."""

    def __init__(self, build, home, settings, log_path=None, extra_args=(), env=None):
        self.build = build = os.path.abspath(build)
        self.home = home = os.path.abspath(home)
        os.makedirs(home, exist_ok=True)
        self.settings = phone_path(home, settings)
        settings = self.settings
        self.log_path = log_path or os.path.join(home, "tavik.log")
        self.log = open(self.log_path, "ab")
        args = [os.path.join(build, "tavik"), "--home", home, "--headless", "--control", "-"]
        args += list(extra_args) + [settings]
        run_env = dict(os.environ)
        run_env.setdefault("SDL_AUDIODRIVER", "dummy")
        if env:
            run_env.update(env)
        self.proc = testbed.spawn(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.log, env=run_env, cwd=home)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.lines.put(None)

    def cmd(self, line, timeout=30.0):
        """Send one command; return the answer's lines before `ok`."""
        if "\n" in line or "\r" in line:
            raise ValueError("a control command is one line: %r" % line)
        if self.proc.poll() is not None:
            raise ControlError("tavik has exited (status %s)" % self.proc.returncode)
        try:
            self.proc.stdin.write((line + "\n").encode("utf-8"))
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError) as e:
            raise ControlError("tavik is not reading commands: %s" % e)
        out = []
        while True:
            try:
                got = self.lines.get(timeout=timeout)
            except queue.Empty:
                raise ControlError("no answer to %r within %.0f s" % (line, timeout))
            if got is None:
                raise ControlError("tavik exited during %r (status %s)" % (line, self.proc.poll()))
            if got == "ok":
                return out
            if got.startswith("error: ") or got == "error:":
                raise ControlError("%s: %s" % (line, got[7:]))
            out.append(got)

    # -- the commands

    def key(self, name):
        self.cmd("key " + name)

    def long(self, name, n=1):
        self.cmd("long %s %d" % (name, n))

    def type(self, text):
        self.cmd("type " + text)

    def wait(self, ms):
        self.cmd("wait %d" % ms, timeout=ms / 1000.0 + 30)

    def shot(self, path):
        self.cmd("shot " + os.path.abspath(path))

    def state(self):
        """`state` as a dict; logmsg has its newlines back."""
        st = {}
        for line in self.cmd("state"):
            name, _, value = line.partition("=")
            st[name] = value
        if "logmsg" in st:
            st["logmsg"] = _unescape(st["logmsg"])
        return st

    def screen(self):
        """(top kind, [(y, x, colour, text), ...])."""
        lines = self.cmd("screen")
        top = None
        texts = []
        for line in lines:
            if line.startswith("top "):
                top = line[4:]
                continue
            parts = line.split(" ", 3)
            if len(parts) >= 3:
                try:
                    texts.append((int(parts[0]), int(parts[1]), parts[2],
                                  parts[3] if len(parts) > 3 else ""))
                except ValueError:
                    texts.append((None, None, None, line))
        return top, texts

    def screen_text(self):
        """Everything drawn, one text a line, top to bottom."""
        return "\n".join(t[3] for t in self.screen()[1])

    def _until(self, what, ms):
        try:
            self.cmd("until %s %d" % (what, ms), timeout=ms / 1000.0 + 30)
            return True
        except ControlError as e:
            if str(e).endswith(": timeout"):
                return False
            raise

    def until_state(self, name, value, ms=10000):
        """True as soon as state NAME=VALUE holds, False after ms."""
        return self._until("state %s=%s" % (name, value), ms)

    def until_logmsg(self, text, ms=15000):
        """The state as soon as logmsg is TEXT (newlines and all), None
        after ms."""
        deadline = time.monotonic() + ms / 1000.0
        while time.monotonic() < deadline:
            st = self.state()
            if st.get("logmsg") == text:
                return st
            self.wait(50)
        return None

    def until_screen(self, text, ms=10000):
        """True as soon as TEXT is drawn, False after ms."""
        return self._until("screen " + text, ms)

    def quit(self, timeout=10.0):
        """Quit as the main menu does and wait for the program to end."""
        try:
            self.cmd("quit", timeout=timeout)
        except ControlError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        return self.proc.poll()

    def close(self):
        if self.proc.poll() is None:
            self.quit(timeout=5.0)
        testbed.end_process(self.proc, grace=3.0)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
        self.log.close()

    def log_tail(self, n=40):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return "".join(f.readlines()[-n:])
        except OSError:
            return ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _unescape(s):
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            out.append({"n": "\n", "\\": "\\", "r": "\r", "t": "\t"}.get(n, "\\" + n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)
