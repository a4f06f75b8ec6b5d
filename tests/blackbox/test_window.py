"""The server's window as a user meets it on the screen: what it paints, read
back from the display at the window's pixels, and its controls driven with
the pointer: the server button and the jitter depth slider.

The harness runs the server under a private Xvfb without a window manager;
the window is found by its size, so a window manager would change nothing.
"""

import os
import random
import re
import socket
import tempfile
import threading
import time
import unittest

import tovi_client as tc
from tovi_client import write_plugin_list
from tovi_server import AUDIO_PORT_BASE, COMMAND_PORT, CONTROL_PORT, ToviServer, server_binary
from x_screen import XScreen

BANNER = "[STARTUP-BANNER] role=server schema=1 caps=0x00000003 buildSha=0xcafebabe wireHdr=40\n"
WIDTH, HEIGHT = 600, 490
WINDOW_TIMEOUT_S = 30
ENGINE_TIMEOUT_S = 30
STOP_TIMEOUT_S = 30
LOG_TIMEOUT_S = 30
CLICK_TRIES = 3
CLICK_WAIT_S = 5
STORM_STEPS = 24
SPAM_INTERVAL_S = 0.002
START_SERVER, STOP_SERVER, RESTART_SERVER = 0, 1, 2

BACKGROUND = (0x1A, 0x1A, 0x2E)
HEADER = (0x1B, 0x1B, 0x1F)
SEPARATOR = (0x35, 0x35, 0x3A)
LIMEGREEN = (0x32, 0xCD, 0x32)
RED = (0xFF, 0x00, 0x00)
LOGO_START = (0x3D, 0xD6, 0x8C)
LOGO_END = (0x3B, 0x82, 0xF6)
LOGO_RADIUS = 19.0
# Outer to inner: radius and alpha.
LOGO_ARCS = [(LOGO_RADIUS, 0x52), (0.7 * LOGO_RADIUS, 0x9E), (0.4 * LOGO_RADIUS, 0xFF)]
LOGO_CENTRE_Y = 25.0

