#!/usr/bin/env python3
"""tools/xvfb-own: which display number a claim takes, against lock files and sockets laid out in a
folder of the test's own; and two real Xvfbs started at once in two network namespaces of their own,
which plain -displayfd put both on :0.

    test_xvfb_own.py         (exit 77 when not root: making network namespaces needs it)
"""
import importlib.machinery
import importlib.util
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "xvfb-own")

_loader = importlib.machinery.SourceFileLoader("xvfb_own", TOOL)
_spec = importlib.util.spec_from_loader("xvfb_own", _loader)
xvfb_own = importlib.util.module_from_spec(_spec)
_loader.exec_module(xvfb_own)


def ended_pid():
    """The id of a process that has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class Claim(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        os.mkdir(os.path.join(self.dir, ".X11-unix"))

    def lock(self, number, text):
        with open(os.path.join(self.dir, f".X{number}-lock"), "w") as f:
            f.write(text)

    def socket(self, number):
        open(os.path.join(self.dir, ".X11-unix", f"X{number}"), "w").close()

    def holder(self, number):
        return xvfb_own.holder(os.path.join(self.dir, f".X{number}-lock"))

    def test_the_first_number_free_of_servers_is_taken(self):
        live = os.getpid()
        cases = [
            # (what lies there, the number claimed)
            ("nothing", lambda: None, 0),
            ("a running server's lock", lambda: self.lock(0, "%10d\n" % live), 1),
            ("an ended server's lock", lambda: self.lock(0, "%10d\n" % ended_pid()), 0),
            ("a socket without a lock (-displayfd keeps none)", lambda: self.socket(0), 1),
            ("a lock being written (still empty)", lambda: self.lock(0, ""), 1),
            ("an ended server's lock and socket", lambda: (self.lock(0, "%10d\n" % ended_pid()),
                                                           self.socket(0)), 0),
            ("running servers on 0 and 2, 1 ended", lambda: (self.lock(0, "%10d\n" % live),
                                                            self.lock(1, "%10d\n" % ended_pid()),
                                                            self.lock(2, "%10d\n" % live)), 1),
        ]
        for what, lay_out, expected in cases:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    if name.endswith("-lock"):
                        os.unlink(os.path.join(self.dir, name))
                for name in os.listdir(os.path.join(self.dir, ".X11-unix")):
                    os.unlink(os.path.join(self.dir, ".X11-unix", name))
                lay_out()
                self.assertEqual(xvfb_own.claim(self.dir, range(0, 4), pid=4242), expected)
                self.assertEqual(self.holder(expected), 4242)

    def test_claims_in_turn_take_different_numbers_and_none_when_all_are_held(self):
        first = xvfb_own.claim(self.dir, range(0, 2), pid=os.getpid())
        second = xvfb_own.claim(self.dir, range(0, 2), pid=os.getpid())
        self.assertEqual((first, second), (0, 1))
        self.assertIsNone(xvfb_own.claim(self.dir, range(0, 2), pid=os.getpid()))
        # X's own format: ten columns and a newline, which X servers read back.
        with open(os.path.join(self.dir, ".X0-lock")) as f:
            self.assertEqual(f.read(), "%10d\n" % os.getpid())


class InTwoNamespaces(unittest.TestCase):
    """The fault itself: Xvfbs started at once in network namespaces of their own."""

    def start(self):
        read, write = os.pipe()
        server = subprocess.Popen(["unshare", "--net", TOOL, str(write), "-nolisten", "tcp",
                                   "-screen", "0", "64x64x24"], pass_fds=(write,),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        os.close(write)
        self.addCleanup(self.stop, server)
        return server, read

    def stop(self, server):
        if server.poll() is None:
            server.terminate()
            server.wait(10)
        server.stderr.close()

    def number(self, server, read):
        text = b""
        deadline = time.monotonic() + 30
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read], [], [], 0.1)
            if ready:
                chunk = os.read(read, 16)
                if not chunk:
                    break
                text += chunk
            elif server.poll() is not None:
                break
        os.close(read)
        if not text.strip().isdigit():
            if server.poll() is None:
                self.fail("Xvfb named no display in 30 s (a busy machine?)")
            self.fail(f"Xvfb ended with {server.returncode}: {server.stderr.read().decode()}")
        return int(text)

    def test_servers_started_together_get_numbers_of_their_own(self):
        started = [self.start() for _ in range(4)]
        numbers = [self.number(server, read) for server, read in started]
        self.assertEqual(len(set(numbers)), len(numbers), numbers)
        for (server, _), number in zip(started, numbers):
            # unshare becomes the tool, and the tool the Xvfb: the lock names the server
            self.assertEqual(xvfb_own.holder(f"/tmp/.X{number}-lock"), server.pid)
            with open(f"/proc/{server.pid}/comm") as comm:
                self.assertEqual(comm.read().strip(), "Xvfb")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("SKIP: making network namespaces needs root")
        sys.exit(77)
    if not shutil.which("Xvfb"):
        sys.exit("Xvfb is not installed (tools/setup-deps installs it)")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
