"""Answers the fake station cannot script by itself (redirects, cookies, bodies without a declared
length), extra host names, and listeners that only note who connects.

The station's scripted answers carry no headers of their own, so `HeaderRoutes` puts a router in
front of one server role's routes: a path it knows gets the answer set for it, every other path
goes on to the station as before.
"""

import json
import os
import socket
import threading

from . import wait


class Answer:
    def __init__(self, status=200, body=b"", content_type="application/json", headers=(),
                 declare_length=True):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers)
        self.declare_length = declare_length


def redirect(location, status=302):
    return Answer(status, b"", "text/plain", [("Location", location)])


def json_answer(value, headers=(), declare_length=True):
    return Answer(200, json.dumps(value, ensure_ascii=False), "application/json; charset=utf-8",
                  headers, declare_length)


class HeaderRoutes:
    """Scripted answers with headers for one role of a FakeStation."""

    def __init__(self, station, role):
        self.station = station
        self.role = role
        self._lock = threading.Lock()
        self._answers = {}  # route -> Answer, or a callable giving one
        self._fallback = getattr(station, f"_route_{role}")
        # The station looks its routes up on the instance, so this one takes precedence.
        setattr(station, f"_route_{role}", self._route)

    def set(self, route, answer):
        with self._lock:
            self._answers[route] = answer

    def clear(self, route=None):
        with self._lock:
            if route is None:
                self._answers.clear()
            else:
                self._answers.pop(route, None)

    def _route(self, handler, entry):
        with self._lock:
            answer = self._answers.get(entry.route)
        if answer is None:
            return self._fallback(handler, entry)
        if callable(answer):
            answer = answer()
        if answer.declare_length:
            return handler._send(answer.status, answer.body, answer.content_type, answer.headers)
        # A body that ends when the connection does: the client cannot know its size up front.
        handler.close_connection = True
        handler.send_response(answer.status)
        handler.send_header("Content-Type", answer.content_type)
        handler.send_header("Connection", "close")
        for name, value in answer.headers:
            handler.send_header(name, value)
        handler.end_headers()
        view = memoryview(answer.body)
        for start in range(0, len(view), 64 * 1024):
            handler.wfile.write(view[start:start + 64 * 1024])
        handler.wfile.flush()
        handler.connection.shutdown(socket.SHUT_WR)


def map_host(hosts_file, name, address):
    """Adds a name to the session's hosts file, which is mounted over /etc/hosts: written in
    place, so the mount shows the new line at once."""
    with open(hosts_file) as f:
        if any(line.split()[1:] == [name] and line.split()[0] == address
               for line in f if line.strip()):
            return
    with open(hosts_file, "a") as f:
        f.write(f"{address}\t{name}\n")


class Listener:
    """Accepts TCP connections on one address and port, notes each and closes it. Whatever
    reaches it (plain HTTP or a TLS handshake) counts as a connection attempt."""

    def __init__(self, address, port):
        self.address = (address, port)
        self.connections = []
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(self.address)
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True,
                                        name=f"listener-{address}:{port}")
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, peer = self._sock.accept()
            except (socket.timeout, OSError):
                continue
            with self._lock:
                self.connections.append(peer)
            try:
                conn.settimeout(1)
                conn.recv(4096)
            except OSError:
                pass
            finally:
                conn.close()

    def count(self):
        with self._lock:
            return len(self.connections)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._sock.close()


def data_dir(desktop):
    """The program's data folder in the desktop session (cookies live there)."""
    return os.path.join(desktop.data_home, "pl.radiovelkaroth.tray")


def wait_for_exit(proc, timeout=30):
    wait.until(lambda: proc.poll() is not None, timeout=timeout, what="the program to end")
    return proc.returncode


def png(width, height, rgb):
    """An opaque picture of one colour."""
    import struct
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
