"""The user's VST3 folder (~/.vst3) as clients see it through the real
server: the listing with sizes and digests, downloads cut into chunks, and
the requests that are refused. Each test lays out the folder in the server's
temporary HOME; the server lists and reads it anew for every request."""

import errno
import hashlib
import os
import shutil
import socket
import struct
import threading
import time
import unittest

import tovi_client as tc
from tovi_server import ToviServer, server_binary

VST3_LIST_REQUEST = 0x0750
VST3_LIST = 0x0751
VST3_FILE_REQUEST = 0x0752
VST3_FILE_CHUNK = 0x0753
VST3_FILE_ERROR = 0x0754
HEARTBEAT_ACK = 0x0005

LIST_BYTES = 143364
LIST_MAX_ENTRIES = 512
ENTRY_BYTES = 280
CHUNK_HEAD = struct.Struct("<256sQIIB3s")
CHUNK_MAX_BYTES = 65536
ERROR_PAYLOAD = bytes.fromhex("00000000 00000000 01000000")
NO_DIGEST = bytes(16)

# The slow download: the server's handler stays busy with it well beyond
# the silence sweep's 10 s (the connection's buffers hold about 4 MB of it),
# while the heartbeats the client sends meanwhile wait unread.
SLOW_FILE_BYTES = 16 * 1024 * 1024
SLOW_READ_BYTES = 16 * 1024
SLOW_READ_PAUSE_S = 0.02
SLOW_RECEIVE_BUFFER = 32 * 1024
SLOW_DOWNLOAD_TIMEOUT_S = 120.0


def md5(data):
    return hashlib.md5(data).digest()


def request_payload(path):
    data = path.encode("utf-8") if isinstance(path, str) else path
    return data.ljust(256, b"\0")


def parse_list(payload):
    """{name: (total size, digest)} of the listed entries, and the bytes after them."""
    count = struct.unpack_from("<I", payload, 0)[0]
    entries = {}
    for index in range(count):
        offset = 4 + index * ENTRY_BYTES
        size = struct.unpack_from("<Q", payload, offset + 256)[0]
        entries[tc.field_text(payload[offset:offset + 256])] = (size, payload[offset + 264:offset + 280])
    return count, entries, payload[4 + count * ENTRY_BYTES:]


def parse_chunk(payload):
    path, file_size, offset, length, is_last, reserved = CHUNK_HEAD.unpack_from(payload, 0)
    return {"path": path, "file_size": file_size, "offset": offset, "length": length,
            "is_last": is_last, "reserved": reserved, "data": payload[CHUNK_HEAD.size:]}


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    return data


