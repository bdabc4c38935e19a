"""Wine itself, as every run of a Windows program here uses it: the 64-bit loader and the server,
the environment a Windows program is started with, the Wine prefix template and the copies of it
that runs start from, and an Xvfb of a run's own.

A fresh prefix per run means a wineserver of the run's own, started in the network namespace of
its caller: Windows sockets belong to the namespace of their wineserver, so a run inside
tools/lan/netns-run never shares a server (and so a network) with anything outside. The prefix is
the template's copy; the template's system files (drive_c/windows, about 700 MB) are hard links,
the rest (the registry, the user folders, the .ini files Windows programs rewrite in place) real
copies, which takes a fraction of a second. Wine's own update of a prefix, the one thing that
rewrites those system files, is switched off in the template.
"""
import fcntl
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

# Debian's `wine` wrapper picks the 64-bit loader when there is no 32-bit one, and complains about
# the missing wine32 on every run; the loader is called directly instead.
LOADER_CANDIDATES = ("/usr/lib/wine/wine64", "/usr/lib64/wine/wine64")
TEMPLATE_MARK = ".seekwell-template"  # the Wine version that made the template
RUN_PREFIX = "seekwell-wine."  # fresh prefixes: seekwell-wine.PID.XXXXXX, PID the run's
# Starts an Xvfb on a display number that no X server in any network namespace holds.
XVFB_OWN = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "xvfb-own")


class WineError(Exception):
    """Wine cannot be used for the run (not installed, the prefix cannot be made)."""


def find_wine():
    """(loader, server): the 64-bit Wine loader and the wineserver; WineError when missing."""
    loader = next((c for c in (shutil.which("wine64"), *LOADER_CANDIDATES)
                   if c and os.path.isfile(c) and os.access(c, os.X_OK)), None)
    server = shutil.which("wineserver")
    if not loader or not server:
        raise WineError("Wine (64-bit) is not installed: apt-get install wine64 "
                        "(tools/windows/build installs it)")
    return loader, server


