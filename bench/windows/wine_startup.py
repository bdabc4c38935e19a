#!/usr/bin/env python3
# The timed part of bench/windows/run-startup: start-up to a shown window of two Windows programs
# under Wine, taken in turns, inside the private network namespace that run-startup made
# (tools/lan/netns-run), on an Xvfb of its own. Under Wine a Windows window is an X window, so
# "shown" is the MapNotify of the program's top-level window on the root window
# (SubstructureNotify), as the Linux benchmark (bench/program/bench_program_window.cpp) sees it.
#
#   wine_startup.py --dir DIR --program EXE --plain EXE [--program-title T] [--plain-title T]
#                   [--repetitions N] [--dll-path WINEPATH]
#
# DIR holds both programs and what they load; EXE are file names in it. Everything that is not the
# programs' own start happens before the first timed run, in this namespace and identically for both:
# the Xvfb, the Wine prefix (made here by wineboot, so its wineserver is this namespace's), a
# wineserver kept running, and a Windows process kept alive for the whole run, so that Wine's own
# processes (the desktop, the services) are up when each program starts and stay up when it ends.
# One untimed start of each program comes first (page cache, the prefix's first-use work).
#
# Then the runs go A B A B ...: program, plain window, program, plain window, each started only once
# the one before has ended. A run is timed from just before the Wine loader is started to the map of
# the window; the window is then given half a second, the probes the program sent before the map are
# counted (a packet socket on the namespace's silent veth end skw1), and the window is closed as a
# window manager closes one (WM_DELETE_WINDOW).
#
# Output: one tab-separated line per figure, "figure<TAB>name<TAB>value", for run-startup; details
# of each run on standard error. Figures are printed, never judged.
import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

DISCOVERY_PORT = 2198
WINE_LOADER_CANDIDATES = ["/usr/lib/wine/wine64", "/usr/lib64/wine/wine64", shutil.which("wine64") or ""]


def log(message):
    print(message, file=sys.stderr, flush=True)


def require_private_namespace():
    # The programs bind the discovery port and broadcast probes: never on this machine's own network.
    mark = os.environ.get("SEEKWELL_PRIVATE_NETNS", "")
    if not mark or mark != os.readlink("/proc/self/ns/net"):
        sys.exit("wine_startup.py: runs only inside tools/lan/netns-run (it starts programs that broadcast)")


# --- Xlib through ctypes: just what the map watch and the close need ---------------------------------

MAP_NOTIFY = 19
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class X:
    def __init__(self, display_name):
        path = ctypes.util.find_library("X11") or "libX11.so.6"
        self.lib = lib = ctypes.CDLL(path)
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        # A window that is gone by the time it is asked about is no reason to end.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._handler = handler_type(lambda display, error: 0)
        lib.XSetErrorHandler(self._handler)
        self.display = lib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = lib.XDefaultRootWindow(self.display)
        lib.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        lib.XSync(self.display, 0)
        self.fd = lib.XConnectionNumber(self.display)
        self.wm_protocols = lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.wm_delete = lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)

    def maps(self):
        """The top-level windows mapped since the last call, each with the monotonic time it was read."""
        seen = []
        event = (ctypes.c_long * 24)()
        while self.lib.XPending(self.display):
            self.lib.XNextEvent(self.display, event)
            now = time.monotonic_ns()
            kind = event[0] & 0xFFFFFFFF
            # XMapEvent: type, serial, send_event, display, event, window, override_redirect
            if kind == MAP_NOTIFY and event[4] == self.root and (event[6] & 0xFFFFFFFF) == 0:
                seen.append((event[5], now))
        return seen

    def name(self, window):
        text = ctypes.c_char_p()
        if not self.lib.XFetchName(self.display, window, ctypes.byref(text)) or not text.value:
            return ""
        value = text.value.decode("utf-8", "replace")
        self.lib.XFree(text)
        return value

    def close(self, window):
        # XClientMessageEvent: type, serial, send_event, display, window, message_type, format, data.l[5]
        event = (ctypes.c_long * 24)()
        event[0] = CLIENT_MESSAGE
        event[4] = window
        event[5] = self.wm_protocols
        event[6] = 32
        event[7] = self.wm_delete
        event[8] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, event)
        self.lib.XFlush(self.display)

    def wait(self, timeout_s):
        select.select([self.fd], [], [], timeout_s)


# --- the probes as they leave the namespace -----------------------------------------------------------

SO_TIMESTAMPNS = 35
ETH_P_IP = 0x0800


