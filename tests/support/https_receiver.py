#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for tests: records every request as one JSON line.

usage: https_receiver.py CERT KEY RECORD_FILE [ROOT]
POSTs are answered {"id":"ok"}. With ROOT, GETs serve the files below it; RULES (the file
"rules.json" beside RECORD_FILE, read on every request) can change the answer for a path:
  {"/firmware/vlt/releases.json": {"status": 404}}       answer that status, no body
  {"...": {"hang": 40}}                                   send nothing for 40 s, then close
  {"...": {"hang_after": 1000, "hang": 40}}               send the headers and 1000 bytes, then stall
  {"...": {"corrupt": true}}                              the file with its first byte changed
  {"...": {"hold_while": "/path/file"}}                   answer only once that file is gone (at most 60 s)
  {"...": {"content_type": "application/json; charset=utf-16"}}
  {"...": {"endless": true}}                              a 200 with no length whose body never ends
  {"...": {"announce": 1000000000}}                       the file, with this Content-Length announced
  {"...": {"drip": 1.0}}                                  the file, one byte every that many seconds
  {"...": {"redirect": "/elsewhere"}}                     a 302 to that path (to itself: a redirect loop)
Prints the chosen port on the first line of stdout, then serves until killed.
"""
import base64
import http.server
import json
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def record(self, body=b""):
        with open(self.server.record_file, "a", encoding="utf-8") as out:
            out.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": base64.b64encode(body).decode("ascii"),
            }) + "\n")

    def rule(self):
        rules_file = os.path.join(os.path.dirname(self.server.record_file), "rules.json")
        try:
            with open(rules_file, encoding="utf-8") as f:
                return json.load(f).get(self.path, {})
        except (OSError, ValueError):
            return {}

    def do_GET(self):
        self.record()
        rule = self.rule()
        if "hold_while" in rule:
            end = time.monotonic() + 60
            while os.path.exists(rule["hold_while"]) and time.monotonic() < end:
                time.sleep(0.05)
        if "hang" in rule and "hang_after" not in rule:
            time.sleep(rule["hang"])
            self.close_connection = True
            return
        if rule.get("endless"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"\0" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                pass
            self.close_connection = True
            return
        if "redirect" in rule:
            # {"redirect": "/same/path"} sends the client round in a loop.
            self.send_response(302)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "status" in rule:
            self.send_response(rule["status"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        root = self.server.root
        path = os.path.normpath(os.path.join(root, urllib.parse.unquote(self.path.split("?")[0]).lstrip("/")))
        if root is None or not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        if rule.get("corrupt") and body:
            body = bytes([body[0] ^ 0xFF]) + body[1:]
        default_type = "application/json" if path.endswith(".json") else "application/octet-stream"
        self.send_response(200)
        self.send_header("Content-Type", rule.get("content_type", default_type))
        self.send_header("Content-Length", str(int(rule.get("announce", len(body)))))
        self.end_headers()
        if "drip" in rule:
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(rule["drip"])
            except OSError:
                pass
            self.close_connection = True
            return
        if "announce" in rule:
            try:
                self.wfile.write(body)
                self.wfile.flush()
                time.sleep(30)
            except OSError:
                pass
            self.close_connection = True
            return
        if "hang_after" in rule:
            self.wfile.write(body[:rule["hang_after"]])
            self.wfile.flush()
            time.sleep(rule["hang"])
            self.close_connection = True
            return
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(self.server.record_file, "a", encoding="utf-8") as out:
            out.write(json.dumps({
                "method": "POST",
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": base64.b64encode(body).decode("ascii"),
            }) + "\n")
        reply = b'{"id":"ok"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    cert, key, record_file = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.record_file = record_file
    server.root = os.path.realpath(sys.argv[4]) if len(sys.argv) > 4 else None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