def wine_version(loader):
    try:
        done = subprocess.run([loader, "--version"], capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else "unknown"
    except OSError:
        return "unknown"


def base_environment(environ, loader):
    """The environment of every Wine process of a run: this loader, Wine's messages off unless
    WINEDEBUG asks for them, and no Mono, Gecko or winemenubuilder. (Nothing here needs .NET or the
    HTML engine, and asking for them would open a window that waits for an answer; winemenubuilder
    would copy every Start-menu entry a Windows program makes into this machine's own menus.)"""
    env = dict(environ)
    env["WINELOADER"] = loader
    env["WINEDEBUG"] = environ.get("WINEDEBUG") or "-all"
    overrides = "mscoree,mshtml=;winemenubuilder.exe=d"
    if environ.get("WINEDLLOVERRIDES"):
        overrides += ";" + environ["WINEDLLOVERRIDES"]
    env["WINEDLLOVERRIDES"] = overrides
    env.pop("WINEARCH", None)
    return env


def windows_path(directory):
    """A Unix folder as a Windows path on Wine's drive Z: (the Unix root)."""
    return "Z:" + os.path.abspath(directory).replace("/", "\\")


def wine_path(directories, existing=""):
    """WINEPATH for the DLL folders `directories`, searched in that order, before `existing`."""
    path = ";".join(windows_path(d) for d in directories)
    return path + (";" + existing if existing and path else existing)


def qt_environment(environ):
    """Wine hands a Unix variable QT_X to a Windows program only as WINEQT_X, so every QT_* variable
    is passed on that way. Qt's messages (and QtTest's results, even with -o -,txt) go to the
    debugger when a Windows program has no console window, which a program under Wine started from
    here lacks; QT_FORCE_STDERR_LOGGING=1 (unless set) sends them to standard error, as on Linux."""
    env = dict(environ)
    env.setdefault("QT_FORCE_STDERR_LOGGING", "1")
    for name, value in list(env.items()):
        if name.startswith("QT_"):
            env["WINE" + name] = value
    return env


def registry_drivers(user_reg, null_graphics, browser=""):
    """The prefix's user.reg text with the display driver chosen (Wine's null driver: windows are
    made but shown nowhere; else its X11 driver) and, when given, the Unix program that Windows'
    shell opens web addresses with. The registry is read when the server starts."""
    lines = [line for line in user_reg.split("\n") if line != '"Graphics"="null"']
    text = "\n".join(lines)
    if null_graphics:
        text += '\n[Software\\\\Wine\\\\Drivers]\n"Graphics"="null"\n'
    if browser:
        text = "\n".join(line for line in text.split("\n") if not line.startswith('"Browsers"='))
        text += f'\n[Software\\\\Wine\\\\WineBrowser]\n"Browsers"="{browser}"\n'
    return text


# --- the template and its copies ----------------------------------------------------------------


def template_ready(template, version):
    try:
        with open(os.path.join(template, TEMPLATE_MARK)) as file:
            return file.read().strip() == version
    except OSError:
        return False


def make_template(template, loader, server, version, env):
    """Makes the template (wineboot) when it is missing or was made by another Wine version: in a
    folder beside it, renamed into place, so that a run never sees half a template; under a lock,
    so that parallel runs make it once."""
    os.makedirs(os.path.dirname(os.path.abspath(template)), exist_ok=True)
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if template_ready(template, version):
            return
        print(f"wine-run: making the Wine prefix template {template} ({version})", file=sys.stderr)
        fresh = tempfile.mkdtemp(prefix=os.path.basename(template) + ".new.",
                                 dir=os.path.dirname(os.path.abspath(template)))
        boot_env = dict(env, WINEPREFIX=fresh)
        with tempfile.TemporaryFile() as log:
            booted = (subprocess.run([loader, "wineboot", "--init"], env=boot_env, stdout=log,
                                     stderr=subprocess.STDOUT).returncode == 0 and
                      subprocess.run([server, "--wait"], env=boot_env).returncode == 0)
            if not booted:
                log.seek(0)
                sys.stderr.buffer.write(log.read())
                shutil.rmtree(fresh, ignore_errors=True)
                raise WineError("wineboot failed")
        # Wine rewrites a prefix's system files when it finds its own files newer than the
        # prefix's time stamp; "disable" switches that off, which keeps the copies' hard links.
        with open(os.path.join(fresh, ".update-timestamp"), "w") as file:
            file.write("disable\n")
        with open(os.path.join(fresh, TEMPLATE_MARK), "w") as file:
            file.write(version + "\n")
        shutil.rmtree(template, ignore_errors=True)
        os.rename(fresh, template)


def _cp(*args):
    subprocess.run(["cp", *args], check=True)


def copy_template(template, dest):
    """A copy of the template in `dest`: drive_c/windows as hard links (a real copy where they
    cannot be made: another file system), except what Windows programs change in place (the .ini
    files of the Windows folder, its inf and temp folders); everything else a real copy. The
    template's mark stays with the template."""
    os.makedirs(os.path.join(dest, "drive_c"), exist_ok=True)
    for name in sorted(os.listdir(template)):
        if name == "drive_c" or (name.startswith(".") and name != ".update-timestamp"):
            continue
        _cp("-a", os.path.join(template, name), dest + "/")
    windows = os.path.join(template, "drive_c", "windows")
    for name in sorted(os.listdir(os.path.join(template, "drive_c"))):
        if name.startswith("."):
            continue
        source = os.path.join(template, "drive_c", name)
        if name == "windows":
            linked = subprocess.run(["cp", "-al", source, dest + "/drive_c/"],
                                    stderr=subprocess.DEVNULL).returncode == 0
            if not linked:
                _cp("-a", source, dest + "/drive_c/")
        else:
            _cp("-a", source, dest + "/drive_c/")
    if not os.path.isdir(windows):
        return
    target = os.path.join(dest, "drive_c", "windows")
    for name in sorted(os.listdir(windows)):
        source = os.path.join(windows, name)
        if name.lower().endswith(".ini") and os.path.isfile(source) and not os.path.islink(source):
            os.unlink(os.path.join(target, name))
            _cp("-a", source, os.path.join(target, name))
    for name in ("inf", "temp"):
        if os.path.isdir(os.path.join(windows, name)):
            shutil.rmtree(os.path.join(target, name), ignore_errors=True)
            _cp("-a", os.path.join(windows, name), target + "/")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_stale_prefixes(runs, alive=_alive):
    """Removes the fresh prefixes in `runs` left behind by runs that were killed (SIGKILL leaves no
    time to clean up): each is named after the process that made it. Returns their names."""
    removed = []
    for name in sorted(os.listdir(runs)):
        if not name.startswith(RUN_PREFIX):
            continue
        owner = name[len(RUN_PREFIX):].split(".")[0]
        path = os.path.join(runs, name)
        if owner.isdigit() and os.path.isdir(path) and not alive(int(owner)):
            shutil.rmtree(path, ignore_errors=True)
            removed.append(name)
    return removed


# --- an X server of the run's own ---------------------------------------------------------------


def start_xvfb(wait_s=20, attempts=3):
    """(process, DISPLAY) of a new Xvfb on a display number of its own (tools/xvfb-own: parallel
    runs in their own network namespaces never share one); None when it did not start. An Xvfb
    that ends before it names its display is started again, up to `attempts` times in all, as one
    that fails once at start-up (its keyboard, a socket) may start the next time. What the last one
    said goes to standard error."""
    if not shutil.which("Xvfb"):
        raise WineError("Xvfb is not installed (apt-get install xvfb)")
    said = ""
    for _ in range(attempts):
        started, ended, said = _start_xvfb_once(wait_s)
        if started is not None:
            return started
        if not ended:
            break  # it ran but named no display in time: starting another would not help
    if said.strip():
        lines = said.strip().splitlines()[-5:]
        print("Xvfb said: " + " | ".join(lines), file=sys.stderr)
    return None


def _start_xvfb_once(wait_s):
    """((process, DISPLAY) or None, whether Xvfb ended by itself, what it wrote)."""
    with tempfile.TemporaryFile() as errors:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen([XVFB_OWN, str(write_end), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"], pass_fds=[write_end],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=errors)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + wait_s
        try:
            while time.monotonic() < deadline and not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 0.1)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
                elif xvfb.poll() is not None:
                    break
        finally:
            os.close(read_end)
        if number.strip().isdigit():
            return (xvfb, ":" + number.decode().strip()), False, ""
        ended = xvfb.poll() is not None
        stop(xvfb)
        errors.seek(0)
        return None, ended, errors.read().decode(errors="replace")


def stop(process, wait_s=5):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(wait_s)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