class ProbeWatch:
    """Every UDP datagram to the discovery port that starts with "Searching", seen on `ifname`,
    with the kernel's receive time (wall clock, ns)."""

    def __init__(self, ifname):
        self.sock = None
        try:
            sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
            sock.bind((ifname, ETH_P_IP))
            sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            sock.setblocking(False)
            self.sock = sock
        except OSError as error:
            log(f"probes are not watched ({ifname}: {error})")

    def take(self):
        seen = []
        if self.sock is None:
            return seen
        while True:
            try:
                packet, ancillary, _, _ = self.sock.recvmsg(2048, 256)
            except BlockingIOError:
                return seen
            if len(packet) < 20:
                continue
            header = (packet[0] & 0x0F) * 4
            if packet[9] != 17 or len(packet) < header + 8 + 9:
                continue
            if struct.unpack("!H", packet[header + 2:header + 4])[0] != DISCOVERY_PORT:
                continue
            if not packet[header + 8:].startswith(b"Searching"):
                continue
            when = time.time_ns()
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
                    seconds, nanoseconds = struct.unpack("qq", data[:16])
                    when = seconds * 1_000_000_000 + nanoseconds
            seen.append(when)


# --- Wine ---------------------------------------------------------------------------------------------


class Wine:
    def __init__(self, prefix, display, dll_path):
        self.loader = next((c for c in WINE_LOADER_CANDIDATES if c and os.access(c, os.X_OK)), None)
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        if not self.loader:
            sys.exit("wine_startup.py: the 64-bit Wine loader (wine64) is not installed")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "QT_"))}
        env.update(WINEPREFIX=prefix, WINELOADER=self.loader, WINEDEBUG="-all", DISPLAY=display,
                   # No Mono or Gecko (their installers open windows and wait), no menu entries.
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        if dll_path:
            env["WINEPATH"] = dll_path
        self.env = env
        self.keeper = None

    def prepare(self):
        started = time.monotonic()
        # The server first, kept running until the end, so that neither side pays for its start.
        os.makedirs(self.env["WINEPREFIX"], exist_ok=True)
        subprocess.run([self.server, "--persistent"], env=self.env, check=True)
        subprocess.run([self.loader, "wineboot", "--init"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A Windows process that lives as long as the benchmark (cmd.exe waiting for its input), so
        # that Wine's own processes do not shut down between two runs and start again in the next.
        self.keeper = subprocess.Popen([self.loader, "cmd.exe"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.monotonic() - started

    def start(self, directory, exe):
        return subprocess.Popen([self.loader, os.path.join(directory, exe)], cwd=directory, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)

    def shut_down(self):
        if self.keeper is not None:
            try:
                self.keeper.stdin.close()
            except OSError:
                pass
        subprocess.run([self.server, "--kill"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([self.server, "--wait"], env=self.env, stderr=subprocess.DEVNULL)
        if self.keeper is not None:
            try:
                self.keeper.wait(5)
            except subprocess.TimeoutExpired:
                self.keeper.kill()


def wine_system_processes(prefix):
    """The pids of Wine's own processes (the server, the desktop, the services) of `prefix`, by name."""
    found = {}
    mark = b"WINEPREFIX=" + prefix.encode() + b"\0"
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                command = file.read().lower()
            with open(f"/proc/{entry}/environ", "rb") as file:
                if mark not in file.read() + b"\0":
                    continue
        except OSError:
            continue
        for name in (b"explorer.exe", b"services.exe", b"wineserver"):
            if name in command.split(b"\0")[0]:
                found.setdefault(name.decode(), []).append(int(entry))
    return {name: sorted(pids) for name, pids in sorted(found.items())}


def run_ns(pids):
    """Nanoseconds the threads of `pids` have run so far, from the kernel's per-thread accounting."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as file:
                    total += int(file.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 0.1)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        sys.exit("wine_startup.py: Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


class Bench:
    def __init__(self, x, wine, probes, directory):
        self.x, self.wine, self.probes, self.directory = x, wine, probes, directory
        self.wine_pids = []

    def start_up(self, exe, title):
        """Milliseconds from the start of the loader to the map of the window titled `title`, the
        number of probes seen before that map, and the processor time (ms) until the map of the
        program's process and of Wine's own processes; None when no window came."""
        self.x.maps()
        self.probes.take()
        wine_before = run_ns(self.wine_pids)
        started = time.monotonic_ns()
        process = self.wine.start(self.directory, exe)
        window, mapped = None, None
        deadline = started + 60_000_000_000
        while window is None and time.monotonic_ns() < deadline:
            for candidate, when in self.x.maps():
                if self.x.name(candidate) == title:
                    window, mapped = candidate, when
                    break
            if window is None:
                if process.poll() is not None:
                    break
                self.x.wait(0.002)
        if window is None:
            errors = b""
            if process.poll() is None:
                process.kill()
            try:
                errors = process.communicate(timeout=10)[1] or b""
            except subprocess.TimeoutExpired:
                pass
            log(f"no window titled {title!r} from {exe} (status {process.poll()}): "
                f"{errors.decode(errors='replace')[-2000:]}")
            return None
        program_cpu = run_ns([process.pid]) / 1e6
        wine_cpu = (run_ns(self.wine_pids) - wine_before) / 1e6
        mapped_wall = time.time_ns() - (time.monotonic_ns() - mapped)
        time.sleep(0.5)  # whatever the start-up does right after the map happens before the close
        probes = sum(1 for probe in self.probes.take() if probe <= mapped_wall)
        self.x.close(window)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            log(f"{exe} did not end after its window was closed; killed")
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(5)
        if process.stderr:
            process.stderr.close()
        time.sleep(0.3)  # what Wine does after a process ends is not the next run's start
        return (mapped - started) / 1e6, probes, program_cpu, wine_cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--program-title", default="Hadrel-Seekwell")
    parser.add_argument("--plain-title", default="Plain window")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--dll-path", default="")
    parser.add_argument("--prefix", default="")
    args = parser.parse_args()
    require_private_namespace()
    repetitions = max(1, args.repetitions)

    xvfb, display = start_xvfb()
    scratch = tempfile.mkdtemp(prefix="seekwell-winbench.")
    prefix = args.prefix or os.path.join(scratch, "prefix")
    wine = Wine(prefix, display, args.dll_path)
    try:
        x = X(display)
        log(f"Xvfb {display}; Wine prefix {prefix}: wineboot ...")
        prepared = wine.prepare()
        log(f"prefix made and Wine's processes up in {prepared:.1f} s (not timed)")
        bench = Bench(x, wine, ProbeWatch("skw1"), args.dir)

        sides = {"program": (args.program, args.program_title), "plain": (args.plain, args.plain_title)}
        for side in ("program", "plain"):  # one untimed start of each
            run = bench.start_up(*sides[side])
            if run is None:
                return 1
            log(f"warm-up {side:8s} {run[0]:8.1f} ms")

        # Wine's own processes stay up through the timed runs: the same ones before and after.
        system_before = wine_system_processes(prefix)
        bench.wine_pids = [pid for pids in system_before.values() for pid in pids]
        times = {"program": [], "plain": []}
        cpu = {"program": [], "plain": []}
        probes_before = 0
        for k in range(repetitions):
            for side in ("program", "plain"):  # A B A B ...
                run = bench.start_up(*sides[side])
                if run is None:
                    return 1
                times[side].append(run[0])
                cpu[side].append(run[2] + run[3])
                note = ""
                if side == "program":
                    probes_before += run[1] >= 2
                    note = f", {run[1]} probe(s) before the map"
                log(f"pair {k + 1} {side:8s} {run[0]:8.1f} ms; processor {run[2]:6.1f} ms, "
                    f"Wine's own processes {run[3]:5.1f} ms{note}")

        system_after = wine_system_processes(prefix)
        log(f"Wine's own processes before the timed runs {system_before}, after them {system_after}"
            + ("" if system_before == system_after else ": NOT the same, some started again within the runs"))
        program_ms = statistics.median(times["program"])
        plain_ms = statistics.median(times["plain"])
        pair_ratios = [a / b for a, b in zip(times["program"], times["plain"])]
        print(f"figure\tprogram_ms\t{program_ms:.1f}")
        print(f"figure\tplain_ms\t{plain_ms:.1f}")
        print(f"figure\tratio\t{program_ms / plain_ms:.2f}")
        print(f"figure\tpair_ratio_median\t{statistics.median(pair_ratios):.2f}")
        print(f"figure\truns\t{repetitions}")
        program_cpu, plain_cpu = statistics.median(cpu["program"]), statistics.median(cpu["plain"])
        print(f"figure\tprogram_cpu_ms\t{program_cpu:.1f}")
        print(f"figure\tplain_cpu_ms\t{plain_cpu:.1f}")
        print(f"figure\tcpu_ratio\t{program_cpu / plain_cpu:.2f}")
        print(f"figure\tprogram_all\t{' '.join(f'{v:.0f}' for v in times['program'])}")
        print(f"figure\tplain_all\t{' '.join(f'{v:.0f}' for v in times['plain'])}")
        if bench.probes.sock is not None:
            print(f"figure\tprobes_before_shown\t{probes_before}")
        return 0
    finally:
        wine.shut_down()
        xvfb.terminate()
        xvfb.wait()
        if not args.prefix:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
