""""checkupdate" end to end: the built tool against real HTTPS servers on the loopback, with a
test authority made here. On Linux each case has servers of its own, reached through a local
CONNECT proxy; under Wine the cases run in network and mount namespaces of their own. And the
Windows build once more in a network namespace that has no network at all."""
import concurrent.futures
import dataclasses
import gzip
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from typing import Callable, Optional

from ambrelux_testing import WINDOWS, WINE_RUN, command, lines, program
from https_servers import Authority, Proxy, Server, loopback_up, response

TOOL = program("AMBRELUX_TOOL")
GITHUB, GITEE = "raw.githubusercontent.com", "gitee.com"
GITHUB_COPY, GITEE_COPY = "Update_Info_Github.ini", "Update_Info_Gitee.ini"
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/80.0.3987.132 Safari/537.36")
# Bytes that any translation of line ends or text encoding would change.
INFO = b"[Update]\r\nVersion=2.1.0\nUrl=https://example.invalid/\r\n\x00\xff\xfe\x1a"
MIRROR_INFO = b"[Update]\r\nVersion=2.1.0\r\nSource=mirror\r\n"
OLD = b"[Update]\r\nVersion=1.0.0\r\n"
# The variables through which libcurl could be led anywhere but the local proxy and authority.
OUTSIDE = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "curl_ca_bundle",
           "ssl_cert_file", "ssl_cert_dir"}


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


def serve_chunked(pieces):
    def reply(connection, request, closing):
        connection.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close"
                           b"\r\n\r\n")
        for piece in pieces:
            connection.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
        connection.sendall(b"0\r\n\r\n")
    return reply


def stall(connection, request, closing):
    """Sends the head and part of the body, then nothing more until the test ends."""
    connection.sendall(response(INFO)[:-10])
    closing.wait()


def break_off(connection, request, closing):
    """Closes the connection in the middle of the body."""
    connection.sendall(response(INFO * 10)[:-100])


@dataclasses.dataclass
class Reply:
    answer: Callable
    trusted: bool = True  # certificate from the test authority, or from an unknown one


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
    locked_folder: bool = False  # a folder that takes no new file, its copies writable by all
    file_size_limit: Optional[int] = None


SERVED = Reply(serve(INFO))
MIRROR_SERVED = Reply(serve(MIRROR_INFO))
BOTH = {GITHUB_COPY: INFO, GITEE_COPY: MIRROR_INFO}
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
         MIRROR_SERVED, 0, {GITHUB_COPY: INFO * 50, GITEE_COPY: MIRROR_INFO}),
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
    Case("a certificate from an unknown authority", Reply(serve(INFO), trusted=False),
         MIRROR_SERVED, 1, {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO},
         before={GITHUB_COPY: OLD}),
    Case("a missing target folder", SERVED, MIRROR_SERVED, 2, {},
         target=lambda folder: os.path.join(folder, "missing")),
    Case("a target that is an ordinary file", SERVED, MIRROR_SERVED, 2, {"plain": OLD},
         before={"plain": OLD}, target=lambda folder: os.path.join(folder, "plain")),
    Case("a read-only copy", SERVED, MIRROR_SERVED, 1, {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO},
         before={GITHUB_COPY: OLD}, read_only=(GITHUB_COPY,)),
    Case("a folder that takes no new file, with a writable copy", SERVED, MIRROR_SERVED, 1,
         {GITHUB_COPY: INFO}, before={GITHUB_COPY: OLD}, locked_folder=True),
    Case("a write that fails midway", Reply(serve(INFO * 100)), MIRROR_SERVED, 1,
         {GITHUB_COPY: OLD, GITEE_COPY: MIRROR_INFO}, before={GITHUB_COPY: OLD},
         file_size_limit=len(MIRROR_INFO) + 1),
    Case("a target that ends in a separator", SERVED, MIRROR_SERVED, 0, BOTH,
         target=lambda folder: folder + "/"),
]


def contents(folder):
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as file:
            result[name] = file.read()
    return result


AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


# Under Wine the cases run in network and mount namespaces of their own (WineServiceTest),
# where each host's name leads to a loopback address of its own, served on port 443.
IN_NAMESPACE = os.environ.get("AMBRELUX_CHECK_UPDATE_NAMESPACE") == "1"
ADDRESSES = {GITHUB: "127.0.0.2", GITEE: "127.0.0.3"}
WINESERVER = "/usr/lib/wine/wineserver"


