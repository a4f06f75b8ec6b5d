"""A client of the real ToviServer for black-box tests, speaking the protocol
from byte layouts written out here (never from the project's headers).

CommandClient: one TCP command connection. A reader thread takes every
frame the server sends (meters and mixer states arrive all the time and must
be read, or the server cuts a slow client off) and sorts them by command; a
heartbeat every few seconds keeps the connection from the silence sweep.

AudioPeer: one channel's UDP audio stream, from a socket of its own.

write_plugin_list: the server's plug-in list cache holding fixture plug-ins,
described by the server binary's own child scanning mode.
"""

import collections
import os
import shutil
import socket
import struct
import subprocess
import threading
import time

from tovi_server import NO_DISPLAY

HOST = "127.0.0.1"
COMMAND_PORT = 47200
AUDIO_BASE_PORT = 47100

MAGIC = 0x544F5649
VERSION = 2
HEADER = struct.Struct("<IIHHII")
# A frame announcing a larger payload ends the connection, on either side.
MAX_PAYLOAD_BYTES = 4194304

READ_TIMEOUT_S = 10.0
HEARTBEAT_INTERVAL_S = 2.0
CONNECT_TIMEOUT_S = 10.0
SCAN_TIMEOUT_S = 60.0
POLL_INTERVAL_S = 0.002
STREAM_WAIT_S = 15.0
STREAM_SLICE_S = 0.5

HELLO = 0x0001
HELLO_ACK = 0x0002
GOODBYE = 0x0003
HEARTBEAT = 0x0004
PARAM_CHANGE = 0x0200
CHANNEL_BYPASS = 0x0204
SESSION_INFO_REQUEST = 0x0400
SESSION_INFO = 0x0401
WORKER_LOAD = 0x0404
MIXER_STATE = 0x0500
CHANNEL_UPDATE = 0x0501
ROUTING_UPDATE = 0x0503
PLUGIN_LIST = 0x0700
PLUGIN_PARAM_LIST = 0x0702
PLUGIN_PRESET_LIST = 0x0704
PLUGIN_LOAD_ACK = 0x0706
PLUGIN_LIST_REQUEST = 0x0710
PLUGIN_LOAD = 0x0711
PLUGIN_UNLOAD = 0x0712
PLUGIN_PARAM_REQUEST = 0x0713
PLUGIN_PARAM_CHANGE = 0x0714
PLUGIN_PRESET_REQUEST = 0x0715
PLUGIN_PRESET_LOAD = 0x0716
PLUGIN_MOVE = 0x0717
PLUGIN_COPY = 0x0718
FX_CHAIN_COPY = 0x0719
CHANNEL_SWAP = 0x071A
CHANNEL_MOVE = 0x071B
PLUGIN_SLOT_STATE = 0x071C
PLUGIN_STATE = 0x071D
PLUGIN_SIDECHAIN = 0x071E
PLUGIN_STATE_SET = 0x071F
REMOTE_SCAN_REQUEST = 0x0720
REMOTE_SCAN_PROGRESS = 0x0721
REMOTE_SCAN_RESULT = 0x0722
REMOTE_SCAN_FAILURE = 0x0723
SERVER_CONTROL = 0x0730
SERVER_CONTROL_STATE = 0x0731
SERVER_AUDIO_INFO = 0x0732
SERVER_AUDIO_INFO_REQUEST = 0x0733
SERVER_AUDIO_DEVICE_CHANGE = 0x0734
SERVER_DIALOG = 0x0740
SERVER_DIALOG_RESPONSE = 0x0741
PLUGIN_PARAM_CHANGED = 0x0760
AUDIO_STREAM_START = 0x0900
AUDIO_STREAM_STOP = 0x0901
AUDIO_DATA = 0x0A01

PLUGIN_LIST_BYTES = 3588004
PLUGIN_LIST_ENTRY_BYTES = 1196
PLUGIN_LIST_MAX = 3000

MIXER_STATE_BYTES = 39460
MIXER_CHANNELS_OFFSET = 36
MIXER_CHANNEL_BYTES = 616
MIXER_SLOTS_OFFSET = 72
MIXER_SLOT_BYTES = 68


