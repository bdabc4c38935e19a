"""tools/windows/wine-run: runs a Windows program under Wine in a Wine prefix of its own, and passes
its exit status through. The CMake build of a Windows target uses it as the emulator for its tests
(CMAKE_CROSSCOMPILING_EMULATOR), so a test command reads, for instance,

  tools/lan/netns-run tools/windows/wine-run --template build-windows/wine-template
      --dll-dir /root/.cache/.../bin tests/discovery/tst_postedcalls.exe -o -,txt

  wine-run --template DIR [--dll-dir DIR]... [--prefix DIR [--join]] [--browser PROG] [--xvfb] [--wait-all] [--] PROGRAM [ARG...]

--template DIR  the Wine prefix every run starts from, made here once (wineboot) when missing or
                made by another Wine version, under a lock so that parallel tests make it once
--dll-dir DIR   a folder searched for the DLLs the program imports (Qt's, the compiler's runtime);
                given in the order to search them
--prefix DIR    run in this prefix instead of a fresh one, and keep it: made from the template when
                it does not exist yet; for tests that run several programs one after the other in
                one prefix (an installer, then the installed program) and read it afterwards
--join          with --prefix: run beside programs that another wine-run runs in that prefix, on
                their wineserver (a second copy of a program on the same Windows); the server
                and the prefix are left to that other run. The program's standard error reaches
                wine-run's once it has ended, and no later (see relay_errors)
--browser PROG  Windows' shell (ShellExecute of a web address) opens pages with this Unix program,
                given the address as its argument, instead of the desktop's browser
--xvfb          when there is no display (DISPLAY unset), run on an Xvfb of the run's own
--wait-all      after the program, wait for every Windows process it started (an uninstaller
                runs from a copy of itself and its first process returns at once) and for Wine's
                own to shut down, about two seconds more; otherwise they are ended with the program

Environment: QT_* variables reach the program (as WINEQT_*, wine.qt_environment); WINEDEBUG is
-all unless set. Without DISPLAY, windows are made by Wine's null display driver (nothing is shown;
offscreen Qt programs and console programs need nothing more). SEEKWELL_WINE_RUN_TIMING=1 prints
how long the prefix took to set up. SEEKWELL_WINE_RUN_TRACE=FILE writes a trace of the run to FILE:
its steps, its status, whether Wine started the program at all (trace.py) and Wine's own messages,
which are then taken off the program's standard error.

Exit status: the program's (128 + N when it was killed by signal N); 1 when Wine is missing or the
prefix or its server cannot be made; 2 for a usage error; 127 when PROGRAM, a Unix path, does not
exist; 130, 143, 129 when wine-run itself was ended by SIGINT, SIGTERM, SIGHUP.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from . import trace, wine

USAGE = ("usage: wine-run --template DIR [--dll-dir DIR]... [--prefix DIR [--join]] "
         "[--browser PROG] [--xvfb] [--wait-all] [--] PROGRAM [ARG...]")


class Exit(Exception):
    """Ends the run with `status`, after `message` on standard error."""

    def __init__(self, status, message=""):
        super().__init__(message)
        self.status = status
        self.message = message


class Options:
    def __init__(self):
        self.template = ""
        self.dll_dirs = []
        self.prefix = ""
        self.join = False
        self.browser = ""
        self.xvfb = False
        self.wait_all = False
        self.program = ""
        self.arguments = []


def parse_arguments(argv):
    """The options, up to `--` or the first word that is not one, then PROGRAM and its arguments."""
    options = Options()
    with_value = {"--template": "template", "--prefix": "prefix", "--browser": "browser"}
    flags = {"--join": "join", "--xvfb": "xvfb", "--wait-all": "wait_all"}
    i = 0
    while i < len(argv):
        word = argv[i]
        if word in with_value or word == "--dll-dir":
            if i + 1 >= len(argv):
                raise Exit(2, USAGE)
            if word == "--dll-dir":
                options.dll_dirs.append(argv[i + 1])
            else:
                setattr(options, with_value[word], argv[i + 1])
            i += 2
        elif word in flags:
            setattr(options, flags[word], True)
            i += 1
        elif word == "--":
            i += 1
            break
        elif word.startswith("-"):
            raise Exit(2, USAGE)
        else:
            break
    if i >= len(argv) or not options.template:
        raise Exit(2, USAGE)
    if options.join and not (options.prefix and os.path.isdir(os.path.join(options.prefix, "drive_c"))):
        raise Exit(2, "wine-run: --join needs the --prefix of a running wine-run")
    options.program, options.arguments = argv[i], argv[i + 1:]
    # A Unix path must name a file; a Windows name (cmd, C:\...\setup.exe) is Wine's to find.
    if "/" in options.program and not os.path.exists(options.program):
        raise Exit(127, f"wine-run: {options.program}: no such file")
    return options


class Trace:
    """The trace a run writes when SEEKWELL_WINE_RUN_TRACE names a file: `verdict:` first."""

    def __init__(self, path, command):
        self.path = path
        self.command = command
        self.started = time.monotonic()
        self.steps = []
        self.wine_lines = []
        self.status = None
        self.reason = ""  # why the program was never started, when wine-run knows it

    def step(self, what):
        self.steps.append(f"{time.monotonic() - self.started:8.3f} s  {what}")

    def write(self, program):
        if self.reason:
            verdict, why = trace.NOT_LOADED, self.reason
        else:
            verdict, why = trace.verdict(self.wine_lines, program)
        shown = trace.relevant(self.wine_lines, program)
        lines = [f"verdict: {verdict}{': ' + why if why else ''}",
                 f"status: {'none (the program was not started)' if self.status is None else self.status}",
                 f"command: {' '.join(self.command)}", "steps:", *self.steps,
                 f"Wine's own messages ({len(self.wine_lines)} lines; without the other processes' "
                 f"loaded DLLs, {len(shown)}):", *(line.rstrip("\n") for line in shown)]
        with open(self.path, "w") as file:
            file.write("\n".join(lines) + "\n")


def relay_errors(path, finished, diverted=None):
    """Copies the file `path` to standard error as it grows, until `finished` is set, and once more
    to its end after that. With `diverted` (a list), the lines of Wine's debug output go there
    instead, but for the channels the caller asked for itself (diverted.kept).

    The program's standard error goes to a file when it is joined: Wine gives every process it
    starts the Unix standard error of the process that starts it, for Wine's own messages, and that
    includes the desktop (explorer.exe /desktop): Wine starts it for the first program of the
    server that needs a desktop, and it stays while any program of the server is on the desktop
    (any program that loads user32, console programs too: the stack protector's seeding loads
    CryptoAPI and with it user32 at every start). A joined program that starts it would leave its
    standard error open beyond its end, until the other run ends, and a caller that reads it to
    its end (a pipe) would wait for that."""
    pending = b""
    with open(path, "rb") as file:
        while True:
            done = finished.is_set()
            chunk = file.read()
            if diverted is None:
                _write_all(2, chunk)
            else:
                pending += chunk
                lines = pending.split(b"\n")
                pending = lines.pop()  # what follows the last newline
                for line in lines:
                    _route(line + b"\n", diverted)
            if done:
                if pending:
                    _route(pending, diverted)
                return
            finished.wait(0.1)


def _route(line, diverted):
    text = line.decode("utf-8", "replace")
    parsed = trace.debug_line(text)
    if parsed and parsed[2] not in diverted.kept:
        diverted.append(text)
    else:
        _write_all(2, line)


def _write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


class _Diverted(list):
    def __init__(self, kept):
        super().__init__()
        self.kept = kept


def _on_signal(status):
    def handler(signum, frame):
        raise Exit(status)
    return handler


def main(argv):
    try:
        return run(parse_arguments(argv))
    except Exit as ended:
        if ended.message:
            print(ended.message, file=sys.stderr)
        return ended.status


def run(options):
    trace_path = os.environ.get("SEEKWELL_WINE_RUN_TRACE", "")
    record = Trace(trace_path, [options.program, *options.arguments]) if trace_path else None
    try:
        return _run(options, record)
    except Exit as ended:
        if record and record.status is None and not record.reason:
            record.reason = ended.message or f"wine-run ended with status {ended.status}"
        raise
    finally:
        if record:
            record.write(options.program)


def _run(options, record):
    step = record.step if record else (lambda what: None)
    try:
        loader, server = wine.find_wine()
    except wine.WineError as error:
        raise Exit(1, f"wine-run: {error}")
    env = wine.base_environment(os.environ, loader)
    caller_debug = env["WINEDEBUG"]
    version = wine.wine_version(loader)
    if not wine.template_ready(options.template, version):
        try:
            wine.make_template(options.template, loader, server, version, env)
        except wine.WineError as error:
            raise Exit(1, f"wine-run: {error}")
    runs = options.template + ".runs"
    os.makedirs(runs, exist_ok=True)
    wine.remove_stale_prefixes(runs)

    # However the run ends (also by SIGINT, SIGTERM or SIGHUP): its Windows processes end with its
    # server, then its prefix (unless kept) and its X server go.
    for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
        signal.signal(signum, _on_signal(status))
    state = {"prefix_made": "", "xvfb": None, "program": None, "relay": None, "finished": None,
             "errors_file": "", "server_env": None}
    try:
        return _run_in_prefix(options, record, step, loader, server, env, caller_debug, state)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        _clean_up(options, server, state)


def _run_in_prefix(options, record, step, loader, server, env, caller_debug, state):
    started = time.monotonic()
    prefix = options.prefix
    if not prefix:
        prefix = tempfile.mkdtemp(prefix=f"{wine.RUN_PREFIX}{os.getpid()}.",
                                  dir=options.template + ".runs")
        state["prefix_made"] = prefix
        wine.copy_template(options.template, prefix)
    elif not os.path.isdir(os.path.join(prefix, "drive_c")):
        os.makedirs(prefix, exist_ok=True)
        wine.copy_template(options.template, prefix)
    prefix = os.path.abspath(prefix)
    step(f"prefix ready: {prefix}")

    if options.xvfb and not env.get("DISPLAY"):
        started_xvfb = wine.start_xvfb(10)
        if started_xvfb is None:
            raise Exit(1, "wine-run: Xvfb did not start")
        state["xvfb"], env["DISPLAY"] = started_xvfb
        step(f"Xvfb on {env['DISPLAY']}")

    # (A kept prefix may be used both ways.) A joining run finds the registry as the first run
    # set it.
    if not options.join:
        user_reg = os.path.join(prefix, "user.reg")
        with open(user_reg) as file:
            text = file.read()
        with open(user_reg, "w") as file:
            file.write(wine.registry_drivers(text, not env.get("DISPLAY"), options.browser))

    if options.dll_dirs:
        env["WINEPATH"] = wine.wine_path(options.dll_dirs, env.get("WINEPATH", ""))

    # The mark of a private network namespace (SEEKWELL_PRIVATE_NETNS, set by tools/lan/netns-run
    # and tools/lan/lan) reaches the program only when it names the namespace wine-run runs in,
    # where the run's wineserver starts and so where the program's sockets live: a Windows program
    # cannot look at namespaces itself (tools/lan/PrivateNetworkNamespace.cpp takes the mark under
    # Wine).
    if env.get("SEEKWELL_PRIVATE_NETNS") and env["SEEKWELL_PRIVATE_NETNS"] != os.readlink("/proc/self/ns/net"):
        del env["SEEKWELL_PRIVATE_NETNS"]
    env = wine.qt_environment(env)
    env["WINEPREFIX"] = prefix
    if record:
        env["WINEDEBUG"] = trace.trace_channels(caller_debug)

    # The run's own wineserver, started here, in this network namespace; it ends with the last
    # Windows process of the prefix (no lingering) or when wine-run ends it. Either way the
    # registry is saved.
    if not options.join:
        state["server_env"] = env
        status = subprocess.run([server, "--persistent=0"], env=env).returncode
        if status != 0:
            raise Exit(1, f"wine-run: the wineserver did not start (status {status})")
        step("wineserver started")
    if os.environ.get("SEEKWELL_WINE_RUN_TIMING") == "1":
        print(f"wine-run: prefix ready and wineserver started in {time.monotonic() - started:.3f} s",
              file=sys.stderr)

    # The program's standard error goes through a file when joined (relay_errors) or traced.
    through_file = options.join or record is not None
    errors = None
    if through_file:
        fd, state["errors_file"] = tempfile.mkstemp(
            prefix=f"seekwell-wine-{'join' if options.join else 'trace'}.{os.getpid()}.",
            dir=os.environ.get("TMPDIR", "/tmp"))
        errors = os.fdopen(fd, "wb")
    try:
        state["program"] = program = subprocess.Popen([loader, options.program, *options.arguments],
                                                      env=env, stderr=errors)
    except OSError as error:
        raise Exit(1, f"wine-run: the Wine loader did not start: {error}")
    finally:
        if errors:
            errors.close()
    step(f"Wine loader started, pid {program.pid}")
    if through_file:
        state["finished"] = threading.Event()
        diverted = _Diverted(trace.kept_channels(caller_debug)) if record else None
        state["relay"] = threading.Thread(target=relay_errors, daemon=True,
                                          args=(state["errors_file"], state["finished"], diverted))
        state["relay"].start()
        if record:
            record.wine_lines = diverted

    status = program.wait()
    state["program"] = None
    status = 128 - status if status < 0 else status
    if record:
        record.status = status
    step(f"Wine loader ended, status {status}")
    if state["relay"]:
        state["finished"].set()
        state["relay"].join()
        state["relay"] = None
    if options.wait_all and not options.join:
        try:
            subprocess.run([server, "--wait"], env=env, timeout=60)
        except subprocess.TimeoutExpired:
            print("wine-run: Windows processes still running a minute after the program ended; "
                  "ending them", file=sys.stderr)
    return status


def _clean_up(options, server, state):
    program = state["program"]
    if program is not None and program.poll() is None and options.join:
        program.kill()
    if state["relay"]:
        state["finished"].set()
        state["relay"].join(5)
    if state["errors_file"]:
        try:
            os.unlink(state["errors_file"])
        except OSError:
            pass
    if state["server_env"] is not None:
        for how in ("--kill", "--wait"):
            subprocess.run([server, how], env=state["server_env"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if state["prefix_made"]:
        shutil.rmtree(state["prefix_made"], ignore_errors=True)
    if state["xvfb"] is not None:
        wine.stop(state["xvfb"])
