"""The Windows start-up benchmark, timed under Wine (bench/windows/run-startup prepares the
programs and prints the result rows): start-up to a shown window of two Windows programs, taken in
turns, inside the private network namespace that run-startup made (tools/lan/netns-run), on an
Xvfb of its own. A window "shown" is the map of the program's top-level window (xwindows.py).

    python3 -m seekwell_wine.startup --dir DIR --program EXE --plain EXE [--program-title T]
        [--plain-title T] [--repetitions N] [--dll-path WINEPATH] [--prefix DIR]

DIR holds both programs and what they load; EXE are file names in it. Everything that is not the
programs' own start happens before the first timed run, in this namespace and identically for both:
the Xvfb, the Wine prefix (made here by wineboot, so its wineserver is this namespace's), a
wineserver kept running, and a Windows process kept alive for the whole run, so that Wine's own
processes (the desktop, the services) are up when each program starts and stay up when it ends.
One untimed start of each program comes first (page cache, the prefix's first-use work).

Then the runs go A B A B ...: program, plain window, program, plain window, each started only once
the one before has ended. A run is timed from just before the Wine loader is started to the map of
the window; the window is then given half a second, the probes the program sent before the map are
counted (bench/probe_watch.py, on the namespace's silent veth end skw1, as the Linux benchmark
counts them), and the window is closed as a window manager closes one (WM_DELETE_WINDOW).

Output: one tab-separated line per figure, "figure<TAB>name<TAB>value", for run-startup; details
of each run on standard error. Figures are printed, never judged.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from . import wine as winelib
from .xwindows import Screen

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PROBE_WATCH = os.path.join(ROOT, "bench", "probe_watch.py")


def log(message):
    print(message, file=sys.stderr, flush=True)


def require_private_namespace():
    # The programs bind the discovery port and broadcast probes: never on this machine's own network.
    mark = os.environ.get("SEEKWELL_PRIVATE_NETNS", "")
    if not mark or mark != os.readlink("/proc/self/ns/net"):
        sys.exit("seekwell_wine.startup: runs only inside tools/lan/netns-run (it starts programs "
                 "that broadcast)")


class ProbeWatch:
    """bench/probe_watch.py on `ifname`: the receive times (wall clock, ns) of the probes seen
    since the last take."""

    def __init__(self, ifname):
        self.watch = subprocess.Popen([sys.executable, PROBE_WATCH, ifname], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        first = self.watch.stdout.readline().strip()
        self.ok = first == "ready"
        if not self.ok:
            log(f"probes are not watched ({first or 'probe_watch.py ended'})")

    def take(self):
        if not self.ok:
            return []
        self.watch.stdin.write("take\n")
        self.watch.stdin.flush()
        seen = []
        for line in self.watch.stdout:
            if line.startswith("probe "):
                seen.append(int(line.split()[1]))
            elif line.strip() == "taken":
                break
        return seen

    def stop(self):
        self.watch.stdin.close()
        self.watch.wait(5)


class Wine:
    def __init__(self, prefix, display, dll_path):
        try:
            self.loader, self.server = winelib.find_wine()
        except winelib.WineError as error:
            sys.exit(f"seekwell_wine.startup: {error}")
        # Wine's own set-up of every run (winelib.base_environment), none of the caller's.
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "QT_"))}
        env = winelib.base_environment(env, self.loader)
        env.update(WINEPREFIX=prefix, DISPLAY=display)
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

    started_xvfb = winelib.start_xvfb()
    if started_xvfb is None:
        sys.exit("seekwell_wine.startup: Xvfb did not start")
    xvfb, display = started_xvfb
    scratch = tempfile.mkdtemp(prefix="seekwell-winbench.")
    prefix = args.prefix or os.path.join(scratch, "prefix")
    wine = Wine(prefix, display, args.dll_path)
    probes = None
    try:
        x = Screen(display)
        log(f"Xvfb {display}; Wine prefix {prefix}: wineboot ...")
        prepared = wine.prepare()
        log(f"prefix made and Wine's processes up in {prepared:.1f} s (not timed)")
        probes = ProbeWatch("skw1")
        bench = Bench(x, wine, probes, args.dir)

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
        if bench.probes.ok:
            print(f"figure\tprobes_before_shown\t{probes_before}")
        return 0
    finally:
        wine.shut_down()
        if probes is not None:
            probes.stop()
        winelib.stop(xvfb)
        if not args.prefix:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
