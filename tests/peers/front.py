#!/usr/bin/env python3
"""Front and hostile peers of the network tests (Python standard library only).

  front.py --role front   --run-dir D --log FILE [--tls-cert C --tls-key K] ...
  front.py --role hostile --run-dir D --log FILE [--tls-cert C --tls-key K] ...

Both listen on 127.0.0.1 only, on ports the kernel picks, and print one line
"READY http=<p> https=<p2> ..." (flushed) once every listener is bound. The
TLS certificate is loaded at the first TLS connection, so the front can start
before the PKI that embeds its URL exists.

Every request is logged as one JSON line (credentials reduced to their
scheme and a SHA-256). Paths may start with "/t/<token>/": the prefix is
stripped and the token logged, so that tests running in parallel find their
own requests. Every behaviour is bounded in time and size, and the process
ends by itself after --max-seconds, on SIGTERM, or when the run directory
disappears. See README.md for the routes and behaviours.
"""

import argparse
import base64
import binascii
import email.utils
import hashlib
import http
import http.client
import http.server
import json
import os
import re
import select
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree

TOKEN_RE = re.compile(r"^/t/([A-Za-z0-9._-]{1,128})(/.*)$")
SAFE_NAME_RE = re.compile(r"^[A-Za-z0-9._-]{1,200}$")
MAX_BODY = 64 * 1024 * 1024          # request bodies the front accepts
MAX_SAVED_BODY = 1024 * 1024         # bodies kept on disk for wire checks
MAX_SAVED_TOTAL = 256 * 1024 * 1024  # all saved bodies of one run
MAX_HEAD = 64 * 1024                 # request header block
MAX_CONNECTIONS = 128                # concurrent connections per process
BEHAVIOUR_SECONDS = 60               # every hostile behaviour ends by then
BEHAVIOUR_BYTES = 256 * 1024 * 1024  # and sends at most this much
IO_TIMEOUT = 30                      # one socket read or write
TOOL_TIMEOUT = 30                    # one openssl run


# ---------------------------------------------------------------------------
# Shared pieces

class RequestLog:
    """One JSON object per line; lines are written whole under a lock."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._seq = 0
        self._file = open(path, "a", encoding="utf-8")

    def next_seq(self):
        with self._lock:
            self._seq += 1
            return self._seq

    def write(self, record):
        line = json.dumps(record, ensure_ascii=True, sort_keys=True)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


def redact_credential(value):
    """'Basic dXNlcjpwYXNz' -> 'Basic <sha256:...>': who sent what, never the secret."""
    scheme, _, rest = value.strip().partition(" ")
    digest = hashlib.sha256(rest.strip().encode("latin-1", "replace")).hexdigest()
    return "%s <sha256:%s>" % (scheme, digest)


SECRET_HEADERS = ("authorization", "proxy-authorization")


def loggable_headers(pairs):
    out = []
    for name, value in pairs:
        if name.lower() in SECRET_HEADERS:
            value = redact_credential(value)
        out.append([name, value])
    return out


def split_token(path):
    m = TOKEN_RE.match(path)
    if m:
        return m.group(1), m.group(2)
    return "", path


class LazyTlsContext:
    """Server context loaded at first use; a failed load is retried next time."""

    def __init__(self, cert, key):
        self._cert, self._key = cert, key
        self._ctx = None
        self._lock = threading.Lock()

    def get(self):
        with self._lock:
            if self._ctx is None:
                if not self._cert:
                    raise RuntimeError("no TLS certificate configured")
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(self._cert, self._key)
                self._ctx = ctx
            return self._ctx


class Limits:
    """Connection count bound shared by every listener of the process."""

    def __init__(self):
        self.slots = threading.BoundedSemaphore(MAX_CONNECTIONS)
        self.stopping = threading.Event()


class Listener(socketserver.ThreadingMixIn, socketserver.TCPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, handler, name, limits, tls=None, **attrs):
        self.name = name
        self.limits = limits
        self.tls = tls
        for k, v in attrs.items():
            setattr(self, k, v)
        socketserver.TCPServer.__init__(self, ("127.0.0.1", 0), handler)

    @property
    def port(self):
        return self.server_address[1]

    def process_request(self, request, client_address):
        if not self.limits.slots.acquire(blocking=False):
            request.close()  # over the bound: refuse rather than queue threads
            return
        socketserver.ThreadingMixIn.process_request(self, request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            socketserver.ThreadingMixIn.process_request_thread(self, request, client_address)
        finally:
            self.limits.slots.release()

    def handle_error(self, request, client_address):
        # A client that goes away mid-exchange is every hostile test's
        # normal case; log one line and go on.
        exc = sys.exc_info()[1]
        sys.stderr.write("%s: %s: %r\n" % (self.name, type(exc).__name__, exc))
        sys.stderr.flush()


def wrap_server_side(sock, tls):
    sock.settimeout(IO_TIMEOUT)
    return tls.get().wrap_socket(sock, server_side=True)


def run_tool(argv, stdin=None, faketime=None, faketime_bin="faked"):
    """Runs an OpenSSL tool, optionally at a faked time (a faketime(1) time
    form, through the `faked` launcher); returns (rc, stdout, stderr)."""
    if faketime:
        argv = [faketime_bin, faketime] + argv
    p = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=TOOL_TIMEOUT, env=CHILD_ENV)
    return p.returncode, p.stdout, p.stderr


CHILD_ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
             "TZ": "UTC", "LC_ALL": "C.UTF-8"}


def parse_at(value):
    """?at=YYYYMMDDhhmmss -> faketime's frozen form 'YYYY-MM-DD hh:mm:ss' (read as UTC)."""
    if not re.fullmatch(r"\d{14}", value):
        raise ValueError("at must be YYYYMMDDhhmmss")
    v = value
    return "%s-%s-%s %s:%s:%s" % (v[0:4], v[4:6], v[6:8], v[8:10], v[10:12], v[12:14])


