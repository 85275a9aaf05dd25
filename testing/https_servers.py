"""Local stand-ins for the update services, all on the loopback: a test certificate authority
made with openssl, with the list of the certificates it revoked, a TLS server that answers each
host its own way, a plain HTTP server of the authority's list, and a CONNECT proxy that sends
the hosts it knows to such servers and refuses every other; and the services' addresses."""
import fcntl
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import struct
import subprocess
import threading
import warnings

# No configuration file of the machine's: only what each command line asks for.
OPENSSL_CONFIG = "[req]\ndistinguished_name = dn\n[dn]\n"
# The keys' kinds, as openssl's options. Wine 8's check refuses some good ECDSA signatures (those
# whose r or s is short, about one in 200; Wine 10 takes them all): what Wine is to trust takes
# RSA.
RSA = ["-newkey", "rsa:2048"]
P256 = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]


def update_sources():
    """The update information's addresses at GitHub and at Gitee, the most of a body that the
    tool writes to a target file, in bytes, and the User-Agent that it sends: the data of which
    the build makes the tool's own constants."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "tool", "update", "update_sources.json")) as file:
        sources = json.load(file)
    return (sources["github"], sources["gitee"], sources["limit_mib"] << 20,
            sources["user_agent"])


class Authority:
    """A certificate authority of the test's own, in `folder`; `certificate` is its bundle.
    It and the certificates that it issues have keys of the kind `key` (RSA or P256)."""

    def __init__(self, folder, name, key=RSA):
        self.folder = folder
        self.name = name
        self.key_kind = key
        self.config = os.path.join(folder, "openssl.cnf")
        with open(self.config, "w") as file:
            file.write(OPENSSL_CONFIG)
        self.key = os.path.join(folder, name + "-ca.key")
        self.certificate = os.path.join(folder, name + "-ca.pem")
        self._req("-subj", f"/CN=Ambrelux test authority {name}", "-keyout", self.key,
                  "-out", self.certificate,
                  "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign")

    def issue(self, hosts, revocation_list=None, label=""):
        """A server certificate for the host names `hosts`: (certificate file, key file).
        With `revocation_list`, an http address, the certificate names it as the place of the
        authority's list of revoked certificates (revocation_list()); `label` tells apart the
        files of certificates for the same hosts."""
        stem = os.path.join(self.folder, f"{self.name}-{hosts[0]}{label}")
        where = ["-addext", f"crlDistributionPoints=URI:{revocation_list}"] \
            if revocation_list else []
        self._req("-subj", f"/CN={hosts[0]}", "-keyout", stem + ".key", "-out", stem + ".pem",
                  "-CA", self.certificate, "-CAkey", self.key,
                  "-addext", "subjectAltName=" + ",".join("DNS:" + h for h in hosts),
                  "-addext", "basicConstraints=critical,CA:FALSE",
                  "-addext", "extendedKeyUsage=serverAuth", *where)
        return stem + ".pem", stem + ".key"

    def revoke(self, certificate):
        """Adds the certificate file `certificate` to the authority's revoked ones."""
        self._ca("-revoke", certificate)

    def revocation_list(self):
        """The authority's list of revoked certificates (a CRL), DER-encoded."""
        pem = os.path.join(self.folder, self.name + ".crl.pem")
        self._ca("-gencrl", "-out", pem)
        return subprocess.run(["openssl", "crl", "-in", pem, "-outform", "DER"], check=True,
                              capture_output=True).stdout

    def _ca(self, *args):
        database = os.path.join(self.folder, self.name + "-index.txt")
        config = os.path.join(self.folder, self.name + "-ca.cnf")
        if not os.path.exists(config):
            open(database, "w").close()
            with open(config, "w") as file:
                file.write(f"[ca]\ndefault_ca = authority\n[authority]\ndatabase = {database}\n"
                           "default_md = sha256\ndefault_crl_days = 2\n")
        subprocess.run(["openssl", "ca", "-config", config, "-keyfile", self.key, "-cert",
                        self.certificate, *args], check=True, capture_output=True)

    def _req(self, *args):
        subprocess.run(["openssl", "req", "-config", self.config, "-x509", "-days", "2",
                        *self.key_kind, "-noenc", *args], check=True, capture_output=True)


