"""Windows programs of this project under Wine, on a Linux build machine.

    wine.py      Wine itself: its loader and server, the environment a Windows program gets,
                 the prefix template and the copies of it that runs use, an Xvfb of a run's own
    run.py       tools/windows/wine-run: one program in a prefix of its own, its exit status
                 passed through, and on request a trace of what Wine did
    trace.py     reading Wine's own debug output: did the program start at all
    xwindows.py  the X side of Wine's windows (python3-xlib): maps seen on the root, the close
    startup.py   the Windows start-up benchmark (bench/windows/run-startup times it)

tools/windows/wine-run is the command every caller uses; it only starts run.py. The parts that
need no Wine are tested by tests/windows/test_seekwell_wine.py.
"""