def frame(command, payload=b""):
    return HEADER.pack(MAGIC, VERSION, command, 0, len(payload), 0) + payload


def text_field(text, size):
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return data[:size].ljust(size, b"\0")


def field_text(data):
    return data.split(b"\0", 1)[0].decode("utf-8", errors="replace")


# Payloads -------------------------------------------------------------------

def hello_payload(name):
    return text_field(name, 64) + bytes(16) + struct.pack("<III", 1, 0, 40) + bytes(20)


def plugin_load_payload(channel, slot, identifier, unique_id=0):
    return struct.pack("<II", channel, slot) + text_field(identifier, 1024) + struct.pack("<I", unique_id)


def plugin_unload_payload(channel, slot):
    return struct.pack("<II", channel, slot)


def channel_update_payload(channel, input_gain_db=0.0, output_gain_db=0.0, pan=0.0,
                           mute=0, solo=0, fx_bypass=0, name=b""):
    return (struct.pack("<IfffBBBB", channel, input_gain_db, output_gain_db, pan, mute, solo, fx_bypass, 0)
            + text_field(name, 32))


def routing_update_payload(channel, in_l, in_r, out_l, out_r):
    return struct.pack("<Iiiii", channel, in_l, in_r, out_l, out_r)


def channel_bypass_payload(channel, bypass):
    return struct.pack("<II", channel, bypass)


def slot_byte_payload(channel, slot, value):
    return struct.pack("<IIB3x", channel, slot, value)


def param_change_payload(channel, slot, index, value):
    return struct.pack("<IIif", channel, slot, index, value)


def two_u32_payload(first, second):
    """channel and slot of a parameter, preset or state request; the two
    channels of a chain copy, swap or channel move."""
    return struct.pack("<II", first, second)


def four_u32_payload(src_channel, src_slot, dst_channel, dst_slot):
    return struct.pack("<IIII", src_channel, src_slot, dst_channel, dst_slot)


def preset_load_payload(channel, slot, index):
    return struct.pack("<IIi", channel, slot, index)


def state_set_payload(channel, slot, state, size=None):
    return struct.pack("<III", channel, slot, len(state) if size is None else size) + state


def server_control_payload(action):
    return struct.pack("<B3x", action)


def device_change_payload(sample_rate, block_size):
    return bytes(256) + struct.pack("<II", sample_rate, block_size)


def channel_payload(channel):
    return struct.pack("<I", channel)


def dialog_response_payload(dialog_id, button_index):
    return struct.pack("<Ii", dialog_id, button_index)


# Replies --------------------------------------------------------------------

PluginLoadAck = collections.namedtuple("PluginLoadAck", "channel slot success name error")
ControlState = collections.namedtuple("ControlState", "action success message")


def parse_plugin_load_ack(payload):
    channel, slot, success = struct.unpack_from("<IIB", payload, 0)
    return PluginLoadAck(channel, slot, success, field_text(payload[12:76]), field_text(payload[76:204]))


ParamInfo = collections.namedtuple("ParamInfo", "index name value default minimum maximum label")


def parse_param_list(payload):
    """(channel, slot, plug-in name, identifier, [ParamInfo, ...])"""
    channel, slot, count = struct.unpack_from("<III", payload, 0)
    params = []
    for i in range(count):
        offset = 1100 + 100 * i
        index, = struct.unpack_from("<I", payload, offset)
        value, default, minimum, maximum = struct.unpack_from("<ffff", payload, offset + 68)
        params.append(ParamInfo(index, field_text(payload[offset + 4:offset + 68]), value, default, minimum, maximum,
                                field_text(payload[offset + 84:offset + 100])))
    return channel, slot, field_text(payload[12:76]), field_text(payload[76:1100]), params


def parse_preset_list(payload):
    """(channel, slot, plug-in name, [(index, name), ...])"""
    channel, slot, count = struct.unpack_from("<III", payload, 0)
    presets = [(struct.unpack_from("<I", payload, 76 + 68 * i)[0], field_text(payload[80 + 68 * i:144 + 68 * i]))
               for i in range(count)]
    return channel, slot, field_text(payload[12:76]), presets


