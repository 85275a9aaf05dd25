""""checkupdate" end to end: the built tool against real HTTPS servers on the loopback, with a
test authority made here. On Linux each case has servers of its own, reached through a local
CONNECT proxy; under Wine the cases run in network and mount namespaces of their own. And the
Windows build once more in a network namespace that has no network at all."""
import concurrent.futures
import dataclasses
import functools
import grp
import gzip
import itertools
import os
import pwd
import re
import resource
import shutil
import signal
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
import zlib
from typing import Callable, Optional

from ambrelux_testing import (AS_NOBODY, WINDOWS, WINESERVER, command, copy_wine_prefix, lines,
                              program, reachable_copy, run_offline, temporary_folder, wait_for,
                              windows_path)
from https_servers import (P256, RSA, Authority, Proxy, RevocationListServer, Server,
                           local_environment, loopback_up, response, response_head, update_sources)

TOOL = program("AMBRELUX_TOOL")
HTTPS_MODULE = "ambrelux-https.dll" if WINDOWS else "ambrelux-https.so"
GITHUB_ADDRESS, GITEE_ADDRESS, LIMIT, USER_AGENT = update_sources()
GITHUB, GITEE = (urllib.parse.urlsplit(a).hostname for a in (GITHUB_ADDRESS, GITEE_ADDRESS))
GITHUB_COPY, GITEE_COPY = "Update_Info_Github.ini", "Update_Info_Gitee.ini"
# Bytes that any translation of line ends or text encoding would change.
INFO = b"[Update]\r\nVersion=2.1.0\nUrl=https://example.invalid/\r\n\x00\xff\xfe\x1a"
MIRROR_INFO = b"[Update]\r\nVersion=2.1.0\r\nSource=mirror\r\n"
OLD = b"[Update]\r\nVersion=1.0.0\r\n"


def serve(body, status="200 OK", headers=()):
    return lambda connection, request, closing: connection.sendall(response(body, status, headers))


def serve_gzip(body):
    """Sends `body` gzip-coded where the client offers that coding."""
    def reply(connection, request, closing):
        if "gzip" in request["headers"].get("accept-encoding", ""):
            connection.sendall(response(gzip.compress(body), headers=["Content-Encoding: gzip"]))
        else:
            connection.sendall(response(body))
    return reply


def redirect(location, then=None):
    """Sends the first request to `location`; answers the request for it with `then`."""
    def reply(connection, request, closing):
        if then and request["line"].split()[1] == "/moved":
            return then(connection, request, closing)
        connection.sendall(response(b"", "302 Found", [f"Location: {location}"]))
    return reply


# The clients' bound on what a response holds besides its body, its head and trailers together
# (https_client.h).
HEAD_LIMIT = 64 << 10
# A head of some size that real services' heads come nowhere near, far within the bound.
LARGE_HEAD = 16 << 10
# A field line of 1 KiB, for heads and trailers of a given size: short enough for libcurl, which
# takes no trailer line of more than 4 KiB.
FIELD = b"X-Filler: " + b"f" * 1012 + b"\r\n"
# One that starts as a status line does, as the next response's head would.
STATUS_LIKE_FIELD = b"HTTP/1.1: " + b"f" * 1012 + b"\r\n"


