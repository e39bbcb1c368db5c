"""What the end-to-end tests of one run share: the build folder, one ejabberd
and one Prosody started on first use, a scratch folder, and unique account
names.

run_e2e.py sets the build folder and calls shutdown() at the end; run alone
(python3 -m unittest from tests/e2e) the folder comes from $TAVIK_BUILD and
shutdown runs at exit.
"""

import atexit
import itertools
import os
import shutil
import tempfile
import unittest

import testbed

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.environ.get("TAVIK_BUILD", os.path.join(ROOT, "build"))

_ejabberd = None
_ejabberd_digest = None
_prosody = None
_scratch = None
_names = itertools.count(1)


def scratch():
    """A temporary folder for this run (homes, settings, logs, peers' logs)."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="tavik-e2e-")
    return _scratch


def test_dir(test):
    """A folder of its own for one test case."""
    d = os.path.join(scratch(), test.id().split(".", 1)[-1].replace("/", "_"))
    os.makedirs(d, exist_ok=True)
    return d


def ejabberd():
    """The run's ejabberd, started on first use."""
    global _ejabberd
    if _ejabberd is None:
        _ejabberd = testbed.Ejabberd().start()
    return _ejabberd


def ejabberd_digest():
    """A second ejabberd without SCRAM, where the client's SASL login is
    DIGEST-MD5; started on first use."""
    global _ejabberd_digest
    if _ejabberd_digest is None:
        _ejabberd_digest = testbed.Ejabberd(scram=False).start()
    return _ejabberd_digest


def prosody():
    """The run's Prosody with its default settings, started on first use."""
    global _prosody
    if _prosody is None:
        _prosody = testbed.Prosody().start()
    return _prosody


def new_users(server, *stems, password="pw-%d"):
    """Register fresh accounts named after `stems` (unique in the run: a
    second login with the same resource would kick the first)."""
    n = next(_names)
    users = ["%s%d" % (s, n) for s in stems]
    server.register_many([(u, password % n if "%d" in password else password) for u in users])
    return users


def need_program(case):
    """Skip a test when the program or the settings editor is not built."""
    for name in ("tavik", "tavik-settings"):
        if not os.access(os.path.join(build, name), os.X_OK):
            raise unittest.SkipTest("%s is not built in %s" % (name, build))


def start_client(case, server, user, port=None, env=None, home=None, plaintext=None,
                 **settings):
    """Write settings that log `user` in to `server` (through `port` when a
    tap sits in between) and start the program headless; closed at the end
    of the test case. `env` adds to the program's environment; `home` names
    the drive folder (a second client may reuse the first one's).
    `plaintext`: give the yes to a login without encryption beforehand
    (default: for a server without TLS)."""
    from client import Client, allow_plaintext, settings_for, settings_host_path, write_settings
    need_program(case)
    d = test_dir(case)
    home = home or os.path.join(d, "home-" + user)
    path = settings_host_path(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    values = settings_for(server, user, **settings)
    if port is not None:
        values["Port"] = port
    write_settings(build, path, values)
    if plaintext is None:
        plaintext = not getattr(server, "tls", None) and not getattr(server, "certfile", None)
    if plaintext:
        allow_plaintext(build, home, path)
    c = Client(build, home, path, log_path=os.path.join(d, "tavik-%s.log" % user), env=env)
    case.addCleanup(c.close)
    return c


def shutdown():
    global _ejabberd, _ejabberd_digest, _prosody, _scratch
    for srv in (_ejabberd, _ejabberd_digest, _prosody):
        if srv is not None:
            srv.stop()
    _ejabberd = _ejabberd_digest = _prosody = None
    testbed.stop_all()
    if _scratch is not None and not os.environ.get("TAVIK_E2E_KEEP"):
        shutil.rmtree(_scratch, ignore_errors=True)
        _scratch = None


atexit.register(shutdown)
