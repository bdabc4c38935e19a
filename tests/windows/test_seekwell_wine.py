"""tools/windows/seekwell_wine without Wine: wine-run's options, the prefix it makes from its
template, the environment and registry it gives a program, the reading of Wine's debug output;
wine-run as a whole against a stand-in Wine (shell scripts named wine64 and wineserver); the probe
filter of bench/probe_watch.py; the X window lookup against an Xvfb (skipped without Xvfb or
python3-xlib).

    python3 -m unittest test_seekwell_wine   (from tests/windows, PYTHONPATH=tools/windows)
"""
import importlib.util
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "windows"))

from seekwell_wine import run, trace, wine  # noqa: E402

WINE_RUN = os.path.join(ROOT, "tools", "windows", "wine-run")


def load_probe_watch():
    spec = importlib.util.spec_from_file_location("probe_watch", os.path.join(ROOT, "bench", "probe_watch.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="test-seekwell-wine.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, path, text=""):
        path = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)
        return path


class Arguments(Folder):
    def test_options_then_the_program_and_its_own_options(self):
        program = self.write("prog.exe")
        options = run.parse_arguments(["--template", "T", "--dll-dir", "A", "--dll-dir", "B",
                                       "--prefix", "P", "--browser", "/bin/echo", "--xvfb",
                                       "--wait-all", program, "-o", "-,txt", "--xvfb"])
        self.assertEqual((options.template, options.dll_dirs, options.prefix, options.browser),
                         ("T", ["A", "B"], "P", "/bin/echo"))
        self.assertTrue(options.xvfb and options.wait_all and not options.join)
        self.assertEqual((options.program, options.arguments), (program, ["-o", "-,txt", "--xvfb"]))

    def test_double_dash_ends_the_options(self):
        options = run.parse_arguments(["--template", "T", "--", "--xvfb", "x"])
        self.assertEqual((options.program, options.arguments, options.xvfb), ("--xvfb", ["x"], False))

    def test_usage_errors(self):
        for argv in (["--template"], ["--template", "T"], ["cmd"], ["--template", "T", "--bogus", "cmd"],
                     ["--template", "T", "--dll-dir"]):
            with self.subTest(argv=argv), self.assertRaises(run.Exit) as raised:
                run.parse_arguments(argv)
            self.assertEqual(raised.exception.status, 2)
            self.assertTrue(raised.exception.message.startswith("usage: wine-run"))

    def test_join_needs_a_prefix_that_is_made(self):
        for prefix in ([], ["--prefix", os.path.join(self.dir, "none")]):
            with self.assertRaises(run.Exit) as raised:
                run.parse_arguments(["--template", "T", *prefix, "--join", "cmd"])
            self.assertEqual(raised.exception.status, 2)
            self.assertIn("--join needs the --prefix", raised.exception.message)
        os.makedirs(os.path.join(self.dir, "p", "drive_c"))
        self.assertTrue(run.parse_arguments(["--template", "T", "--prefix", os.path.join(self.dir, "p"),
                                             "--join", "cmd"]).join)

    def test_a_unix_path_must_exist_a_windows_name_need_not(self):
        with self.assertRaises(run.Exit) as raised:
            run.parse_arguments(["--template", "T", os.path.join(self.dir, "missing.exe")])
        self.assertEqual(raised.exception.status, 127)
        self.assertEqual(run.parse_arguments(["--template", "T", "C:\\setup.exe"]).program, "C:\\setup.exe")


