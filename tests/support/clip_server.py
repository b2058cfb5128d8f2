#!/usr/bin/env python3
"""Serves a folder of clips on 127.0.0.1 for the real engine.

/NAME        the file, whole
/slow/NAME   the same file, trickled out so that a download stays in progress
/paced/NAME  the same file at about 40 KB/s, so that progress shows for a moment
/mbps/NAME   the same file at about 1 MB/s, for a large clip that must stay in progress for seconds
A "Range: bytes=N-" or "bytes=N-M" request gets that part (206 with Content-Range) under any prefix.
/__ranges    JSON: every GET of a file so far, in order, as {"path", "range"} (range null when none)
/NAME.html     served as a web page (no video on it)
/status/CODE answers with that HTTP status (403, 429, …) and no body
/__served    how many GET requests each path has had so far, as JSON
Anything else is a 404. Prints the port on its first line and runs until killed.
"""
import http.server
import json
import os
import re
import sys
import threading
import time

ROOT = sys.argv[1]
RANGES = []
RANGES_LOCK = threading.Lock()
MBPS_RATE = 1024 * 1024


def byte_range(header, size):
    """(start, end) of a single "bytes=" range, end inclusive; None for no range or one not understood."""
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", (header or "").strip())
    if not match or not (match.group(1) or match.group(2)):
        return None
    if not match.group(1):
        length = int(match.group(2))
        return (max(0, size - length), size - 1)
    start = int(match.group(1))
    end = int(match.group(2)) if match.group(2) else size - 1
    return (start, min(end, size - 1))
SERVED = {}
SERVED_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _serve(self, send_body):
        if self.path == "/__ranges":
            with RANGES_LOCK:
                body = json.dumps(RANGES).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)
            return
        if self.path.startswith("/status/"):
            self.send_error(int(self.path[len("/status/"):].split("/")[0]))
            return
        pace = None
        name = self.path[1:]
        for prefix, chunk, pause in (("/slow/", 256, 0.25), ("/paced/", 4096, 0.1),
                                     ("/mbps/", 64 * 1024, 64 * 1024 / MBPS_RATE)):
            if self.path.startswith(prefix):
                pace = (chunk, pause)
                name = self.path[len(prefix):]
        path = os.path.join(ROOT, os.path.basename(name))
        if not name or not os.path.isfile(path):
            self.send_error(404, "File not found")
            return
        with open(path, "rb") as f:
            data = f.read()
        size = len(data)
        asked = self.headers.get("Range")
        if send_body:
            with RANGES_LOCK:
                RANGES.append({"path": self.path, "range": asked})
        part = byte_range(asked, size)
        if part and part[0] >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if part:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (part[0], part[1], size))
            data = data[part[0]:part[1] + 1]
        else:
            self.send_response(200)
        types = {".webm": "video/webm", ".html": "text/html; charset=utf-8"}
        self.send_header("Content-Type", types.get(os.path.splitext(path)[1], "video/mp4"))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not send_body:
            return
        try:
            if pace:
                chunk, pause = pace
                # Paced by the clock, so that time spent writing does not slow the rate down.
                began = time.monotonic()
                for n, i in enumerate(range(0, len(data), chunk)):
                    self.wfile.write(data[i:i + chunk])
                    self.wfile.flush()
                    time.sleep(max(0.0, began + (n + 1) * pause - time.monotonic()))
            else:
                self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        if self.path == "/__served":
            with SERVED_LOCK:
                body = json.dumps(SERVED).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with SERVED_LOCK:
            SERVED[self.path] = SERVED.get(self.path, 0) + 1
        self._serve(True)

    def do_HEAD(self):
        self._serve(False)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
