# Independent renderings of a key fingerprint, for the tests to compare with.
# Usage: fingerprint_oracle.py md5|sha1|sha256|raw HEXDATA LABEL BITS
# With md5, sha1 or sha256 the data is digested with hashlib; with raw it is
# the digest itself. Prints the hexadecimal form, the bubble babble form, the
# random-art picture (whose bottom border names a SHA-256 digest) and the
# "SHA256:" Base64 form, each followed by a line holding only "--".
import base64
import hashlib
import sys

kind, source, label, bits = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = bytes.fromhex(source)
digest = data if kind == "raw" else hashlib.new(kind, data).digest()

print(":".join("%02x" % b for b in digest))
print("--")

vowels, consonants = "aeiouy", "bcdfghklmnprstvzx"
words, seed = [], 1
pairs = [digest[i:i + 2] for i in range(0, len(digest), 2)]
for pair in pairs:
    if len(pair) == 2:
        b1, b2 = pair
        words.append(vowels[((b1 >> 6) + seed) % 6] + consonants[(b1 >> 2) & 15]
                     + vowels[((b1 & 3) + seed // 6) % 6] + consonants[b2 >> 4] + "-"
                     + consonants[b2 & 15])
        seed = (seed * 5 + b1 * 7 + b2) % 36
    else:
        b1 = pair[0]
        words.append(vowels[((b1 >> 6) + seed) % 6] + consonants[(b1 >> 2) & 15]
                     + vowels[((b1 & 3) + seed // 6) % 6])
if len(digest) % 2 == 0:
    words.append(vowels[seed % 6] + "x" + vowels[seed // 6])
print("x" + "".join(words) + "x")
print("--")

symbols = " .o+=*BOX@%&#/^SE"
field = [[0] * 9 for _ in range(17)]
x, y = 8, 4
for byte in digest:
    for shift in range(0, 8, 2):
        step = (byte >> shift) & 3
        x = min(max(x + (1 if step & 1 else -1), 0), 16)
        y = min(max(y + (1 if step & 2 else -1), 0), 8)
        field[x][y] = min(field[x][y] + 1, 14)
field[8][4] = 15
field[x][y] = 16
top = ("+--[%4s %4u]" % (label, bits))[:16]
lines = [top + "-" * (18 - len(top)) + "+"]
for row in range(9):
    lines.append("|" + "".join(symbols[field[col][row]] for col in range(17)) + "|")
bottom = "-" * 17
if kind == "sha256":
    name = "[SHA256]"
    left = (17 - len(name)) // 2
    bottom = bottom[:left] + name + bottom[left + len(name):]
lines.append("+" + bottom + "+")
print("\n".join(lines))
print("--")
print("SHA256:" + base64.b64encode(digest).decode().rstrip("="))
print("--")