class Environment(unittest.TestCase):
    def test_base_environment(self):
        env = wine.base_environment({"WINEARCH": "win32", "HOME": "/h"}, "/l/wine64")
        self.assertEqual((env["WINELOADER"], env["WINEDEBUG"], env["HOME"]), ("/l/wine64", "-all", "/h"))
        self.assertEqual(env["WINEDLLOVERRIDES"], "mscoree,mshtml=;winemenubuilder.exe=d")
        self.assertNotIn("WINEARCH", env)
        env = wine.base_environment({"WINEDEBUG": "-all,+msgbox", "WINEDLLOVERRIDES": "x=n"}, "l")
        self.assertEqual(env["WINEDEBUG"], "-all,+msgbox")
        self.assertEqual(env["WINEDLLOVERRIDES"], "mscoree,mshtml=;winemenubuilder.exe=d;x=n")

    def test_wine_path_in_order_before_the_callers(self):
        self.assertEqual(wine.wine_path(["/a/b", "/c"]), "Z:\\a\\b;Z:\\c")
        self.assertEqual(wine.wine_path(["/a"], "C:\\x"), "Z:\\a;C:\\x")
        self.assertEqual(wine.wine_path([], "C:\\x"), "C:\\x")

    def test_qt_variables_reach_the_program_as_wineqt(self):
        env = wine.qt_environment({"QT_QPA_PLATFORM": "windows", "PATH": "/bin"})
        self.assertEqual((env["WINEQT_QPA_PLATFORM"], env["WINEQT_FORCE_STDERR_LOGGING"]), ("windows", "1"))
        self.assertNotIn("WINEPATH", env)
        self.assertEqual(wine.qt_environment({"QT_FORCE_STDERR_LOGGING": "0"})["WINEQT_FORCE_STDERR_LOGGING"], "0")

    def test_registry_display_driver_and_browser(self):
        user_reg = 'WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\Drivers]\n"Graphics"="null"\n'
        with_display = wine.registry_drivers(user_reg, False)
        self.assertNotIn('"Graphics"="null"', with_display)
        # Run after run in a kept prefix: one null driver, one browser, never a pile of them.
        twice = wine.registry_drivers(wine.registry_drivers(user_reg, True, "/x/open"), True, "/y/open")
        self.assertEqual(twice.count('"Graphics"="null"'), 1)
        self.assertEqual(twice.count('"Browsers"='), 1)
        self.assertIn('[Software\\\\Wine\\\\WineBrowser]\n"Browsers"="/y/open"\n', twice)
        self.assertTrue(twice.startswith("WINE REGISTRY Version 2\n"))


class Prefix(Folder):
    def make_template(self):
        template = os.path.join(self.dir, "template")
        for path in ("system.reg", "user.reg", ".update-timestamp", wine.TEMPLATE_MARK,
                     "drive_c/windows/system32/kernel32.dll", "drive_c/windows/win.ini",
                     "drive_c/windows/inf/setup.inf", "drive_c/windows/temp/t", "drive_c/users/u/f"):
            self.write(os.path.join("template", path), path)
        os.symlink("../drive_c", os.path.join(template, "dosdevices"))
        return template

    def test_copy_links_the_system_files_and_copies_what_programs_change(self):
        template = self.make_template()
        dest = os.path.join(self.dir, "run")
        wine.copy_template(template, dest)

        def same(path):
            return os.stat(os.path.join(template, path)).st_ino == os.stat(os.path.join(dest, path)).st_ino

        self.assertTrue(same("drive_c/windows/system32/kernel32.dll"))
        for path in ("drive_c/windows/win.ini", "drive_c/windows/inf/setup.inf", "drive_c/windows/temp/t",
                     "drive_c/users/u/f", "user.reg", "system.reg", ".update-timestamp"):
            self.assertFalse(same(path), path)
            with open(os.path.join(dest, path)) as file:
                self.assertEqual(file.read(), path)
        self.assertEqual(os.readlink(os.path.join(dest, "dosdevices")), "../drive_c")
        self.assertFalse(os.path.exists(os.path.join(dest, wine.TEMPLATE_MARK)))

    def test_template_ready_only_for_this_wine(self):
        template = self.make_template()
        with open(os.path.join(template, wine.TEMPLATE_MARK), "w") as file:
            file.write("wine-8.0\n")
        self.assertTrue(wine.template_ready(template, "wine-8.0"))
        self.assertFalse(wine.template_ready(template, "wine-9.0"))
        self.assertFalse(wine.template_ready(os.path.join(self.dir, "none"), "wine-8.0"))

    def test_stale_prefixes_of_ended_runs_go(self):
        runs = os.path.join(self.dir, "runs")
        for name in ("seekwell-wine.100.a", "seekwell-wine.200.b", "seekwell-wine.x.c", "other.100"):
            os.makedirs(os.path.join(runs, name))
        removed = wine.remove_stale_prefixes(runs, alive=lambda pid: pid == 200)
        self.assertEqual(removed, ["seekwell-wine.100.a"])
        self.assertEqual(sorted(os.listdir(runs)), ["other.100", "seekwell-wine.200.b", "seekwell-wine.x.c"])


