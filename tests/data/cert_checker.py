# An independent reader of "v00" certificates: parses a certificate line
# field by field and verifies the CA signature with the cryptography
# package. Prints the fields as JSON; exits 1 when anything is wrong.
# Usage: cert_checker.py CERTFILE
import base64
import json
import struct
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

DOMAIN = "brenvix.example"


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short blob")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def string(self):
        return self.take(self.u32())

    def mpint(self):
        return int.from_bytes(self.string(), "big", signed=True)

    def done(self):
        return self.pos == len(self.data)


def public_key(r, kind):
    if kind == "rsa":
        e, n = r.mpint(), r.mpint()
        return rsa.RSAPublicNumbers(e, n).public_key()
    p, q, g, y = r.mpint(), r.mpint(), r.mpint(), r.mpint()
    return dsa.DSAPublicNumbers(y, dsa.DSAParameterNumbers(p, q, g)).public_key()


def verify(ca_blob, signature, signed):
    r = Reader(ca_blob)
    name = r.string().decode()
    ca = public_key(r, {"ssh-rsa": "rsa", "ssh-dss": "dss"}[name])
    s = Reader(signature)
    if s.string().decode() != name:
        raise ValueError("signature algorithm differs from the CA key")
    value = s.string()
    if not s.done():
        raise ValueError("bytes after the signature value")
    if name == "ssh-rsa":
        ca.verify(value, signed, padding.PKCS1v15(), hashes.SHA1())
    else:
        if len(value) != 40:
            raise ValueError("DSA signature is not 40 bytes")
        der = encode_dss_signature(int.from_bytes(value[:20], "big"),
                                   int.from_bytes(value[20:], "big"))
        ca.verify(der, signed, hashes.SHA1())
    return name


def main():
    fields = open(sys.argv[1]).read().split()
    blob = base64.b64decode(fields[1], validate=True)
    r = Reader(blob)
    name = r.string().decode()
    if name != fields[0]:
        raise ValueError("line and blob name different types")
    kind = {"ssh-rsa-cert-v00@" + DOMAIN: "rsa", "ssh-dss-cert-v00@" + DOMAIN: "dss"}[name]
    key = public_key(r, kind)
    out = {"type": name, "cert_type": r.u32(), "key_id": r.string().decode()}
    principals = Reader(r.string())
    out["principals"] = []
    while not principals.done():
        out["principals"].append(principals.string().decode())
    out["valid_after"], out["valid_before"] = r.u64(), r.u64()
    constraints = Reader(r.string())
    out["constraints"] = []
    while not constraints.done():
        cname, value = constraints.string().decode(), constraints.string()
        if value:
            inner = Reader(value)
            value = inner.string().decode()
            if not inner.done():
                raise ValueError("constraint value with extra bytes")
            out["constraints"].append([cname, value])
        else:
            out["constraints"].append([cname])
    out["nonce_len"] = len(r.string())
    out["reserved"] = r.string().hex()
    ca_blob = r.string()
    signed = blob[:r.pos]
    signature = r.string()
    if not r.done():
        raise ValueError("bytes after the signature")
    out["ca_algorithm"] = verify(ca_blob, signature, signed)
    out["ca_blob"] = ca_blob.hex()
    out["comment"] = " ".join(fields[2:])
    numbers = key.public_numbers()
    out["key_n" if kind == "rsa" else "key_y"] = str(numbers.n if kind == "rsa" else numbers.y)
    print(json.dumps(out))


try:
    main()
except (ValueError, KeyError, InvalidSignature) as e:
    print("invalid certificate: %r" % e, file=sys.stderr)
    sys.exit(1)