def parse_skew(value):
    if not re.fullmatch(r"[+-]\d{1,9}", value):
        raise ValueError("skew must be +N or -N seconds")
    return value


# ---------------------------------------------------------------------------
# DER: just enough to remove certReq from a TimeStampReq

def der_read(buf, pos):
    """Returns (tag, header_length, content_length) of the TLV at pos."""
    tag = buf[pos]
    first = buf[pos + 1]
    if first < 0x80:
        return tag, 2, first
    n = first & 0x7F
    if n == 0 or n > 4:
        raise ValueError("unsupported DER length")
    return tag, 2 + n, int.from_bytes(buf[pos + 2:pos + 2 + n], "big")


def der_length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def strip_cert_req(query):
    """RFC 3161 §2.4.1 TimeStampReq ::= SEQUENCE { version, messageImprint,
    reqPolicy OPTIONAL, nonce OPTIONAL, certReq BOOLEAN DEFAULT FALSE,
    extensions [0] OPTIONAL }: drop the BOOLEAN and re-encode the length."""
    tag, hl, cl = der_read(query, 0)
    if tag != 0x30 or hl + cl != len(query):
        raise ValueError("not a TimeStampReq")
    pos, end, kept = hl, hl + cl, b""
    while pos < end:
        t, h, c = der_read(query, pos)
        if t != 0x01:
            kept += query[pos:pos + h + c]
        pos += h + c
    return b"\x30" + der_length(len(kept)) + kept


# ---------------------------------------------------------------------------
# Front

class FrontState:
    def __init__(self, args):
        self.args = args
        self.run_dir = args.run_dir
        self.pki_dir = args.pki_dir
        self.work = os.path.join(args.run_dir, "front")
        self.bodies = os.path.join(self.work, "bodies")
        os.makedirs(self.bodies, exist_ok=True)
        self.saved_total = 0
        self.saved_lock = threading.Lock()
        self.tsa_lock = threading.Lock()   # `openssl ts -reply` shares one serial file
        self.last_reply = {}               # (token, section) -> reply bytes
        self.last_lock = threading.Lock()

    def canned_dirs(self):
        dirs = [os.path.join(self.run_dir, "canned")]
        if self.pki_dir:
            dirs.append(os.path.join(self.pki_dir, "canned"))
        return dirs

    def files_dirs(self):
        dirs = [os.path.join(self.run_dir, "files")]
        if self.pki_dir:
            dirs.append(os.path.join(self.pki_dir, "files"))
        return dirs

    def save_body(self, seq, body):
        if not body or len(body) > MAX_SAVED_BODY:
            return None
        with self.saved_lock:
            if self.saved_total + len(body) > MAX_SAVED_TOTAL:
                return None
            self.saved_total += len(body)
        path = os.path.join(self.bodies, "%d.bin" % seq)
        with open(path, "wb") as f:
            f.write(body)
        return path


def find_in(dirs, relative):
    """A file below one of dirs; None for anything that would leave them."""
    parts = [p for p in relative.split("/") if p]
    if not parts or any(p in (".", "..") or not SAFE_NAME_RE.match(p) for p in parts):
        return None
    for d in dirs:
        path = os.path.join(d, *parts)
        if os.path.isfile(path):
            return path
    return None


CONTENT_TYPES = {".crl": "application/pkix-crl", ".cer": "application/pkix-cert",
                 ".der": "application/octet-stream", ".pem": "application/x-pem-file",
                 ".p7c": "application/pkcs7-mime", ".xml": "text/xml", ".txt": "text/plain",
                 ".pdf": "application/pdf", ".html": "text/html"}


