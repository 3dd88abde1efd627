"""An HTTPS server on loopback for the updater's tests, serving one folder.

    https_server.py FOLDER CERT KEY PORT_FILE

Paths:
  /files/NAME      the file, whole
  /truncated/NAME  the headers of the whole file, half its bytes, then the
                   connection closed
  /stall/NAME      the headers and the first bytes, then nothing for a minute
  /flaky/NAME      503 at the first request for NAME, the file afterwards
  /status/N        an empty answer with status N
The port it listens on is written to PORT_FILE once it listens.
"""
import http.server
import os
import ssl
import sys
import threading
import time

folder, cert, key, port_file = sys.argv[1:5]
flaky_seen = set()
flaky_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("server: " + (fmt % args) + "\n")

    def body_of(self, name):
        path = os.path.join(folder, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def headers_for(self, status, length):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        parts = self.path.split("/", 2)
        kind, name = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
        if kind == "status":
            self.headers_for(int(name), 0)
            return
        body = self.body_of(name)
        if body is None:
            self.headers_for(404, 0)
            return
        if kind == "flaky":
            with flaky_lock:
                first = name not in flaky_seen
                flaky_seen.add(name)
            if first:
                self.headers_for(503, 0)
                return
            kind = "files"
        if kind == "files":
            self.headers_for(200, len(body))
            self.wfile.write(body)
        elif kind == "truncated":
            self.headers_for(200, len(body))
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif kind == "stall":
            self.headers_for(200, len(body))
            self.wfile.write(body[:100])
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
        else:
            self.headers_for(404, 0)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