def send_fields(connection, size, closing, then, field=FIELD):
    """Sends lines `field` of `size` bytes in all, or without end where `size` is None, and then
    `then`; until the client stops reading or the test ends."""
    batches = itertools.repeat(field * 64) if size is None else [field] * (size // len(field))
    try:
        for batch in batches:
            if closing.is_set():
                return
            connection.sendall(batch)
        connection.sendall(then)
    except OSError:
        pass  # the client has stopped reading


def serve_fields(size, body=INFO, status="200 OK", headers=()):
    """Answers with a head that has `size` bytes of fields more (send_fields), then `body`."""
    def reply(connection, request, closing):
        connection.sendall(response_head(len(body), status, headers)[:-2])  # the head, open
        send_fields(connection, size, closing, b"\r\n" + body)
    return reply


def serve_chunked(pieces, trailer=0, head=0, trailer_field=FIELD):
    """Sends `pieces` as chunks, then `trailer` bytes of trailer lines `trailer_field`
    (send_fields); the head has `head` bytes of fields more."""
    def reply(connection, request, closing):
        connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close"
                           b"\r\n")
        send_fields(connection, head, closing, b"\r\n" + b"".join(
            b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + b"0\r\n")
        send_fields(connection, trailer, closing, b"\r\n", trailer_field)
    return reply


def redirect_chain(hops, head, then=None):
    """Sends each request on to the next of `hops` addresses (None: without end), each redirect
    with `head` bytes of fields more; answers the request for the last one with `then`."""
    def reply(connection, request, closing):
        path = request["line"].split()[1]
        hop = int(path.removeprefix("/hop/")) if path.startswith("/hop/") else 0
        answer = then if hop == hops else serve_fields(
            head, b"", "302 Found", [f"Location: https://{GITHUB}/hop/{hop + 1}"])
        answer(connection, request, closing)
    return reply


def two_lengths(connection, request, closing):
    """Declares the body's length twice, differently, and sends the shorter one's bytes."""
    connection.sendall(response(INFO[:5], headers=[f"Content-Length: {len(INFO)}"]))


def stall(connection, request, closing):
    """Sends the head and part of the body, then nothing more until the test ends."""
    connection.sendall(response(INFO)[:-10])
    closing.wait()


def break_off(connection, request, closing):
    """Closes the connection in the middle of the body."""
    connection.sendall(response(INFO * 10)[:-100])


PAST_THE_LIMIT = 4 * LIMIT


@functools.cache
def gzip_past_the_limit():
    """A gzip stream of some 64 KiB that decodes to PAST_THE_LIMIT zero bytes."""
    coder = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = bytes(1 << 20)
    return b"".join([coder.compress(zeros) for _ in range(PAST_THE_LIMIT >> 20)] + [coder.flush()])


def serve_past_the_limit(coded):
    """Declares a body of PAST_THE_LIMIT bytes and sends it until the client stops reading:
    gzip-coded where `coded` and the client offers that coding, else as it is."""
    def reply(connection, request, closing):
        if coded and "gzip" in request["headers"].get("accept-encoding", ""):
            connection.sendall(response(gzip_past_the_limit(), headers=["Content-Encoding: gzip"]))
            return
        connection.sendall(response_head(PAST_THE_LIMIT))
        piece = bytes(1 << 20)
        try:
            for _ in range(PAST_THE_LIMIT >> 20):
                connection.sendall(piece)
        except OSError:
            pass  # the client has stopped reading
    return reply


@dataclasses.dataclass
class Reply:
    answer: Callable
    # The server's certificate: from the test authority ("trusted"), from an unknown one
    # ("unknown"), or from the test authority, which has revoked it ("revoked")
    certificate: str = "trusted"
    tls: Optional[tuple] = None  # the server's versions of TLS, lowest and highest, if narrowed


@dataclasses.dataclass
class Case:
    name: str
    github: Optional[Reply]  # None: the proxy refuses the host
    gitee: Optional[Reply]
    failed: int  # lines "failed"
    after: dict  # the target folder's whole content afterwards, name to bytes
    before: dict = dataclasses.field(default_factory=dict)
    target: Callable = lambda folder: folder  # inputpath for the folder
    read_only: tuple = ()  # copies made read-only; the tool then runs as an unprivileged user
    locked_folder: bool = False  # a folder that takes no temporary file, its copies writable by all
    shared: bool = False  # copies of root's, writable by all
    file_size_limit: Optional[int] = None
    flat_memory: bool = False  # the tool's peak memory hardly above that for small bodies
    gzip_offered: bool = False  # the primary's request offers gzip coding


SERVED = Reply(serve(INFO))
MIRROR_SERVED = Reply(serve(MIRROR_INFO))
BOTH = {GITHUB_COPY: INFO, GITEE_COPY: MIRROR_INFO}
# Wine's WinHTTP ignores WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE and reads a head to its end: one
# without end would grow it until the test's time-out. There the head ends, 8 times past the
# bound, and the tool's own check of the head's size meets it.
ENDLESS_HEAD = 8 * HEAD_LIMIT if WINDOWS else None
# What trailers past the bound leave: one line "failed", and the earlier copy as it was. Wine's
# WinHTTP takes a chunked body as whole at its last chunk and reads none of the trailer section:
# there the copy is written.
TRAILERS_PAST_THE_BOUND = dict(
    failed=0 if WINDOWS else 1, before={GITHUB_COPY: OLD},
    after={GITHUB_COPY: INFO if WINDOWS else OLD, GITEE_COPY: MIRROR_INFO})
CASES = [
    Case("both served", SERVED, MIRROR_SERVED, 0, BOTH),
    Case("both served over earlier copies", SERVED, MIRROR_SERVED, 0, BOTH,
         before={GITHUB_COPY: OLD * 100, GITEE_COPY: OLD}),
    Case("primary refused, mirror served", None, MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD}),
    Case("mirror refused, primary served", SERVED, None, 1,
         {GITHUB_COPY: INFO, GITEE_COPY: OLD}, before={GITEE_COPY: OLD}),
    Case("both refused", None, None, 2, {}),
    Case("both refused over earlier copies", None, None, 2, {GITHUB_COPY: OLD, GITEE_COPY: OLD},
         before={GITHUB_COPY: OLD, GITEE_COPY: OLD}),
    Case("an error status is written", Reply(serve(b"404: Not Found", "404 Not Found")),
         MIRROR_SERVED, 0, {GITHUB_COPY: b"404: Not Found", GITEE_COPY: MIRROR_INFO}),
    Case("an empty body", Reply(serve(b"")), MIRROR_SERVED, 0,
         {GITHUB_COPY: b"", GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD}),
    Case("a gzip body is stored decoded", Reply(serve_gzip(INFO * 50)),
         MIRROR_SERVED, 0, {GITHUB_COPY: INFO * 50, GITEE_COPY: MIRROR_INFO}, gzip_offered=True),
    Case("a chunked body", Reply(serve_chunked([INFO[:7], INFO[7:], INFO * 100])),
         MIRROR_SERVED, 0, {GITHUB_COPY: INFO * 101, GITEE_COPY: MIRROR_INFO}),
    Case("a redirect is followed", Reply(redirect(f"https://{GITHUB}/moved", serve(INFO))),
         MIRROR_SERVED, 0, BOTH),
    Case("a redirect to plain http is refused", Reply(redirect(f"http://{GITHUB}/moved")),
         MIRROR_SERVED, 1, {GITEE_COPY: MIRROR_INFO}),
    Case("endless redirects", Reply(redirect(f"https://{GITHUB}/again")), MIRROR_SERVED, 1,
         {GITEE_COPY: MIRROR_INFO}),
    Case("a server that stalls", Reply(stall), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD}),
    Case("a body that breaks off", Reply(break_off), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD}),
    # No version of TLS before 1.2.
    Case("a server of TLS 1.1 at most", Reply(serve(INFO), tls=(ssl.TLSVersion.MINIMUM_SUPPORTED,
                                                                ssl.TLSVersion.TLSv1_1)),
         MIRROR_SERVED, 1, {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD}),
    Case("a server of TLS 1.2 alone", Reply(serve(INFO), tls=(ssl.TLSVersion.TLSv1_2,) * 2),
         MIRROR_SERVED, 0, BOTH),
    Case("a certificate from an unknown authority", Reply(serve(INFO), certificate="unknown"),
         MIRROR_SERVED, 1, {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO},
         before={GITHUB_COPY: OLD}),
    Case("a missing target folder", SERVED, MIRROR_SERVED, 2, {},
         target=lambda folder: os.path.join(folder, "missing")),
    Case("a target that is an ordinary file", SERVED, MIRROR_SERVED, 2, {"plain": OLD},
         before={"plain": OLD}, target=lambda folder: os.path.join(folder, "plain")),
    Case("a read-only copy", SERVED, MIRROR_SERVED, 1, {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO},
         before={GITHUB_COPY: OLD}, read_only=(GITHUB_COPY,)),
    Case("a folder that takes no temporary file, with a writable copy", SERVED, MIRROR_SERVED, 1,
         {GITHUB_COPY: INFO}, before={GITHUB_COPY: OLD}, locked_folder=True),
    Case("a folder that takes no temporary file, with a longer copy", SERVED, MIRROR_SERVED, 1,
         {GITHUB_COPY: INFO}, before={GITHUB_COPY: OLD * 100}, locked_folder=True),
    Case("another user's copies, writable by all", SERVED, MIRROR_SERVED, 0, BOTH,
         before={GITHUB_COPY: OLD, GITEE_COPY: OLD}, shared=True),
    Case("a write that fails midway", Reply(serve(INFO * 100)), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD},
         file_size_limit=len(MIRROR_INFO) + 1),
    Case("a target that ends in a separator", SERVED, MIRROR_SERVED, 0, BOTH,
         target=lambda folder: folder + "/"),
    Case("a head with two different lengths", Reply(two_lengths), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD}),
    Case("a large head", Reply(serve_fields(LARGE_HEAD)), MIRROR_SERVED, 0, BOTH),
    Case("a head past the bound", Reply(serve_fields(2 * HEAD_LIMIT)), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD}),
    Case("a head without end", Reply(serve_fields(ENDLESS_HEAD)), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD},
         flat_memory=True),
    Case("a chunked body with large trailers", Reply(serve_chunked([INFO], LARGE_HEAD)),
         MIRROR_SERVED, 0, BOTH),
    Case("trailers past the bound", Reply(serve_chunked([INFO], 2 * HEAD_LIMIT)), MIRROR_SERVED,
         **TRAILERS_PAST_THE_BOUND),
    Case("a head and trailers past the bound together",
         Reply(serve_chunked([INFO], HEAD_LIMIT * 5 // 8, head=HEAD_LIMIT * 5 // 8)),
         MIRROR_SERVED, **TRAILERS_PAST_THE_BOUND),
    Case("a trailer section without end", Reply(serve_chunked([INFO], None)), MIRROR_SERVED,
         **TRAILERS_PAST_THE_BOUND, flat_memory=True),
    Case("a trailer section without end of lines that start as status lines",
         Reply(serve_chunked([INFO], None, trailer_field=STATUS_LIKE_FIELD)), MIRROR_SERVED,
         **TRAILERS_PAST_THE_BOUND, flat_memory=True),
    Case("redirects with large heads", Reply(redirect_chain(4, LARGE_HEAD, serve(INFO))),
         MIRROR_SERVED, 0, BOTH),
    Case("endless redirects with large heads", Reply(redirect_chain(None, LARGE_HEAD)),
         MIRROR_SERVED, 1, {GITEE_COPY: MIRROR_INFO}, flat_memory=True),
    Case("a body past the limit", Reply(serve_past_the_limit(coded=False)), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD},
         flat_memory=True),
    Case("a gzip body that decodes past the limit", Reply(serve_past_the_limit(coded=True)),
         MIRROR_SERVED, 1, {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD},
         flat_memory=True, gzip_offered=True),
]
if WINDOWS:
    # A \\?\ path, in which '/' would be a character of the copy's name.
    CASES.append(Case("a target that Windows takes as it is", SERVED, MIRROR_SERVED, 0, BOTH,
                      target=lambda folder: "\\\\?\\" + windows_path(folder)))