@unittest.skipIf(WINDOWS and not IN_NAMESPACE, "run by WineServiceTest in a namespace")
class LocalServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ambrelux-check-update-")
        # The unprivileged user must reach the authority and the target folders.
        os.chmod(cls.root, 0o755)
        trusted, unknown = Authority(cls.root, "trusted"), Authority(cls.root, "unknown")
        cls.authority = trusted.certificate
        cls.certificates = {True: trusted.issue([GITHUB, GITEE]),
                            False: unknown.issue([GITHUB, GITEE])}
        if WINDOWS:
            cls.stand_in_for_the_services()

    @classmethod
    def stand_in_for_the_services(cls):
        """Wine's WinHTTP takes no proxy from the environment and trusts the machine's
        authorities: here the hosts' names lead to the loopback, and the machine's only
        authority is the test's own."""
        loopback_up()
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
        shutil.copytree(os.environ["WINEPREFIX"], cls.prefix, symlinks=True)
        subprocess.run([WINESERVER, "-p"], env=cls.environment(None), check=True)

    @classmethod
    def tearDownClass(cls):
        if WINDOWS:
            subprocess.run([WINESERVER, "-k"], env=cls.environment(None))
            subprocess.run([WINESERVER, "-w"], env=cls.environment(None))
        shutil.rmtree(cls.root)

    @classmethod
    def environment(cls, proxy):
        env = {k: v for k, v in os.environ.items() if k.lower() not in OUTSIDE}
        if WINDOWS:
            env.update(WINEPREFIX=cls.prefix)
        else:
            # Plain http goes to the proxy too, which tunnels nothing but https to the local
            # servers.
            env.update(https_proxy=proxy.address, http_proxy=proxy.address,
                       SSL_CERT_FILE=cls.authority)
        return env

    def check_update(self, case):
        """Runs the tool on one case with servers of its own; returns what it saw."""
        servers, requests = [], []
        for host, reply in [(GITHUB, case.github), (GITEE, case.gitee)]:
            if reply:
                address = (ADDRESSES[host], 443) if WINDOWS else ("127.0.0.1", 0)
                servers.append(Server(*self.certificates[reply.trusted], {host: reply.answer},
                                      requests, address))
        proxy = None if WINDOWS else Proxy({next(iter(s.replies)): s.port for s in servers})
        try:
            folder = os.path.join(self.root, case.name.replace(" ", "-"))
            os.mkdir(folder)
            os.chmod(folder, 0o777)
            for name, data in case.before.items():
                with open(os.path.join(folder, name), "wb") as file:
                    file.write(data)
            for name in case.read_only:
                os.chmod(os.path.join(folder, name), 0o444)
            if case.locked_folder:
                for name in case.before:
                    os.chmod(os.path.join(folder, name), 0o666)
                os.chmod(folder, 0o555)

            def limit():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_size_limit,) * 2)

            # Into files, not pipes: the processes that Wine starts beside the tool outlive it.
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                status = subprocess.run(
                    (AS_NOBODY if case.read_only or case.locked_folder else []) +
                    command(TOOL, case.target(folder), "checkupdate"),
                    env=self.environment(proxy), stdout=out, stderr=err, timeout=90,
                    preexec_fn=limit if case.file_size_limit else None).returncode
                out.seek(0)
                err.seek(0)
                result = subprocess.CompletedProcess(None, status, out.read(), err.read())
            return result, contents(folder), requests
        finally:
            if proxy:
                proxy.close()
            for server in servers:
                server.close()

    def test_cases(self):
        # Wine as root writes read-only files and folders: those cases run on Linux only.
        cases = [c for c in CASES if not (WINDOWS and (c.read_only or c.locked_folder))]
        # Side by side, so that the stalled download's time-out is waited for only once;
        # under Wine one after the other, on the hosts' fixed addresses.
        with concurrent.futures.ThreadPoolExecutor(1 if WINDOWS else len(cases)) as pool:
            outcomes = list(pool.map(self.check_update, cases))
        for case, (result, after, requests) in zip(cases, outcomes):
            with self.subTest(case.name):
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, lines(*["failed"] * case.failed))
                if not WINDOWS:
                    self.assertEqual(result.stderr, b"")
                self.assertEqual(after, case.after)
        result, after, requests = outcomes[0]
        self.assertEqual([(r["line"], r["headers"]["host"], r["headers"]["user-agent"])
                          for r in requests],
                         [("GET /ambrelux/Ambrelux/master/.github/Update_Info.ini HTTP/1.1",
                           GITHUB, USER_AGENT),
                          ("GET /ambrelux/Ambrelux/raw/master/.github/Update_Info.ini HTTP/1.1",
                           GITEE, USER_AGENT)])
        if not WINDOWS:  # Wine's WinHTTP cannot decompress, and so offers no coding
            gzipped = outcomes[[c.name for c in cases].index("a gzip body is stored decoded")][2]
            self.assertIn("gzip", gzipped[0]["headers"]["accept-encoding"])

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
        root = tempfile.mkdtemp(prefix="ambrelux-check-update-")
        self.addCleanup(shutil.rmtree, root)
        # Wine makes its sockets in its wineserver, so the namespace needs a wineserver of its
        # own: one for a prefix of this test's own.
        prefix = os.path.join(root, "wine")
        shutil.copytree(os.environ["WINEPREFIX"], prefix, symlinks=True)
        folder = os.path.join(root, "target")
        os.mkdir(folder)
        script = '"$0" "$1" "$2" checkupdate; status=$?; /usr/lib/wine/wineserver -w; exit $status'
        result = subprocess.run(["unshare", "-n", "sh", "-c", script, WINE_RUN, TOOL, folder],
                                env=dict(os.environ, WINEPREFIX=prefix), capture_output=True,
                                timeout=120)
        self.assertEqual((result.returncode, result.stdout), (0, b"failed\r\nfailed\r\n"),
                         result.stderr)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