class FrontHandler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1 so that a client's "Expect: 100-continue" gets its interim
    # reply (libcurl sends it for POST bodies over 1 MiB); every answer
    # closes the connection and carries Content-Length.
    protocol_version = "HTTP/1.1"
    server_version = "TarnTestFront/1"
    sys_version = ""
    timeout = IO_TIMEOUT

    def setup(self):
        if self.server.tls:
            self.request = wrap_server_side(self.request, self.server.tls)
        http.server.BaseHTTPRequestHandler.setup(self)

    def log_message(self, fmt, *args):
        pass  # the JSON log is the record

    def handle_one_request(self):
        self.record = None
        http.server.BaseHTTPRequestHandler.handle_one_request(self)

    # Every method goes through one dispatcher.
    def do_GET(self): self.dispatch()
    def do_HEAD(self): self.dispatch()
    def do_POST(self): self.dispatch()
    def do_PUT(self): self.dispatch()
    def do_DELETE(self): self.dispatch()
    def do_OPTIONS(self): self.dispatch()
    def do_TRACE(self): self.dispatch()

    # -- plumbing ---------------------------------------------------------

    def read_body(self):
        te = self.headers.get("Transfer-Encoding", "")
        if te.lower() == "chunked":
            body = b""
            while True:
                line = self.rfile.readline(1024)
                size = int(line.split(b";")[0].strip() or b"x", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                if len(body) + size > MAX_BODY:
                    raise OverflowError
                body += self.rfile.read(size)
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not re.fullmatch(r"\d{1,12}", length.strip()):
            raise ValueError("bad Content-Length")
        n = int(length)
        if n > MAX_BODY:
            raise OverflowError
        body = self.rfile.read(n)
        if len(body) != n:
            raise ValueError("body shorter than Content-Length")
        return body

    def answer(self, status, body=b"", ctype="text/plain", headers=()):
        self.send_response(status)
        if ctype is not None:
            self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        no_body = status in (204, 304) or status < 200
        if not no_body:  # RFC 9110 §8.6: none on 1xx and 204; 304 describes the file
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.record["status"] = status
        self.record["reply_length"] = len(body)
        # Logged before the answer leaves: a client that has its answer
        # finds the request in the log.
        self.server.log.write(self.record)
        self.record["logged"] = True
        self.end_headers()
        if self.command != "HEAD" and not no_body:
            self.wfile.write(body)
        self.close_connection = True

    def dispatch(self):
        seq = self.server.log.next_seq()
        raw_path, _, query = self.path.partition("?")
        token, path = split_token(raw_path)
        self.record = {
            "seq": seq, "time": time.time(), "role": "front", "listener": self.server.name,
            "token": token, "method": self.command, "path": path, "raw_path": self.path,
            "query": urllib.parse.parse_qs(query, keep_blank_values=True),
            "version": self.request_version,
            "headers": loggable_headers(self.headers.items()),
        }
        try:
            try:
                body = self.read_body()
            except OverflowError:
                return self.answer(413, b"request body too large\n")
            except ValueError as e:
                return self.answer(400, ("%s\n" % e).encode())
            self.record["body_length"] = len(body)
            self.record["body_sha256"] = hashlib.sha256(body).hexdigest()
            saved = self.server.state.save_body(seq, body)
            if saved:
                self.record["body_file"] = saved
            self.route(path, urllib.parse.parse_qs(query, keep_blank_values=True), body, token)
        except Exception as e:  # a peer fault must answer and be logged, not hang
            self.record["error"] = "%s: %s" % (type(e).__name__, e)
            if "status" not in self.record:
                try:
                    self.answer(500, ("front: %s\n" % e).encode())
                except OSError:
                    pass
        finally:
            if not self.record.get("logged"):
                self.server.log.write(self.record)

    def route(self, path, q, body, token):
        parts = path.split("/")
        head = parts[1] if len(parts) > 1 else ""
        if head == "tsa" and len(parts) >= 3:
            return self.tsa(parts[2], "/".join(parts[3:]), q, body, token)
        if head == "ocsp" and len(parts) == 3:
            return self.ocsp(parts[2], q, body)
        if head == "canned" and len(parts) >= 3:
            return self.canned("/".join(parts[2:]), q)
        if head == "crl" and len(parts) == 4 and parts[3] == "dl":
            return self.crl_download(parts[2], q)
        if head == "xmlcrl" and len(parts) == 3:
            return self.xml_crl(parts[2], q, body)
        if head == "files":
            return self.files("/".join(parts[2:]))
        if head == "capture":
            return self.answer(200, b"captured\n")
        if path == "/healthz":
            return self.answer(200, b"ok\n")
        return self.answer(404, b"no such route\n")

    # -- /tsa/<section>[/<mode>] -------------------------------------------

    def tsa(self, section, mode, q, body, token):
        state = self.server.state
        if not re.fullmatch(r"[a-z0-9_]{1,64}", section):
            return self.answer(404, b"bad TSA section\n")
        if mode.startswith("status/"):
            code = int(mode[7:]) if re.fullmatch(r"\d{3}", mode[7:]) else 500
            hdrs = [("WWW-Authenticate", 'Basic realm="tsa"')] if code == 401 else []
            return self.answer(code, ("status %d\n" % code).encode(), headers=hdrs)
        if mode == "empty":
            return self.answer(200, b"", "application/timestamp-reply")
        if mode == "garbage":
            return self.answer(200, b"this is not ASN.1 \x00\xff\x13", "application/timestamp-reply")
        if mode not in ("", "wrongtype", "replay", "nocertreq"):
            return self.answer(404, b"unknown TSA mode\n")
        if self.command != "POST":
            return self.answer(405, b"POST only\n", headers=[("Allow", "POST")])
        ctype = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if ctype != "application/timestamp-query":
            return self.answer(415, b"expected application/timestamp-query\n")
        key = (token, section)
        if mode == "replay":
            with state.last_lock:
                previous = state.last_reply.get(key)
            if previous is None:
                canned = find_in(state.canned_dirs(), "tsa-default.tsr")
                previous = open(canned, "rb").read() if canned else b""
            return self.answer(200, previous, "application/timestamp-reply")
        try:
            faked = None
            if "at" in q:
                faked = parse_at(q["at"][0])
            elif "skew" in q:
                faked = parse_skew(q["skew"][0])
            query = strip_cert_req(body) if mode == "nocertreq" else body
        except ValueError as e:
            return self.answer(400, ("%s\n" % e).encode())
        reply = self.run_ts_reply(section, query, faked)
        if reply is None:
            return
        with state.last_lock:
            state.last_reply[key] = reply
        last = os.path.join(state.work, "tsa")
        os.makedirs(last, exist_ok=True)
        for suffix, data in ((".tsq", query), (".tsr", reply)):
            with open(os.path.join(last, section + ".last" + suffix), "wb") as f:
                f.write(data)
        ctype = "text/plain" if mode == "wrongtype" else "application/timestamp-reply"
        return self.answer(200, reply, ctype)

    def run_ts_reply(self, section, query, faked):
        state = self.server.state
        cnf = os.path.join(state.pki_dir or "", "tsa", "tsa.cnf")
        with tempfile.TemporaryDirectory(dir=state.work) as tmp:
            qf, rf = os.path.join(tmp, "q.tsq"), os.path.join(tmp, "r.tsr")
            with open(qf, "wb") as f:
                f.write(query)
            argv = [state.args.openssl, "ts", "-reply", "-config", cnf, "-section", section,
                    "-queryfile", qf, "-out", rf]
            with state.tsa_lock:
                rc, _, err = run_tool(argv, faketime=faked, faketime_bin=state.args.faketime)
            # `openssl ts -reply` exits 0 for rejections too: forward what it wrote.
            if rc != 0 or not os.path.exists(rf):
                self.record["tool_error"] = err.decode("utf-8", "replace")[-2000:]
                self.answer(500, b"openssl ts -reply failed\n")
                return None
            return open(rf, "rb").read()

    # -- /ocsp/<name> ---------------------------------------------------------

    def ocsp(self, name, q, body):
        state = self.server.state
        if self.command != "POST":
            return self.answer(405, b"POST only\n", headers=[("Allow", "POST")])
        if not SAFE_NAME_RE.match(name):
            return self.answer(404, b"bad OCSP route name\n")
        route = None
        try:
            # Per-test routes first (one file each), then the shared table.
            own = os.path.join(os.path.splitext(state.args.routes)[0] + ".d", name + ".json")
            if os.path.isfile(own):
                with open(own, encoding="utf-8") as f:
                    route = json.load(f)
            else:
                with open(state.args.routes, encoding="utf-8") as f:
                    route = json.load(f).get(name)
        except (OSError, ValueError) as e:
            return self.answer(503, ("no OCSP routes: %s\n" % e).encode())
        if route is None:
            return self.answer(404, b"no such OCSP responder\n")
        self.record["ocsp_route"] = route
        if "url" in route:
            return self.forward_ocsp(route["url"], body)
        faked = route.get("faketime")
        try:
            if "at" in q:
                faked = parse_at(q["at"][0])
        except ValueError as e:
            return self.answer(400, ("%s\n" % e).encode())
        with tempfile.TemporaryDirectory(dir=state.work) as tmp:
            req, resp = os.path.join(tmp, "req.der"), os.path.join(tmp, "resp.der")
            with open(req, "wb") as f:
                f.write(body)
            argv = [state.args.openssl, "ocsp", "-index", route["index"], "-CA", route["ca"],
                    "-rsigner", route["rsigner"], "-rkey", route["rkey"],
                    "-reqin", req, "-respout", resp] + list(route.get("args", []))
            rc, _, err = run_tool(argv, faketime=faked, faketime_bin=state.args.faketime)
            if rc != 0 or not os.path.exists(resp):
                self.record["tool_error"] = err.decode("utf-8", "replace")[-2000:]
                return self.answer(500, b"openssl ocsp failed\n")
            return self.answer(200, open(resp, "rb").read(), "application/ocsp-response")

    def forward_ocsp(self, url, body):
        u = urllib.parse.urlsplit(url)
        if u.scheme != "http" or u.hostname not in ("127.0.0.1", "localhost"):
            return self.answer(502, b"OCSP routes lead to loopback only\n")
        conn = http.client.HTTPConnection("127.0.0.1", u.port or 80, timeout=15)
        try:
            conn.request("POST", u.path or "/", body,
                         {"Content-Type": "application/ocsp-request"})
            r = conn.getresponse()
            data = r.read(MAX_BODY)
            return self.answer(r.status, data, "application/ocsp-response")
        except OSError as e:
            return self.answer(502, ("responder unreachable: %s\n" % e).encode())
        finally:
            conn.close()

    # -- /canned/<file>?ct=&status= -------------------------------------------

    def canned(self, name, q):
        path = find_in(self.server.state.canned_dirs(), name)
        if path is None:
            return self.answer(404, b"no such canned file\n")
        status = q.get("status", ["200"])[0]
        if not re.fullmatch(r"\d{3}", status):
            return self.answer(400, b"bad status\n")
        ctype = q.get("ct", ["application/octet-stream"])[0]
        if len(ctype) > 512 or any(c in ctype for c in "\r\n"):
            return self.answer(400, b"bad ct\n")
        with open(path, "rb") as f:
            return self.answer(int(status), f.read(), ctype)

    # -- /crl/<case>/dl?_do=DD-MM-YYYY&_content=PEM ----------------------------

    def crl_download(self, case, q):
        do = q.get("_do", [""])[0]
        content = q.get("_content", [""])[0]
        self.record["crl_do"] = do
        self.record["crl_content"] = content
        if content != "PEM":
            return self.answer(400, b"_content must be PEM\n")
        if not re.fullmatch(r"[a-z0-9-]{1,64}", case) or not re.fullmatch(r"\d{2}-\d{2}-\d{4}", do):
            return self.answer(404, b"no such CRL\n")
        path = os.path.join(self.server.state.pki_dir or "", "crlday", case, do + ".pem")
        if not os.path.isfile(path):
            return self.answer(404, b"no CRL for that day\n")
        with open(path, "rb") as f:
            return self.answer(200, f.read(), "application/pkix-crl")

    # -- /xmlcrl/<answer>[?ct=<type>] -------------------------------------------
    #
    # The XML CRL service: a POST of "text/xml" whose body has exactly the
    # twelve lines of the request document (UTF-8, LF, one tab per level, an
    # LF at the end), the Issuer and IssueTime texts free. The checks are
    # logged (xml_form, xml_wellformed, xml_issuer, xml_issuer_der,
    # xml_issue_time); a request not in that form gets 400. The answer is the
    # canned file xmlcrl-<answer>.xml as "text/xml" (or ?ct=).

    XML_REQUEST = re.compile(
        rb'<\?xml version="1\.0"\?>\n<Tarn>\n\t<Request>\n\t\t<Header>\n'
        rb'\t\t\t<Type version="1">pellam</Type>\n\t\t</Header>\n\t\t<Body>\n'
        rb'\t\t\t<Issuer>(?P<issuer>[^<]*)</Issuer>\n'
        rb'\t\t\t<IssueTime>(?P<time>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)</IssueTime>\n'
        rb'\t\t</Body>\n\t</Request>\n</Tarn>\n\Z', re.S)

    @staticmethod
    def xml_unescape(text):
        text = re.sub(r"&#(\d+);", lambda m: chr(int(m.group(1))), text)
        return text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")

    def xml_crl(self, answer, q, body):
        self.record["xml_content_type"] = self.headers.get("Content-Type")
        if self.command != "POST":
            return self.answer(405, b"POST only\n", headers=[("Allow", "POST")])
        m = self.XML_REQUEST.match(body)
        self.record["xml_form"] = bool(m)
        try:
            xml.etree.ElementTree.fromstring(body)
            self.record["xml_wellformed"] = True
        except xml.etree.ElementTree.ParseError:
            self.record["xml_wellformed"] = False
        if self.record["xml_content_type"] != "text/xml" or not m:
            return self.answer(400, b"not an XML CRL request\n")
        issuer = self.xml_unescape(m.group("issuer").decode("utf-8", "replace"))
        self.record["xml_issuer"] = issuer
        self.record["xml_issue_time"] = m.group("time").decode()
        compact = re.sub(r"\s", "", issuer)
        if compact:
            try:
                self.record["xml_issuer_der"] = base64.b64decode(compact, validate=True).hex()
            except (binascii.Error, ValueError):
                pass
        path = find_in(self.server.state.canned_dirs(), "xmlcrl-%s.xml" % answer)
        if path is None:
            return self.answer(404, b"no such answer\n")
        ctype = q.get("ct", ["text/xml"])[0]
        if len(ctype) > 512 or any(c in ctype for c in "\r\n"):
            return self.answer(400, b"bad ct\n")
        with open(path, "rb") as f:
            return self.answer(200, f.read(), ctype)

    # -- /files/... --------------------------------------------------------------

    def files(self, relative):
        if self.command not in ("GET", "HEAD"):
            return self.answer(405, b"GET and HEAD only\n", headers=[("Allow", "GET, HEAD")])
        path = find_in(self.server.state.files_dirs(), relative)
        if path is None:
            return self.answer(404, b"no such file\n")
        mtime = int(os.stat(path).st_mtime)
        ims = self.headers.get("If-Modified-Since")
        if ims:
            try:
                since = email.utils.parsedate_to_datetime(ims).timestamp()
                if mtime <= since:
                    return self.answer(304, b"", None,
                                       [("Last-Modified", email.utils.formatdate(mtime, usegmt=True))])
            except (TypeError, ValueError, IndexError, OverflowError):
                pass
        ext = os.path.splitext(path)[1].lower()
        with open(path, "rb") as f:
            return self.answer(200, f.read(), CONTENT_TYPES.get(ext, "application/octet-stream"),
                               [("Last-Modified", email.utils.formatdate(mtime, usegmt=True))])


# ---------------------------------------------------------------------------
# Hostile

class Conn:
    """A client connection with the two bounds every behaviour shares."""

    def __init__(self, sock, deadline):
        self.sock = sock
        self.deadline = deadline
        self.sent = 0

    def alive(self):
        return time.monotonic() < self.deadline and self.sent < BEHAVIOUR_BYTES

    def send(self, data):
        if not self.alive():
            raise TimeoutError("behaviour bound reached")
        self.sock.sendall(data)
        self.sent += len(data)

    def hold(self, seconds=BEHAVIOUR_SECONDS, stopping=None):
        """Keeps the connection open without answering, reading and dropping input."""
        end = min(self.deadline, time.monotonic() + seconds)
        self.sock.settimeout(0.2)
        while time.monotonic() < end and not (stopping and stopping.is_set()):
            try:
                if self.sock.recv(65536) == b"":
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except OSError:
                return


def finish(sock, clean=True):
    """Ends a connection: with close_notify when clean (TLS), then a FIN, after
    draining what the client still sends (closing with unread input would
    reset the connection and could destroy the answer on its way)."""
    try:
        if isinstance(sock, ssl.SSLSocket):
            if clean:
                sock.settimeout(2)
                sock = sock.unwrap()
            else:
                # Closing the TCP socket under the TLS layer sends no close_notify.
                raw = socket.socket(fileno=os.dup(sock.fileno()))
                sock.close()
                sock = raw
        sock.shutdown(socket.SHUT_WR)
        sock.settimeout(1)
        end = time.monotonic() + 1
        while time.monotonic() < end and sock.recv(65536):
            pass
    except OSError:
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def reset(sock):
    """Closes with SO_LINGER 0: the kernel sends RST."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    finally:
        sock.close()


def read_head(sock, limit=MAX_HEAD):
    data = b""
    sock.settimeout(IO_TIMEOUT)
    while b"\r\n\r\n" not in data and b"\n\n" not in data:
        if len(data) > limit:
            raise ValueError("request header block too long")
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def describe_head(head):
    """Loggable view of raw request bytes: credentials reduced, size bounded."""
    text = head[:8192].decode("latin-1")
    lines = text.split("\r\n")
    out = []
    for line in lines:
        name, sep, value = line.partition(":")
        if sep and name.strip().lower() in SECRET_HEADERS:
            line = "%s: %s" % (name, redact_credential(value))
        out.append(line)
    return "\r\n".join(out)


STATUS_REASON = {s.value: s.phrase for s in http.HTTPStatus}


def status_line(code):
    return "HTTP/1.1 %d %s\r\n" % (code, STATUS_REASON.get(code, "Unknown"))


DEFAULT_BODY = b"\x30\x03\x02\x01\x00"  # a tiny DER SEQUENCE


class HostileHandler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        sock = self.request
        conn = None
        record = {"seq": server.log.next_seq(), "time": time.time(), "role": "hostile",
                  "listener": server.name}
        try:
            kind = server.name
            if kind == "close-at-accept":
                # A FIN before anything is read; the drain in finish() keeps
                # the kernel from answering the request with a reset.
                return finish(sock)
            if kind in ("accept-silent", "tls-silent"):
                # Accepted, never read (accept-silent) or read and never
                # answered: no HTTP answer, no ServerHello.
                conn = Conn(sock, time.monotonic() + BEHAVIOUR_SECONDS)
                if kind == "accept-silent":
                    server.limits.stopping.wait(BEHAVIOUR_SECONDS)
                else:
                    conn.hold(stopping=server.limits.stopping)
                return sock.close()
            if server.tls:
                sock = wrap_server_side(sock, server.tls)
            head = read_head(sock)
            record["head"] = describe_head(head)
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            parts = line.split(" ")
            method, target = (parts[0], parts[1]) if len(parts) >= 2 else ("", "")
            record["method"] = method
            conn = Conn(sock, time.monotonic() + BEHAVIOUR_SECONDS)
            if kind.startswith("proxy-"):
                record["target"] = target
                record["token"] = split_token(urllib.parse.urlsplit(target).path)[0]
                self.log_now(record)
                return self.proxy(kind[6:], method, target, conn, record)
            raw_path, _, query = target.partition("?")
            token, path = split_token(raw_path)
            record.update(token=token, path=path, raw_path=target, behaviour=path.lstrip("/"))
            q = urllib.parse.parse_qs(query, keep_blank_values=True)
            # Logged before the behaviour runs: a test sees its request at
            # once, even while the peer stalls for a minute.
            self.log_now(record)
            self.behave(path.lstrip("/"), q, conn, record)
        except Exception as e:
            record["error"] = "%s: %s" % (type(e).__name__, e)
        finally:
            if not record.get("logged"):
                server.log.write(record)
            if conn is not None and not record.get("closed"):
                finish(conn.sock, clean=not record.get("unclean"))

    def log_now(self, record):
        self.server.log.write(record)
        record["logged"] = True

    # -- HTTP behaviours -------------------------------------------------------

    def body_of(self, q):
        name = q.get("canned", [""])[0]
        if name:
            path = find_in(self.server.canned_dirs, name)
            if path:
                with open(path, "rb") as f:
                    return f.read()
        return DEFAULT_BODY

    def behave(self, path, q, conn, record):
        ctype = q.get("type", ["application/timestamp-reply"])[0]
        body = self.body_of(q)

        def reply(code=200, headers=(), payload=body, ct=ctype):
            head = status_line(code)
            if ct is not None:
                head += "Content-Type: %s\r\n" % ct
            for k, v in headers:
                head += "%s: %s\r\n" % (k, v)
            head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(payload)
            conn.send(head.encode("latin-1") + payload)

        if path == "ok":
            return reply()
        if path == "silent":
            return conn.hold(int(q.get("seconds", [BEHAVIOUR_SECONDS])[0]), self.server.limits.stopping)
        if path in ("trickle-header", "trickle-body"):
            interval = max(0.01, int(q.get("interval", ["500"])[0]) / 1000.0)
            head = (status_line(200) + "Content-Type: %s\r\nContent-Length: %d\r\n"
                    "Connection: close\r\n\r\n" % (ctype, len(body))).encode("latin-1")
            slow, fast = (head, b"") if path == "trickle-header" else (body, head)
            if fast:
                conn.send(fast)
            for i in range(len(slow)):
                if self.server.limits.stopping.is_set():
                    return
                conn.send(slow[i:i + 1])
                time.sleep(interval)
            if path == "trickle-header":
                conn.send(body)
            return
        if path == "reset":
            record["closed"] = True
            return reset(conn.sock)
        if path == "close-after-headers":
            conn.send((status_line(200) + "Content-Type: %s\r\nContent-Length: 100\r\n\r\n" % ctype).encode())
            return
        if path in ("short-body", "tls-short-unclean"):
            conn.send((status_line(200) + "Content-Type: %s\r\nContent-Length: 1000\r\n\r\n" % ctype).encode()
                      + b"0123456789")
            record["unclean"] = path == "tls-short-unclean"
            return
        if path == "tls-full-unclean":
            reply()
            record["unclean"] = True
            return
        if path == "chunked-open":
            # A complete chunked reply on a connection kept open, as an
            # HTTP/1.1 server keeps it: the client must end at the last chunk.
            conn.send((status_line(200) + "Content-Type: %s\r\nTransfer-Encoding: chunked\r\n\r\n" % ctype).encode()
                      + b"5\r\nhello\r\n0\r\n\r\n")
            return conn.hold(int(q.get("seconds", ["10"])[0]), self.server.limits.stopping)
        if path == "chunked-truncated":
            conn.send((status_line(200) + "Content-Type: %s\r\nTransfer-Encoding: chunked\r\n\r\n" % ctype).encode()
                      + b"5\r\nhello\r\n")
            return
        if path == "header-flood":
            conn.send(status_line(200).encode())
            i = 0
            while conn.alive() and not self.server.limits.stopping.is_set():
                conn.send(b"".join(b"X-Flood-%d: %s\r\n" % (i + j, b"f" * 64) for j in range(256)))
                i += 256
            return
        if path == "long-line":
            conn.send(status_line(200).encode() + b"X-Long: " + b"l" * (1024 * 1024) +
                      b"\r\nContent-Type: " + ctype.encode() + b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            return
        if path == "line-4094":
            # A header line of exactly `len` bytes before its CRLF (4094: a
            # reader that takes 4094 bytes at a time sees the CRLF alone next,
            # which looks like the end of the header block).
            n = int(q.get("len", ["4094"])[0])
            if not 8 <= n <= 1024 * 1024:
                return reply(400, payload=b"bad len\n", ct="text/plain")
            pad = b"X-Pad: " + b"p" * (n - 7)
            conn.send(status_line(200).encode() + pad + b"\r\nContent-Type: " + ctype.encode() +
                      b"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
            return
        if path in ("huge-length", "no-length-stream"):
            # huge-length?length=N announces N bytes and sends exactly N
            # (within the behaviour bounds); without it, 10^12 and no end.
            head = status_line(200) + "Content-Type: %s\r\n" % ctype
            left = None
            if path == "huge-length":
                length = q.get("length", [""])[0]
                if length and not length.isdigit():
                    return reply(400, payload=b"bad length\n", ct="text/plain")
                left = int(length) if length else None
                head += "Content-Length: %s\r\n" % (length or "1000000000000")
            conn.send((head + "Connection: close\r\n\r\n").encode())
            block = b"\0" * 65536
            while conn.alive() and not self.server.limits.stopping.is_set() and left != 0:
                piece = block if left is None else block[:min(left, len(block))]
                conn.send(piece)
                if left is not None:
                    left -= len(piece)
            return
        if path == "chunked-stream":
            # Chunks of 64 KiB without a last chunk.
            conn.send((status_line(200) + "Content-Type: %s\r\nTransfer-Encoding: chunked\r\n"
                       "Connection: close\r\n\r\n" % ctype).encode())
            chunk = b"10000\r\n" + b"\0" * 65536 + b"\r\n"
            while conn.alive() and not self.server.limits.stopping.is_set():
                conn.send(chunk)
            return
        if path == "lf-only":
            conn.send(("HTTP/1.1 200 OK\nContent-Type: %s\nContent-Length: %d\nConnection: close\n\n"
                       % (ctype, len(body))).encode() + body)
            return
        if path == "garbage-status":
            conn.send(b"HELLO\r\n\r\n")
            return
        if path.startswith("bad-length/"):
            variant = path[11:]
            lengths = {"negative": ["-5"], "12abc": ["12abc"], "two": ["5", "10"]}.get(variant)
            if lengths is None:
                return reply(404, payload=b"unknown variant\n", ct="text/plain")
            head = status_line(200) + "Content-Type: %s\r\n" % ctype
            head += "".join("Content-Length: %s\r\n" % v for v in lengths)
            conn.send((head + "Connection: close\r\n\r\n").encode() + b"0123456789")
            return
        if path.startswith("ct/"):
            variant = path[3:]
            types = {"missing": None, "params": ctype + "; charset=binary", "upper": ctype.upper(),
                     "long": ctype + "; x-padding=" + "p" * max(0, 64 - len(ctype)),
                     "decoy": "text/html; note=" + ctype}
            if variant not in types:
                return reply(404, payload=b"unknown variant\n", ct="text/plain")
            return reply(ct=types[variant])
        if path.startswith("status/"):
            return self.status(path[7:], q, body, ctype, conn, reply)
        if path == "body-nul":
            return reply(payload=b"ab\x00cd\x01\x02\x1b[31m\xff\xfe\xc3(\x7f\x00")
        return reply(404, payload=b"no such behaviour\n", ct="text/plain")

    def status(self, code_text, q, body, ctype, conn, reply):
        if not re.fullmatch(r"\d{3}", code_text):
            return reply(400, payload=b"bad status\n", ct="text/plain")
        code = int(code_text)
        headers = []
        if "location" in q:
            location = q["location"][0]
            if any(c in location for c in "\r\n"):
                return reply(400, payload=b"bad location\n", ct="text/plain")
            headers.append(("Location", location))
        challenge = q.get("www-auth", ["Basic" if code == 401 else "none"])[0]
        if code in (401, 407):
            name = "WWW-Authenticate" if code == 401 else "Proxy-Authenticate"
            if challenge in ("Basic", "both"):
                headers.append((name, 'Basic realm="tarn"'))
            if challenge in ("Digest", "both"):
                headers.append((name, 'Digest realm="tarn", qop="auth", nonce="%s"' % os.urandom(8).hex()))
        if code == 100:
            conn.send(b"HTTP/1.1 100 Continue\r\n\r\n")
            return reply(200, headers)
        if code in (204, 304):
            head = status_line(code) + "".join("%s: %s\r\n" % h for h in headers)
            conn.send((head + "Connection: close\r\n\r\n").encode())
            return
        payload = b"" if q.get("empty", ["0"])[0] == "1" else (
            body if "canned" in q else ("status %d\n" % code).encode())
        ct = ctype if "canned" in q else "text/plain"
        return reply(code, headers, payload, ct)

    # -- fake proxies --------------------------------------------------------------

    def proxy(self, kind, method, target, conn, record):
        if kind == "capture":
            if method == "CONNECT":
                conn.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
            else:
                conn.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
                          b"Connection: close\r\n\r\ncaptured\n")
            return
        if kind == "connect-407":
            conn.send(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                      b"Proxy-Authenticate: Basic realm=\"tarn\"\r\nContent-Length: 0\r\n"
                      b"Connection: close\r\n\r\n")
            return
        if kind == "connect-hang":
            return conn.hold(stopping=self.server.limits.stopping)
        if method != "CONNECT":
            conn.send(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        if host not in ("127.0.0.1", "localhost") or not port.isdigit():
            conn.send(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except OSError:
            conn.send(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            if kind == "connect-split":
                conn.send(b"HTTP/1.1 200 Connection established\r\n")
                time.sleep(0.2)
                conn.send(b"Proxy-Agent: tarn-hostile\r\n\r\n")
            elif kind == "connect-extra":
                conn.send(b"HTTP/1.1 200 Connection established\r\n\r\nEXTRA")
            else:
                return
            relay(conn, upstream, self.server.limits.stopping)
        finally:
            upstream.close()


def relay(conn, upstream, stopping):
    a, b = conn.sock, upstream
    a.settimeout(None)
    b.settimeout(None)
    while conn.alive() and not stopping.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.5)
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            if s is a:
                b.sendall(data)
            else:
                conn.send(data)


# ---------------------------------------------------------------------------
# Main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--role", choices=("front", "hostile"), required=True)
    ap.add_argument("--run-dir", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--pki-dir", default="")
    ap.add_argument("--tls-cert", default="")
    ap.add_argument("--tls-key", default="")
    ap.add_argument("--routes", default="")
    ap.add_argument("--openssl", default="openssl")
    ap.add_argument("--faketime", default="faked", help="the faked launcher")
    ap.add_argument("--max-seconds", type=int, default=3600)
    args = ap.parse_args()

    limits = Limits()
    log = RequestLog(args.log)
    tls = LazyTlsContext(args.tls_cert, args.tls_key)
    listeners = []
    if args.role == "front":
        state = FrontState(args)
        for name, t in (("http", None), ("https", tls)):
            listeners.append(Listener(FrontHandler, name, limits, t, log=log, state=state))
    else:
        canned = [os.path.join(args.run_dir, "canned")]
        if args.pki_dir:
            canned.append(os.path.join(args.pki_dir, "canned"))
        names = [("http", None), ("https", tls), ("accept-silent", None), ("tls-silent", None),
                 ("close-at-accept", None), ("proxy-capture", None), ("proxy-connect-split", None),
                 ("proxy-connect-extra", None), ("proxy-connect-407", None),
                 ("proxy-connect-hang", None)]
        for name, t in names:
            listeners.append(Listener(HostileHandler, name, limits, t, log=log, canned_dirs=canned))

    for srv in listeners:
        threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    print("READY " + " ".join("%s=%d" % (s.name, s.port) for s in listeners), flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    end = time.monotonic() + args.max_seconds
    while not stop.is_set() and time.monotonic() < end and os.path.isdir(args.run_dir):
        stop.wait(1.0)
    limits.stopping.set()
    for srv in listeners:
        srv.server_close()
    sys.stdout.flush()
    # Handler threads are daemons and every one is bounded; none is waited for.
    os._exit(0)


if __name__ == "__main__":
    main()
