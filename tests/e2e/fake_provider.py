"""A fake AI provider for the end-to-end tests: an HTTPS server on 127.0.0.1
with certificates from a test CA made here, and a CONNECT proxy that tunnels
every host to it, so that the unchanged program reaches it through
`https_proxy`. It answers OpenAI's chat completions and Gemini's
generateContent as the test programs it, and records every request."""
import json
import os
import selectors
import shutil
import socket
import socketserver
import ssl
import subprocess
import threading
import time
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PROVIDER_HOSTS = ("api.openai.com", "generativelanguage.googleapis.com")
# A gated answer that the test never lets go still ends some time.
GATE_LIMIT = 600


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCA:
    """A throw-away certificate authority and the server certificates it signs."""

    def __init__(self, workdir):
        self.dir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.cert = os.path.join(workdir, "ca.crt")
        self.key = os.path.join(workdir, "ca.key")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
                 "-subj", "/CN=Ravelo e2e test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=workdir)
        self._leaves = {}
        self._lock = threading.Lock()

    def leaf(self, host):
        """(certificate file, key file) for this host name, made on first use."""
        with self._lock:
            if host in self._leaves:
                return self._leaves[host]
            base = os.path.join(self.dir, "leaf-" + "".join(c if c.isalnum() else "_" for c in host))
            ext = base + ".ext"
            with open(ext, "w") as f:
                san = f"IP:{host}" if host.replace(".", "").isdigit() else f"DNS:{host}"
                f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                        "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n")
            _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", base + ".key", "-out", base + ".csr", "-subj", f"/CN={host}",
                     cwd=self.dir)
            _openssl("x509", "-req", "-in", base + ".csr", "-CA", self.cert, "-CAkey", self.key,
                     "-CAcreateserial", "-days", "2", "-out", base + ".crt", "-extfile", ext,
                     cwd=self.dir)
            self._leaves[host] = (base + ".crt", base + ".key")
            return self._leaves[host]

    def bundle(self):
        """The system's trusted CAs plus this one, for a private mount over the
        system bundle."""
        path = os.path.join(self.dir, "bundle.crt")
        with open(path, "wb") as out:
            with open(SYSTEM_BUNDLE, "rb") as f:
                out.write(f.read())
            with open(self.cert, "rb") as f:
                out.write(b"\n" + f.read())
        return path

    def folder(self):
        """A copy of the system's certificate folder that also trusts this CA,
        both in its bundle and as a hashed file, for a private mount over
        /etc/ssl/certs."""
        folder = os.path.join(self.dir, "certs")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.dirname(SYSTEM_BUNDLE), folder, symlinks=True)
        os.remove(os.path.join(folder, os.path.basename(SYSTEM_BUNDLE)))
        shutil.copyfile(self.bundle(), os.path.join(folder, os.path.basename(SYSTEM_BUNDLE)))
        subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", self.cert],
                                      check=True, capture_output=True, text=True).stdout.strip()
        n = 0
        while os.path.lexists(os.path.join(folder, f"{subject_hash}.{n}")):
            n += 1
        shutil.copyfile(self.cert, os.path.join(folder, f"{subject_hash}.{n}"))
        return folder


@dataclass
class Request:
    host: str  # the TLS server name the client asked for
    method: str
    path: str
    headers: dict  # lower-cased names
    body: bytes
    t_head: float  # time.time() when the request line arrived
    t_body: float  # when the whole body had arrived
    t_answer: float = 0.0  # when the answer was handed to the socket

    def json(self):
        return json.loads(self.body.decode("utf-8"))


@dataclass
class Answer:
    status: int
    body: bytes
    content_type: str = "application/json"
    delay: float = 0.0  # seconds to wait before answering
    gate: threading.Event = None  # when given, the answer waits until it is set


def openai_answer(text):
    return Answer(200, json.dumps({
        "id": "chatcmpl-e2e", "object": "chat.completion",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": text},
                     "finish_reason": "stop"}]}).encode())


def gemini_answer(text):
    return Answer(200, json.dumps({
        "candidates": [{"content": {"role": "model", "parts": [{"text": text}]},
                        "finishReason": "STOP"}]}).encode())