EXE = "Z:\\\\work\\\\build\\\\scan\\\\hadrel-seekwell-scan.exe"
SERVICES = '0030:trace:loaddll:build_module Loaded L"C:\\\\windows\\\\system32\\\\services.exe" at 0000000140000000: builtin'
LOADED = f'0024:trace:loaddll:build_module Loaded L"{EXE}" at 0000000140000000: native'


class WineOutput(unittest.TestCase):
    def test_started(self):
        lines = [SERVICES, "0030:err:wineboot:process_run_key Error running cmd (126).", LOADED,
                 '0024:trace:loaddll:build_module Loaded L"Z:\\\\usr\\\\lib\\\\libstdc++-6.dll" at 3BE960000: native']
        self.assertEqual(trace.verdict(lines, "build/scan/hadrel-seekwell-scan.exe"), (trace.STARTED, ""))

    def test_never_loaded(self):
        self.assertEqual(trace.verdict([SERVICES], "/b/hadrel-seekwell-scan.exe")[0], trace.NOT_LOADED)
        self.assertEqual(trace.verdict([], "/b/hadrel-seekwell-scan.exe")[0], trace.NOT_LOADED)

    def test_a_missing_dll(self):
        lines = [LOADED,
                 f'0024:err:module:import_dll Library libstdc++-6.dll (which is needed by L"{EXE}") not found',
                 f'0024:err:module:LdrInitializeThunk Importing dlls for L"{EXE}" failed, status c0000135']
        found, why = trace.verdict(lines, "hadrel-seekwell-scan.exe")
        self.assertEqual(found, trace.DLL_MISSING)
        self.assertIn("libstdc++-6.dll", why)

    def test_a_failed_initialisation(self):
        lines = [LOADED, '0024:err:module:LdrInitializeThunk "libx.dll" failed to initialize, aborting']
        self.assertEqual(trace.verdict(lines, "HADREL-SEEKWELL-SCAN.EXE")[0], trace.START_FAILED_VERDICT)

    def test_another_process_failing_is_not_the_programs(self):
        lines = [LOADED, '0030:err:module:LdrInitializeThunk Importing dlls for L"x.exe" failed, status c0000135']
        self.assertEqual(trace.verdict(lines, "hadrel-seekwell-scan.exe")[0], trace.STARTED)

    def test_a_trace_keeps_the_errors_and_the_programs_own_loads(self):
        lines = [SERVICES, "0030:err:wineboot:process_run_key Error running cmd (126).", LOADED,
                 '0024:trace:loaddll:build_module Loaded L"Z:\\\\usr\\\\lib\\\\libstdc++-6.dll" at 3BE960000: native',
                 "0040:trace:msgbox:MessageBoxW text"]
        self.assertEqual(trace.relevant(lines, "hadrel-seekwell-scan.exe"), lines[1:])

    def test_channels(self):
        self.assertEqual(trace.trace_channels("-all"), "-all,err+all,+loaddll")
        self.assertEqual(trace.kept_channels("-all,+msgbox,warn+seh,-x"), {"msgbox", "seh"})
        self.assertIsNone(trace.debug_line("hadrel-seekwell-scan: err:module: not Wine's"))
        self.assertEqual(trace.debug_line("00ac:fixme:msgbox:MessageBoxW hi")[:4], ("00ac", "fixme", "msgbox", "MessageBoxW"))


