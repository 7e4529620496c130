"""A test certificate authority and a server certificate for the station's host names.

Made with openssl at test time; nothing is kept between runs. The authority is appended to a copy
of the system trust bundle, which the session bind-mounts over the original (GnuTLS, and with it
glib-networking and the web view's network process, read that one file).
"""

import os
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class Pki:
    def __init__(self, directory, host_names):
        self.dir = directory
        self.ca_cert = os.path.join(directory, "ca.crt")
        self.server_cert = os.path.join(directory, "server.crt")
        self.server_key = os.path.join(directory, "server.key")
        self.bundle = os.path.join(directory, "ca-certificates.crt")
        self._make(host_names)

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, cwd=self.dir,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def _make(self, host_names):
        os.makedirs(self.dir, exist_ok=True)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                      "-subj", "/CN=Radio Velkaroth e2e test authority",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
                      "-subj", f"/CN={host_names[0]}")
        with open(os.path.join(self.dir, "server.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\n")
            f.write("keyUsage=critical,digitalSignature\n")
            f.write("extendedKeyUsage=serverAuth\n")
            f.write("subjectAltName=" + ",".join(f"DNS:{h}" for h in host_names) + "\n")
        self._openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                      "-CAcreateserial", "-out", "server.crt", "-days", "2",
                      "-extfile", "server.ext")
        with open(SYSTEM_BUNDLE, "rb") as f:
            system = f.read()
        with open(self.ca_cert, "rb") as f:
            ours = f.read()
        with open(self.bundle, "wb") as f:
            f.write(system.rstrip(b"\n") + b"\n" + ours)
        os.chmod(self.bundle, 0o644)
