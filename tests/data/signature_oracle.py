# Independent RSA, DSA and Ed25519 signatures with Python's cryptography
# package.
# Usage: signature_oracle.py sign|verify KEY.pem sha1|md5|sha256|sha512 DATAHEX [SIGHEX]
# RSA signatures are PKCS#1 v1.5 values; DSA signatures are given and
# printed as the 40-byte r||s value; Ed25519 signatures are the 64-byte
# value (the digest argument is ignored). sign prints the signature in hex,
# verify prints "ok" or "bad".
import sys
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ed25519, padding
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature, encode_dss_signature)

op, path, digest, data = sys.argv[1], sys.argv[2], sys.argv[3], bytes.fromhex(sys.argv[4])
key = serialization.load_pem_private_key(open(path, "rb").read(), None)
algorithm = {"md5": hashes.MD5(), "sha1": hashes.SHA1(), "sha256": hashes.SHA256(),
             "sha512": hashes.SHA512()}[digest]
is_dsa = isinstance(key, dsa.DSAPrivateKey)
is_ed25519 = isinstance(key, ed25519.Ed25519PrivateKey)

if op == "sign":
    if is_ed25519:
        print(key.sign(data).hex())
    elif is_dsa:
        r, s = decode_dss_signature(key.sign(data, algorithm))
        print((r.to_bytes(20, "big") + s.to_bytes(20, "big")).hex())
    else:
        print(key.sign(data, padding.PKCS1v15(), algorithm).hex())
else:
    sig = bytes.fromhex(sys.argv[5])
    try:
        if is_ed25519:
            key.public_key().verify(sig, data)
        elif is_dsa:
            der = encode_dss_signature(int.from_bytes(sig[:20], "big"), int.from_bytes(sig[20:], "big"))
            key.public_key().verify(der, data, algorithm)
        else:
            key.public_key().verify(sig, data, padding.PKCS1v15(), algorithm)
        print("ok")
    except InvalidSignature:
        print("bad")
