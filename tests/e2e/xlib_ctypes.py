"""The few Xlib calls the end-to-end tests and benchmarks need, through ctypes
(Debian's python3 has no Xlib binding): the window tree, a key grab held by
"another application", and an XRecord key recorder."""
import ctypes
import ctypes.util
import threading
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

# Tests read the window tree while a recorder thread holds a connection of its own.
_x11.XInitThreads()

Window = ctypes.c_ulong
Atom = ctypes.c_ulong
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, Window, ctypes.c_int,
                          ctypes.c_int, ctypes.c_int]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XKeycodeToKeysym.restype = ctypes.c_ulong
_x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
_x11.XKeysymToString.restype = ctypes.c_char_p
_x11.XKeysymToString.argtypes = [ctypes.c_ulong]
_x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ubyte)]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]

# Windows vanish while we walk the tree; their errors mean nothing here.
_ignore_errors = _ERROR_HANDLER(lambda dpy, ev: 0)
_x11.XSetErrorHandler(_ignore_errors)

ControlMask = 1 << 2
Mod1Mask = 1 << 3  # Alt
IsViewable = 2


class Display:
    def __init__(self):
        self.dpy = _x11.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")
        self.root = _x11.XDefaultRootWindow(self.dpy)

    def close(self):
        if self.dpy:
            _x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def children(self, window):
        root, parent = Window(), Window()
        kids = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not _x11.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            _x11.XFree(kids)
        return out

    def parent(self, window):
        root, parent = Window(), Window()
        kids = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not _x11.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(kids), ctypes.byref(n)):
            return 0
        if kids:
            _x11.XFree(kids)
        return parent.value

    def descendants(self, window=None):
        stack = [self.root if window is None else window]
        while stack:
            w = stack.pop()
            for c in self.children(w):
                yield c
                stack.append(c)

    def _property(self, window, name, length, read):
        """Reads a window property and gives read(format, count, data), or
        None when the window has no such property."""
        atom = _x11.XInternAtom(self.dpy, name.encode(), 1)
        if not atom:
            return None
        actual, fmt = Atom(), ctypes.c_int()
        n, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        ok = _x11.XGetWindowProperty(self.dpy, window, atom, 0, length, 0, 0, ctypes.byref(actual),
                                     ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                     ctypes.byref(data))
        if ok != 0 or not data.value:
            return None
        try:
            return read(fmt.value, n.value, data)
        finally:
            _x11.XFree(data)

    def cardinal_property(self, window, name):
        def read(fmt, n, data):
            if fmt != 32:
                return None
            arr = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
            return [arr[i] for i in range(n)]
        return self._property(window, name, 64, read)

    def string_property(self, window, name):
        return self._property(window, name, 1024,
                              lambda fmt, n, data: ctypes.string_at(data, n).decode("utf-8", "replace"))

    def attributes(self, window):
        attrs = XWindowAttributes()
        if not _x11.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)):
            return None
        return attrs

    def is_viewable(self, window):
        a = self.attributes(window)
        return a is not None and a.map_state == IsViewable

    def windows_of_pid(self, pid):
        return [w for w in self.descendants() if (self.cardinal_property(w, "_NET_WM_PID") or [None])[0] == pid]

    def is_ancestor(self, ancestor, window):
        w = window
        while w:
            w = self.parent(w)
            if w == ancestor:
                return True
        return False

    def grab_key(self, keysym_name, modifiers):
        """Grabs the combination on the root window for this connection; the
        grab lasts until the connection closes. Returns False when another
        client holds it already."""
        keycode = _x11.XKeysymToKeycode(self.dpy, _x11.XStringToKeysym(keysym_name.encode()))
        failed = []

        def on_error(dpy, ev):
            failed.append(True)
            return 0

        handler = _ERROR_HANDLER(on_error)
        _x11.XSetErrorHandler(handler)
        _x11.XGrabKey(self.dpy, keycode, modifiers, self.root, 1, 1, 1)
        _x11.XSync(self.dpy, 0)
        _x11.XSetErrorHandler(_ignore_errors)
        return not failed

    def _keycode(self, keysym_name):
        return _x11.XKeysymToKeycode(self.dpy, _x11.XStringToKeysym(keysym_name.encode()))

    def is_key_down(self, keysym_name):
        keys = (ctypes.c_ubyte * 32)()
        _x11.XQueryKeymap(self.dpy, keys)
        code = self._keycode(keysym_name)
        return bool(keys[code // 8] & (1 << (code % 8)))

    def key_up(self, *keysym_names):
        """Lets the keys go at once, as a user's hand (XTest)."""
        for name in keysym_names:
            _xtst.XTestFakeKeyEvent(self.dpy, self._keycode(name), 0, 0)
        _x11.XSync(self.dpy, 0)

    def keysym_name(self, keycode):
        sym = _x11.XKeycodeToKeysym(self.dpy, keycode, 0)
        name = _x11.XKeysymToString(sym)
        return name.decode() if name else str(keycode)


# --- XRecord -----------------------------------------------------------------

class _Range8(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ubyte), ("last", ctypes.c_ubyte)]


class _Range16(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ushort), ("last", ctypes.c_ushort)]