else:
    # Wine's WinHTTP, 8's and 10's, hands its TLS no version past 1.2, whatever it is asked for
    # (its GnuTLS speaks 1.3): under Wine this case cannot pass.
    CASES.append(Case("a server of TLS 1.3 alone",
                      Reply(serve(INFO), tls=(ssl.TLSVersion.TLSv1_3,) * 2), MIRROR_SERVED, 0,
                      BOTH))
if WINDOWS:
    # WinHTTP checks the certificates' revocation (libcurl's OpenSSL checks none).
    CASES.append(Case("a revoked certificate", Reply(serve(INFO), certificate="revoked"),
                      MIRROR_SERVED, 1, {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO},
                      before={GITHUB_COPY: OLD}))
# A body is held no more than a piece at a time: one past the limit raises the tool's peak
# memory less than this over that of a run with small bodies.
MEMORY_MARGIN = 8 << 20


def contents(folder):
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as file:
            result[name] = file.read()
    return result


TEMPORARY_FILE = re.compile(r"(Update_Info_Github|Update_Info_Gitee)\.ini\.\d+(-\d+)?\.tmp")


def run_measured(args, timeout, while_running=None, **options):
    """Runs `args` to its end, killing it after `timeout` s; returns its exit status and its
    peak resident memory in bytes. `while_running`, if given, is called with the process
    first; what it raises kills the process."""
    process = subprocess.Popen(args, **options)
    timer = threading.Timer(timeout, os.kill, (process.pid, signal.SIGKILL))
    timer.start()
    try:
        if while_running:
            while_running(process)
    except BaseException:
        os.kill(process.pid, signal.SIGKILL)
        raise
    finally:
        _, status, usage = os.wait4(process.pid, 0)
        timer.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss * 1024


