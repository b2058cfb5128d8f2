#!/usr/bin/env python3
"""Serves a folder of clips on 127.0.0.1 for the real engine.

/NAME        the file, whole
/slow/NAME   the same file, trickled out so that a download stays in progress
/paced/NAME  the same file at about 40 KB/s, so that progress shows for a moment
/NAME.html     served as a web page (no video on it)
/status/CODE answers with that HTTP status (403, 429, …) and no body
/__served    how many GET requests each path has had so far, as JSON
Anything else is a 404. Prints the port on its first line and runs until killed.
"""
import http.server
import json
import os
import sys
import threading
import time

ROOT = sys.argv[1]
SERVED = {}
SERVED_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _serve(self, send_body):
        if self.path.startswith("/status/"):
            self.send_error(int(self.path[len("/status/"):].split("/")[0]))
            return
        pace = None
        name = self.path[1:]
        for prefix, chunk, pause in (("/slow/", 256, 0.25), ("/paced/", 4096, 0.1)):
            if self.path.startswith(prefix):
                pace = (chunk, pause)
                name = self.path[len(prefix):]
        path = os.path.join(ROOT, os.path.basename(name))
        if not name or not os.path.isfile(path):
            self.send_error(404, "File not found")
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        types = {".webm": "video/webm", ".html": "text/html; charset=utf-8"}
        self.send_header("Content-Type", types.get(os.path.splitext(path)[1], "video/mp4"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not send_body:
            return
        try:
            if pace:
                chunk, pause = pace
                for i in range(0, len(data), chunk):
                    self.wfile.write(data[i:i + chunk])
                    self.wfile.flush()
                    time.sleep(pause)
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
