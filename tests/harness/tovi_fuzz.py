"""A seeded fuzz of the command protocol: frames of every client command with
payload sizes around each command's minimum, random bytes, invalid UTF-8 in
every text field, broken headers, and connections that end mid-frame.

Everything comes from the seed, so a failing run can be repeated exactly.
The fuzz talks only to the server on 127.0.0.1 and stops by itself after the
given number of frames.

Byte layouts here are the protocol's own, written out independently of the
server's headers.
"""

import random
import socket
import struct
import threading

HOST = "127.0.0.1"
PORT = 47200
MAGIC = 0x544F5649
MAX_PAYLOAD = 4 * 1024 * 1024

HELLO = 0x0001
SERVER_CONTROL = 0x0730

# Client commands: code -> (minimum payload, text fields as (offset, size)).
CLIENT_COMMANDS = {
    0x0001: (80, [(0, 64)]),      # Hello
    0x0003: (0, []),              # Goodbye
    0x0004: (0, []),              # Heartbeat
    0x0102: (0, []),              # SessionInfoQuery
    0x0200: (16, []),             # ParamChange
    0x0204: (8, []),              # ChannelBypass
    0x0400: (0, []),              # SessionInfoRequest
    0x0501: (52, [(20, 32)]),     # ChannelUpdate
    0x0503: (20, []),             # RoutingUpdate
    0x0600: (4, []),              # Reserved0600
    0x0710: (0, []),              # PluginListRequest
    0x0711: (1036, [(8, 1024)]),  # PluginLoad
    0x0712: (8, []),              # PluginUnload
    0x0713: (8, []),              # PluginParamRequest
    0x0714: (16, []),             # PluginParamChange
    0x0715: (8, []),              # PluginPresetRequest
    0x0716: (12, []),             # PluginPresetLoad
    0x0717: (16, []),             # PluginMove
    0x0718: (16, []),             # PluginCopy
    0x0719: (8, []),              # FxChainCopy
    0x071A: (8, []),              # ChannelSwap
    0x071B: (8, []),              # ChannelMove
    0x071C: (12, []),             # PluginSlotState
    0x071E: (12, []),             # PluginSidechain
    0x071F: (13, []),             # PluginStateSet
    0x0720: (0, []),              # RemoteScanRequest
    0x0730: (4, []),              # ServerControl
    0x0733: (0, []),              # ServerAudioInfoRequest
    0x0734: (264, [(0, 256)]),    # ServerAudioDeviceChange
    0x0741: (8, []),              # ServerDialogResponse
    0x0750: (0, []),              # Vst3ListRequest
    0x0752: (256, [(0, 256)]),    # Vst3FileRequest
    0x0900: (4, []),              # AudioStreamStart
    0x0901: (4, []),              # AudioStreamStop
}

# Byte sequences that are not UTF-8: stray continuation bytes, overlong forms
# (of zero above all), surrogates, code points past U+10FFFF, cut characters.
INVALID_UTF8 = [b"\x80", b"\xbf", b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xe0\x80\xaf",
                b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xff", b"\xfe",
                b"\xec\x9d", b"\xf0\x9f\x8e"]


def frame(command, payload, magic=MAGIC, announced=None):
    size = len(payload) if announced is None else announced
    return struct.pack("<IIHHII", magic, 2, command, 0, size, 0) + payload


def invalid_text(rng, size):
    """A text field of the given size: invalid sequences among letters, with
    or without a terminating zero."""
    data = bytearray()
    while len(data) < size:
        data += rng.choice(INVALID_UTF8) if rng.random() < 0.5 else bytes([rng.randrange(0x20, 0x7f)])
    data = data[:size]
    if rng.random() < 0.5:
        data[rng.randrange(size)] = 0
    return bytes(data)


def payload_size(rng, minimum):
    choices = [minimum, minimum + 1, minimum + rng.randrange(64), rng.randrange(2 * minimum + 17)]
    if minimum > 0:
        choices.append(minimum - 1)
    return rng.choice(choices)


def fuzz_payload(rng, command, size):
    _, texts = CLIENT_COMMANDS[command]
    payload = bytearray(rng.getrandbits(8) for _ in range(size))
    for offset, length in texts:
        if offset < size:
            field = invalid_text(rng, min(length, size - offset))
            payload[offset:offset + len(field)] = field
    if command == SERVER_CONTROL and size > 0:
        # Start, stop, restart and a scan would take the listener away or
        # start child processes; every other action value is fair game.
        payload[0] = rng.choice([4, 5, 6] + list(range(7, 256)))
    if command == HELLO and size >= 84:
        payload[76:80] = struct.pack("<I", rng.choice([0, 1, 0xFFFF]))  # never a refused capability
    return bytes(payload)


class _Connection:
    """One fuzz connection; a thread reads and discards whatever comes back,
    so that large replies never make the server drop it."""

    def __init__(self):
        self.sock = socket.create_connection((HOST, PORT), timeout=10)
        self.sock.settimeout(10)
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()

    def _drain(self):
        try:
            while self.sock.recv(1 << 16):
                pass
        except OSError:
            pass

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            return False

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._reader.join(10)


def fuzz_frames(rng):
    """Endless (kind, bytes) pairs; kind is 'frame' or one of the broken forms."""
    commands = sorted(CLIENT_COMMANDS)
    while True:
        roll = rng.random()
        command = rng.choice(commands)
        size = payload_size(rng, CLIENT_COMMANDS[command][0])
        payload = fuzz_payload(rng, command, size)
        if roll < 0.03:
            yield "wrong-magic", frame(command, payload, magic=rng.getrandbits(32))
        elif roll < 0.05:
            yield "oversized", frame(command, b"", announced=MAX_PAYLOAD + 1 + rng.randrange(1 << 20))
        elif roll < 0.07:
            yield "cut-short", frame(command, payload, announced=size + 1 + rng.randrange(MAX_PAYLOAD - size))
        elif roll < 0.09:
            yield "server-code", frame(rng.choice([0x0002, 0x0401, 0x0500, 0x0706, 0x0A00, 0xFFFF]), payload)
        else:
            yield "frame", frame(command, payload)


def run(seed, frame_count, frames_per_connection=200):
    """Sends frame_count fuzz frames over successive connections, each one
    greeted with a Hello (whose name is fuzzed too) so that gated commands
    are acted on. A connection that the server ended, or that carried a
    frame meant to end it, is replaced. Returns the number of connections."""
    rng = random.Random(seed)
    frames = fuzz_frames(rng)
    sent = 0
    connections = 0
    while sent < frame_count:
        connection = _Connection()
        connections += 1
        hello = fuzz_payload(rng, HELLO, 112)
        alive = connection.send(frame(HELLO, hello))
        for _ in range(frames_per_connection):
            if not alive or sent >= frame_count:
                break
            kind, data = next(frames)
            alive = connection.send(data)
            sent += 1
            if kind in ("oversized", "cut-short") or (data[8:10] == b"\x03\x00"):
                break
        connection.close()
    return connections