def parse_control_state(payload):
    action, success = struct.unpack_from("<BB", payload, 0)
    return ControlState(action, success, field_text(payload[4:132]))


ScanProgress = collections.namedtuple("ScanProgress", "current total name phase")
ScanResult = collections.namedtuple("ScanResult", "total failed cancelled")
ScanFailure = collections.namedtuple("ScanFailure", "name path message")
Dialog = collections.namedtuple("Dialog", "id type buttons title message")
PluginEntry = collections.namedtuple("PluginEntry", "file name manufacturer category uid deprecated_uid format instrument")


def parse_scan_progress(payload):
    current, total = struct.unpack_from("<II", payload, 0)
    return ScanProgress(current, total, field_text(payload[8:72]), payload[72])


def parse_scan_result(payload):
    return ScanResult(*struct.unpack_from("<iiB", payload, 0))


def parse_scan_failure(payload):
    return ScanFailure(field_text(payload[0:64]), field_text(payload[64:320]), field_text(payload[324:580]))


def parse_dialog(payload):
    dialog_id, kind, count = struct.unpack_from("<IBB", payload, 0)
    buttons = [field_text(payload[648 + 64 * i:712 + 64 * i]) for i in range(count)]
    return Dialog(dialog_id, kind, buttons, field_text(payload[8:136]), field_text(payload[136:648]))


def parse_plugin_list(payload):
    """(numPlugins, [PluginEntry for the first numPlugins entries])"""
    count = struct.unpack_from("<I", payload, 0)[0]
    entries = []
    for index in range(min(count, PLUGIN_LIST_MAX)):
        entry = payload[4 + index * PLUGIN_LIST_ENTRY_BYTES:4 + (index + 1) * PLUGIN_LIST_ENTRY_BYTES]
        uid, deprecated_uid, kind, instrument = struct.unpack_from("<IIBB", entry, 1184)
        entries.append(PluginEntry(field_text(entry[0:1024]), field_text(entry[1024:1088]),
                                   field_text(entry[1088:1152]), field_text(entry[1152:1184]),
                                   uid, deprecated_uid, kind, instrument))
    return count, entries


def parse_audio_info(payload):
    return struct.unpack_from("<II", payload, 4232)


def mixer_channel(state, channel):
    offset = MIXER_CHANNELS_OFFSET + (channel - 1) * MIXER_CHANNEL_BYTES
    return state[offset:offset + MIXER_CHANNEL_BYTES]


def mixer_slot(state, channel, slot):
    record = mixer_channel(state, channel)
    offset = MIXER_SLOTS_OFFSET + slot * MIXER_SLOT_BYTES
    return record[offset:offset + MIXER_SLOT_BYTES]


def mixer_slot_name(state, channel, slot):
    return field_text(mixer_slot(state, channel, slot)[4:])


