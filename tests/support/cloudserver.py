#!/usr/bin/env python3
"""A small stand-in for the cloud server, for the tests only.

Listens on 127.0.0.1 on an ephemeral port (written to <state>/port), plain HTTP or HTTPS, and
serves:
  GET  /make-latte?number-of-shots=3   the reachability test (status, body and delay configurable)
  POST /storage, /verify, /update      the account requests; the reply body is <state>/reply
                                       ("[VERIFIED]" when that file is missing); a reply of
                                       "check" answers as a server that knows the account of
                                       --user and --password: "[VERIFIED]" for it, "Incorrect
                                       password" for its address with another password, and for
                                       any other address "[VERIFY]" (a new account waits for its
                                       PIN), on /verify "Invalid PIN" unless the PIN is <state>/pin
  /git/...                             git smart HTTP through `git http-backend`, behind Basic
                                       authentication when --user is given; each answer waits
                                       <state>/hold-git-ms milliseconds when that file exists
  GET  /cgi-bin/redirect.pl            the storage probe: by <state>/probe, "auth" (default: 401
                                       with a Basic challenge unless the request carries --user
                                       and --password, then 302), "200" or "refuse" (always 401)
  POST /webuserid/                     "WebserviceID:" followed by <state>/webuserid ("abc")
  GET  /files/<name>, /images/<hash>   the file of that name in <state>/files/ or <state>/images/
                                       (404 when there is none)
  POST /api/dive/add/, /api/dive/delete/  the GPS web service: 200 with "{}"; the decoded form
                                       fields are logged in order ("form")
  GET  /api/dive/get/                  the GPS web service's fixes: <state>/gps-fixes
                                       ('{"download":"ok","dives":[]}' when missing)
  GET  /findNearbyPlaceNameJSON, /oceanJSON  the place lookups: <state>/places and <state>/ocean
                                       ('{"geonames":[]}' and '{"ocean":{}}' when missing)
For any path, <state>/answers (a JSON object) may map the path to a status, which is sent with a
short text body, to {"status": N, "body": "..."}, to "stall": the request is read and never
answered, to "redirect <url>": a 302 to that address, or to "encoded <name>": <state>/files/<name>
as it is, sent with "Content-Encoding: gzip". A list of these answers the requests to
that path in turn, its last entry all further ones; a changed answers file starts every list over.
Any path waits <state>/delays[path] milliseconds first (a JSON object) when that file exists.
Every request is appended to <state>/requests.log as one JSON object per line.
Stop it by its pid.
"""

import argparse
import base64
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

ARGS = None
LOG_LOCK = threading.Lock()
SEEN = {}
LAST_ANSWERS = [None]


