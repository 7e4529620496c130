"""A process of the program's own user that floods the single-instance socket.

    /usr/bin/python3 flood.py SOCKET COUNT STATUS_FILE

Keeps COUNT connections open at once, each of which sends a request header announcing a 1000-byte
payload and then one payload byte every 3 s, so that no single read ever waits long. A connection
the program closes is opened again, so the flood lasts until this process is ended. Every half
second STATUS_FILE is replaced by one JSON line: connections made, open now, closed by the peer.
"""

import errno
import json
import os
import resource
import selectors
import socket
import struct
import sys
import time

TAG = 1542
HEADER = struct.pack(">II", TAG, 1000)
BYTE_EVERY = 3.0
ROUND = 0.2  # how often closed connections are replaced


def main(path, count, status_path):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))
    selector = selectors.DefaultSelector()
    due = {}  # socket -> when its next byte goes
    made = closed = 0
    last_status = 0.0

    def close(sock):
        nonlocal closed
        closed += 1
        selector.unregister(sock)
        due.pop(sock, None)
        sock.close()

    while True:
        now = time.monotonic()
        while len(due) < count:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.setblocking(False)
            try:
                sock.connect(path)
                sock.send(HEADER)
            except OSError as error:
                sock.close()
                if error.errno in (errno.EAGAIN, errno.ECONNREFUSED, errno.ENOENT, errno.EPIPE,
                                   errno.ECONNRESET):
                    break  # the queue is full (or the socket gone): try again next round
                raise
            made += 1
            selector.register(sock, selectors.EVENT_READ)
            due[sock] = now + BYTE_EVERY
        for sock, when in list(due.items()):
            if when <= now:
                try:
                    sock.send(b"x")
                    due[sock] = now + BYTE_EVERY
                except OSError:
                    close(sock)
        # One round at most every ROUND: a flood, not a busy loop of this process.
        time.sleep(max(0.0, now + ROUND - time.monotonic()))
        for key, _ in selector.select(timeout=0):
            try:
                data = key.fileobj.recv(16)
            except OSError:
                data = b""
            if not data:
                close(key.fileobj)
        if now - last_status >= 0.5:
            last_status = now
            tmp = status_path + ".tmp"
            with open(tmp, "w") as f:
                f.write(json.dumps({"made": made, "open": len(due), "closed": closed}) + "\n")
            os.replace(tmp, status_path)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
