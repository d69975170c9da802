"""Test certificate authorities, made with the openssl command line tool."""

import os
import subprocess

OPENSSL = "/usr/bin/openssl"


def _run(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_authority(directory, name, common_name):
    key = os.path.join(directory, f"{name}-ca.key")
    cert = os.path.join(directory, f"{name}-ca.pem")
    if not (os.path.exists(key) and os.path.exists(cert)):
        _run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", key, "-out", cert, "-days", "3650",
             "-subj", f"/CN={common_name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    return key, cert


def _make_server(directory, name, ca_key, ca_cert):
    key = os.path.join(directory, f"{name}-server.key")
    cert = os.path.join(directory, f"{name}-server.pem")
    if os.path.exists(key) and os.path.exists(cert):
        return key, cert
    csr = os.path.join(directory, f"{name}-server.csr")
    ext = os.path.join(directory, f"{name}-server.ext")
    with open(ext, "w", encoding="utf-8") as handle:
        handle.write("basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    _run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1", cwd=directory)
    _run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "825", "-extfile", ext, cwd=directory)
    return key, cert


def ensure_certificates(directory):
    """Returns (trusted CA file, (server key, cert), (untrusted key, cert))."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    ca_key, ca_cert = _make_authority(directory, "test", "DazEviza Test CA")
    server = _make_server(directory, "test", ca_key, ca_cert)
    other_key, other_cert = _make_authority(directory, "untrusted", "Nobody Trusts This CA")
    untrusted = _make_server(directory, "untrusted", other_key, other_cert)
    return ca_cert, server, untrusted