class Relay(Folder):
    def relayed(self, text, diverted):
        source = self.write("errors", text)
        sink = os.path.join(self.dir, "stderr")
        saved = os.dup(2)
        try:
            with open(sink, "wb") as out:
                os.dup2(out.fileno(), 2)
            finished = threading.Event()
            finished.set()
            run.relay_errors(source, finished, diverted)
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        with open(sink) as file:
            return file.read()

    def test_wine_lines_go_to_the_trace_the_callers_channels_stay(self):
        diverted = run._Diverted({"msgbox"})
        text = ("first\n" + LOADED + "\n0040:trace:msgbox:MessageBoxW text\nhadrel-seekwell-scan: no\n"
                "last, no newline")
        self.assertEqual(self.relayed(text, diverted),
                         "first\n0040:trace:msgbox:MessageBoxW text\nhadrel-seekwell-scan: no\nlast, no newline")
        self.assertEqual(list(diverted), [LOADED + "\n"])

    def test_untraced_relay_is_byte_for_byte(self):
        text = "a\n" + LOADED + "\nb"
        self.assertEqual(self.relayed(text, None), text)


FAKE_LOADER = r"""#!/bin/bash
# A stand-in for Wine's loader: wineboot makes a prefix; a program (a shell script) runs as itself.
case "$1" in
  --version) echo wine-fake-1; exit 0 ;;
  wineboot) mkdir -p "$WINEPREFIX/drive_c/windows/system32"; echo 'WINE REGISTRY' >"$WINEPREFIX/user.reg"
            echo boot >"$WINEPREFIX/drive_c/windows/system32/kernel32.dll"; exit 0 ;;
esac
[[ "$WINEDEBUG" != *loaddll* ]] || echo "0024:trace:loaddll:build_module Loaded L\"Z:${1//\//\\}\" at 0000000140000000: native" >&2
[[ -z "$FAKE_LOADER_FAILS" ]] || { echo "0024:err:module:LdrInitializeThunk Importing dlls for L\"x\" failed, status c0000135" >&2; exit 53; }
exec "$@"
"""
FAKE_SERVER = """#!/bin/bash
echo "$*" >>"$WINEPREFIX/../../server.log"
[[ "$1" != --persistent=0 ]] || exit "${FAKE_SERVER_STATUS:-0}"
"""