# Rectangles of the controls: x, y, width, height.
STATUS_LABEL = (20, 90, 560, 28)
SERVER_BUTTON = (20, 334, 560, 32)
SERVER_BUTTON_CENTRE = (SERVER_BUTTON[0] + SERVER_BUTTON[2] // 2, SERVER_BUTTON[1] + SERVER_BUTTON[3] // 2)
JITTER_SLIDER = (20, 448, 560, 22)
JITTER_MIN, JITTER_MAX = 1, 16
# The framework's linear slider keeps its thumb's radius (half the height,
# at most 12) free at both ends of its travel.
SLIDER_INDENT = min(12, JITTER_SLIDER[3] // 2)


def blend(colour, alpha, under):
    """colour at alpha (0-255) over an opaque colour."""
    return tuple(round(c * alpha / 255 + u * (255 - alpha) / 255) for c, u in zip(colour, under))


def near(actual, expected, tolerance):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def logo_colour(cx, x, y, alpha):
    """The logo's gradient at a pixel centre: from (cx - R, 6) to (cx + R, 44)."""
    start_x, start_y = cx - LOGO_RADIUS, 6.0
    dx, dy = 2 * LOGO_RADIUS, 38.0
    t = ((x - start_x) * dx + (y - start_y) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    colour = tuple(s + (e - s) * t for s, e in zip(LOGO_START, LOGO_END))
    return blend(colour, alpha, HEADER)


def runs(values):
    """(first, last) index of every run of True in the list."""
    found, start = [], None
    for index, value in enumerate(values + [False]):
        if value and start is None:
            start = index
        elif not value and start is not None:
            found.append((start, index - 1))
            start = None
    return found


class Window:
    """The window of one running server, on its display."""

    def __init__(self, test, server):
        self.test = test
        self.server = server
        self.screen = XScreen(server.display_name)
        self.origin = self.screen.find_window(WIDTH, HEIGHT, WINDOW_TIMEOUT_S)
        test.assertIsNotNone(self.origin, "no %dx%d window on the screen" % (WIDTH, HEIGHT))
        # Shown is not yet drawn: wait for the header and for the server
        # button's look of a running engine (the engine posts it).
        self.expect(server.wait_for(self._drawn, WINDOW_TIMEOUT_S))

    def close(self):
        self.screen.close()

    def grab(self):
        return self.screen.grab(self.origin[0], self.origin[1], WIDTH, HEIGHT)

    def expect(self, condition):
        """Fails the test unless condition holds, with the screen saved for it."""
        if not condition:
            self.test.fail("screen saved in %s" % self.saved(self.grab()))

    def saved(self, image):
        """Saves the image for a failure message; returns its path."""
        handle, path = tempfile.mkstemp(prefix="tovi-window-", suffix=".png")
        os.close(handle)
        image.save_png(path)
        return path

    def click(self, x, y):
        self.screen.click(self.origin[0] + x, self.origin[1] + y)
        # Away from the controls, so that none is drawn highlighted.
        self.screen.move(0, 0)

    def click_to_stop(self):
        """Clicks the server button until it leaves its stop look. On a
        loaded machine a click can go missing between XTEST and the window;
        one that is only late is harmless twice, because the first click
        disables the button before the window reads the second."""
        for _ in range(CLICK_TRIES):
            self.click(*SERVER_BUTTON_CENTRE)
            if self.server.wait_for(lambda: self.server_button_look() != "off", CLICK_WAIT_S):
                return True
        return False

    def drag(self, points, y):
        """Presses at the first x, moves through the others and releases at the last."""
        ox, oy = self.origin
        self.screen.press(ox + points[0], oy + y)
        for x in points[1:]:
            self.screen.move(ox + x, oy + y)
        self.screen.release(ox + points[-1], oy + y)
        self.screen.move(0, 0)

    def count_in(self, rect, colour, tolerance):
        x0, y0, width, height = rect
        image = self.grab()
        return sum(1 for y in range(y0, y0 + height) for x in range(x0, x0 + width)
                   if near(image.pixel(x, y), colour, tolerance))

    def wait_for_status(self, colour):
        """True once the status line is drawn in the colour and not in the other one."""
        other = RED if colour == LIMEGREEN else LIMEGREEN
        return self.server.wait_for(lambda: self.count_in(STATUS_LABEL, colour, 12) >= 5
                                    and self.count_in(STATUS_LABEL, other, 12) == 0, STOP_TIMEOUT_S)

    def _drawn(self):
        image = self.grab()
        return (image.pixel(2, 2) == HEADER and image.pixel(2, 51) == BACKGROUND
                and self.server_button_look(image) == "off")

    def server_button_look(self, image=None):
        """"on" or "off" for the server button drawn enabled in that look;
        None otherwise (disabled, it is drawn at half alpha over the
        background, which no channel of either look survives)."""
        image = image or self.grab()
        red, green, blue = image.pixel(SERVER_BUTTON[0] + 20, SERVER_BUTTON[1] + SERVER_BUTTON[3] // 2)
        if green >= 50 and green > red + 15:
            return "on"
        if red >= 50 and red > green + 15:
            return "off"
        return None

    def server_button_offers_on(self):
        return self.server_button_look() == "on"


def start_server_with_window(test):
    server = ToviServer()
    test.addCleanup(server.cleanup)
    # An empty plug-in list: no first-run scan puts its window over this one.
    write_plugin_list(server_binary(), server.home, [])
    server.start()
    test.assertTrue(server.wait_for(lambda: server.has_udp_port(CONTROL_PORT), ENGINE_TIMEOUT_S))
    window = Window(test, server)
    test.addCleanup(window.close)
    return server, window


def can_bind(kind, port):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", port))
        except OSError:
            return False
    return True


class Painting(unittest.TestCase):
    def setUp(self):
        self.server, self.window = start_server_with_window(self)
        self.image = self.window.grab()

    def assertPixel(self, x, y, expected, tolerance=0):
        actual = self.image.pixel(x, y)
        if not near(actual, expected, tolerance):
            self.fail("pixel (%d, %d) is %s, not %s; screen saved in %s"
                      % (x, y, actual, expected, self.window.saved(self.image)))

    def test_header_band_separator_and_accent_line(self):
        for x in (0, 2, WIDTH - 1):
            for y in (0, 2, 49):
                self.assertPixel(x, y, HEADER)
            self.assertPixel(x, 50, SEPARATOR)
        self.assertPixel(300, 50, SEPARATOR)
        self.assertPixel(2, 51, BACKGROUND)

        accent = blend((0x00, 0xD4, 0xAA), 0x4C, BACKGROUND)
        for x in (20, 300, WIDTH - 21):
            self.assertPixel(x, 260, accent, tolerance=2)
            self.assertPixel(x, 259, BACKGROUND)
            self.assertPixel(x, 261, BACKGROUND)
        self.assertPixel(19, 260, BACKGROUND)
        self.assertPixel(WIDTH - 20, 260, BACKGROUND)

    def test_logo_arcs_open_towards_the_title_and_the_group_is_centred(self):
        row = int(LOGO_CENTRE_Y)
        inked = [not near(self.image.pixel(x, row), HEADER, 1) for x in range(WIDTH)]
        arcs = runs(inked)[:3]
        self.assertEqual(len(arcs), 3)

        # The three crossings of the row on the left, outer to inner, give
        # the centre; each is drawn in the gradient at the arc's alpha.
        centres = [(first + last + 1) / 2 for first, last in arcs]
        cx = sum(centre + radius for centre, (radius, _) in zip(centres, LOGO_ARCS)) / 3
        for centre, (radius, alpha) in zip(centres, LOGO_ARCS):
            self.assertAlmostEqual(centre, cx - radius, delta=1.0)
            x = int(cx - radius)
            self.assertPixel(x, row, logo_colour(cx, x + 0.5, row + 0.5, alpha), tolerance=12)

        # The arcs cross the logo's column above and below the centre...
        column = int(cx)
        vertical = runs([not near(self.image.pixel(column, y), HEADER, 1) for y in range(50)])
        self.assertEqual(len(vertical), 6, vertical)
        crossings = sorted(abs((first + last + 1) / 2 - LOGO_CENTRE_Y) for first, last in vertical)
        for index, (radius, _) in enumerate(reversed(LOGO_ARCS)):
            self.assertAlmostEqual(crossings[2 * index], radius, delta=1.0)
            self.assertAlmostEqual(crossings[2 * index + 1], radius, delta=1.0)

        # ...but leave the side towards the title open.
        for radius, _ in LOGO_ARCS:
            self.assertPixel(int(cx + radius), row, HEADER)

        # The title, in its light colour, ends as far from the right edge as
        # the group starts from the left.
        left = cx - (2 * LOGO_RADIUS + 0.175 * LOGO_RADIUS) / 2
        title = [x for x in range(WIDTH) for y in range(50) if near(self.image.pixel(x, y), (0xE0, 0xE0, 0xE4), 8)]
        self.assertTrue(title)
        self.assertGreater(min(title), left + 41)
        self.assertAlmostEqual(max(title), WIDTH - left, delta=8)

    def test_status_line_is_limegreen_while_the_server_runs(self):
        self.window.expect(self.window.wait_for_status(LIMEGREEN))


class ServerButton(unittest.TestCase):
    def test_a_click_stops_server_and_engine_and_a_second_starts_them_again(self):
        server, window = start_server_with_window(self)
        self.assertTrue(window.click_to_stop())
        ports = [(socket.SOCK_STREAM, COMMAND_PORT), (socket.SOCK_DGRAM, CONTROL_PORT),
                 (socket.SOCK_DGRAM, AUDIO_PORT_BASE + 1), (socket.SOCK_DGRAM, AUDIO_PORT_BASE + 64)]
        self.assertTrue(server.wait_for(lambda: not server.is_listening() and not server.has_udp_port(CONTROL_PORT)
                                        and not server.has_udp_port(AUDIO_PORT_BASE + 1), STOP_TIMEOUT_S))
        for kind, port in ports:
            self.assertTrue(can_bind(kind, port), port)
        window.expect(window.wait_for_status(RED))

        # The button comes back enabled once both are stopped.
        window.expect(server.wait_for(window.server_button_offers_on, STOP_TIMEOUT_S))
        self.assertTrue(server.is_running())

        window.click(*SERVER_BUTTON_CENTRE)
        self.assertTrue(server.wait_listening())
        self.assertTrue(server.wait_for(lambda: server.has_udp_port(CONTROL_PORT)
                                        and server.has_udp_port(AUDIO_PORT_BASE + 64), ENGINE_TIMEOUT_S))
        window.expect(window.wait_for_status(LIMEGREEN))

        # The display ends with the server: leave it first (Xlib ends a
        # process whose display connection breaks).
        window.close()
        self.assertEqual(server.stop(), 0)
        self.assertEqual(server.stdout(), BANNER)
        log = server.debug_log()
        self.assertEqual(log.count("[BUILD] ver="), 2)
        # The button's stop and the one at shut-down.
        self.assertEqual(log.count("[stopServer] EXIT"), 2)


def can_connect():
    """True when a client can connect and greet; False when the connection is refused."""
    try:
        client = tc.CommandClient("storm-probe")
    except ConnectionRefusedError:
        return False
    client.close()
    return True


class ControlSpammer:
    """A client that, once started, sends one server control action every
    2 ms until its connection is closed, as a client that answers "Server
    stopped" with a start might."""

    def __init__(self, action):
        self.client = tc.CommandClient("storm-spammer")
        self.payload = tc.server_control_payload(action)
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()

    def _run(self):
        while not self.client.wait_closed(SPAM_INTERVAL_S):
            try:
                self.client.send(tc.SERVER_CONTROL, self.payload)
            except OSError:
                return

    def close(self):
        self.client.close()
        if self.thread.is_alive():
            self.thread.join(tc.READ_TIMEOUT_S)


class ServerButtonAndClients(unittest.TestCase):
    """A short randomised storm of server button clicks and clients' server
    control requests, some of them sent while the button's stop runs. What
    each step must leave is known: a start that meets the button's stop is
    refused, so the stop always ends with the server stopped."""

    def setUp(self):
        self.server, self.window = start_server_with_window(self)
        self.engine_on, self.running = True, True
        seed = random.randrange(1 << 32)
        self.random = random.Random(seed)
        self.history = ["seed %d" % seed]

    def check(self, ok, what):
        """Fails with the steps so far and the screen, saved only then."""
        if not ok:
            self.fail("%s after steps %s; screen saved in %s"
                      % (what, self.history, self.window.saved(self.window.grab())))

    def click_to_stop_while_a_client_spams(self):
        # Starts are sent from before the click on; restarts only once the
        # window has taken it, since one carried out before it would close
        # the spammer's connection.
        action = self.random.choice([START_SERVER, RESTART_SERVER])
        spammer = ControlSpammer(action) if self.running else None
        try:
            if spammer is not None and action == START_SERVER:
                spammer.start()
            self.check(self.window.click_to_stop(), "the click to stop was not taken")
            if spammer is not None and action == RESTART_SERVER:
                spammer.start()
            self.check(self.server.wait_for(self.window.server_button_offers_on, STOP_TIMEOUT_S),
                       "the button did not come back")
        finally:
            if spammer is not None:
                spammer.close()
        self.engine_on, self.running = False, False

    def click_to_start(self):
        self.window.click(*SERVER_BUTTON_CENTRE)
        self.check(self.server.wait_for(lambda: self.window.server_button_look() == "off", ENGINE_TIMEOUT_S),
                   "the engine did not come on")
        self.engine_on, self.running = True, True

    def client_stop(self):
        with tc.CommandClient("storm-stop") as client:
            client.send(tc.SERVER_CONTROL, tc.server_control_payload(STOP_SERVER))
            self.check(client.wait_closed(), "the stop did not close the connection")
        self.running = False

    def client_restart(self):
        with tc.CommandClient("storm-restart") as client:
            client.send(tc.SERVER_CONTROL, tc.server_control_payload(RESTART_SERVER))
            self.check(client.wait_closed(), "the restart did not close the connection")
        self.check(self.server.wait_listening(), "the restarted server does not listen")

    def client_start(self):
        with tc.CommandClient("storm-start") as client:
            state = tc.parse_control_state(client.request(tc.SERVER_CONTROL, tc.server_control_payload(START_SERVER),
                                                          tc.SERVER_CONTROL_STATE))
        self.check(state == tc.ControlState(START_SERVER, 1, "Server started"), "the start's reply %s" % (state,))

    def test_after_every_step_a_client_connects_exactly_when_the_window_says_running(self):
        for _ in range(STORM_STEPS):
            steps = [self.click_to_stop_while_a_client_spams if self.engine_on else self.click_to_start]
            if self.running:
                steps += [self.client_stop, self.client_restart, self.client_start]
            step = self.random.choice(steps)
            self.history.append(step.__name__)
            step()

            self.check(self.window.wait_for_status(LIMEGREEN if self.running else RED),
                       "the status line does not say %s" % ("RUNNING" if self.running else "STOPPED"))
            look = self.window.server_button_look()
            self.check(look == ("off" if self.engine_on else "on"), "the server button looks %s" % look)
            self.check(can_connect() == self.running, "a client %s connect" % ("cannot" if self.running else "can"))

        # Shut-down while the button's stop may still run.
        if self.engine_on:
            self.window.click(*SERVER_BUTTON_CENTRE)
        self.window.close()
        self.assertEqual(self.server.stop(), 0)


class JitterSlider(unittest.TestCase):
    def slider_x(self, value):
        travel = JITTER_SLIDER[2] - 2 * SLIDER_INDENT
        return JITTER_SLIDER[0] + SLIDER_INDENT + round((value - JITTER_MIN) / (JITTER_MAX - JITTER_MIN) * travel)

    def test_a_drag_reaches_every_stream_once_with_its_log_line(self):
        server, window = start_server_with_window(self)

        window.drag([self.slider_x(value) for value in range(2, 10)], JITTER_SLIDER[1] + JITTER_SLIDER[3] // 2)

        def applied():
            return re.findall(r"\[N-M1\] .*", server.debug_log())

        window.expect(server.wait_for(applied, LOG_TIMEOUT_S))
        lines = applied()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], "^\\[N-M1\\] setJitterDepth x9 samples=4608 \u2192 64 ch \\| repriming "
                                   "@\\d{1,2}:\\d\\d:\\d\\d[ap]m \\| rx=0 gap=0 capDrop=0 sendDrop=0\\s*$")


if __name__ == "__main__":
    unittest.main()