def holds_file_in(pid, folder):
    """Whether the process `pid` has a file in `folder` open: under Wine, whether a temporary
    file has appeared there, as Wine may hold the file through its server alone."""
    if WINDOWS:
        return any(TEMPORARY_FILE.fullmatch(name) for name in os.listdir(folder))
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)).startswith(folder + "/"):
                return True
        except OSError:
            pass  # closed meanwhile
    return False


@dataclasses.dataclass
class Outcome:
    result: subprocess.CompletedProcess
    after: dict  # the target folder's whole content
    requests: list
    peak_memory: int  # the tool's, in bytes


# Under Wine the cases run in network and mount namespaces of their own (WineServiceTest),
# where each host's name leads to a loopback address of its own, served on port 443.
IN_NAMESPACE = os.environ.get("AMBRELUX_CHECK_UPDATE_NAMESPACE") == "1"
ADDRESSES = {GITHUB: "127.0.0.2", GITEE: "127.0.0.3"}
# Where the test authority's list of revoked certificates is served, on port 80.
REVOCATION_LIST_ADDRESS = "127.0.0.4"


@unittest.skipIf(WINDOWS and not IN_NAMESPACE, "run by WineServiceTest in a namespace")
class LocalServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ambrelux-check-update-")
        # The unprivileged user must reach the authority and the target folders.
        os.chmod(cls.root, 0o755)
        if not WINDOWS:  # where the unprivileged cases run
            os.mkdir(os.path.join(cls.root, "tool"))
            cls.unprivileged_tool = reachable_copy(TOOL, os.path.join(cls.root, "tool"),
                                                   HTTPS_MODULE)
        # P-256 where only Linux checks the certificates, so that both kinds of key are met.
        key = RSA if WINDOWS else P256
        trusted, unknown = (Authority(cls.root, "trusted", key),
                            Authority(cls.root, "unknown", key))
        cls.authority = trusted.certificate
        # Wine, 8 as 10, reports a revocation that it cannot check as a failure of the secure
        # channel, without the certificate's failures that Windows reports with it, which the
        # tool would take as passed: so the certificates that it is to take name a list that
        # the test serves, as the services' certificates do.
        revocation_list = f"http://{REVOCATION_LIST_ADDRESS}/trusted.crl" if WINDOWS else None
        hosts = [GITHUB, GITEE]
        cls.certificates = {"trusted": trusted.issue(hosts, revocation_list),
                            "unknown": unknown.issue(hosts)}
        if WINDOWS:  # the only client that checks revocation
            cls.certificates["revoked"] = trusted.issue(hosts, revocation_list, "-revoked")
            trusted.revoke(cls.certificates["revoked"][0])
            cls.stand_in_for_the_services(trusted.revocation_list())

    @classmethod
    def stand_in_for_the_services(cls, revocation_list):
        """Wine's WinHTTP takes no proxy from the environment and trusts the machine's
        authorities: here the hosts' names lead to the loopback, and the machine's only
        authority is the test's own, whose list of revoked certificates is served."""
        loopback_up()
        cls.revocation_list_server = RevocationListServer(revocation_list,
                                                          (REVOCATION_LIST_ADDRESS, 80))
        hosts = os.path.join(cls.root, "hosts")
        with open(hosts, "w") as file:
            file.write("127.0.0.1 localhost\n")
            file.writelines(f"{address} {host}\n" for host, address in ADDRESSES.items())
        certificates = os.path.join(cls.root, "certs")
        os.mkdir(certificates)
        shutil.copy(cls.authority, os.path.join(certificates, "ca-certificates.crt"))
        for ours, machines in [(hosts, "/etc/hosts"), (certificates, "/etc/ssl/certs")]:
            subprocess.run(["mount", "--bind", ours, machines], check=True)
        # Wine makes its sockets in its wineserver, which must run in this namespace: one for
        # a prefix of this test's own, kept running while the cases run one after the other.
        cls.prefix = os.path.join(cls.root, "wine")
        copy_wine_prefix(os.environ["WINEPREFIX"], cls.prefix)
        subprocess.run([*WINESERVER, "-p"], env=cls.environment(None), check=True)

    @classmethod
    def tearDownClass(cls):
        if WINDOWS:
            subprocess.run([*WINESERVER, "-k"], env=cls.environment(None))
            subprocess.run([*WINESERVER, "-w"], env=cls.environment(None))
            cls.revocation_list_server.close()
        shutil.rmtree(cls.root)

    @classmethod
    def environment(cls, proxy):
        if WINDOWS:
            return dict(local_environment(os.environ), WINEPREFIX=cls.prefix)
        return local_environment(os.environ, proxy, cls.authority)

    def make_folder(self, case):
        """The case's target folder, as the case has it before the tool runs."""
        folder = os.path.join(self.root, case.name.replace(" ", "-"))
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        for name, data in case.before.items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        for name in case.read_only:
            os.chmod(os.path.join(folder, name), 0o444)
        if case.locked_folder or case.shared:
            for name in case.before:
                os.chmod(os.path.join(folder, name), 0o666)
        if case.locked_folder:
            os.chmod(folder, 0o555)
        return folder

    def check_update(self, case, folder=None, as_nobody=False, while_running=None):
        """Runs the tool on one case with servers of its own, in `folder` or else in a new one
        that `make_folder` makes; returns what it saw. `while_running` is called with the
        tool's process and the folder while the tool runs."""
        folder = folder or self.make_folder(case)
        servers, requests = [], []
        for host, reply in [(GITHUB, case.github), (GITEE, case.gitee)]:
            if reply:
                address = (ADDRESSES[host], 443) if WINDOWS else ("127.0.0.1", 0)
                servers.append(Server(*self.certificates[reply.certificate],
                                      {host: reply.answer}, requests, address, reply.tls))
        proxy = None if WINDOWS else Proxy({next(iter(s.replies)): s.port for s in servers})
        try:
            def limit():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_size_limit,) * 2)

            # Into files, not pipes: the processes that Wine starts beside the tool outlive it.
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                unprivileged = as_nobody or case.read_only or case.locked_folder or case.shared
                tool = self.unprivileged_tool if unprivileged else TOOL
                status, peak = run_measured(
                    (AS_NOBODY if unprivileged else []) +
                    command(tool, case.target(folder), "checkupdate"),
                    env=self.environment(proxy), stdout=out, stderr=err, timeout=90,
                    preexec_fn=limit if case.file_size_limit else None,
                    while_running=while_running and (lambda p: while_running(p, folder)))
                out.seek(0)
                err.seek(0)
                result = subprocess.CompletedProcess(None, status, out.read(), err.read())
            return Outcome(result, contents(folder), requests, peak)
        finally:
            if proxy:
                proxy.close()
            for server in servers:
                server.close()

    def assert_ran(self, outcome, failed):
        """The tool ended as it should, printing "failed" `failed` times."""
        result = outcome.result
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, lines(*["failed"] * failed))
        if not WINDOWS:
            self.assertEqual(result.stderr, b"")

    def test_cases(self):
        # Wine as root, 10 as 8, writes read-only files and folders: those cases run on Linux
        # only.
        cases = [c for c in CASES
                 if not (WINDOWS and (c.read_only or c.locked_folder or c.shared))]
        # Side by side, so that the stalled download's time-out is waited for only once;
        # under Wine one after the other, on the hosts' fixed addresses.
        with concurrent.futures.ThreadPoolExecutor(1 if WINDOWS else len(cases)) as pool:
            outcomes = list(pool.map(self.check_update, cases))
        # What a run that writes two small bodies costs at most.
        small = max(o.peak_memory for c, o in zip(cases, outcomes)
                    if c.failed == 0 and not c.flat_memory)
        for case, outcome in zip(cases, outcomes):
            with self.subTest(case.name):
                self.assert_ran(outcome, case.failed)
                self.assertEqual(outcome.after, case.after)
                if case.flat_memory:
                    self.assertLess(outcome.peak_memory, small + MEMORY_MARGIN)
                # Wine's WinHTTP, 8's and 10's, cannot decompress: it offers no coding.
                if case.gzip_offered and not WINDOWS:
                    self.assertIn("gzip", outcome.requests[0]["headers"]["accept-encoding"])
        self.assertEqual([(r["line"], r["headers"]["host"], r["headers"]["user-agent"])
                          for r in outcomes[0].requests],
                         [(f"GET {urllib.parse.urlsplit(address).path} HTTP/1.1", host,
                           USER_AGENT) for address, host in [(GITHUB_ADDRESS, GITHUB),
                                                             (GITEE_ADDRESS, GITEE)]])

    def test_a_run_killed_midway_leaves_nothing_that_a_later_run_does_not_remove(self):
        # On Linux also on a file system that has no unnamed files (a FUSE one), where the new
        # file has a name from the start, as on Windows.
        for kind in ["named"] if WINDOWS else ["unnamed", "named"]:
            with self.subTest(kind):
                case = Case(f"killed midway, {kind}", Reply(stall), None, 0, {},
                            before={GITHUB_COPY: OLD})
                folder = self.make_folder(case)
                if kind == "named" and not WINDOWS:
                    folder = self.fuse_view(folder)

                def kill_while_writing(process, folder):
                    wait_for(lambda: holds_file_in(process.pid, folder), "the temporary file")
                    os.kill(process.pid, signal.SIGKILL)

                killed = self.check_update(case, folder, while_running=kill_while_writing)
                self.assertEqual(killed.result.returncode, -signal.SIGKILL)
                left = [name for name in killed.after if TEMPORARY_FILE.fullmatch(name)]
                self.assertEqual((len(left), killed.after[GITHUB_COPY]),
                                 (0 if kind == "unnamed" else 1, OLD), killed.after)

                later = self.check_update(Case("", SERVED, MIRROR_SERVED, 0, BOTH), folder)
                self.assert_ran(later, 0)
                self.assertEqual(later.after, BOTH)

    def fuse_view(self, folder):
        """`folder` seen through bindfs, a FUSE file system, which has no unnamed files."""
        view = folder + "-fuse"
        os.mkdir(view)
        subprocess.run(["bindfs", folder, view], check=True)
        self.addCleanup(subprocess.run, ["umount", view], check=True)
        return view

    @unittest.skipIf(WINDOWS, "owners and permission bits are POSIX's")
    def test_another_users_copies_stay_theirs_and_that_user_still_updates_them(self):
        case = Case("copies of another user's", SERVED, MIRROR_SERVED, 0, BOTH,
                    before={GITHUB_COPY: OLD, GITEE_COPY: OLD})
        folder = self.make_folder(case)
        nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        modes = {".": 0o755, GITHUB_COPY: 0o640, GITEE_COPY: 0o604}
        for name, mode in modes.items():
            os.chown(os.path.join(folder, name), nobody, nogroup)
            os.chmod(os.path.join(folder, name), mode)

        outcome = self.check_update(case, folder)  # as root
        self.assert_ran(outcome, 0)
        self.assertEqual(outcome.after, BOTH)
        for name, mode in modes.items():
            status = os.lstat(os.path.join(folder, name))
            self.assertEqual((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)),
                             (nobody, nogroup, mode), name)

        swapped = Case("", MIRROR_SERVED, SERVED, 0, {GITHUB_COPY: MIRROR_INFO, GITEE_COPY: INFO})
        again = self.check_update(swapped, folder, as_nobody=True)
        self.assert_ran(again, 0)
        self.assertEqual(again.after, swapped.after)

    @unittest.skipIf(WINDOWS, "owners and permission bits are POSIX's")
    def test_a_copy_takes_no_set_id_bit_nor_anything_through_a_link(self):
        program = os.path.join(self.root, "a-program-of-roots")
        with open(program, "wb") as file:
            file.write(OLD)
        os.chmod(program, 0o4755)
        case = Case("a copy that is a link", SERVED, MIRROR_SERVED, 0, BOTH,
                    before={GITEE_COPY: OLD})
        folder = self.make_folder(case)
        os.symlink(program, os.path.join(folder, GITHUB_COPY))
        os.chmod(os.path.join(folder, GITEE_COPY), 0o4755)
        mask = os.umask(0)
        os.umask(mask)

        outcome = self.check_update(case, folder)
        self.assert_ran(outcome, 0)
        self.assertEqual(outcome.after, BOTH)
        self.assertEqual(os.lstat(os.path.join(folder, GITHUB_COPY)).st_mode,
                         stat.S_IFREG | 0o666 & ~mask)
        self.assertEqual(os.lstat(os.path.join(folder, GITEE_COPY)).st_mode, stat.S_IFREG | 0o755)
        with open(program, "rb") as file:
            self.assertEqual(file.read(), OLD)
        self.assertEqual(os.lstat(program).st_mode, stat.S_IFREG | 0o4755)

    @unittest.skipUnless(WINDOWS, "on Windows alone a reader can hold a file against replacement")
    def test_a_copy_that_a_reader_holds_is_updated_all_the_same(self):
        hold_open = program("AMBRELUX_HOLD_OPEN")
        case = Case("a copy that a reader holds", SERVED, MIRROR_SERVED, 0, BOTH,
                    before={GITHUB_COPY: OLD, GITEE_COPY: OLD})
        folder = self.make_folder(case)
        reader = subprocess.Popen(command(hold_open, os.path.join(folder, GITHUB_COPY)),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=self.environment(None))
        try:
            self.assertEqual(reader.stdout.readline().strip(), b"open")
            outcome = self.check_update(case, folder)
        finally:
            reader.stdin.close()
            reader.wait(60)
            reader.stdout.close()
        self.assertEqual(reader.returncode, 0)
        self.assert_ran(outcome, 0)
        self.assertEqual(outcome.after, BOTH)

    @unittest.skipIf(WINDOWS, "WinHTTP is a part of Windows")
    def test_a_module_that_cannot_load_fails_each_download(self):
        # A copy of the tool without the HTTPS module beside it.
        folder = os.path.join(self.root, "lone-tool")
        os.mkdir(folder)
        tool = shutil.copy(TOOL, folder)
        proxy = Proxy({})
        try:
            result = subprocess.run([tool, folder, "checkupdate"], env=self.environment(proxy),
                                    capture_output=True, timeout=60)
        finally:
            proxy.close()
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, lines("failed", "failed"), b""))
        self.assertEqual(sorted(os.listdir(folder)), [os.path.basename(TOOL)])

    @unittest.skipIf(WINDOWS, "the Windows build is static")
    def test_the_tool_starts_without_libcurl(self):
        needed = subprocess.run(["ldd", TOOL], capture_output=True, check=True).stdout
        self.assertNotIn(b"libcurl", needed)


@unittest.skipUnless(WINDOWS and not IN_NAMESPACE, "the Windows build's own test")
class WineServiceTest(unittest.TestCase):
    def test_local_services_in_a_namespace(self):
        result = subprocess.run(
            ["unshare", "--net", "--mount", sys.executable, "-B", __file__, "LocalServiceTest"],
            env=dict(os.environ, AMBRELUX_CHECK_UPDATE_NAMESPACE="1"), capture_output=True,
            timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))


@unittest.skipUnless(WINDOWS and not IN_NAMESPACE, "the Windows build's own test")
class NoNetworkTest(unittest.TestCase):
    def test_both_downloads_fail_and_nothing_is_written(self):
        root = temporary_folder(self, "ambrelux-check-update-")
        folder = os.path.join(root, "target")
        os.mkdir(folder)
        result = run_offline(TOOL, folder, "checkupdate", folder=root)
        self.assertEqual((result.returncode, result.stdout), (0, lines("failed", "failed")),
                         result.stderr)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
