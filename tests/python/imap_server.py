"""A Dovecot IMAP server for the tests, of the test's own: on 127.0.0.1 at free ports (STARTTLS
on one, TLS from the first byte on the other), with a certificate authority and a server
certificate made here with openssl (RSA keys: Wine's certificate chains, which the Windows
build's test goes through, take ECDSA signatures for invalid now and then), one user in a passwd-file, and its config, mail and logs in
a temporary folder. As root it runs as the user nobody. It is stopped by its process id.
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"
USER = "mover"
PASSWORD = "s3cret-Pa55phrase"
PASSWORD_VARIABLE = "QUILLMOR_IMAP_PASSWORD"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, capture_output=True)


def make_authority(folder, name):
    """A certificate authority: NAME.key and NAME.crt in FOLDER."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test authority " + name,
            "-keyout", name + ".key", "-out", name + ".crt", cwd=folder)


def make_server_certificate(folder, authority, name):
    """NAME.key and NAME.crt for 127.0.0.1 and localhost, signed by AUTHORITY."""
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", name + ".key", "-out", name + ".csr", cwd=folder)
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + ".crt", "-CAkey",
            authority + ".key", "-CAcreateserial", "-days", "2", "-extfile", name + ".ext",
            "-out", name + ".crt", cwd=folder)


class DovecotServer:
    def __init__(self, certificate="server"):
        for tool in (DOVECOT, OPENSSL):
            if not os.path.exists(tool):
                raise RuntimeError(tool + " is needed (Debian dovecot-imapd, openssl)")
        self.dir = tempfile.mkdtemp(prefix="quillmor-imap-")
        os.chmod(self.dir, 0o755)
        make_authority(self.dir, "ca")
        make_authority(self.dir, "other-ca")
        make_server_certificate(self.dir, "ca", "server")
        make_server_certificate(self.dir, "other-ca", "stranger")
        self.ca = os.path.join(self.dir, "ca.crt")
        self.certificate = certificate
        self.process = None
        if os.getuid() == 0:
            account = pwd.getpwnam("nobody")
            self.uid, self.gid, self.user = account.pw_uid, account.pw_gid, "nobody"
        else:
            self.uid, self.gid = os.getuid(), os.getgid()
            self.user = pwd.getpwuid(self.uid).pw_name
        group = subprocess.run(["id", "-gn", self.user], capture_output=True, text=True,
                               check=True).stdout.strip()
        self.group = group
        self.starttls_port = free_port()
        self.tls_port = free_port()
        self.home = os.path.join(self.dir, "home")
        for sub in ("run", "state", "home"):
            os.makedirs(os.path.join(self.dir, sub))
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            f.write("%s:{PLAIN}%s:%d:%d::%s\n" % (USER, PASSWORD, self.uid, self.gid, self.home))
        self.write_config()
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                os.chown(os.path.join(root, name), self.uid, self.gid)
        os.chown(self.dir, self.uid, self.gid)

    def write_config(self, extra=""):
        d = self.dir
        self.config = os.path.join(d, "dovecot.conf")
        with open(self.config, "w") as f:
            f.write(f"""
base_dir = {d}/run
state_dir = {d}/state
instance_name = quillmor-test-{os.getpid()}-{self.tls_port}
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <{d}/{self.certificate}.crt
ssl_key = <{d}/{self.certificate}.key
disable_plaintext_auth = yes
auth_mechanisms = plain login
default_internal_user = {self.user}
default_internal_group = {self.group}
default_login_user = {self.user}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {d}/passwd
}}
mail_location = maildir:~/Maildir
mail_privileged_group =
first_valid_uid = 0
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.starttls_port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {self.tls_port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service stats {{
  unix_listener stats-reader {{
    user = {self.user}
  }}
  unix_listener stats-writer {{
    user = {self.user}
  }}
}}
{extra}
""")
        os.chown(self.config, self.uid, self.gid)

    def start(self):
        command = [DOVECOT, "-F", "-c", self.config]
        if os.getuid() == 0:
            command = ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid,
                       "--clear-groups"] + command
        env = dict(os.environ, HOME=self.home, TZ="UTC")
        with open(os.path.join(self.dir, "dovecot.err"), "ab") as errors:
            self.process = subprocess.Popen(command, env=env, start_new_session=True,
                                            stdout=subprocess.DEVNULL, stderr=errors)
        # Ready once both ports take connections.
        deadline = time.monotonic() + 30
        for port in (self.starttls_port, self.tls_port):
            while True:
                if self.process.poll() is not None:
                    raise RuntimeError("dovecot did not start\n" + self.log("dovecot.err") +
                                       self.log())
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise RuntimeError("dovecot did not listen on %d\n%s" % (port, self.log()))
                    time.sleep(0.05)

    def log(self, name="dovecot.log"):
        try:
            with open(os.path.join(self.dir, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def kill(self):
        """Stops the server at once, every process of it (its session, named by its id)."""
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        self.process = None

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()
        self.process = None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, folder, tls=False):
        port = self.tls_port if tls else self.starttls_port
        # By name: Schannel matches the certificate's DNS names only, not its IP address.
        return "%s://%s@localhost:%d/%s" % ("imaps" if tls else "imap", USER, port, folder)