class _ExtRange(ctypes.Structure):
    _fields_ = [("ext_major", _Range8), ("ext_minor", _Range16)]


class XRecordRange(ctypes.Structure):
    _fields_ = [("core_requests", _Range8), ("core_replies", _Range8),
                ("ext_requests", _ExtRange), ("ext_replies", _ExtRange),
                ("delivered_events", _Range8), ("device_events", _Range8),
                ("errors", _Range8), ("client_started", ctypes.c_int),
                ("client_died", ctypes.c_int)]


class XRecordInterceptData(ctypes.Structure):
    _fields_ = [("id_base", ctypes.c_ulong), ("server_time", ctypes.c_ulong),
                ("client_seq", ctypes.c_ulong), ("category", ctypes.c_int),
                ("client_swapped", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("data_len", ctypes.c_ulong)]


_RECORD_CB = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(XRecordInterceptData))
_xtst.XRecordAllocRange.restype = ctypes.POINTER(XRecordRange)
_xtst.XRecordCreateContext.restype = ctypes.c_ulong
_xtst.XRecordCreateContext.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.c_int, ctypes.POINTER(ctypes.POINTER(XRecordRange)),
                                       ctypes.c_int]
_xtst.XRecordEnableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong, _RECORD_CB, ctypes.c_void_p]
_xtst.XRecordDisableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XRecordFreeContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XRecordFreeData.argtypes = [ctypes.POINTER(XRecordInterceptData)]

KeyPress, KeyRelease = 2, 3
_XRecordFromServer = 0
_XRecordAllClients = 3


class KeyRecorder:
    """Records every key event the X server processes, real or synthetic
    (XTest), with the server's time stamp (ms) and the wall-clock time at
    which the event reached us. Server times are exact relative to each
    other; `to_wall` maps them onto time.time() using the least-delayed
    sample."""

    def __init__(self):
        self.events = []  # (kind, keysym name, server ms, wall seconds)
        self._offset = None  # least (wall - server time) seen
        self._lock = threading.Lock()
        self._ctrl = Display()
        self._data = Display()
        rng = _xtst.XRecordAllocRange()
        rng.contents.device_events.first = KeyPress
        rng.contents.device_events.last = KeyRelease
        clients = ctypes.c_ulong(_XRecordAllClients)
        ranges = ctypes.pointer(rng)
        self._ctx = _xtst.XRecordCreateContext(self._ctrl.dpy, 0, ctypes.byref(clients), 1, ranges, 1)
        _x11.XSync(self._ctrl.dpy, 0)
        self._cb = _RECORD_CB(self._on_data)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        time.sleep(0.1)

    def _run(self):
        _xtst.XRecordEnableContext(self._data.dpy, self._ctx, self._cb, None)

    def _on_data(self, _closure, data):
        wall = time.time()
        d = data.contents
        if d.category == _XRecordFromServer and d.data_len >= 2:
            kind = d.data[0] & 0x7F
            if kind in (KeyPress, KeyRelease):
                keycode = d.data[1]
                server_ms = d.data[4] | (d.data[5] << 8) | (d.data[6] << 16) | (d.data[7] << 24)
                name = self._ctrl.keysym_name(keycode)
                with self._lock:
                    self.events.append(("press" if kind == KeyPress else "release", name, server_ms, wall))
                    offset = wall - server_ms / 1000.0
                    if self._offset is None or offset < self._offset:
                        self._offset = offset
        _xtst.XRecordFreeData(data)

    def snapshot(self):
        with self._lock:
            return list(self.events)

    def clear(self):
        with self._lock:
            self.events.clear()

    def to_wall(self, server_ms):
        with self._lock:
            return server_ms / 1000.0 + self._offset

    def close(self):
        _xtst.XRecordDisableContext(self._ctrl.dpy, self._ctx)
        _x11.XSync(self._ctrl.dpy, 0)
        self._thread.join(timeout=2)
        _xtst.XRecordFreeContext(self._ctrl.dpy, self._ctx)
        self._ctrl.close()
