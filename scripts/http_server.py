#!/usr/bin/env python3
"""Static web server for tests and the demo: serves a folder on 127.0.0.1 and logs every
request as one line "METHOD PATH STATUS" to a log file, flushed at once, so that tests can
count the requests the client made."""
import argparse
import functools
import http.server
import sys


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
        super().end_headers()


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
