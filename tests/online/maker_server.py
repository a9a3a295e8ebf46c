#!/usr/bin/env python3
"""Stand-in for the maker's web server, over HTTPS on 127.0.0.1.

POST /calvora/license/feedback.php answers from a queue of planned answers
(then the default one); GET /calvora/latest.json serves the planned manifest;
GET /files/NAME serves NAME from --root. POST /_control changes the plan,
GET /_log returns the requests seen. Planned answers:
  {"status": 200, "body": "...", "stall": false, "trickle": 0, "length": true}
stall: headers and nothing more; trickle: seconds between body bytes;
length false: no Content-Length (the body ends with the connection).
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
state = {
    "answers": [],
    "default": {"status": 200, "body": '{"ok":true}'},
    "manifest": {"status": 404, "body": "not found"},
    "files": {},  # NAME -> plan for a file download
    "log": [],
}
ROOT = "."
CHUNK = 1 << 20


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self, body=b""):
        with lock:
            state["log"].append({
                "method": self.command, "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            })

    def _answer(self, plan, body=None, file_path=None):
        status = plan.get("status", 200)
        if body is None and file_path is None:
            body = plan.get("body", "").encode()
        size = os.path.getsize(file_path) if file_path else len(body)
        self.send_response(status)
        self.send_header("Content-Type", plan.get("type", "application/json"))
        if plan.get("length", True):
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        if plan.get("stall"):
            time.sleep(plan.get("stall_seconds", 120))
            return
        trickle = plan.get("trickle", 0)
        if trickle:
            data = body if body is not None else open(file_path, "rb").read()
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(trickle)
            return
        stall_after = plan.get("stall_after")
        if file_path:
            sent = 0
            with open(file_path, "rb") as f:
                while True:
                    piece = f.read(CHUNK)
                    if not piece:
                        break
                    if stall_after is not None and sent + len(piece) > stall_after:
                        self.wfile.write(piece[:max(0, stall_after - sent)])
                        self.wfile.flush()
                        time.sleep(plan.get("stall_seconds", 120))
                        return
                    self.wfile.write(piece)
                    sent += len(piece)
        else:
            self.wfile.write(body)
        if not plan.get("length", True):
            self.wfile.flush()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/_control":
            cmd = json.loads(body)
            with lock:
                for key, value in cmd.items():
                    if key == "reset_log":
                        state["log"] = []
                    elif key == "files":
                        state["files"].update(value)
                    else:
                        state[key] = value
            return self._answer({"status": 200}, b"{}")
        self._record(body)
        if self.path == "/calvora/license/feedback.php":
            with lock:
                plan = state["answers"].pop(0) if state["answers"] else state["default"]
            return self._answer(plan)
        return self._answer({"status": 404}, b"")

    def do_GET(self):
        if self.path == "/_log":
            with lock:
                text = json.dumps({"requests": state["log"]})
            return self._answer({"status": 200}, text.encode())
        self._record()
        if self.path == "/calvora/latest.json":
            with lock:
                plan = dict(state["manifest"])
            return self._answer(plan)
        if self.path.startswith("/files/"):
            name = os.path.basename(self.path[len("/files/"):])
            path = os.path.join(ROOT, name)
            with lock:
                plan = dict(state["files"].get(name, {}))
            if not os.path.isfile(path):
                return self._answer({"status": 404}, b"")
            plan.setdefault("type", "application/octet-stream")
            return self._answer(plan, file_path=path)
        return self._answer({"status": 404}, b"")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up mid-answer are part of the tests


def main():
    global ROOT
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--root", default=".")
    a = p.parse_args()
    ROOT = a.root
    server = Server(("127.0.0.1", a.port), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