class WineRunWithAStandInWine(Folder):
    def setUp(self):
        super().setUp()
        bin_dir = os.path.join(self.dir, "bin")
        for name, text in (("wine64", FAKE_LOADER), ("wineserver", FAKE_SERVER)):
            os.chmod(self.write(os.path.join("bin", name), text), 0o755)
        self.template = os.path.join(self.dir, "t", "template")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "SEEKWELL_"))}
        self.env.update(PATH=bin_dir + ":" + os.environ["PATH"])
        self.env.pop("DISPLAY", None)
        self.program = self.write("prog.exe", '#!/bin/bash\necho "out $*"; echo "err $WINEQT_X" >&2\n'
                                  'cat "$WINEPREFIX/user.reg" >"$WINEPREFIX/../../seen.reg"\nexit "${STATUS:-0}"\n')
        os.chmod(self.program, 0o755)

    def wine_run(self, *args, **env):
        return subprocess.run([WINE_RUN, "--template", self.template, *args], env=dict(self.env, **env),
                              capture_output=True, text=True, timeout=60)

    def test_status_output_template_and_cleanup(self):
        done = self.wine_run(self.program, "a b", STATUS="5", QT_X="1")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (5, "out a b\n", "wine-run: making the Wine prefix template "
                          f"{self.template} (wine-fake-1)\nerr 1\n"))
        with open(os.path.join(self.template, wine.TEMPLATE_MARK)) as file:
            self.assertEqual(file.read(), "wine-fake-1\n")
        with open(os.path.join(self.dir, "t", "seen.reg")) as file:
            self.assertIn('"Graphics"="null"', file.read())  # no DISPLAY: Wine's null driver
        self.assertEqual(os.listdir(self.template + ".runs"), [])  # the fresh prefix is gone
        with open(os.path.join(self.dir, "t", "server.log")) as file:
            self.assertEqual(file.read().split("\n")[:3], ["--persistent=0", "--kill", "--wait"])
        # The template is made once.
        self.assertEqual(self.wine_run(self.program).stderr, "err \n")

    def test_a_kept_prefix_and_a_joined_run(self):
        prefix = os.path.join(self.dir, "t", "kept")
        self.assertEqual(self.wine_run("--prefix", prefix, self.program).returncode, 0)
        self.assertTrue(os.path.isfile(os.path.join(prefix, "drive_c", "windows", "system32", "kernel32.dll")))
        done = self.wine_run("--prefix", prefix, "--join", self.program, "j", STATUS="3")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (3, "out j\n", "err \n"))

    def test_a_signal_ends_the_run_and_its_prefix(self):
        self.wine_run(self.program)  # the template
        sleeper = self.write("sleep.exe", "#!/bin/bash\necho up\nexec sleep 30\n")
        os.chmod(sleeper, 0o755)
        for signum, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGHUP, 129)):
            with self.subTest(signal=signum):
                wine_run = subprocess.Popen([WINE_RUN, "--template", self.template, sleeper], env=self.env,
                                            stdout=subprocess.PIPE, text=True)
                self.assertEqual(wine_run.stdout.readline(), "up\n")
                self.assertEqual(len(os.listdir(self.template + ".runs")), 1)
                wine_run.send_signal(signum)
                self.assertEqual(wine_run.wait(10), status)
                wine_run.stdout.close()
                self.assertEqual(os.listdir(self.template + ".runs"), [])
        with open(os.path.join(self.dir, "t", "server.log")) as file:
            self.assertEqual(file.read().count("--kill"), 4)

    def test_a_server_that_does_not_start_is_wines_fault(self):
        trace_file = os.path.join(self.dir, "trace")
        done = self.wine_run(self.program, FAKE_SERVER_STATUS="1", SEEKWELL_WINE_RUN_TRACE=trace_file)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertIn("the wineserver did not start (status 1)", done.stderr)
        with open(trace_file) as file:
            self.assertTrue(file.read().startswith("verdict: not-loaded: wine-run: the wineserver did not start"))

    def test_the_trace_tells_a_started_program_from_one_wine_did_not_start(self):
        trace_file = os.path.join(self.dir, "trace")
        self.wine_run(self.program)  # the template
        done = self.wine_run(self.program, STATUS="3", SEEKWELL_WINE_RUN_TRACE=trace_file)
        self.assertEqual((done.returncode, done.stderr), (3, "err \n"))  # Wine's lines kept off
        with open(trace_file) as file:
            text = file.read()
        self.assertTrue(text.startswith("verdict: started\nstatus: 3\n"), text)
        self.assertIn("Wine loader started, pid", text)
        done = self.wine_run(self.program, FAKE_LOADER_FAILS="1", SEEKWELL_WINE_RUN_TRACE=trace_file)
        self.assertEqual((done.returncode, done.stderr), (53, ""))
        with open(trace_file) as file:
            self.assertTrue(file.read().startswith("verdict: start-failed: 0024:err:module:LdrInitializeThunk"))


def ip_udp(port, payload, protocol=17):
    udp = struct.pack("!HHHH", 50000, port, 8 + len(payload), 0) + payload
    return struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, protocol, 0,
                       bytes(4), bytes(4)) + udp


class Probes(unittest.TestCase):
    def test_only_probes_to_the_discovery_port_with_the_kernels_time(self):
        probe_watch = load_probe_watch()
        stamp = [(socket.SOL_SOCKET, probe_watch.SO_TIMESTAMPNS, struct.pack("qq", 12, 345))]
        self.assertEqual(probe_watch.probe_time(ip_udp(2198, b"Searching pndk\n"), stamp, 7), 12_000_000_345)
        self.assertEqual(probe_watch.probe_time(ip_udp(2198, b"Searching"), [], 7), 7)
        for packet in (ip_udp(2199, b"Searching"), ip_udp(2198, b"Here I am\n"), ip_udp(2198, b"Searchin"),
                       ip_udp(2198, b"Searching", protocol=6), b"\x45\x00"):
            self.assertIsNone(probe_watch.probe_time(packet, stamp, 7), packet)


