# The public key line ("type base64") of a PEM private key file, derived
# without the suite: RSA and DSA keys with the cryptography package, GOST R
# 34.10-2001 keys from the point that the openssl command prints (the blob
# is the type name and the point 04 || X || Y, each as a length-prefixed
# string). Exits non-zero when the file does not open with the passphrase.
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


def cryptography_line():
    from cryptography.exceptions import UnsupportedAlgorithm
    from cryptography.hazmat.primitives import serialization
    try:
        key = serialization.load_pem_private_key(data, passphrase.encode() or None)
    except (UnsupportedAlgorithm, ValueError):
        # GOST keys, which the package does not know (depending on its version
        # it says so either way), are left to the openssl command; so is a
        # wrong passphrase, which fails there too.
        return None
    return key.public_key().public_bytes(serialization.Encoding.OpenSSH,
                                         serialization.PublicFormat.OpenSSH).decode()


line = cryptography_line()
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
blob = ssh_string(b"ssh-gost2001") + ssh_string(point)
print("ssh-gost2001 " + base64.b64encode(blob).decode())
