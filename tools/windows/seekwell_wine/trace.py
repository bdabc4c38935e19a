"""What Wine's own debug output says about one run of a program: whether Wine started it at all.

A program's exit status under Wine is either the program's own or Wine's: a process that Wine
could not start ends with the NTSTATUS of the failure, cut to its low byte (c0000135, a DLL not
found, gives 53), which a program may as well return. Wine's debug output tells the two apart. With
the channels that wine-run's trace turns on (err+all,+loaddll), a started program shows as

    0024:trace:loaddll:build_module Loaded L"Z:\\...\\program.exe" at 0000000140000000: native

and Wine's failure to start it, after that, as its loader's error for that process,

    0024:err:module:LdrInitializeThunk Importing dlls for L"Z:\\...\\program.exe" failed, status c0000135

(each line opens with the Windows thread's id, hexadecimal), after the DLLs it did not find:

    0024:err:module:import_dll Library libstdc++-6.dll (which is needed by L"Z:\\...") not found

A program whose executable was never loaded never ran either: the status is Wine's.
"""
import re

# Wine's debug lines: thread id, class, channel, function, message.
DEBUG_LINE = re.compile(r"^([0-9a-f]{4,8}):(fixme|err|warn|trace):([\w-]+):(\w*) ?(.*)$")
LOADED = re.compile(r'^Loaded L"(.*)" at [0-9A-Fa-f]+: \w+$')

# The channels a trace adds to the caller's WINEDEBUG.
TRACE_CHANNELS = "err+all,+loaddll"

STARTED = "started"  # the program ran: its status is its own
NOT_LOADED = "not-loaded"  # Wine never loaded the program: nothing of it ran
START_FAILED_VERDICT = "start-failed"  # loaded, but Wine's loader gave up before the program ran
DLL_MISSING = "dll-missing"  # the same, for a DLL it did not find: the build's fault, not the machine's


def debug_line(line):
    """(thread, class, channel, function, message) of a line of Wine's debug output, else None."""
    match = DEBUG_LINE.match(line.rstrip("\r\n"))
    return match.groups() if match else None


def trace_channels(winedebug):
    """The WINEDEBUG of a traced run: the caller's, then the trace's channels."""
    return f"{winedebug},{TRACE_CHANNELS}" if winedebug else f"-all,{TRACE_CHANNELS}"


def kept_channels(winedebug):
    """The channels the caller asked for itself (WINEDEBUG=-all,+msgbox: msgbox): their lines stay
    on the program's standard error, the rest of Wine's debug output goes to the trace."""
    kept = set()
    for item in (winedebug or "").split(","):
        item = item.strip()
        match = re.match(r"^(?:fixme|err|warn|trace)?\+([\w-]+)$", item)
        if match and match.group(1) != "all":
            kept.add(match.group(1))
    return kept


def verdict(lines, program):
    """(verdict, reason) for the run of `program` (its file name or path) whose Wine debug lines
    are `lines`: STARTED, NOT_LOADED, START_FAILED_VERDICT or DLL_MISSING, and the line that says
    so."""
    name = program.replace("\\", "/").rsplit("/", 1)[-1].lower()
    threads = set()
    missing = []
    for line in lines:
        parsed = debug_line(line)
        if not parsed:
            continue
        thread, kind, channel, function, message = parsed
        loaded = LOADED.match(message) if channel == "loaddll" else None
        if loaded and loaded.group(1).replace("\\", "/").rsplit("/", 1)[-1].lower() == name:
            threads.add(thread)
        elif kind == "err" and channel == "module" and thread in threads and \
                function == "import_dll" and message.endswith("not found"):
            missing.append(line.strip())
        elif kind == "err" and channel == "module" and thread in threads and \
                (function == "LdrInitializeThunk" or "failed to initialize" in message):
            return (DLL_MISSING, "; ".join(missing)) if missing else (START_FAILED_VERDICT, line.strip())
    if not threads:
        return NOT_LOADED, f"Wine never loaded {name}"
    return STARTED, ""


def relevant(lines, program):
    """Of Wine's debug lines, those a reader of a trace needs: every error and warning, and what
    the program's own process loaded (how far its start got); the other processes' loads (the
    services, the desktop: about a hundred lines) are left out."""
    name = program.replace("\\", "/").rsplit("/", 1)[-1].lower()
    threads = set()
    kept = []
    for line in lines:
        parsed = debug_line(line)
        if not parsed:
            continue
        thread, kind, channel, _, message = parsed
        loaded = LOADED.match(message) if channel == "loaddll" else None
        if loaded and loaded.group(1).replace("\\", "/").rsplit("/", 1)[-1].lower() == name:
            threads.add(thread)
        if kind != "trace" or channel != "loaddll" or thread in threads:
            kept.append(line)
    return kept
