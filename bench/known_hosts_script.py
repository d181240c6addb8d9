#!/usr/bin/python3
# The direct script that keysmith -F and -R are measured against: the same
# job on a known-hosts file, with names compared directly (a plain host
# field is a comma list of names; a hashed one is checked with HMAC-SHA1
# under its salt).
#
#   known_hosts_script.py find NAME FILE    prints the entries of NAME
#   known_hosts_script.py remove NAME FILE  rewrites FILE without them,
#                                           the old one kept as FILE.old
import base64, hmac, os, sys

mode, name, path = sys.argv[1:4]
wanted = name.encode()
b64decode = base64.b64decode
digest = hmac.digest


def matches(hosts):
    if hosts.startswith("|1|"):
        salt, _, hashed = hosts[3:].partition("|")
        return digest(b64decode(salt), wanted, "sha1") == b64decode(hashed)
    return name in hosts.split(",")


def entries(lines):
    # (line number, line, whether it is an entry of NAME)
    for number, line in enumerate(lines, 1):
        fields = line.split(None, 1)
        if not fields or fields[0].startswith("#"):
            yield number, line, False
        else:
            yield number, line, matches(fields[0])


with open(path) as source:
    if mode == "find":
        out = sys.stdout
        for number, line, found in entries(source):
            if found:
                out.write("# Host %s found: line %d type RSA\n" % (name, number))
                out.write(line)
    else:
        new, old = path + ".new", path + ".old"
        removed = False
        with open(new, "w") as out:
            for number, line, found in entries(source):
                if found:
                    removed = True
                else:
                    out.write(line)
        if not removed:
            os.unlink(new)
            sys.exit(0)
        if os.path.exists(old):
            os.unlink(old)
        os.link(path, old)
        os.replace(new, path)
        sys.stderr.write("%s updated.\n" % path)
