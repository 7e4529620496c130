"""Fake station servers: the stream host, the now-playing widget service and the station site.

Each runs a TLS HTTP server in threads of the test process, on its own loopback address and the
real port (11608 for the stream host, 443 for the other two), so the program reaches them under
their real host names through the harness's /etc/hosts. Answers follow the station's current song
(`set_song`), can be scripted per path (`answer`) or broken on demand (`fault`, `stop`,
`drop_streams`), and every request is logged (`requests`). A "trickle" fault sends the headers
of the usual answer at once and then its body one byte every `value` seconds.

The stream host behaves as a live source: it sends a new listener a short burst of what it has
buffered and from then on audio as it is produced, in real time. A listener that falls behind
(nothing could be written to it for a while) is fed at the live pace again, never the missed audio
in a burst. `stall_stream` and `slow_stream` make the source itself send nothing or less than real
time, on the open connections and on new ones alike, which stay open.
"""

import dataclasses
import http.server
import json
import math
import socket
import socketserver
import ssl
import struct
import threading
import time
import urllib.parse
import zlib

WIDGET_PATH = "/widgets,customBox/index"
COVER_PATH = "/wp-json/radio-velkaroth/v1/cover"
STREAM_BYTES_PER_SECOND = 16000  # 128 kbit/s
STREAM_BURST_SECONDS = 2.0  # sent at once, so playback starts without waiting for real time
# How far a listener's connection may fall behind the live pace and still be caught up: a wake-up
# of a busy machine's server thread comes late, a stall or a blocked write is never made up.
STREAM_SLACK_SECONDS = 0.5


@dataclasses.dataclass
class Request:
    server: str
    method: str
    path: str  # as sent, query included
    headers: dict
    time: float

    @property
    def route(self):
        return urllib.parse.urlsplit(self.path).path

    @property
    def query(self):
        return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query,
                                           keep_blank_values=True))


