"""Private XMPP servers on loopback for the end-to-end tests and the demo.

Each server lives in its own temporary folder with its own configuration,
listens on 127.0.0.1 on free ports and is stopped by its PID. Nothing is
written outside the folder, which is removed on stop.

    bed = Ejabberd()
    bed.start()
    bed.register("alice", "secret")
    bed.add_roster_item("alice", "bob@" + bed.domain, "Bob", "Friends")
    ...
    bed.stop()

Prosody takes its accounts and rosters before start (they are written as its
storage files, so that it starts in a tenth of a second); ejabberd takes them
at any time after start.
"""

import fcntl
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

EJABBERDCTL = "/usr/sbin/ejabberdctl"
PROSODY = "/usr/bin/prosody"
PROSODYCTL = "/usr/bin/prosodyctl"

# Every process this module started and has not yet reaped; stop_all() ends
# them, whatever state the tests left things in.
_live = []
_live_lock = threading.Lock()
# Servers started and not yet stopped; stop_all() stops them first, each by
# its own pid file.
_servers = []


def _track(proc):
    with _live_lock:
        _live.append(proc)
    return proc


def _untrack(proc):
    with _live_lock:
        if proc in _live:
            _live.remove(proc)


def end_process(proc, grace=5.0):
    """SIGTERM, then SIGKILL after `grace` seconds, to the process group the
    process leads (it was started in its own session) and reap it."""
    if proc.poll() is None:
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                break
            try:
                proc.wait(wait)
                break
            except subprocess.TimeoutExpired:
                continue
    else:
        # The leader is gone; members of its group may remain.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    _wait_group_gone(proc.pid)
    _untrack(proc)


