"""Reads an X display's screen back and drives its pointer, for tests that
look at the server's window as a user sees it.

Speaks to Xlib and its XTEST extension through ctypes (libX11 and libXtst,
which the build's X11 packages bring), so no screenshot or automation tool is
needed. The window is found by its size anywhere in the window tree, so the
same test runs with or without a window manager (which would reparent it).
"""

import ctypes
import ctypes.util
import struct
import time
import zlib

POLL_INTERVAL_S = 0.05
_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
_IS_VIEWABLE = 2


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixel layout goes.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def _load(name):
    path = ctypes.util.find_library(name)
    if path is None:
        raise RuntimeError("lib%s is not installed" % name)
    return ctypes.CDLL(path)


_x11 = _load("X11")
_xtst = _load("Xtst")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class Image:
    """A grabbed rectangle: pixel(x, y) is (r, g, b), x and y from its top-left."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self._rows = rows

    def pixel(self, x, y):
        offset = 4 * x
        blue, green, red = self._rows[y][offset:offset + 3]
        return red, green, blue

    def save_png(self, path):
        """Writes the image as an RGB PNG (to look at when a test fails)."""
        raw = b"".join(b"\x00" + bytes(channel for x in range(self.width) for channel in self.pixel(x, y))
                       for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        with open(path, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n")
            file.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            file.write(chunk(b"IDAT", zlib.compress(raw)))
            file.write(chunk(b"IEND", b""))


class XScreen:
    """A connection to one display; close() or a with block ends it."""

    def __init__(self, display_name):
        self._display = _x11.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError("cannot open display " + display_name)
        self._root = _x11.XDefaultRootWindow(self._display)

    def close(self):
        if self._display:
            _x11.XCloseDisplay(self._display)
            self._display = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Windows ------------------------------------------------------------------

    def _children(self, window):
        root = ctypes.c_ulong()
        parent = ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not _x11.XQueryTree(self._display, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[index] for index in range(count.value)]
        if children:
            _x11.XFree(children)
        return found

    def _viewable_windows(self, window):
        for child in self._children(window):
            attributes = _XWindowAttributes()
            if not _x11.XGetWindowAttributes(self._display, child, ctypes.byref(attributes)):
                continue
            if attributes.map_state == _IS_VIEWABLE:
                yield child, attributes.width, attributes.height
                yield from self._viewable_windows(child)

    def _origin(self, window):
        x = ctypes.c_int()
        y = ctypes.c_int()
        child = ctypes.c_ulong()
        _x11.XTranslateCoordinates(self._display, window, self._root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(child))
        return x.value, y.value

    def find_window(self, width, height, timeout):
        """The screen position (x, y) of the top-left corner of a viewable
        window of exactly this size, once one shows; None when none does."""
        deadline = time.monotonic() + timeout
        while True:
            for window, window_width, window_height in self._viewable_windows(self._root):
                if (window_width, window_height) == (width, height):
                    return self._origin(window)
            if time.monotonic() > deadline:
                return None
            time.sleep(POLL_INTERVAL_S)

    # Pixels -------------------------------------------------------------------

    def grab(self, x, y, width, height):
        """The screen's pixels in the rectangle, as the display holds them now."""
        image = _x11.XGetImage(self._display, self._root, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            contents = image.contents
            if contents.bits_per_pixel != 32 or contents.red_mask != 0xFF0000 or contents.byte_order != 0:
                raise RuntimeError("unexpected pixel layout: %d bits per pixel" % contents.bits_per_pixel)
            stride = contents.bytes_per_line
            data = ctypes.string_at(contents.data, stride * height)
            rows = [data[row * stride:row * stride + 4 * width] for row in range(height)]
        finally:
            _x11.XDestroyImage(image)
        return Image(width, height, rows)

    # Pointer ------------------------------------------------------------------

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self._display, -1, x, y, 0)
        _x11.XSync(self._display, 0)

    def press(self, x, y):
        self.move(x, y)
        _xtst.XTestFakeButtonEvent(self._display, 1, 1, 0)
        _x11.XSync(self._display, 0)

    def release(self, x, y):
        self.move(x, y)
        _xtst.XTestFakeButtonEvent(self._display, 1, 0, 0)
        _x11.XSync(self._display, 0)

    def click(self, x, y):
        self.press(x, y)
        self.release(x, y)