class XvfbStart(Folder):
    """start_xvfb against a stand-in Xvfb on PATH that ends at once for its first `losses` starts
    (as a server does that cannot listen on its number) and then names the display it was given."""

    def start(self, losses):
        bin_dir = os.path.join(self.dir, "bin")
        count = os.path.join(self.dir, "count")
        script = self.write("bin/Xvfb", f"""#!/bin/sh
n=$(cat {count} 2>/dev/null || echo 0); n=$((n+1)); echo $n > {count}
if [ $n -le {losses} ]; then
  echo "(EE) Fatal server error: Server is already active for display 7" >&2; exit 1
fi
display=$1; while [ "$1" != -displayfd ]; do shift; done
echo "${{display#:}}" >&$2
exec sleep 30
""")
        os.chmod(script, 0o755)
        old_path = os.environ["PATH"]
        os.environ["PATH"] = bin_dir + ":" + old_path
        with tempfile.TemporaryFile(mode="w+") as errors:
            try:
                with unittest.mock.patch("sys.stderr", errors):
                    started = wine.start_xvfb(5)
            finally:
                os.environ["PATH"] = old_path
            if started is not None:
                self.addCleanup(wine.stop, started[0])
            errors.seek(0)
            said = errors.read()
        with open(count) as file:
            return started, int(file.read()), said

    def test_one_that_ends_at_once_is_started_again(self):
        started, starts, said = self.start(losses=2)
        self.assertIsNotNone(started)
        self.assertRegex(started[1], r"^:[0-9]+$")
        with open(f"/tmp/.X{started[1][1:]}-lock") as lock:  # held by the server it started
            self.assertEqual(int(lock.read()), started[0].pid)
        self.assertEqual(starts, 3)
        self.assertEqual(said, "")

    def test_one_that_keeps_ending_is_given_up_with_what_it_said(self):
        started, starts, said = self.start(losses=10)
        self.assertIsNone(started)
        self.assertEqual(starts, 3)
        self.assertIn("Server is already active for display 7", said)


class XWindows(unittest.TestCase):
    def test_a_mapped_window_is_seen_by_name_and_closed(self):
        try:
            from Xlib import X, display as xdisplay
            from seekwell_wine import xwindows
        except ImportError:
            self.skipTest("python3-xlib is not installed (tools/setup-deps installs it)")
        try:
            started = wine.start_xvfb()
        except wine.WineError as error:
            self.skipTest(str(error))
        self.assertIsNotNone(started, "Xvfb did not start")
        xvfb, name = started
        self.addCleanup(wine.stop, xvfb)
        screen = xwindows.Screen(name)
        client = xdisplay.Display(name)
        window = client.screen().root.create_window(0, 0, 50, 40, 0, X.CopyFromParent)
        window.set_wm_name("Hadrel-Seekwell")
        window.set_wm_protocols([client.intern_atom("WM_DELETE_WINDOW")])
        # A menu (override-redirect) and a child window are no top-level window being shown.
        menu = client.screen().root.create_window(0, 0, 10, 10, 0, X.CopyFromParent, override_redirect=True)
        child = window.create_window(0, 0, 5, 5, 0, X.CopyFromParent)
        menu.map()
        child.map()
        window.map()
        client.sync()
        maps = []
        for _ in range(100):
            maps += [w for w, _ in screen.maps()]
            if window.id in maps:
                break
            screen.wait(0.05)
        self.assertIn(window.id, maps)
        self.assertNotIn(menu.id, maps)
        self.assertNotIn(child.id, maps)
        self.assertEqual(screen.name(window.id), "Hadrel-Seekwell")
        self.assertEqual(screen.name(0x7FFFFF), "")  # no such window
        screen.close(window.id)
        event = client.next_event()
        self.assertEqual((event.type, event.client_type, event.data[1][0]),
                         (X.ClientMessage, client.intern_atom("WM_PROTOCOLS"),
                          client.intern_atom("WM_DELETE_WINDOW")))
        client.close()
        screen.close_display()


if __name__ == "__main__":
    unittest.main()