def log_request(entry):
    with LOG_LOCK:
        with open(os.path.join(ARGS.state, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")


def read_state(name, default):
    try:
        with open(os.path.join(ARGS.state, name)) as f:
            return f.read()
    except OSError:
        return default


def path_delay_ms(path):
    try:
        return int(json.loads(read_state("delays", "{}")).get(path, 0))
    except (ValueError, AttributeError):
        return 0


def read_hold_ms():
    try:
        with open(os.path.join(ARGS.state, "hold-git-ms")) as f:
            return int(f.read().strip() or "0")
    except (OSError, ValueError):
        return 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                line = self.rfile.readline()
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    # trailer lines up to the empty one
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def reply(self, status, body, headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        try:
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        except OSError:
            # The client gave up waiting (a held answer) and closed the connection.
            self.close_connection = True

    def auth_user(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Basic "):
            return None, None
        try:
            user, _, password = base64.b64decode(value[6:]).decode().partition(":")
        except Exception:
            return None, None
        return user, password

    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        user, password = self.auth_user()
        entry = {
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "user_agent": self.headers.get("User-Agent", ""),
            "client_id": self.headers.get("Client-Id", ""),
            "accept": self.headers.get("Accept", ""),
            "accept_encoding": self.headers.get("Accept-Encoding", ""),
            "content_type": self.headers.get("Content-Type", ""),
            "authorization": user is not None,
            "user": user or "",
        }
        if url.path in ("/storage", "/verify", "/update"):
            entry["body"] = body.decode("latin-1")
        if url.path.startswith("/api/dive/"):
            entry["form"] = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                                   encoding="utf-8")
        answers = read_state("answers", "{}")
        with LOG_LOCK:
            if answers != LAST_ANSWERS[0]:
                SEEN.clear()
                LAST_ANSWERS[0] = answers
            turn = SEEN.get(url.path, 0)
            SEEN[url.path] = turn + 1
        log_request(entry)

        delay = path_delay_ms(url.path)
        if delay:
            time.sleep(delay / 1000.0)
        answer = self.scripted(answers, url.path, turn)
        if answer is not None:
            return self.answer(answer)
        if url.path == "/cgi-bin/redirect.pl":
            mode = read_state("probe", "auth").strip()
            if mode == "200":
                return self.reply(200, "<html>maintenance</html>", [("Content-Type", "text/html")])
            if mode == "auth" and user == ARGS.user and password == ARGS.password:
                return self.reply(302, "", [("Location", "/")])
            return self.reply(401, "", [("WWW-Authenticate", 'Basic realm="tolvenmark-test"')])
        if url.path == "/webuserid/":
            return self.reply(200, "WebserviceID:" + read_state("webuserid", "abc"),
                              [("Content-Type", "text/html")])
        if url.path == "/make-latte":
            if ARGS.latte_delay_ms:
                time.sleep(ARGS.latte_delay_ms / 1000.0)
            return self.reply(ARGS.latte_status, ARGS.latte_body, [("Content-Type", "text/plain")])
        if url.path in ("/storage", "/verify", "/update"):
            reply_file = os.path.join(ARGS.state, "reply")
            text = "[VERIFIED]"
            if os.path.exists(reply_file):
                with open(reply_file) as f:
                    text = f.read()
            if text == "check":
                text = self.account_answer(url.path, body.decode("latin-1"))
            return self.reply(200, text, [("Content-Type", "text/plain")])
        if url.path in ("/api/dive/add/", "/api/dive/delete/"):
            return self.reply(200, "{}", [("Content-Type", "text/json")])
        if url.path == "/api/dive/get/":
            return self.reply(200, read_state("gps-fixes", '{"download":"ok","dives":[]}'),
                              [("Content-Type", "text/json")])
        if url.path == "/findNearbyPlaceNameJSON":
            return self.reply(200, read_state("places", '{"geonames":[]}'),
                              [("Content-Type", "application/json")])
        if url.path == "/oceanJSON":
            return self.reply(200, read_state("ocean", '{"ocean":{}}'),
                              [("Content-Type", "application/json")])
        if url.path.startswith("/files/") or url.path.startswith("/images/"):
            return self.serve_file(url.path)
        if url.path.startswith("/git/"):
            hold = read_hold_ms()
            if hold:
                # A server that answers late: the client's own bound must end the wait.
                time.sleep(hold / 1000.0)
            if ARGS.user is not None and (user != ARGS.user or password != ARGS.password):
                # No body: libgit2 sends its next try on the same connection without
                # reading the body of a 401.
                return self.reply(401, "", [("WWW-Authenticate", 'Basic realm="tolvenmark-test"')])
            return self.git(url, body, user)
        return self.reply(404, "not found")

    def account_answer(self, path, body):
        email, _, rest = body.partition(" ")
        password, _, pin = rest.partition(" ")
        if email == ARGS.user:
            return "[VERIFIED]" if password == ARGS.password else "Incorrect password"
        if path == "/verify" and pin and pin == read_state("pin", "").strip():
            return "[VERIFIED]"
        return "Invalid PIN" if path == "/verify" else "[VERIFY]"

    def scripted(self, answers, path, turn):
        try:
            answer = json.loads(answers).get(path)
        except (ValueError, AttributeError):
            return None
        if isinstance(answer, list):
            answer = answer[min(turn, len(answer) - 1)] if answer else None
        return answer

    def answer(self, answer):
        if answer == "stall":
            # Hold the connection open without a word until the client gives up.
            self.close_connection = True
            self.connection.settimeout(1.0)
            for _ in range(300):
                try:
                    if self.connection.recv(1) == b"":
                        return None
                except socket.timeout:
                    continue
                except OSError:
                    return None
            return None
        if isinstance(answer, str) and answer.startswith("redirect "):
            return self.reply(302, "", [("Location", answer[len("redirect "):])])
        if isinstance(answer, str) and answer.startswith("encoded "):
            # The named file of <state>/files/ as it is, declared as gzip whatever was asked.
            try:
                with open(os.path.join(ARGS.state, "files", answer[len("encoded "):]), "rb") as f:
                    data = f.read()
            except OSError:
                return self.reply(404, "not found")
            return self.reply(200, data, [("Content-Type", "image/png"), ("Content-Encoding", "gzip")])
        if isinstance(answer, dict):
            return self.reply(int(answer.get("status", 200)), answer.get("body", ""),
                              [("Content-Type", "text/plain")])
        return self.reply(int(answer), "status %d" % int(answer), [("Content-Type", "text/plain")])

    def serve_file(self, path):
        folder, _, name = path[1:].partition("/")
        name = urllib.parse.unquote(name)
        if not name or "/" in name or name in (".", ".."):
            return self.reply(404, "not found")
        try:
            with open(os.path.join(ARGS.state, folder, name), "rb") as f:
                data = f.read()
        except OSError:
            return self.reply(404, "not found")
        return self.reply(200, data, [("Content-Type", "application/octet-stream")])

    def git(self, url, body, user):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": ARGS.state,
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_PROJECT_ROOT": ARGS.root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "REQUEST_METHOD": self.command,
            "PATH_INFO": urllib.parse.unquote(url.path[len("/git"):]),
            "QUERY_STRING": url.query,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(body)),
            "REMOTE_ADDR": "127.0.0.1",
            "REMOTE_USER": user or "anonymous",
            "GIT_PROTOCOL": self.headers.get("Git-Protocol", ""),
        }
        if self.headers.get("Content-Encoding"):
            env["HTTP_CONTENT_ENCODING"] = self.headers["Content-Encoding"]
        proc = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True)
        out = proc.stdout
        head, _, payload = out.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = out.partition(b"\n\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").splitlines():
            key, _, value = line.partition(":")
            value = value.strip()
            if key.lower() == "status":
                status = int(value.split()[0])
            elif key:
                headers.append((key, value))
        self.reply(status, payload, headers)

    do_GET = handle_any
    do_POST = handle_any
    do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a client that gives up on the
        # certificate cannot stall the others.
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        self.RequestHandlerClass(request, client_address, self)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--state", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--latte-status", type=int, default=418)
    p.add_argument("--latte-body", default="")
    p.add_argument("--latte-delay-ms", type=int, default=0)
    ARGS = p.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        server.tls = ctx
    port_file = os.path.join(ARGS.state, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
