#!/usr/bin/env python3
"""Static web server for tests and the demo: serves a folder on 127.0.0.1 and logs every
request as one line "METHOD PATH STATUS" to a log file, flushed at once, so that tests can
count the requests the client made. Byte ranges are served as web servers do, since media
players seek (pause, rewind, the position slider) with ranged requests.

A path "/_cut/N/rest" serves the file "/rest" cut short: the answer announces the file's whole
length, sends its first N bytes and closes the connection, as a server that fails mid-answer.
A path "/_badchunks/rest" serves the file "/rest" in one chunk of chunked encoding followed by a
chunk size that is no number: every byte of the file arrives, but the answer is broken."""
import argparse
import functools
import http.server
import os
import re
import sys

RANGE = re.compile(r"bytes=(\d*)-(\d*)$")
CUT = re.compile(r"/_cut/(\d+)(/.*)$")
BAD_CHUNKS = re.compile(r"/_badchunks(/.*)$")


class Handler(http.server.SimpleHTTPRequestHandler):
    log_file = None

    def log_request(self, code="-", size="-"):
        if self.log_file:
            self.log_file.write(f"{self.command} {self.path} {code}\n")
            self.log_file.flush()

    def log_message(self, fmt, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        self.send_header("Accept-Ranges", "bytes")
        super().end_headers()

    def do_GET(self):
        cut = CUT.match(self.path)
        if cut:
            return self.send_cut_short(int(cut.group(1)), cut.group(2))
        bad = BAD_CHUNKS.match(self.path)
        if bad:
            return self.send_bad_chunks(bad.group(1))
        m = RANGE.match(self.headers.get("Range", "").strip())
        path = self.translate_path(self.path)
        if not m or m.group(0) == "bytes=-" or not os.path.isfile(path):
            return super().do_GET()
        size = os.path.getsize(path)
        first, last = m.groups()
        if first == "":  # the last N bytes
            start, end = max(0, size - int(last)), size - 1
        else:
            start, end = int(first), min(int(last), size - 1) if last else size - 1
        if start >= size or start > end:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            f.seek(start)
            body = f.read(end - start + 1)
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_cut_short(self, count, rest):
        self.path = rest  # logged as the file it stands for
        path = self.translate_path(rest)
        if not os.path.isfile(path):
            return self.send_error(404)
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body[:count])
        self.wfile.flush()
        self.close_connection = True

    def send_bad_chunks(self, rest):
        self.path = rest  # logged as the file it stands for
        path = self.translate_path(rest)
        if not os.path.isfile(path):
            return self.send_error(404)
        with open(path, "rb") as f:
            body = f.read()
        self.protocol_version = "HTTP/1.1"  # chunked encoding is HTTP/1.1's
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"%x\r\n" % len(body) + body + b"\r\nzz\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    Handler.log_file = open(a.log, "a", buffering=1)
    Handler.extensions_map.update({".html": "text/html", ".mp4": "video/mp4"})
    handler = functools.partial(Handler, directory=a.dir)
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), handler)
    srv.daemon_threads = True
    print(f"http listening on 127.0.0.1:{a.port}", file=sys.stderr, flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