def _wait_group_gone(pgid, timeout=3.0):
    """Wait until no process of the group is left (children the leader left
    behind are killed; zombies reparented to init are reaped by it)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            return
        time.sleep(0.05)


def spawn(args, **kw):
    """Popen in a new session (so the whole group can be ended by the
    leader's id), tracked until end_process()."""
    kw.setdefault("start_new_session", True)
    return _track(subprocess.Popen(args, **kw))


def stop_all():
    """Stop every server and end every process still tracked, newest first."""
    while _servers:
        _servers[-1].stop()
    while True:
        with _live_lock:
            if not _live:
                return
            proc = _live[-1]
        end_process(proc, grace=3.0)


# Ports handed out by free_port() and not yet bound by the server they are
# for are noted in a file shared by every test run on this machine, so that
# runs side by side (one per test file) never pick the same port in the time
# between the pick and the server's bind. A note lasts while the run that
# made it lives.
_PORTS_FILE = os.path.join(tempfile.gettempdir(), "tavik-e2e-ports")


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _any_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
    finally:
        s.close()


def free_port():
    """A port of 127.0.0.1 nobody listens on, and that no other run of the
    tests was given."""
    try:
        fd = os.open(_PORTS_FILE, os.O_RDWR | os.O_CREAT, 0o666)
    except OSError:  # another user's file: pick without the notes
        fd = None
    if fd is None:
        return _any_port()
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        with os.fdopen(os.dup(fd), "r+") as f:
            notes = []
            for line in f.read().split("\n"):
                parts = line.split()
                if len(parts) == 2 and parts[0].isdigit() and parts[1].isdigit():
                    if int(parts[1]) == os.getpid() or _alive(int(parts[1])):
                        notes.append((int(parts[0]), int(parts[1])))
            taken = {port for port, _ in notes}
            for _ in range(100):
                port = _any_port()
                if port not in taken:
                    break
            notes.append((port, os.getpid()))
            f.seek(0)
            f.truncate()
            f.write("".join("%d %d\n" % n for n in notes))
        return port
    finally:
        os.close(fd)  # also releases the lock


def wait_port(port, timeout, proc=None, what="server"):
    """Poll until 127.0.0.1:port accepts a connection."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("%s exited with status %s before listening" % (what, proc.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("%s did not accept on port %d within %.0f s" % (what, port, timeout))


def _is_root():
    return os.geteuid() == 0


def _chown_tree(path, user):
    pw = pwd.getpwnam(user)
    for root, dirs, files in os.walk(path):
        os.chown(root, pw.pw_uid, pw.pw_gid)
        for n in files:
            os.chown(os.path.join(root, n), pw.pw_uid, pw.pw_gid)


def _tail(path, n=30):
    try:
        with open(path, "r", errors="replace") as f:
            return "".join(f.readlines()[-n:])
    except OSError:
        return "(no log)"


class _Server:
    name = "server"

    def __init__(self, domain="localhost"):
        self.domain = domain
        self.host = "127.0.0.1"
        self.port = None
        self.muc = "conference." + domain
        self.dir = None
        self.proc = None
        self.accounts = {}

    def jid(self, user):
        return "%s@%s" % (user, self.domain)

    def room_jid(self, room):
        return "%s@%s" % (room, self.muc)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def _make_dir(self):
        _servers.append(self)
        self.dir = tempfile.mkdtemp(prefix="tavik-%s-" % self.name)
        os.chmod(self.dir, 0o755)

    def _remove_dir(self):
        if self.dir:
            # Kept with the run's scratch folder (run_e2e.py --keep): the
            # server's own log shows what it made of a fault.
            if os.environ.get("TAVIK_E2E_KEEP"):
                print("server folder kept: %s" % self.dir)
            else:
                shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def stop(self):
        if self in _servers:
            _servers.remove(self)
        if self.proc is not None:
            self._stop_process()
            self.proc = None
        self._remove_dir()

    pid_file = None

    def _stop_process(self):
        # SIGTERM to the server itself (its id is in its pid file) shuts it
        # down cleanly and quickly. The server may run in a session of its
        # own (su starts one), out of reach of the launcher's group, so it
        # is stopped by that id whether or not the launcher still runs.
        pid = None
        try:
            with open(os.path.join(self.dir, self.pid_file)) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError, TypeError):
            pass
        if pid:
            _end_pid(pid)
        end_process(self.proc)
        self.log.close()


def _end_pid(pid, grace=10.0):
    """SIGTERM to one process that is not our child, SIGKILL after `grace`
    seconds; returns once it is gone (or only a zombie for its parent)."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[-1].split()[0] == "Z":
                        return
            except OSError:
                return
            time.sleep(0.05)


class Ejabberd(_Server):
    """ejabberd with legacy login, DIGEST-MD5 (plain stored passwords), MUC,
    private storage, version, ping and the admin commands for rosters.

    Options: `certfile` (a PEM with the certificate and its key) with
    `starttls_required` for STARTTLS; `scram=False` to offer no SCRAM, so
    that a SASL client has to use DIGEST-MD5 (the peer needs SCRAM);
    `ping` a dict of mod_ping options (send_pings, ping_interval,
    ping_ack_timeout, timeout_action) for a server that pings its clients;
    `stream_mgmt=True` for stream management with resumption (a stream is
    kept 120 s after a cut)."""

    name = "ejabberd"
    pid_file = "ejabberd.pid"

    def __init__(self, domain="localhost", certfile=None, starttls_required=False, scram=True,
                 ping=None, stream_mgmt=False):
        super().__init__(domain)
        self.ping = ping
        self.stream_mgmt = stream_mgmt
        self.certfile = certfile
        self.starttls_required = starttls_required
        self.scram = scram

    def _config(self):
        tls = self.certfile is not None
        return """\
hosts:
  - "{domain}"
loglevel: info
log_rotate_count: 0
hide_sensitive_log_data: false
certfiles: [{certfiles}]
{disable}
listen:
  -
    port: {port}
    ip: "127.0.0.1"
    module: ejabberd_c2s
    starttls: {starttls}
    starttls_required: {required}
    zlib: {zlib}
    max_stanza_size: 262144
    shaper: none
    access: c2s
auth_method: internal
auth_password_format: plain
acl:
  local:
    user_regexp: ""
access_rules:
  local:
    allow: local
  c2s:
    allow: all
  muc_create:
    allow: local
  register:
    deny: all
shaper_rules:
  c2s_shaper: none
modules:
  mod_admin_extra: {{}}
  mod_carboncopy: {{}}
  mod_disco: {{}}
  mod_legacy_auth: {{}}
  mod_muc:
    host: "{muc}"
    access: all
    access_create: muc_create
    access_admin: none
    history_size: 0
  mod_muc_admin: {{}}
  mod_ping:{ping}
  mod_private: {{}}
  mod_roster:
    versioning: false
  mod_version:
    show_os: false
{sm}""".format(sm="  mod_stream_mgmt:\n    resume_timeout: 120\n" if self.stream_mgmt else "",
           domain=self.domain, port=self.port, muc=self.muc,
           certfiles='"%s"' % self.certfile if tls else "",
           disable="" if self.scram else
           'disable_sasl_mechanisms: ["SCRAM-SHA-1", "SCRAM-SHA-256", "SCRAM-SHA-512", "X-OAUTH2"]',
           ping="".join("\n    %s: %s" % (k, str(v).lower() if isinstance(v, bool) else v)
                        for k, v in sorted(self.ping.items())) if self.ping else " {}",
           starttls="true" if tls else "false",
           required="true" if tls and self.starttls_required else "false",
           zlib="false" if tls else "true")

    def _ctl_config(self):
        # The Erlang distribution stays on loopback with a fixed port and no
        # epmd daemon; the cookie is given on the command line so that no
        # cookie file is written into a home folder.
        return """\
ERLANG_NODE={node}
INET_DIST_INTERFACE=127.0.0.1
ERL_OPTIONS="-setcookie {cookie} -env ERL_CRASH_DUMP_BYTES 0"
EJABBERD_PID_PATH={dir}/ejabberd.pid
ERL_DIST_PORT={dist}
""".format(node=self.node, cookie=self.cookie, dir=self.dir, dist=self.dist_port)

    def _ctl(self):
        """The ejabberdctl command line with this server's folders."""
        d = self.dir
        return [self.ctl_path, "--config-dir", d, "--ctl-config", d + "/ejabberdctl.cfg",
                "--config", d + "/ejabberd.yml", "--spool", d + "/spool", "--logs", d + "/logs"]

    def start(self, timeout=30.0):
        self._make_dir()
        self.port = free_port()
        self.dist_port = free_port()
        self.node = "tavik%d@localhost" % self.dist_port
        self.cookie = "tavik%d%d" % (os.getpid(), self.dist_port)
        os.makedirs(self.dir + "/spool")
        os.makedirs(self.dir + "/logs")
        if self.certfile:
            shutil.copyfile(self.certfile, self.dir + "/server.pem")
            self.certfile = self.dir + "/server.pem"
        with open(self.dir + "/ejabberd.yml", "w") as f:
            f.write(self._config())
        with open(self.dir + "/ejabberdctl.cfg", "w") as f:
            f.write(self._ctl_config())
        env = dict(os.environ)
        env["HOME"] = self.dir  # Erlang looks for a cookie file there
        if _is_root():
            self.ctl_path = EJABBERDCTL
            _chown_tree(self.dir, "ejabberd")
        else:
            # The packaged script insists on root or the ejabberd user; a copy
            # without that check runs it as the current user.
            self.ctl_path = self.dir + "/ejabberdctl"
            with open(EJABBERDCTL) as src, open(self.ctl_path, "w") as dst:
                for line in src:
                    dst.write('INSTALLUSER=""\n' if line.startswith("INSTALLUSER=") else line)
            os.chmod(self.ctl_path, 0o755)
            env["SCRIPT"] = EJABBERDCTL
        self.env = env
        self.log = open(self.dir + "/console.log", "wb")
        self.proc = spawn(self._ctl() + ["foreground"], stdin=subprocess.DEVNULL,
                          stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=self.dir)
        try:
            wait_port(self.port, timeout, self.proc, "ejabberd")
        except RuntimeError as e:
            msg = "%s\n%s\n%s" % (e, _tail(self.dir + "/console.log"),
                                  _tail(self.dir + "/logs/ejabberd.log"))
            self.stop()
            raise RuntimeError(msg)
        return self

    def ctl(self, *args, check=True):
        """Run one ejabberdctl command against the running server."""
        r = subprocess.run(self._ctl() + [str(a) for a in args], env=self.env, cwd=self.dir,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError("ejabberdctl %s: %s%s" % (" ".join(map(str, args)), r.stdout, r.stderr))
        return r.stdout

    def ctl_many(self, commands):
        """Run several ejabberdctl commands at once (each takes about half a
        second, mostly starting the Erlang client node)."""
        errors = []

        def run(cmd):
            try:
                self.ctl(*cmd)
            except Exception as e:  # reported below, after all have run
                errors.append(str(e))

        threads = [threading.Thread(target=run, args=(c,)) for c in commands]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise RuntimeError("; ".join(errors))

    def register(self, user, password):
        self.register_many([(user, password)])

    def register_many(self, pairs):
        self.ctl_many([("register", u, self.domain, p) for u, p in pairs])
        for u, p in pairs:
            self.accounts[u] = p

    def add_roster_item(self, user, contact_jid, nick, group, subs="both"):
        self.add_roster_items([(user, contact_jid, nick, group, subs)])

    def add_roster_items(self, items):
        """items: (user, contact JID, nick, group, subscription)."""
        cmds = []
        for user, contact, nick, group, subs in items:
            cuser, chost = contact.split("@", 1)
            cmds.append(("add_rosteritem", user, self.domain, cuser, chost, nick, group, subs))
        self.ctl_many(cmds)

    def create_room(self, room, owner=None):
        """Create a room now (the first occupant creates one otherwise);
        `owner` (a bare JID) may then configure and moderate it."""
        self.ctl("create_room", room, self.muc, self.domain)
        if owner:
            self.ctl("set_room_affiliation", room, self.muc, owner, "owner")


def _lua_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def _store_name(s):
    # Prosody's file store encodes every character outside [A-Za-z0-9_]
    # (including '.') as %XX in folder and file names.
    return "".join(c if (c.isalnum() and c.isascii()) or c == "_" else "%%%02x" % ord(c)
                   for c in s)


class Prosody(_Server):
    """Prosody with the legacy login (and SCRAM for the peer), no DIGEST-MD5,
    no compression, MUC with rooms unlocked at once.

    Options: `tls` = (certificate file, key file) turns on TLS with Prosody's
    default requirement of encryption (STARTTLS on the c2s port, no plain
    authentication outside TLS); `direct_tls_port` adds a listener that
    speaks TLS from the first byte; `stream_mgmt=True` loads stream
    management (mod_smacks, a stream kept 120 s after a cut).
    TAVIK_PROSODY_DEBUG=1 in the environment logs at debug level (every
    stanza in and out)."""

    name = "prosody"
    pid_file = "prosody.pid"

    def __init__(self, domain="localhost", tls=None, direct_tls_port=None, stream_mgmt=False):
        super().__init__(domain)
        self.stream_mgmt = stream_mgmt
        self.rosters = {}
        self.tls = tls
        self.direct_tls_port = direct_tls_port

    def register(self, user, password):
        if self.proc is None:
            self.accounts[user] = password
            return
        r = subprocess.run(self._as_user([PROSODYCTL, "--config", self.dir + "/prosody.cfg.lua",
                                          "register", user, self.domain, password]),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("prosodyctl register: %s%s" % (r.stdout, r.stderr))
        self.accounts[user] = password

    def register_many(self, pairs):
        for u, p in pairs:
            self.register(u, p)

    def add_roster_item(self, user, contact_jid, nick, group, subs="both"):
        if self.proc is not None:
            raise RuntimeError("Prosody rosters are filled before start")
        self.rosters.setdefault(user, []).append((contact_jid, nick, group, subs))

    def add_roster_items(self, items):
        for it in items:
            self.add_roster_item(*it)

    def create_room(self, room, owner=None):
        # Rooms come into being, unlocked, when the first occupant joins.
        pass

    def _config(self):
        return """\
pidfile = {dir_s}
data_path = {data_s}
certificates = {data_s}
log = {{ {level} = {log_s}; error = {err_s}; }}
interfaces = {{ "127.0.0.1" }}
local_interfaces = {{ "127.0.0.1" }}
c2s_ports = {{ {port} }}
c2s_interfaces = {{ "127.0.0.1" }}
s2s_ports = {{ }}
component_ports = {{ }}
http_ports = {{ }}
https_ports = {{ }}
modules_enabled = {{ "legacyauth"; "saslauth"; "roster"; "disco"; "private"; "version"; "ping"; "carbons"; "posix"{tls_mod}{sm_mod} }}
modules_disabled = {{ "s2s"; {tls_off}"offline"; "c2s_limits" }}
authentication = "internal_plain"
{sm_opts}{encryption}
storage = "internal"
VirtualHost {domain_s}
Component {muc_s} "muc"
    muc_room_locking = false
    restrict_room_creation = false
""".format(dir_s=_lua_str(self.dir + "/prosody.pid"), data_s=_lua_str(self.dir + "/data"),
           log_s=_lua_str(self.dir + "/prosody.log"), err_s=_lua_str(self.dir + "/prosody.err"),
           port=self.port, domain_s=_lua_str(self.domain), muc_s=_lua_str(self.muc),
           level="debug" if os.environ.get("TAVIK_PROSODY_DEBUG") else "info",
           tls_mod='; "tls"' if self.tls else "",
           sm_mod='; "smacks"' if self.stream_mgmt else "",
           sm_opts="smacks_hibernation_time = 120\n" if self.stream_mgmt else "", tls_off="" if self.tls else '"tls"; ',
           encryption=self._encryption())

    def _encryption(self):
        if not self.tls:
            return "c2s_require_encryption = false\nallow_unencrypted_plain_auth = true"
        lines = ["ssl = { certificate = %s; key = %s; }"
                 % (_lua_str(self.dir + "/tls.crt"), _lua_str(self.dir + "/tls.key"))]
        if self.direct_tls_port:
            lines.append("c2s_direct_tls_ports = { %d }" % self.direct_tls_port)
            lines.append('c2s_direct_tls_interfaces = { "127.0.0.1" }')
        return "\n".join(lines)

    def _write_store(self):
        host = self.dir + "/data/" + _store_name(self.domain)
        os.makedirs(host + "/accounts")
        os.makedirs(host + "/roster")
        for user, pw in self.accounts.items():
            with open("%s/accounts/%s.dat" % (host, _store_name(user)), "w") as f:
                f.write("return {\n\t[\"password\"] = %s;\n};\n" % _lua_str(pw))
        for user, items in self.rosters.items():
            lines = ["return {", "\t[false] = { [\"version\"] = 1; [\"pending\"] = {}; };"]
            for contact, nick, group, subs in items:
                groups = "{ [%s] = true; }" % _lua_str(group) if group else "{}"
                lines.append("\t[%s] = { [\"subscription\"] = %s; [\"name\"] = %s; [\"groups\"] = %s; };"
                             % (_lua_str(contact), _lua_str(subs), _lua_str(nick), groups))
            lines.append("};")
            with open("%s/roster/%s.dat" % (host, _store_name(user)), "w") as f:
                f.write("\n".join(lines) + "\n")

    def _as_user(self, args):
        if _is_root():
            return ["runuser", "-u", "prosody", "--"] + args
        return args

    def start(self, timeout=15.0):
        self._make_dir()
        self.port = free_port()
        if self.tls:
            shutil.copyfile(self.tls[0], self.dir + "/tls.crt")
            shutil.copyfile(self.tls[1], self.dir + "/tls.key")
        with open(self.dir + "/prosody.cfg.lua", "w") as f:
            f.write(self._config())
        self._write_store()
        if _is_root():
            _chown_tree(self.dir, "prosody")
        self.log = open(self.dir + "/console.log", "wb")
        self.proc = spawn(self._as_user([PROSODY, "-F", "--config", self.dir + "/prosody.cfg.lua"]),
                          stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                          cwd=self.dir, env=dict(os.environ, HOME=self.dir))
        try:
            wait_port(self.port, timeout, self.proc, "prosody")
        except RuntimeError as e:
            msg = "%s\n%s\n%s" % (e, _tail(self.dir + "/console.log"), _tail(self.dir + "/prosody.log"))
            self.stop()
            raise RuntimeError(msg)
        return self

