# The public key line ("type base64") of a PEM private key file, derived
# without the suite: the blob is the key type name and the public numbers in
# their wire encoding (length-prefixed strings and mpints), with RSA and DSA
# numbers, the raw Ed25519 public key and the uncompressed ECDSA point read
# by the cryptography package and the GOST R 34.10-2001 point
# 04 || X || Y taken from what the openssl command prints. Exits non-zero when the file does not open with the passphrase.
# Usage: pubkey_oracle.py PEMFILE [PASSPHRASE]
import base64
import struct
import subprocess
import sys

path = sys.argv[1]
passphrase = sys.argv[2] if len(sys.argv) > 2 else ""
data = open(path, "rb").read()


def ssh_string(b):
    return struct.pack(">I", len(b)) + b


def mpint(n):
    # A non-negative number, big-endian, with a leading zero byte when its top
    # bit is set; zero is the empty string.
    return ssh_string(n.to_bytes((n.bit_length() + 8) // 8, "big") if n else b"")


def line_of(name, fields):
    blob = ssh_string(name.encode()) + b"".join(fields)
    return name + " " + base64.b64encode(blob).decode()


def rsa_dsa_line():
    from cryptography.exceptions import UnsupportedAlgorithm
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa
    try:
        key = serialization.load_pem_private_key(data, passphrase.encode() or None)
    except (UnsupportedAlgorithm, ValueError):
        # GOST keys, which the package does not know (depending on its version
        # it says so either way), are left to the openssl command; so is a
        # wrong passphrase, which fails there too.
        return None
    if isinstance(key, ed25519.Ed25519PrivateKey):
        raw = key.public_key().public_bytes(serialization.Encoding.Raw,
                                            serialization.PublicFormat.Raw)
        return line_of("ssh-ed25519", [ssh_string(raw)])
    if isinstance(key, ec.EllipticCurvePrivateKey):
        curve = "nistp" + str(key.curve.key_size)
        point = key.public_key().public_bytes(serialization.Encoding.X962,
                                              serialization.PublicFormat.UncompressedPoint)
        return line_of("ecdsa-sha2-" + curve, [ssh_string(curve.encode()), ssh_string(point)])
    numbers = key.public_key().public_numbers()
    if isinstance(key, rsa.RSAPrivateKey):
        return line_of("ssh-rsa", [mpint(numbers.e), mpint(numbers.n)])
    if isinstance(key, dsa.DSAPrivateKey):
        p = numbers.parameter_numbers
        return line_of("ssh-dss", [mpint(p.p), mpint(p.q), mpint(p.g), mpint(numbers.y)])
    return None


line = rsa_dsa_line()
if line:
    print(line)
    sys.exit(0)

text = subprocess.run(["openssl", "pkey", "-engine", "gost", "-in", path, "-passin",
                       "pass:" + passphrase, "-noout", "-text_pub"],
                      capture_output=True, text=True, check=True).stdout
coords = {}
for row in text.splitlines():
    row = row.strip()
    if row[:2] in ("X:", "Y:"):
        coords[row[0]] = bytes.fromhex(row[2:].rjust(64, "0"))
point = b"\x04" + coords["X"] + coords["Y"]
print(line_of("ssh-gost2001", [ssh_string(point)]))
