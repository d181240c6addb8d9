# Independent ECDSA keys, blobs and signatures with Python's cryptography
# package, the wire encodings written out here: the blob is the type name,
# the curve name and the point 04 || X || Y as strings; a signature is the
# type name and a string holding r and s as mpints.
# Usage: ecdsa_oracle.py blob PEM PASSPHRASE       prints the public blob in hex
#        ecdsa_oracle.py sign PEM DATAHEX          prints a signature blob in hex
#        ecdsa_oracle.py verify PEM DATAHEX SIGHEX prints "ok" or "bad"
import struct
import sys
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature, encode_dss_signature)

CURVES = {"secp256r1": ("nistp256", hashes.SHA256(), 32),
          "secp384r1": ("nistp384", hashes.SHA384(), 48),
          "secp521r1": ("nistp521", hashes.SHA512(), 66)}


def string(b):
    return struct.pack(">I", len(b)) + b


def mpint(n):
    return string(n.to_bytes((n.bit_length() + 8) // 8, "big") if n else b"")


def strings(data):
    out = []
    while data:
        (n,) = struct.unpack(">I", data[:4])
        out.append(data[4:4 + n])
        data = data[4 + n:]
    return out


op, path = sys.argv[1], sys.argv[2]
passphrase = sys.argv[3].encode() if op == "blob" and sys.argv[3] else None
key = serialization.load_pem_private_key(open(path, "rb").read(), passphrase)
curve, digest, size = CURVES[key.curve.name]
name = b"ecdsa-sha2-" + curve.encode()

if op == "blob":
    numbers = key.public_key().public_numbers()
    point = b"\x04" + numbers.x.to_bytes(size, "big") + numbers.y.to_bytes(size, "big")
    print((string(name) + string(curve.encode()) + string(point)).hex())
elif op == "sign":
    r, s = decode_dss_signature(key.sign(bytes.fromhex(sys.argv[3]), ec.ECDSA(digest)))
    print((string(name) + string(mpint(r) + mpint(s))).hex())
else:
    outer = strings(bytes.fromhex(sys.argv[4]))
    r, s = (int.from_bytes(n, "big") for n in strings(outer[1]))
    try:
        if outer[0] != name:
            raise InvalidSignature()
        key.public_key().verify(encode_dss_signature(r, s), bytes.fromhex(sys.argv[3]),
                                ec.ECDSA(digest))
        print("ok")
    except InvalidSignature:
        print("bad")
