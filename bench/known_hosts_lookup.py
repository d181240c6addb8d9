#!/usr/bin/env python3
# The simple script that keysmith -F is measured against: prints the entries
# of a known-hosts file for one host name, plain names and patterns through
# fnmatch, hashed names through HMAC-SHA1 with their salt.
import base64, fnmatch, hashlib, hmac, sys

name, path = sys.argv[1], sys.argv[2]
for number, line in enumerate(open(path), 1):
    fields = line.split()
    if len(fields) < 3 or fields[0].startswith("#"):
        continue
    hosts = fields[0]
    if hosts.startswith("|1|"):
        salt, digest = hosts[3:].split("|")
        found = hmac.new(base64.b64decode(salt), name.encode(), hashlib.sha1).digest() == base64.b64decode(digest)
    else:
        found = any(fnmatch.fnmatch(name, pattern) for pattern in hosts.split(","))
    if found:
        print("# Host %s found: line %d" % (name, number))
        print(line, end="")
