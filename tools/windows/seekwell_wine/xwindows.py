"""The X side of Wine's windows, through python3-xlib: under Wine a Windows window is an X window,
so a window "shown" is the MapNotify of a top-level window on the root window
(SubstructureNotify), as the Linux benchmark (bench/program/bench_program_window.cpp) sees it, and
a window is closed as a window manager closes one (WM_DELETE_WINDOW)."""
import select
import time

from Xlib import X, Xatom, error, protocol
from Xlib import display as xdisplay


class Screen:
    """The maps of top-level windows on one X display, and the close of a window."""

    def __init__(self, display_name):
        self.display = xdisplay.Display(display_name)
        # A window that is gone by the time it is asked about or closed is no reason to end.
        self.display.set_error_handler(lambda err, request=None: None)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.fd = self.display.fileno()
        self.wm_protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.display.intern_atom("WM_DELETE_WINDOW")
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")

    def maps(self):
        """The top-level windows (their ids) mapped since the last call, each with the monotonic
        time (ns) its event was read."""
        seen = []
        while self.display.pending_events():
            event = self.display.next_event()
            now = time.monotonic_ns()
            if event.type == X.MapNotify and event.event.id == self.root.id and \
                    not event.override:
                seen.append((event.window.id, now))
        return seen

    def name(self, window):
        """The window's title (_NET_WM_NAME, else WM_NAME); "" when it has none or is gone."""
        handle = self.display.create_resource_object("window", window)
        for atom in (self.net_wm_name, Xatom.WM_NAME):
            try:
                prop = handle.get_full_property(atom, X.AnyPropertyType)
            except error.XError:
                return ""
            if prop is not None and prop.format == 8 and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        return ""

    def close(self, window):
        handle = self.display.create_resource_object("window", window)
        event = protocol.event.ClientMessage(window=handle, client_type=self.wm_protocols,
                                             data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        handle.send_event(event, event_mask=0)
        self.display.flush()

    def wait(self, timeout_s):
        """Until the server has sent something or `timeout_s` has passed."""
        if not self.display.pending_events():
            select.select([self.fd], [], [], timeout_s)

    def close_display(self):
        self.display.close()
