#!/usr/bin/env python3
"""The server's HTTP layer against raw sockets: framing and request smuggling
shapes, pipelining, ranges, the limits on a request, idle and slow clients, a
client's FIN after its request, absolute-form targets and '#', and one log
line for every answer, the HTTP layer's own refusals included.

    protocol_test.py FILESERVER WORK_DIR

FILESERVER_SANITIZED=1 skips the memory bound: a sanitizer's allocator keeps
freed memory by design.
"""

import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

FILESERVER = WORK = None
# The server's limits (http_limits.h).
MAX_REQUEST_LINE = 8 * 1024
MAX_HEAD = 16 * 1024
MAX_FIELDS = 100
MAX_BODY = 64 * 1024
RANGE_FILE = b"0123456789abcdefghij"
BIG_FILE = os.urandom(2 * 1024 * 1024)
# Larger than the socket buffers on loopback: the server waits for room.
HUGE_FILE = os.urandom(1024 * 1024) * 16


class Server:
    """A fileserver on a free loopback port, stopped by its pid."""

    def __init__(self, name, *extra):
        self.dir = os.path.join(WORK, name)
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "access.log")
        self.out = open(os.path.join(self.dir, "server.out"), "w+")
        self.err = open(os.path.join(self.dir, "server.err"), "w+")
        self.process = subprocess.Popen(
            [FILESERVER, "--root", os.path.join(WORK, "site"), "--log", self.log, *extra],
            stdout=self.out, stderr=self.err)
        deadline = time.time() + 30
        while True:
            self.out.seek(0)
            first = self.out.readline()
            match = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", first)
            if match:
                self.port = int(match.group(1))
                break
            if self.process.poll() is not None or time.time() > deadline:
                self.process.kill()
                raise RuntimeError(f"the server did not start: {first!r}")
            time.sleep(0.05)

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            return int(re.search(r"^VmRSS:\s+(\d+)", status.read(), re.M).group(1))

    def entries(self):
        with open(self.log, "rb") as log:
            return [json.loads(line.decode("utf-8")) for line in log]

    def wait_for_entry(self, predicate):
        """The first log entry for which `predicate` holds, waiting for it."""
        deadline = time.time() + 10
        while time.time() < deadline:
            found = [e for e in self.entries() if predicate(e)]
            if found:
                return found[0]
            time.sleep(0.05)
        raise AssertionError("no such log line")

    def stop(self):
        """Stops the server; returns the number of requests it says it handled."""
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=30)
        self.err.seek(0)
        err = self.err.read()
        if status != 0:
            raise AssertionError(f"the server exited with {status}: {err}")
        self.out.close()
        self.err.close()
        match = re.search(r"^fileserver: handled (\d+) requests", err, re.M)
        if not match:
            raise AssertionError(f"no closing count: {err}")
        return int(match.group(1))