def error_answer(status, body):
    return Answer(status, body.encode() if isinstance(body, str) else body)


class FakeProvider:
    """Answers with the queued answers in order, then with `default(request)`."""

    def __init__(self, ca):
        self.ca = ca
        self.requests = []
        self._queue = []
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self.default = lambda req: (gemini_answer("Rewritten by the fake provider.")
                                    if "generateContent" in req.path
                                    else openai_answer("Rewritten by the fake provider."))
        self._contexts = {}
        for host in PROVIDER_HOSTS:
            self._context(host)
        # Any host the client names gets a certificate of its own, so the
        # test does not depend on which API host the program uses.
        self._default_context = self._context(PROVIDER_HOSTS[0])

        def on_sni(sslsock, name, _ctx):
            sslsock.sni_name = name or ""
            if name:
                sslsock.context = self._context(name)

        self._default_context.sni_callback = on_sni
        provider = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                t_head = time.time()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length) if length else b""
                req = Request(getattr(self.connection, "server_hostname_seen", ""), "POST", self.path,
                              {k.lower(): v for k, v in self.headers.items()}, body, t_head, time.time())
                answer = provider._next_answer(req)
                if answer.gate is not None:
                    answer.gate.wait(GATE_LIMIT)
                if answer.delay:
                    time.sleep(answer.delay)
                # One write: split small writes meet Nagle and delayed ACKs
                # and add 40 ms that are the test's, not the program's.
                reason = self.responses.get(answer.status, ("",))[0]
                head = (f"HTTP/1.1 {answer.status} {reason}\r\nContent-Type: {answer.content_type}\r\n"
                        f"Content-Length: {len(answer.body)}\r\n\r\n").encode("latin-1")
                req.t_answer = time.time()
                self.wfile.write(head + answer.body)
                self.wfile.flush()
                with provider._cond:
                    provider.requests.append(req)
                    provider._cond.notify_all()

            do_GET = do_POST

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def finish_request(self, request, client_address):
                request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                try:
                    tls = provider._default_context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                tls.server_hostname_seen = getattr(tls, "sni_name", "")
                try:
                    Handler(tls, client_address, self)
                except (ssl.SSLError, OSError):
                    pass
                finally:
                    try:
                        tls.close()
                    except OSError:
                        pass

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _context(self, host):
        with self._lock:
            ctx = self._contexts.get(host)
        if ctx is None:
            cert, key = self.ca.leaf(host)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            with self._lock:
                self._contexts[host] = ctx
        return ctx

    def _next_answer(self, req):
        with self._lock:
            if self._queue:
                return self._queue.pop(0)
        return self.default(req)

    def queue(self, *answers):
        with self._lock:
            self._queue.extend(answers)

    def reset(self):
        with self._lock:
            self._queue.clear()
            self.requests.clear()

    def wait_for_requests(self, n, timeout):
        deadline = time.time() + timeout
        with self._cond:
            while len(self.requests) < n:
                left = deadline - time.time()
                if left <= 0:
                    break
                self._cond.wait(left)
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ConnectProxy:
    """An HTTP proxy that answers CONNECT for any host by tunnelling to the
    fake provider, and records the hosts asked for."""

    def __init__(self, target_port):
        self.hosts = []
        self.connect_times = []  # time.time() of each CONNECT request
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                sock = self.request
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = sock.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                    if len(head) > 65536:
                        return
                proxy.connect_times.append(time.time())
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                parts = line.split()
                if len(parts) < 2 or parts[0] != "CONNECT":
                    proxy.hosts.append("(not CONNECT) " + line)
                    sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                    return
                proxy.hosts.append(parts[1])
                upstream = socket.create_connection(("127.0.0.1", target_port))
                for s in (sock, upstream):
                    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                _pump(sock, upstream)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def _pump(a, b):
    sel = selectors.DefaultSelector()
    sel.register(a, selectors.EVENT_READ, b)
    sel.register(b, selectors.EVENT_READ, a)
    try:
        while True:
            for key, _ in sel.select():
                data = key.fileobj.recv(262144)
                if not data:
                    return
                key.data.sendall(data)
    except OSError:
        pass
    finally:
        sel.close()
        for s in (a, b):
            try:
                s.close()
            except OSError:
                pass