class Vst3FilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ToviServer()
        # An empty catalogue cache: no first-run scan of the folders below.
        tc.write_plugin_list(server_binary(), cls.server.home, [])
        cls.folder = os.path.join(cls.server.home, ".vst3")
        cls.server.start()
        cls.client = tc.CommandClient("vst3-files")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.cleanup()

    def setUp(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)

    def put(self, relative, data):
        return write_file(os.path.join(self.folder, relative), data)

    def listing(self, client=None):
        payload = (client or self.client).request(VST3_LIST_REQUEST, b"", VST3_LIST)
        self.assertEqual(len(payload), LIST_BYTES)
        return parse_list(payload)

    def file_request(self, path, client=None):
        """The chunks and errors that answer a request. The barrier's reply
        follows every message of the request, which the server handles first."""
        client = client or self.client
        mark = client.mark()
        client.send(VST3_FILE_REQUEST, request_payload(path))
        client.barrier()
        return ([parse_chunk(payload) for payload in client.received(VST3_FILE_CHUNK, after=mark)],
                client.received(VST3_FILE_ERROR, after=mark))

    def assert_files_sent(self, chunks, expected):
        """Each file of expected ({path: bytes}) came whole, in consecutive
        chunks of at most 64 KiB with exact offsets, the last one marked; empty
        files sent nothing."""
        runs = []
        for chunk in chunks:
            if not runs or runs[-1][0] != chunk["path"]:
                runs.append((chunk["path"], []))
            runs[-1][1].append(chunk)
        sent_paths = [path for path, _ in runs]
        self.assertEqual(len(sent_paths), len(set(sent_paths)), "a file's chunks were not consecutive")
        self.assertEqual(set(sent_paths), {path.encode("utf-8").ljust(256, b"\0")
                                           for path, data in expected.items() if data})
        for path, file_chunks in runs:
            data = expected[tc.field_text(path)]
            offset = 0
            for index, chunk in enumerate(file_chunks):
                self.assertEqual(chunk["file_size"], len(data))
                self.assertEqual(chunk["offset"], offset)
                self.assertTrue(1 <= chunk["length"] <= CHUNK_MAX_BYTES)
                self.assertEqual(chunk["data"], data[offset:offset + chunk["length"]])
                self.assertEqual(chunk["is_last"], 1 if index == len(file_chunks) - 1 else 0)
                self.assertEqual(chunk["reserved"], bytes(3))
                offset += chunk["length"]
            self.assertEqual(offset, len(data))

    # The listing ----------------------------------------------------------------

    def test_the_listing_gives_every_vst3_child_with_its_size_and_digest(self):
        alpha = self.put("Alpha.vst3/Contents/x86_64-linux/Alpha.so", os.urandom(1000))
        self.put("Alpha.vst3/Contents/Resources/moduleinfo.json", b"{}" * 100)
        self.put("Alpha.vst3/.hidden", b"7 bytes")
        mac = self.put("Mac.vst3/Contents/MacOS/Mac", os.urandom(300))
        self.put("Mac.vst3/Contents/Info.plist", b"p" * 50)
        self.put("NoBinary.vst3/Contents/MacOS/Other", b"o" * 10)
        self.put("NoBinary.vst3/Contents/x86_64-linux/Wrong.so", b"w" * 20)
        plain = self.put("Plain.vst3", os.urandom(5000))
        upper = self.put("UPPER.VST3", b"upper")
        self.put("Empty.vst3", b"")
        os.makedirs(os.path.join(self.folder, ".Hidden.vst3"))
        # A build the user linked in from elsewhere.
        linked = write_file(os.path.join(self.server.home, "builds", "Linked.vst3", "Contents", "x86_64-linux",
                                         "Linked.so"), os.urandom(700))
        os.symlink(os.path.join(self.server.home, "builds", "Linked.vst3"), os.path.join(self.folder, "Linked.vst3"))
        for other in ("readme.txt", "Other.vst", "Almost.vst3x", "vst3"):
            self.put(other, b"not a plug-in")
        self.put("Folder.vst/Inner.vst3", b"not a direct child")

        count, entries, rest = self.listing()

        self.assertEqual(entries, {
            "Alpha.vst3": (1000 + 200 + 7, md5(alpha)),
            "Mac.vst3": (300 + 50, md5(mac)),
            "NoBinary.vst3": (30, NO_DIGEST),
            "Plain.vst3": (5000, md5(plain)),
            "UPPER.VST3": (5, md5(upper)),
            "Empty.vst3": (0, md5(b"")),
            ".Hidden.vst3": (0, NO_DIGEST),
            "Linked.vst3": (700, md5(linked)),
        })
        self.assertEqual(count, 8)
        self.assertEqual(rest, bytes(len(rest)))

    def test_a_missing_folder_lists_nothing(self):
        os.rmdir(self.folder)
        payload = self.client.request(VST3_LIST_REQUEST, b"", VST3_LIST)
        self.assertEqual(payload, bytes(LIST_BYTES))

    def test_the_listing_stops_at_512_entries(self):
        for number in range(600):
            os.makedirs(os.path.join(self.folder, "B%03d.vst3" % number))

        count, entries, rest = self.listing()

        self.assertEqual(count, LIST_MAX_ENTRIES)
        self.assertEqual(len(entries), LIST_MAX_ENTRIES)
        self.assertTrue(set(entries) <= {"B%03d.vst3" % number for number in range(600)})
        self.assertEqual(rest, b"")

    # Downloads -------------------------------------------------------------------

    def test_downloads_of_a_bundle_and_of_single_files(self):
        bundle = {
            "Big.vst3/Contents/x86_64-linux/Big.so": self.put("Big.vst3/Contents/x86_64-linux/Big.so", os.urandom(65537)),
            "Big.vst3/Contents/Resources/exact.bin": self.put("Big.vst3/Contents/Resources/exact.bin", os.urandom(65536)),
            "Big.vst3/Contents/Resources/empty.txt": self.put("Big.vst3/Contents/Resources/empty.txt", b""),
            "Big.vst3/Contents/Resources/deep/a/b.bin": self.put("Big.vst3/Contents/Resources/deep/a/b.bin",
                                                                 os.urandom(200000)),
            "Big.vst3/.hidden": self.put("Big.vst3/.hidden", b"abc"),
        }
        plain = self.put("Plain.vst3", os.urandom(3))
        cases = [
            ("Big.vst3", bundle),
            ("Big.vst3/Contents/x86_64-linux/Big.so",
             {"Big.vst3/Contents/x86_64-linux/Big.so": bundle["Big.vst3/Contents/x86_64-linux/Big.so"]}),
            ("  Plain.vst3\t", {"Plain.vst3": plain}),
            ("Big.vst3/Contents/Resources/empty.txt", {"Big.vst3/Contents/Resources/empty.txt": b""}),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                chunks, errors = self.file_request(request)
                self.assertEqual(errors, [])
                self.assert_files_sent(chunks, expected)

        # 65,537 bytes go out as 65,536 and 1.
        chunks, _ = self.file_request("Big.vst3/Contents/x86_64-linux/Big.so")
        self.assertEqual([(c["offset"], c["length"], c["is_last"]) for c in chunks], [(0, 65536, 0), (65536, 1, 1)])

    def test_a_bundle_linked_in_by_the_user_is_sent(self):
        linked = write_file(os.path.join(self.server.home, "builds", "Linked.vst3", "Contents", "x86_64-linux",
                                         "Linked.so"), os.urandom(100))
        os.symlink(os.path.join(self.server.home, "builds", "Linked.vst3"), os.path.join(self.folder, "Linked.vst3"))

        chunks, errors = self.file_request("Linked.vst3")

        self.assertEqual(errors, [])
        self.assert_files_sent(chunks, {"Linked.vst3/Contents/x86_64-linux/Linked.so": linked})

    def test_a_missing_path_gets_an_error(self):
        for request in ("Missing.vst3", "Missing.vst3/Contents/x86_64-linux/Missing.so"):
            with self.subTest(request=request):
                chunks, errors = self.file_request(request)
                self.assertEqual(chunks, [])
                self.assertEqual(errors, [ERROR_PAYLOAD])

    def test_a_path_of_256_bytes_is_read_whole_and_sent_back_cut_to_255(self):
        path = "Long.vst3/" + "d" * 200 + "/" + "f" * 45
        self.assertEqual(len(path), 256)
        data = self.put(path, b"long")

        chunks, errors = self.file_request(path.encode("ascii"))

        self.assertEqual(errors, [])
        self.assertEqual(len(chunks), 1)
        self.assertEqual(chunks[0]["path"], path[:255].encode("ascii") + b"\0")
        self.assertEqual(chunks[0]["data"], data)

    def test_a_file_beyond_32_bit_offsets_gets_an_error(self):
        huge = os.path.join(self.folder, "Huge.vst3")
        with open(huge, "wb") as file:
            file.truncate(2 ** 32 + 1)

        chunks, errors = self.file_request("Huge.vst3")

        self.assertEqual(chunks, [])
        self.assertEqual(errors, [ERROR_PAYLOAD])

    # Refusals --------------------------------------------------------------------

    def test_paths_that_leave_the_folder_or_name_none_get_no_reply_and_read_nothing(self):
        # Named pipes where an escaping request would lead: opening one to
        # read would block the server's handler, and a writer could then see
        # the reader.
        pipes = [os.path.join(self.server.home, "x"), os.path.join(self.server.home, "Documents", "x")]
        for pipe in pipes:
            os.mkfifo(pipe)
        self.addCleanup(lambda: [os.unlink(pipe) for pipe in pipes])
        # Inside the folder, under the names of refused requests: the rule,
        # not the file system, refuses them.
        self.put("\\x", b"backslash")
        self.put("C:/x", b"drive")
        self.put("a/b.vst3", b"dots")

        refused = ["..", "../x", "../Documents/x", "a/../a/b.vst3", "Plugin..vst3", "/etc/passwd", "\\x", "C:/x",
                   "~", "~/x", "~root", "   ", "\t \n", "", ".", "./", " / "]
        for request in refused:
            with self.subTest(request=request):
                chunks, errors = self.file_request(request)
                self.assertEqual((chunks, errors), ([], []))

        for pipe in pipes:
            with self.assertRaises(OSError) as raised:
                os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
            self.assertEqual(raised.exception.errno, errno.ENXIO, "the server opened " + pipe)

    # What is neither a file nor a folder ----------------------------------------

    def test_pipes_and_devices_are_never_read_and_count_as_missing(self):
        """Opened to read, a named pipe blocks until a writer comes and
        /dev/zero never ends: either would hold the client's handler, and the
        server's stop with it."""
        def pipe(relative):
            path = os.path.join(self.folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.mkfifo(path)

        def zero(relative):
            path = os.path.join(self.folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink("/dev/zero", path)

        pipe("Stuck.vst3")
        zero("Zero.vst3")
        binary = self.put("Mixed.vst3/Contents/x86_64-linux/Mixed.so", os.urandom(300))
        resource = self.put("Mixed.vst3/Contents/Resources/data.bin", b"regular")
        pipe("Mixed.vst3/Contents/Resources/pipe")
        zero("Mixed.vst3/Contents/Resources/zero")
        pipe("PipeBinary.vst3/Contents/x86_64-linux/PipeBinary.so")
        zero("ZeroBinary.vst3/Contents/x86_64-linux/ZeroBinary.so")

        # A client of its own: on a handler that hangs, the other tests go on.
        with tc.CommandClient("special-files") as client:
            _, entries, _ = self.listing(client)
            self.assertEqual(entries, {
                "Mixed.vst3": (300 + 7, md5(binary)),
                "PipeBinary.vst3": (0, NO_DIGEST),
                "ZeroBinary.vst3": (0, NO_DIGEST),
            })

            for request in ("Stuck.vst3", "Zero.vst3", "Mixed.vst3/Contents/Resources/pipe",
                            "Mixed.vst3/Contents/Resources/zero", "PipeBinary.vst3/Contents/x86_64-linux/PipeBinary.so"):
                with self.subTest(request=request):
                    self.assertEqual(self.file_request(request, client), ([], [ERROR_PAYLOAD]))

            chunks, errors = self.file_request("Mixed.vst3", client)
            self.assertEqual(errors, [])
            self.assert_files_sent(chunks, {"Mixed.vst3/Contents/x86_64-linux/Mixed.so": binary,
                                            "Mixed.vst3/Contents/Resources/data.bin": resource})
            self.assertEqual(self.file_request("PipeBinary.vst3", client), ([], []))

    # A slow client ---------------------------------------------------------------

    def test_a_slow_download_is_not_cut_off_and_other_clients_are_served_meanwhile(self):
        data = self.put("Slow.vst3", os.urandom(SLOW_FILE_BYTES))
        slow = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SLOW_RECEIVE_BUFFER)
        slow.settimeout(tc.READ_TIMEOUT_S)
        slow.connect((tc.HOST, tc.COMMAND_PORT))
        self.addCleanup(slow.close)
        reader = SlowReader(slow)

        slow.sendall(tc.frame(tc.HELLO, tc.hello_payload("slow reader")))
        slow.sendall(tc.frame(VST3_FILE_REQUEST, request_payload("Slow.vst3")))
        reader.start()

        self.assertTrue(reader.first_chunk.wait(tc.READ_TIMEOUT_S))
        with tc.CommandClient("meanwhile") as other:
            other.barrier()
            received_meanwhile = reader.bytes_received()
        reader.join(SLOW_DOWNLOAD_TIMEOUT_S)

        self.assertFalse(reader.is_alive())
        self.assertIsNone(reader.error)
        self.assertLess(received_meanwhile, len(data))
        self.assert_files_sent(reader.chunks, {"Slow.vst3": data})
        # Still connected: the server answers after the download.
        slow.sendall(tc.frame(tc.SESSION_INFO_REQUEST))
        while reader.next_frame()[0] != tc.SESSION_INFO:
            pass


class SlowReader(threading.Thread):
    """Reads one connection in small steps with pauses, sorting out the file
    chunks, until the chunk marked last has come; sends a heartbeat every
    few seconds meanwhile, as clients do."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self._heartbeat = threading.Thread(target=self._heartbeat_loop, daemon=True)
        self._stopping = threading.Event()
        self.chunks = []
        self.error = None
        self.first_chunk = threading.Event()
        self._buffer = bytearray()
        self._lock = threading.Lock()
        self._chunk_bytes = 0

    def bytes_received(self):
        with self._lock:
            return self._chunk_bytes

    def _fill(self, count):
        while len(self._buffer) < count:
            data = self.sock.recv(SLOW_READ_BYTES)
            if not data:
                raise ConnectionError("closed by the server")
            self._buffer += data
            time.sleep(SLOW_READ_PAUSE_S)

    def next_frame(self):
        self._fill(tc.HEADER.size)
        magic, _, command, _, size, _ = tc.HEADER.unpack_from(self._buffer, 0)
        if magic != tc.MAGIC:
            raise ConnectionError("bad magic")
        self._fill(tc.HEADER.size + size)
        payload = bytes(self._buffer[tc.HEADER.size:tc.HEADER.size + size])
        del self._buffer[:tc.HEADER.size + size]
        return command, payload

    def _heartbeat_loop(self):
        while not self._stopping.wait(tc.HEARTBEAT_INTERVAL_S):
            try:
                self.sock.sendall(tc.frame(tc.HEARTBEAT))
            except OSError:
                return

    def run(self):
        self._heartbeat.start()
        try:
            while True:
                command, payload = self.next_frame()
                if command != VST3_FILE_CHUNK:
                    continue
                chunk = parse_chunk(payload)
                with self._lock:
                    self.chunks.append(chunk)
                    self._chunk_bytes += chunk["length"]
                self.first_chunk.set()
                if chunk["is_last"]:
                    return
        except (OSError, ConnectionError) as error:
            self.error = error
            self.first_chunk.set()
        finally:
            self._stopping.set()
            self._heartbeat.join()


if __name__ == "__main__":
    unittest.main()