class Client:
    """One connection; reads the responses it is sent one by one."""

    def __init__(self, port, timeout=10, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0))
        self.data = bytearray()  # grows without copying what it holds
        self.eof = False

    def send(self, data):
        self.sock.sendall(data)
        return self

    def fin(self):
        self.sock.shutdown(socket.SHUT_WR)
        return self

    def _fill(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.eof = True
        self.data += chunk
        return bool(chunk)

    def response(self, head=False):
        """(status, fields, body) of the next response, or None at the end."""
        while b"\r\n\r\n" not in self.data:
            if not self._fill():
                if self.data:
                    raise AssertionError(f"a cut response: {self.data[:200]!r}")
                return None
        raw, self.data = self.data.split(b"\r\n\r\n", 1)
        lines = raw.split(b"\r\n")
        status = int(lines[0].split(b" ")[1])
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            fields.setdefault(name.strip().lower().decode(), []).append(value.strip().decode())
        length = 0 if head else int(fields["content-length"][0])
        while len(self.data) < length:
            if not self._fill():
                raise AssertionError(f"the body ended after {len(self.data)} of {length} bytes")
        body, self.data = bytes(self.data[:length]), self.data[length:]
        return status, fields, body

    def closed(self):
        """Whether the server closed the connection, with nothing more sent."""
        while self._fill():
            pass
        return self.eof and not self.data

    def close(self):
        self.sock.close()


def get(path, *fields, method="GET", version="HTTP/1.1"):
    lines = [f"{method} {path} {version}", "Host: test", *fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    site = os.path.join(WORK, "site")
    os.makedirs(os.path.join(site, "docs"))
    os.makedirs(os.path.join(WORK, "outside"))
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(b"welcome home\n")
    with open(os.path.join(site, "docs", "guide.txt"), "wb") as f:
        f.write(b"guide text\n")
    with open(os.path.join(site, "twenty.txt"), "wb") as f:
        f.write(RANGE_FILE)
    with open(os.path.join(site, "big.bin"), "wb") as f:
        f.write(BIG_FILE)
    with open(os.path.join(site, "huge.bin"), "wb") as f:
        f.write(HUGE_FILE)
    with open(os.path.join(site, "empty.txt"), "wb"):
        pass
    with open(os.path.join(WORK, "outside", "secret.txt"), "wb") as f:
        f.write(b"OUTSIDE-SECRET\n")
    listening = socket.socket(socket.AF_UNIX)
    listening.bind(os.path.join(site, "socket"))
    listening.close()
    # 1,000 idle connections and more need as many descriptors here.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    global SERVER
    SERVER = Server("server")


def tearDownModule():
    handled = SERVER.stop()
    entries = SERVER.entries()
    keys = {"time", "client", "method", "path", "decoded", "status", "bytes", "request_id"}
    ids = set()
    for entry in entries:
        assert set(entry) == keys, entry
        assert entry["client"] == "127.0.0.1", entry
        assert re.fullmatch(r"[0-9A-F]{16}", entry["request_id"]), entry
        assert entry["request_id"] not in ids, entry
        ids.add(entry["request_id"])
    assert len(entries) == handled, f"{len(entries)} log lines for {handled} requests handled"
    assert not [e for e in entries if "smuggled" in e["path"]], "a smuggled request was answered"


class FramingTest(unittest.TestCase):
    """Where a request ends is never in doubt: a body is read and dropped, and
    a head whose framing two readers could take differently is refused."""

    def test_body_read_and_dropped_whatever_it_holds(self):
        hidden = get("/smuggled-in-body")
        for offset in (4096, 8192, 16384):
            body = bytearray(b"x" * 20000)
            body[offset:offset + len(hidden)] = hidden
            client = Client(SERVER.port)
            client.send(get("/index.html", f"Content-Length: {len(body)}", method="POST") +
                        bytes(body) + get("/index.html", "Connection: close"))
            self.assertEqual(client.response()[0], 405)
            status, _, answer = client.response()
            self.assertEqual((status, answer), (200, b"welcome home\n"))
            self.assertTrue(client.closed(), f"more answers after the body at {offset}")

    def test_chunked_body_read_and_dropped(self):
        hidden = get("/smuggled-in-chunk")
        chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(hidden), hidden)
        client = Client(SERVER.port)
        client.send(get("/index.html", "Transfer-Encoding: chunked", method="POST") + chunked +
                    get("/docs/guide.txt", "Connection: close"))
        self.assertEqual(client.response()[0], 405)
        self.assertEqual(client.response()[2], b"guide text\n")
        self.assertTrue(client.closed())

    def test_request_in_a_header_value_is_part_of_the_value(self):
        hidden = get("/smuggled-in-header").replace(b"\r\n", b" ").decode()
        for size, status in ((10000, 200), (20000, 431)):
            value = ("v" * 4096 + hidden).ljust(size, "v")
            client = Client(SERVER.port)
            client.send(get("/index.html", f"X-Long: {value}", "Connection: close"))
            self.assertEqual(client.response()[0], status, size)
            self.assertTrue(client.closed())

    def test_ambiguous_framing_gets_400_and_close(self):
        shapes = {
            "CL then TE": ["Content-Length: 5", "Transfer-Encoding: chunked"],
            "TE then CL": ["Transfer-Encoding: chunked", "Content-Length: 5"],
            "CL twice, equal": ["Content-Length: 5", "Content-Length: 5"],
            "CL twice, different": ["Content-Length: 5", "Content-Length: 6"],
            "CL list": ["Content-Length: 5, 5"],
            "CL negative": ["Content-Length: -1"],
            "CL not a number": ["Content-Length: five"],
            "TE not chunked": ["Transfer-Encoding: gzip"],
            "TE chunked twice": ["Transfer-Encoding: chunked, chunked"],
            "TE twice": ["Transfer-Encoding: chunked", "Transfer-Encoding: chunked"],
        }
        for name, fields in shapes.items():
            with self.subTest(name):
                client = Client(SERVER.port)
                client.send(get("/index.html", *fields) + b"0\r\n\r\n" + get("/smuggled-after"))
                status, fields_sent, _ = client.response()
                self.assertEqual(status, 400)
                self.assertEqual(fields_sent["connection"], ["close"])
                self.assertTrue(client.closed())

    def test_bare_cr_or_lf_gets_400_and_close(self):
        shapes = {
            "bare LF endings": b"GET /index.html HTTP/1.1\nHost: test\n\n",
            "bare LF in a field line": b"GET /index.html HTTP/1.1\r\nHost: test\nX: y\r\n\r\n",
            "bare CR in a value": b"GET /index.html HTTP/1.1\r\nHost: test\r\nX: a\rb\r\n\r\n",
            "bare CR ending": b"GET /index.html HTTP/1.1\rHost: test\r\n\r\n",
            "bare LF in the target": b"GET /index\n.html HTTP/1.1\r\nHost: test\r\n\r\n",
        }
        for name, request in shapes.items():
            with self.subTest(name):
                client = Client(SERVER.port)
                client.send(request + get("/smuggled-after"))
                self.assertEqual(client.response()[0], 400)
                self.assertTrue(client.closed())

    def test_host_and_version(self):
        cases = [
            (b"GET /index.html HTTP/1.1\r\n\r\n", 400, True),
            (get("/index.html", "Host: other"), 400, True),
            (b"GET /index.html HTTP/2.0\r\nHost: test\r\n\r\n", 505, True),
            (b"GET /index.html HTTP/1.0\r\n\r\n", 200, True),
            (b"GET /index.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, False),
        ]
        for request, status, closes in cases:
            with self.subTest(request=request):
                client = Client(SERVER.port, timeout=1)
                client.send(request)
                self.assertEqual(client.response()[0], status)
                if closes:
                    self.assertTrue(client.closed())
                else:
                    with self.assertRaises(socket.timeout):
                        client.sock.recv(1)
                client.close()


class PipeliningTest(unittest.TestCase):
    """Requests sent in one write are all answered, in order, and the
    connection stays open after them."""

    def test_1_3_and_240_requests_in_one_write(self):
        paths = [("/index.html", 200, b"welcome home\n"), ("/docs/guide.txt", 200, b"guide text\n"),
                 ("/missing.txt", 404, b"Not Found\n"), ("/../x", 400, b"LiteralTraversal\n")]
        for count in (1, 3, 240):
            with self.subTest(count=count):
                asked = [paths[i % len(paths)] for i in range(count)]
                client = Client(SERVER.port, timeout=5)
                client.send(b"".join(get(path) for path, _, _ in asked))
                for number, (path, status, body) in enumerate(asked):
                    answer = client.response()
                    self.assertIsNotNone(answer, f"answer {number} of {count} missing")
                    self.assertEqual((answer[0], answer[2]), (status, body), f"{number}: {path}")
                client.send(get("/index.html", "Connection: close"))
                self.assertEqual(client.response()[0], 200)
                self.assertTrue(client.closed())

    def test_head_requests_pipelined(self):
        client = Client(SERVER.port)
        client.send(get("/index.html", method="HEAD") + get("/docs/guide.txt", "Connection: close"))
        status, fields, _ = client.response(head=True)
        self.assertEqual((status, fields["content-length"]), (200, ["13"]))
        self.assertEqual(client.response()[2], b"guide text\n")
        self.assertTrue(client.closed())


class RangeTest(unittest.TestCase):
    """Range fields on a 20-byte file, several ranges, and refusals."""

    def ask(self, path, range_value, method="GET"):
        client = Client(SERVER.port)
        client.send(get(path, f"Range: {range_value}", "Connection: close", method=method))
        answer = client.response(head=method == "HEAD")
        self.assertTrue(client.closed(), "more was sent than the Content-Length")
        return answer

    def test_ranges(self):
        cases = [
            # range, status, body, Content-Range
            ("bytes=0-3", 206, b"0123", "bytes 0-3/20"),
            ("bytes=5-100", 206, RANGE_FILE[5:], "bytes 5-19/20"),
            ("bytes=15-", 206, RANGE_FILE[15:], "bytes 15-19/20"),
            ("bytes=-5", 206, RANGE_FILE[15:], "bytes 15-19/20"),
            ("bytes=-100", 206, RANGE_FILE, "bytes 0-19/20"),
            ("BYTES = 19-19", 200, RANGE_FILE, None),  # not the form: ignored
            ("bytes=19-19", 206, b"j", "bytes 19-19/20"),
            ("bytes=100-200", 416, b"Range Not Satisfiable\n", "bytes */20"),
            ("bytes=20-", 416, b"Range Not Satisfiable\n", "bytes */20"),
            ("bytes=-0", 416, b"Range Not Satisfiable\n", "bytes */20"),
            ("bytes=100-200,300-", 416, b"Range Not Satisfiable\n", "bytes */20"),
            ("bytes=0-3,5-7", 200, RANGE_FILE, None),
            ("bytes=0-3,100-200", 200, RANGE_FILE, None),
            ("bytes=5-2", 200, RANGE_FILE, None),
            ("bytes=abc", 200, RANGE_FILE, None),
            ("lines=0-3", 200, RANGE_FILE, None),
            ("bytes=99999999999999999999999-", 416, b"Range Not Satisfiable\n", "bytes */20"),
        ]
        for range_value, status, body, content_range in cases:
            with self.subTest(range_value):
                got_status, fields, got_body = self.ask("/twenty.txt", range_value)
                self.assertEqual((got_status, got_body), (status, body))
                self.assertEqual(fields.get("content-range", [None])[0], content_range)
                self.assertEqual(fields["content-length"], [str(len(body))])
                entry = SERVER.wait_for_entry(
                    lambda e: e["request_id"] == fields["x-request-id"][0])
                self.assertEqual((entry["status"], entry["bytes"]), (status, len(body)))

    def test_empty_file_and_head(self):
        self.assertEqual(self.ask("/empty.txt", "bytes=0-")[0], 416)
        status, fields, body = self.ask("/twenty.txt", "bytes=0-3", method="HEAD")
        self.assertEqual((status, fields["content-length"], body), (200, ["20"], b""))

    def test_many_overlapping_ranges_never_amplify(self):
        status, _, body = self.ask("/big.bin", "bytes=" + ",".join(["0-999999"] * 50))
        self.assertEqual((status, len(body)), (200, len(BIG_FILE)))
        self.assertEqual(body, BIG_FILE)

    def test_large_file_whole_and_in_part(self):
        for range_value, status, first, last in (("bytes=0-", 206, 0, len(BIG_FILE) - 1),
                                                 ("bytes=70000-1999999", 206, 70000, 1999999),
                                                 ("bytes=-65537", 206, len(BIG_FILE) - 65537,
                                                  len(BIG_FILE) - 1)):
            with self.subTest(range_value):
                got, fields, body = self.ask("/big.bin", range_value)
                self.assertEqual(got, status)
                self.assertEqual(fields["content-range"],
                                 [f"bytes {first}-{last}/{len(BIG_FILE)}"])
                self.assertTrue(body == BIG_FILE[first:last + 1], "other bytes than the file's")

    def test_large_file_to_a_slow_reader(self):
        client = Client.__new__(Client)
        client.sock = socket.socket()
        client.sock.settimeout(10)
        client.sock.connect(("127.0.0.1", SERVER.port))
        client.data, client.eof = bytearray(), False
        client.send(get("/huge.bin", "Connection: close"))
        time.sleep(0.5)  # the server meets a full socket and waits
        status, _, body = client.response()
        self.assertEqual(status, 200)
        self.assertTrue(body == HUGE_FILE, "other bytes than the file's")
        self.assertTrue(client.closed())

    def test_refusals_are_never_trimmed(self):
        for path, status, text in (("/missing.txt", 404, b"Not Found\n"),
                                   ("/docs", 403, b"Forbidden: a directory without an index.html\n"),
                                   ("/%2e%2e/x", 400, b"EvasiveTraversal\n")):
            with self.subTest(path):
                got_status, fields, body = self.ask(path, "bytes=0-3")
                self.assertEqual((got_status, body), (status, text))
                self.assertNotIn("content-range", fields)


class LimitTest(unittest.TestCase):
    """Each limit of a request, just inside and just past it."""

    def answer_to(self, request):
        client = Client(SERVER.port)
        client.send(request)
        answer = client.response()
        closed = client.closed() if answer and answer[0] >= 400 else None
        return answer, closed

    def test_request_line(self):
        # The query makes the line long without making the name too long
        # for the file system (which gets its own 414).
        for length, status in ((MAX_REQUEST_LINE - 100, 200), (MAX_REQUEST_LINE + 100, 414),
                               (3 * MAX_HEAD, 414)):
            with self.subTest(length=length):
                target = "/index.html?" + "q" * (length - 40)
                client = Client(SERVER.port)
                client.send(get(target, "Connection: close"))
                status_sent, fields, _ = client.response()
                self.assertEqual(status_sent, status)
                self.assertTrue(client.closed())
                entry = SERVER.wait_for_entry(
                    lambda e: e["request_id"] == fields["x-request-id"][0])
                self.assertEqual((entry["path"], entry["status"]), ("/index.html", status))

    def test_head_size_and_field_count(self):
        cases = [
            ([f"X-{i}: v" for i in range(MAX_FIELDS - 2)], 200),  # with Host and Connection
            ([f"X-{i}: v" for i in range(MAX_FIELDS)], 431),
            ([f"X-{i}: " + "v" * 1000 for i in range(MAX_HEAD // 1000 + 1)], 431),
        ]
        for fields, status in cases:
            with self.subTest(fields=len(fields), status=status):
                (got, _, _), closed = self.answer_to(get("/index.html", "Connection: close", *fields))
                self.assertEqual(got, status)

    def test_body_size(self):
        client = Client(SERVER.port)
        client.send(get("/index.html", f"Content-Length: {MAX_BODY}", method="POST") +
                    b"b" * MAX_BODY + get("/index.html", "Connection: close"))
        self.assertEqual(client.response()[0], 405)
        self.assertEqual(client.response()[0], 200)
        self.assertTrue(client.closed())
        for shape in (f"Content-Length: {MAX_BODY + 1}", "Transfer-Encoding: chunked"):
            with self.subTest(shape):
                client = Client(SERVER.port)
                body = b"b" * (MAX_BODY + 1)
                if shape.startswith("Transfer"):
                    body = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
                client.send(get("/index.html", shape, method="POST") + body + get("/smuggled-big"))
                self.assertEqual(client.response()[0], 413)
                self.assertTrue(client.closed())

    def test_a_million_fields_are_refused_in_bounded_memory(self):
        before = SERVER.rss_kib()
        client = Client(SERVER.port, timeout=30)
        head = b"GET /index.html HTTP/1.1\r\nHost: test\r\n" + b"a: b\r\n" * 1_000_000
        try:
            client.send(head + b"\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server stopped reading once the answer was sent
        self.assertEqual(client.response()[0], 431)
        growth = SERVER.rss_kib() - before
        print(f"\nresident memory {before} KiB before a head of 1,000,000 fields, "
              f"{before + growth} KiB after", file=sys.stderr)
        if os.environ.get("FILESERVER_SANITIZED") != "1":
            self.assertLess(growth, 8 * 1024, "the server kept what the fields took")


class ClientTest(unittest.TestCase):
    """Idle, slow and half-closed clients."""

    def test_1000_idle_connections_hold_back_no_one(self):
        idle = []
        try:
            for i in range(1000):
                idle.append(Client(SERVER.port))
                if i % 2:
                    idle[-1].send(b"GET /index.html HT")  # half a request line
            started = time.monotonic()
            client = Client(SERVER.port)
            client.send(get("/index.html", "Connection: close"))
            status, _, body = client.response()
            took = time.monotonic() - started
            self.assertEqual((status, body), (200, b"welcome home\n"))
            print(f"\nanswered in {took * 1000:.1f} ms beside 1,000 idle connections",
                  file=sys.stderr)
        finally:
            for connection in idle:
                connection.close()

    def test_fin_after_a_complete_request(self):
        for _ in range(20):
            client = Client(SERVER.port)
            client.send(get("/docs/guide.txt")).fin()
            status, _, body = client.response()
            self.assertEqual((status, body), (200, b"guide text\n"))
            self.assertTrue(client.closed())
        client = Client(SERVER.port)
        client.send(get("/index.html") + get("/docs/guide.txt")).fin()
        self.assertEqual([client.response()[0], client.response()[0]], [200, 200])
        self.assertTrue(client.closed())

    def test_timeouts_of_idle_and_slow_clients(self):
        server = Server("timeouts", "--read-timeout", "1")
        try:
            idle = Client(server.port)
            kept = Client(server.port)
            kept.send(get("/index.html"))
            self.assertEqual(kept.response()[0], 200)
            slow = Client(server.port)
            # Bytes keep coming, a little at a time, but never a whole head.
            slow.sock.settimeout(0.2)
            answer = b""
            deadline = time.time() + 20
            for byte in (b"GET /index.html HTTP/1.1\r\nX-Slow: " + b"s" * 1000):
                if time.time() > deadline:
                    break
                try:
                    slow.sock.send(bytes([byte]))
                    answer += slow.sock.recv(4096)
                except socket.timeout:
                    continue
                except (BrokenPipeError, ConnectionResetError):
                    break
                if answer:
                    break
            self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
            self.assertTrue(idle.closed(), "an idle connection was not closed")
            self.assertTrue(kept.closed(), "an idle kept-alive connection was not closed")
            # The answer goes out before its log line is written.
            server.wait_for_entry(lambda e: e["status"] == 408)
            entries = server.entries()
            self.assertEqual(sorted(e["status"] for e in entries), [200, 408])
        finally:
            server.stop()


class TargetTest(unittest.TestCase):
    """Absolute-form targets, '#', sockets, and the log of what was sent."""

    def test_targets(self):
        cases = [
            ("http://test/index.html", 200, b"welcome home\n"),
            ("HTTP://test/docs/guide.txt?q=1", 200, b"guide text\n"),
            ("http://test", 200, b"welcome home\n"),
            ("http://test/../outside/secret.txt", 400, b"LiteralTraversal\n"),
            ("https://test/docs/guide.txt", 200, b"guide text\n"),
            ("http://user@test/index.html", 400, None),
            ("ftp://test/index.html", 400, None),
            ("index.html", 400, None),
            ("/index.html#/../../outside/secret.txt", 400, b"Bad Request: a '#' in the target\n"),
            ("/docs/guide.txt#top", 400, b"Bad Request: a '#' in the target\n"),
            ("/socket", 403, b"Forbidden: not a regular file\n"),
        ]
        for target, status, body in cases:
            with self.subTest(target):
                client = Client(SERVER.port)
                client.send(get(target, "Connection: close"))
                got_status, fields, got_body = client.response()
                self.assertEqual(got_status, status)
                if body is not None:
                    self.assertEqual(got_body, body)
                self.assertNotIn(b"OUTSIDE", got_body)
                entry = SERVER.wait_for_entry(
                    lambda e: e["request_id"] == fields["x-request-id"][0])
                self.assertEqual(entry["path"], target.split("?")[0])
                self.assertEqual(entry["status"], status)

    def test_refusals_of_the_http_layer_are_logged(self):
        client = Client(SERVER.port)
        client.send(get("/framing-refused", "Content-Length: 1", "Content-Length: 1"))
        status, fields, body = client.response()
        self.assertEqual(status, 400)
        entry = SERVER.wait_for_entry(lambda e: e["request_id"] == fields["x-request-id"][0])
        self.assertEqual((entry["client"], entry["method"], entry["path"], entry["bytes"]),
                         ("127.0.0.1", "GET", "/framing-refused", len(body)))


if __name__ == "__main__":
    FILESERVER, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