def response_head(length, status="200 OK", headers=()):
    """The head of an HTTP/1.1 response whose body has the Content-Length `length`."""
    lines = [f"HTTP/1.1 {status}", f"Content-Length: {length}", "Connection: close", *headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def response(body, status="200 OK", headers=()):
    """A whole HTTP/1.1 response with a Content-Length."""
    return response_head(len(body), status, headers) + body


class Server(socketserver.ThreadingTCPServer):
    """A TLS server on `address`. `replies` maps a request's Host to a function that answers
    it, given the TLS connection, the request's head and an event set when the server closes.
    Each request's head is appended to `requests`, in order. `tls`, a (lowest, highest) pair of
    ssl.TLSVersion, narrows the versions that it takes."""
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, certificate, key, replies, requests, address=("127.0.0.1", 0), tls=None):
        super().__init__(address, _ServerHandler)
        self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.context.load_cert_chain(certificate, key)
        if tls:
            # OpenSSL's security level 0 alone lets a version before 1.2 be spoken.
            self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
            with warnings.catch_warnings():  # an old version, on purpose
                warnings.simplefilter("ignore", DeprecationWarning)
                self.context.minimum_version, self.context.maximum_version = tls
        self.replies = replies
        self.requests = requests
        self.closing = threading.Event()  # ends the replies that stall
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]

    def close(self):
        self.closing.set()
        self.shutdown()
        self.server_close()


class _ServerHandler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            connection = self.server.context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused the certificate
        with connection:
            head = b""
            while b"\r\n\r\n" not in head:
                data = connection.recv(4096)
                if not data:
                    return
                head += data
            lines = head.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
            request = {"line": lines[0], "headers": dict(
                (name.strip().lower(), value.strip())
                for name, value in (line.split(":", 1) for line in lines[1:]))}
            self.server.requests.append(request)
            self.server.replies[request["headers"]["host"]](connection, request,
                                                            self.server.closing)


class RevocationListServer(http.server.ThreadingHTTPServer):
    """A plain HTTP server on `address` that answers every GET with `data`, an authority's
    list of revoked certificates."""
    daemon_threads = True
    block_on_close = False

    def __init__(self, data, address):
        super().__init__(address, _RevocationListHandler)
        self.data = data
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.shutdown()
        self.server_close()


class _RevocationListHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/pkix-crl")
        self.send_header("Content-Length", str(len(self.server.data)))
        self.end_headers()
        self.wfile.write(self.server.data)

    def log_message(self, *args):
        pass


# The variables through which curl and libcurl could be led past the local proxy and authority.
LEADS_ELSEWHERE = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "curl_ca_bundle",
                   "ssl_cert_file", "ssl_cert_dir"}


def local_environment(env, proxy=None, authority=None):
    """`env` without LEADS_ELSEWHERE, and with `proxy` for both http and https (it tunnels
    nothing but https to the local servers) and the file `authority` as the one trusted."""
    env = {k: v for k, v in env.items() if k.lower() not in LEADS_ELSEWHERE}
    if proxy:
        env.update(https_proxy=proxy.address, http_proxy=proxy.address)
    if authority:
        env.update(SSL_CERT_FILE=authority)
    return env


class Proxy(socketserver.ThreadingTCPServer):
    """An HTTP proxy on 127.0.0.1 that tunnels CONNECT for the hosts in `routes` (host name to
    local port) and answers every other request with 502."""
    daemon_threads = True
    block_on_close = False

    def __init__(self, routes):
        super().__init__(("127.0.0.1", 0), _ProxyHandler)
        self.routes = routes
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def address(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.shutdown()
        self.server_close()


class _ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode("latin-1").split()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        host, _, port = request[1].rpartition(":") if len(request) == 3 else ("", "", "")
        if request[:1] != ["CONNECT"] or port != "443" or host not in self.server.routes:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with socket.create_connection(("127.0.0.1", self.server.routes[host])) as upstream:
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            _relay(self.connection, upstream)


def _relay(a, b):
    """Copies both ways until both sides have finished sending."""
    open_ = {a: b, b: a}
    while open_:
        for source in select.select(list(open_), [], [], 60)[0]:
            try:
                data = source.recv(65536)
                if data:
                    open_[source].sendall(data)
                    continue
            except OSError:
                pass  # a side that broke off ends its direction like one that finished
            try:
                open_[source].shutdown(socket.SHUT_WR)
            except OSError:
                pass
            del open_[source]


def loopback_up():
    """Brings up the loopback device of a new network namespace, which starts down."""
    with socket.socket() as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