class CommandClient:
    """One command connection that has greeted the server."""

    def __init__(self, name="blackbox-client", port=COMMAND_PORT):
        self.name = name
        self.sock = socket.create_connection((HOST, port), timeout=CONNECT_TIMEOUT_S)
        self.sock.settimeout(None)
        self._send_lock = threading.Lock()
        self._frames = collections.defaultdict(list)
        self._condition = threading.Condition()
        self._closed = False
        self._stopping = threading.Event()
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        self.send(HELLO, hello_payload(name))
        self.session_info = self.wait_for(SESSION_INFO)
        self._heartbeat = threading.Thread(target=self._heartbeat_loop, daemon=True)
        self._heartbeat.start()

    # Sending ----------------------------------------------------------------

    def send(self, command, payload=b""):
        with self._send_lock:
            self.sock.sendall(frame(command, payload))

    # Receiving --------------------------------------------------------------

    def _read_exactly(self, count):
        data = bytearray()
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed by the server")
            data += chunk
        return bytes(data)

    def _read_loop(self):
        try:
            while True:
                header = self._read_exactly(HEADER.size)
                magic, _, command, _, size, _ = HEADER.unpack(header)
                if magic != MAGIC:
                    raise ConnectionError("bad magic")
                if size > MAX_PAYLOAD_BYTES:
                    raise ConnectionError("a frame of %d payload bytes" % size)
                payload = self._read_exactly(size)
                with self._condition:
                    self._frames[command].append((time.monotonic(), payload))
                    self._condition.notify_all()
        except (OSError, ConnectionError):
            pass
        finally:
            with self._condition:
                self._closed = True
                self._condition.notify_all()

    def _heartbeat_loop(self):
        while not self._stopping.wait(HEARTBEAT_INTERVAL_S):
            try:
                self.send(HEARTBEAT)
            except OSError:
                return

    def mark(self):
        """A point in time; wait_for(..., after=mark) takes only frames received later."""
        return time.monotonic()

    def received(self, command, after=0.0):
        with self._condition:
            return [payload for (when, payload) in self._frames[command] if when > after]

    def wait_for(self, command, timeout=READ_TIMEOUT_S, after=0.0, take=True):
        """The first frame of this command received after the mark (and, with
        take, removed so that the next call sees the one after it)."""
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                frames = self._frames[command]
                for index, (when, payload) in enumerate(frames):
                    if when > after:
                        if take:
                            del frames[:index + 1]
                        return payload
                if self._closed:
                    raise ConnectionError("connection closed while waiting for 0x%04X" % command)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("no 0x%04X within %.1f s" % (command, timeout))
                self._condition.wait(remaining)

    def wait_closed(self, timeout=READ_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        with self._condition:
            while not self._closed:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._condition.wait(remaining)
        return True

    # Requests ---------------------------------------------------------------

    def request(self, command, payload, reply, timeout=READ_TIMEOUT_S):
        mark = self.mark()
        self.send(command, payload)
        return self.wait_for(reply, timeout, after=mark)

    def load_plugin(self, channel, slot, identifier, unique_id=0, timeout=45.0):
        return parse_plugin_load_ack(self.request(PLUGIN_LOAD, plugin_load_payload(channel, slot, identifier, unique_id),
                                                  PLUGIN_LOAD_ACK, timeout))

    def unload_plugin(self, channel, slot):
        return parse_plugin_load_ack(self.request(PLUGIN_UNLOAD, plugin_unload_payload(channel, slot), PLUGIN_LOAD_ACK))

    def ack(self, command, payload, timeout=READ_TIMEOUT_S):
        """A request answered with a PluginLoadAck."""
        return parse_plugin_load_ack(self.request(command, payload, PLUGIN_LOAD_ACK, timeout))

    def barrier(self):
        """Returns once the server has handled every command sent before: the
        client's commands are handled in order, one at a time."""
        self.request(SESSION_INFO_REQUEST, b"", SESSION_INFO)

    def next_mixer_state(self, timeout=READ_TIMEOUT_S):
        """A mixer state built after every command sent before this call was
        handled: the second one after the barrier (the first may have been
        built before it)."""
        self.barrier()
        mark = self.mark()
        self.wait_for(MIXER_STATE, timeout, after=mark)
        return self.wait_for(MIXER_STATE, timeout, after=mark)

    def audio_info(self):
        return parse_audio_info(self.request(SERVER_AUDIO_INFO_REQUEST, b"", SERVER_AUDIO_INFO))

    # Leaving ----------------------------------------------------------------

    def close(self, goodbye=False):
        """Leaves the server. Without Goodbye the client closes first, so the
        closed connection lingers on the client's port rather than on 47200,
        where it would keep a later test from binding the port."""
        self._stopping.set()
        if goodbye:
            try:
                self.send(GOODBYE)
            except OSError:
                pass
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._reader.join(READ_TIMEOUT_S)
        self._heartbeat.join(READ_TIMEOUT_S)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Audio ------------------------------------------------------------------------

AUDIO_HEADER = struct.Struct("<IIIIIIIIQ")
STEREO_F32 = 1


def audio_packet(channel, frames, sample_rate=44100, sequence=0):
    """frames: a list of (left, right) samples."""
    header = AUDIO_HEADER.pack(MAGIC, VERSION, sequence, channel, sample_rate, len(frames), 0, STEREO_F32, 0)
    return header + b"".join(struct.pack("<ff", left, right) for left, right in frames)


def parse_audio_packet(data):
    """(channel, sample rate, frame count, [(left, right), ...])"""
    _, _, _, channel, sample_rate, count, _, _, _ = AUDIO_HEADER.unpack_from(data, 0)
    samples = struct.unpack_from("<%df" % (2 * count), data, AUDIO_HEADER.size)
    return channel, sample_rate, count, list(zip(samples[0::2], samples[1::2]))


class AudioPeer:
    """Sends one channel's audio to the server and receives what comes back."""

    def __init__(self, channel):
        self.channel = channel
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((HOST, 0))
        self.sock.setblocking(False)

    def send(self, frames, sample_rate=44100, sequence=0):
        self.sock.sendto(audio_packet(self.channel, frames, sample_rate, sequence),
                         (HOST, AUDIO_BASE_PORT + self.channel))

    def receive_all(self):
        """Every packet waiting now, parsed; never waits."""
        packets = []
        while True:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return packets
            packets.append(parse_audio_packet(data))

    def stream(self, frames_per_packet, value, duration_s, sample_rate=44100):
        """Sends constant (value, -value) packets at about real time for the
        duration; returns every packet that came back meanwhile."""
        packet_s = frames_per_packet / float(sample_rate)
        packets = []
        sequence = 0
        deadline = time.monotonic() + duration_s
        next_send = time.monotonic()
        while time.monotonic() < deadline:
            if time.monotonic() >= next_send:
                self.send([(value, -value)] * frames_per_packet, sample_rate, sequence)
                sequence += 1
                next_send += packet_s
            packets.extend(self.receive_all())
            time.sleep(POLL_INTERVAL_S)
        return packets

    def wait_for_output(self, expected_left, timeout=STREAM_WAIT_S, value=0.4, frames_per_packet=512,
                        sample_rate=44100, tolerance=1e-5):
        """Streams constant (value, -value) until a whole returned packet holds
        (expected_left, -expected_left); True when one did within the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for _, _, count, frames in self.stream(frames_per_packet, value, STREAM_SLICE_S, sample_rate):
                if count > 0 and all(abs(l - expected_left) < tolerance and abs(r + expected_left) < tolerance
                                     for l, r in frames):
                    return True
        return False

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# The catalogue ------------------------------------------------------------------

def fixture_bundle(name):
    return os.path.join(os.environ["TOVI_FIXTURE_DIR"], name + ".vst3")


def describe_plugin(binary, bundle, home):
    """The plug-in description XML elements that the child scanning mode finds in the bundle."""
    env = dict(os.environ)
    env["HOME"] = home
    env["DISPLAY"] = NO_DISPLAY
    completed = subprocess.run([binary, "--scan-plugin", bundle], cwd=home, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=SCAN_TIMEOUT_S)
    elements = []
    for line in completed.stdout.decode("utf-8").splitlines():
        if line.startswith("DESC:"):
            document = line[len("DESC:"):].strip()
            if document.startswith("<?xml"):
                document = document[document.index("?>") + 2:].strip()
            elements.append(document)
    if not elements:
        raise RuntimeError("the child scan found nothing in " + bundle)
    return elements


def install_fixtures(home, bundle_names):
    """Copies fixture bundles into the user's own VST3 folder of home."""
    folder = os.path.join(home, ".vst3")
    os.makedirs(folder, exist_ok=True)
    for name in bundle_names:
        shutil.copytree(fixture_bundle(name), os.path.join(folder, name + ".vst3"), symlinks=True)
    return folder


def write_plugin_list(binary, home, bundle_names):
    """Writes Documents/ToviServer/pluginList.xml in home with the fixture
    plug-ins, in the order given; returns their file identifiers."""
    elements = []
    identifiers = []
    for name in bundle_names:
        bundle = fixture_bundle(name)
        elements.extend(describe_plugin(binary, bundle, home))
        identifiers.append(bundle)
    folder = os.path.join(home, "Documents", "ToviServer")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "pluginList.xml"), "w", encoding="utf-8") as file:
        file.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<KNOWNPLUGINS>\n')
        for element in elements:
            file.write("  " + element + "\n")
        file.write("</KNOWNPLUGINS>\n")
    return identifiers
