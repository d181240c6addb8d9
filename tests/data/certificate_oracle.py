# Independent reading of a "v00" certificate blob with Python's cryptography
# package: splits the fields, checks the CA signature over fields 1 to 11
# with the CA key from a PEM file, and prints the fields as JSON.
# Usage: certificate_oracle.py BLOBHEX CA.pem
import json
import struct
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, padding
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

blob, ca = bytes.fromhex(sys.argv[1]), serialization.load_pem_private_key(open(sys.argv[2], "rb").read(), None)
pos = 0

def u32():
    global pos
    pos += 4
    return struct.unpack(">I", blob[pos - 4:pos])[0]

def u64():
    global pos
    pos += 8
    return struct.unpack(">Q", blob[pos - 8:pos])[0]

def string(data=None):
    global pos
    n = u32()
    pos += n
    return blob[pos - n:pos]

def strings(data):
    out, i = [], 0
    while i < len(data):
        n = struct.unpack(">I", data[i:i + 4])[0]
        out.append(data[i + 4:i + 4 + n])
        i += 4 + n
    return out

name = string().decode()
numbers = [int.from_bytes(string(), "big") for _ in range(2 if "rsa" in name else 4)]
fields = {"name": name, "numbers": [hex(n) for n in numbers], "cert_type": u32(),
          "identity": string().decode(), "principals": [p.decode() for p in strings(string())],
          "valid_after": u64(), "valid_before": u64(),
          "constraints": [c.hex() for c in strings(string())], "nonce_len": len(string()),
          "reserved": string().hex(), "ca_blob": string().hex()}
signed = blob[:pos]
sigblob = string()
fields["trailing"] = len(blob) - pos
algorithm, value = strings(sigblob)
if isinstance(ca, dsa.DSAPrivateKey):
    der = encode_dss_signature(int.from_bytes(value[:20], "big"), int.from_bytes(value[20:], "big"))
    ca.public_key().verify(der, signed, hashes.SHA1())
else:
    ca.public_key().verify(value, signed, padding.PKCS1v15(), hashes.SHA1())
fields["signature_algorithm"] = algorithm.decode()
print(json.dumps(fields, sort_keys=True))