@dataclasses.dataclass
class Fault:
    kind: str  # "status", "drop", "delay", "body", "trickle"
    value: object = None
    times: int = -1  # how many requests it spoils; -1 for all


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, station, role, address, tls):
        self.station = station
        self.role = role
        self.tls = tls
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The handshake runs here, in the request's own thread, so a slow client cannot hold up
        # the accepting loop.
        request.settimeout(30)
        try:
            tls_socket = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.station._note_tls_failure(self.role, error)
            return
        try:
            super().finish_request(tls_socket, client_address)
        finally:
            try:
                tls_socket.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # a client that went away is not an error of the station


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeStation/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        station = self.server.station
        role = self.server.role
        entry = Request(role, "GET", self.path, dict(self.headers.items()), time.time())
        station._log(entry)
        fault = station._take_fault(role, entry.route)
        if fault is not None:
            if fault.kind == "drop":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if fault.kind == "delay":
                time.sleep(float(fault.value))
            elif fault.kind == "status":
                return self._send(int(fault.value), b"", "text/plain")
            elif fault.kind == "body":
                return self._send(200, str(fault.value).encode(), "application/json")
            elif fault.kind == "trickle":
                return self._trickle(station.usual_body(role, entry), float(fault.value))
        scripted = station._scripted(role, entry.route)
        if scripted is not None:
            status, body, content_type = scripted
            return self._send(status, body, content_type)
        route = getattr(station, f"_route_{role}")
        route(self, entry)

    def _send(self, status, body, content_type, headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _trickle(self, body, seconds_per_byte):
        """The whole length declared and the headers sent at once; then the body a byte at a
        time, until it is all out, the client hangs up or the station closes."""
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        stop = self.server.station._closing
        try:
            for index in range(len(body)):
                if stop.wait(seconds_per_byte):
                    return
                self.wfile.write(body[index:index + 1])
                self.wfile.flush()
        except (OSError, ssl.SSLError):
            pass  # the client gave up

    def _send_json(self, value):
        self._send(200, json.dumps(value, ensure_ascii=False), "application/json; charset=utf-8")


class FakeStation:
    def __init__(self, hosts, addresses, ports, pki, stream_data):
        """hosts/addresses/ports: dicts keyed by role ("stream", "widget", "site")."""
        self.hosts = hosts
        self.addresses = addresses
        self.ports = ports
        self.stream_data = stream_data
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(pki.server_cert, pki.server_key)
        self._lock = threading.Lock()
        self._servers = {}
        self._threads = {}
        self._requests = []
        self._faults = {}  # (role, route prefix) -> Fault
        self._scripts = {}  # (role, route) -> (status, body, content type)
        self._streams = set()
        self._streams_stop = threading.Event()
        self._stream_silent_until = 0.0  # monotonic; math.inf: until resume_stream
        self._stream_speed = 1.0  # the share of the live pace the source produces
        self._stream_slow_until = 0.0  # monotonic; until then the share above holds
        self._closing = threading.Event()
        self.tls_failures = []
        # What the station is playing.
        self.song = "Velkaroth Collective - Pierwsza Piosenka"
        self.widget_song = None  # None: the widget follows the statistics
        self.bitrate = "128"
        self.listeners = 7
        self.stream_status = 1
        self.show = "Nocna Zmiana"
        self.dj = "DJ Testowy"
        self.widget_cover = ""
        self.site_covers = {}  # song line (lower case) -> cover url
        self.history = [
            {"playedat": int(time.time()) - 600, "title": "Stary Zespol - Dawna Piosenka"},
            {"playedat": int(time.time()) - 900, "title": "Inny Zespol - Jeszcze Starsza"},
        ]
        self.history.insert(0, {"playedat": int(time.time()) - 60, "title": self.song})

    # --- control -------------------------------------------------------------------------------

    def start(self, role=None):
        for r in [role] if role else list(self.hosts):
            if r in self._servers:
                continue
            server = _Server(self, r, (self.addresses[r], self.ports[r]), self._tls)
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                      name=f"fake-{r}", daemon=True)
            thread.start()
            self._servers[r] = server
            self._threads[r] = thread
        return self

    def stop(self, role=None):
        """Stops answering: the listening socket closes (connections are then refused) and, for
        the stream host, playing streams end."""
        for r in [role] if role else list(self._servers):
            server = self._servers.pop(r, None)
            if server is None:
                continue
            server.shutdown()
            server.server_close()
            self._threads.pop(r).join(timeout=5)
            if r == "stream":
                self.drop_streams()

    def close(self):
        self._closing.set()
        self.stop()

    def set_song(self, line, widget_lags=False):
        with self._lock:
            if not widget_lags and self.widget_song is not None:
                self.widget_song = None
            elif widget_lags and self.widget_song is None:
                self.widget_song = self.song
            self.song = line
            self.history.insert(0, {"playedat": int(time.time()), "title": line})

    def fault(self, role, route_prefix, kind, value=None, times=-1):
        with self._lock:
            self._faults[(role, route_prefix)] = Fault(kind, value, times)

    def clear_faults(self):
        with self._lock:
            self._faults.clear()

    def answer(self, role, route, body, status=200, content_type="application/json"):
        """Scripts the answer for one path; a dict or list is sent as JSON."""
        if not isinstance(body, (str, bytes)):
            body = json.dumps(body, ensure_ascii=False)
        with self._lock:
            self._scripts[(role, route)] = (status, body, content_type)

    def drop_streams(self):
        """Ends every stream that is being sent, as a server restart would."""
        self._streams_stop.set()
        deadline = time.monotonic() + 5
        while self._streams and time.monotonic() < deadline:
            time.sleep(0.02)
        self._streams_stop.clear()

    def stall_stream(self, seconds=None):
        """The source sends nothing for `seconds` (None: until resume_stream), on every stream
        connection, open or new; the connections stay open and go on at the live pace after."""
        with self._lock:
            self._stream_silent_until = math.inf if seconds is None else time.monotonic() + seconds

    def resume_stream(self):
        with self._lock:
            self._stream_silent_until = 0.0

    def stream_stalled(self):
        with self._lock:
            return time.monotonic() < self._stream_silent_until

    def slow_stream(self, share, seconds=None):
        """The source produces `share` (0..1] of real time, for `seconds` (None: until changed
        again); 1 is the live pace."""
        with self._lock:
            self._stream_speed = float(share)
            self._stream_slow_until = math.inf if seconds is None else time.monotonic() + seconds

    def stream_slowed(self):
        with self._lock:
            return time.monotonic() < self._stream_slow_until

    def _stream_pace(self):
        with self._lock:
            now = time.monotonic()
            if now < self._stream_silent_until:
                return 0.0
            return self._stream_speed if now < self._stream_slow_until else 1.0

    def requests(self, role=None, route=None):
        with self._lock:
            return [r for r in self._requests
                    if (role is None or r.server == role) and (route is None or r.route == route)]

    def active_streams(self):
        with self._lock:
            return len(self._streams)

    # --- answers -------------------------------------------------------------------------------

    def stats_answer(self):
        with self._lock:
            return {
                "currentlisteners": self.listeners, "peaklisteners": 12, "maxlisteners": 500,
                "uniquelisteners": self.listeners, "averagetime": 1200, "servergenre": "Metal",
                "servertitle": "Radio Velkaroth", "songtitle": self.song, "streamhits": 40,
                "streamstatus": self.stream_status, "backupstatus": 0, "streamlisted": 1,
                "streampath": "/stream", "streamuptime": 3600, "bitrate": self.bitrate,
                "samplerate": "44100", "content": "audio/mpeg", "version": "2.6.1.777",
            }

    def widget_answer(self):
        with self._lock:
            song = self.widget_song if self.widget_song is not None else self.song
            return {"response": {
                "informationjson": {
                    "getNowData": {
                        "songtitle": song, "currentalbumcover": self.widget_cover,
                        "bitrate": self.bitrate, "currentlisteners": self.listeners,
                        "streamstatus": self.stream_status,
                    },
                    "getNowDataReal": {"now": {"name": self.show, "djname": self.dj}},
                    "songHistory": [{"title": h["title"], "albumCover": ""}
                                    for h in self.history[:5]],
                },
                "coverjson": {"img_src": self.widget_cover},
            }}

    def usual_body(self, role, entry):
        """The JSON body the route answers when nothing is wrong (for the trickle fault)."""
        if role == "stream" and entry.route == "/stats":
            value = self.stats_answer()
        elif role == "stream" and entry.route == "/played":
            value = self.history_answer()
        elif role == "widget":
            value = self.widget_answer()
        else:
            value = {}
        return json.dumps(value, ensure_ascii=False).encode("utf-8")

    def history_answer(self):
        with self._lock:
            return [dict(h) for h in self.history[:10]]

    def _route_stream(self, handler, entry):
        if entry.route == "/stats":
            return handler._send_json(self.stats_answer())
        if entry.route == "/played":
            return handler._send_json(self.history_answer())
        if entry.route == "/stream":
            return self._send_stream(handler)
        handler._send(404, b"not found", "text/plain")

    def _route_widget(self, handler, entry):
        if entry.route.startswith(WIDGET_PATH):
            return handler._send_json(self.widget_answer())
        handler._send(404, b"not found", "text/plain")

    def _route_site(self, handler, entry):
        if entry.route == COVER_PATH:
            wanted = entry.query.get("q", "").strip().lower()
            with self._lock:
                url = self.site_covers.get(wanted, "")
            return handler._send_json({"url": url})
        if entry.route.startswith("/covers/"):
            return handler._send(200, _TINY_PNG, "image/png")
        handler._send(404, b"not found", "text/plain")

    def _send_stream(self, handler):
        # A live stream has no length: the body is MP3 frames until one side hangs up.
        handler.close_connection = True
        handler.send_response(200)
        handler.send_header("Content-Type", "audio/mpeg")
        handler.send_header("Cache-Control", "no-cache, no-store")
        handler.send_header("Connection", "close")
        handler.send_header("icy-br", "128")
        handler.send_header("icy-name", "Radio Velkaroth")
        handler.end_headers()
        token = object()
        with self._lock:
            self._streams.add(token)
        data = self.stream_data
        position = 0
        chunk = STREAM_BYTES_PER_SECOND // 10
        # What may be sent now: the burst at first, then what the source has produced since,
        # never more than the slack behind.
        allowed = STREAM_BYTES_PER_SECOND * STREAM_BURST_SECONDS
        slack = STREAM_BYTES_PER_SECOND * STREAM_SLACK_SECONDS
        last = time.monotonic()
        try:
            while not self._streams_stop.is_set():
                now = time.monotonic()
                pace = self._stream_pace()
                produced = STREAM_BYTES_PER_SECOND * pace * (now - last)
                last = now
                if pace == 0:  # a stalled source has nothing to send, its burst included
                    allowed = 0
                if allowed <= slack:  # the burst is out
                    allowed = min(allowed + produced, slack)
                if allowed < chunk:
                    time.sleep(0.05 if pace == 0 else min(0.05, (chunk - allowed)
                                                          / (STREAM_BYTES_PER_SECOND * pace)))
                    continue
                piece = data[position:position + chunk]
                if len(piece) < chunk:
                    piece += data[:chunk - len(piece)]
                position = (position + chunk) % len(data)
                handler.wfile.write(piece)
                allowed -= len(piece)
        except (OSError, ssl.SSLError):
            pass  # the player hung up
        finally:
            with self._lock:
                self._streams.discard(token)
            try:
                handler.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # --- internals -----------------------------------------------------------------------------

    def _log(self, entry):
        with self._lock:
            self._requests.append(entry)

    def _note_tls_failure(self, role, error):
        with self._lock:
            self.tls_failures.append((role, repr(error)))

    def _take_fault(self, role, route):
        with self._lock:
            for (r, prefix), fault in list(self._faults.items()):
                if r == role and route.startswith(prefix):
                    if fault.times == 0:
                        continue
                    if fault.times > 0:
                        fault.times -= 1
                    return fault
        return None

    def _scripted(self, role, route):
        with self._lock:
            return self._scripts.get((role, route))


def _png(width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# An opaque picture, served as a cover.
_TINY_PNG = _png(8, 8, (200, 40, 40))
