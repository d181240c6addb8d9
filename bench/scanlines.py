"""What the benchmarks read from hostprobe: its known-hosts lines as
{name: "type base64"}, names written as [name]:port off port 22 taken back
to the bare name; and its -v line naming the negotiated algorithms."""
import re


def found_keys(out):
    found = {}
    for line in out.splitlines():
        name, key_type, blob = line.split(" ")
        if name.startswith("["):
            name = name[1:name.index("]")]
        found[name] = key_type + " " + blob
    return found


def negotiated(debug_output):
    found = re.search(r"kex: algorithm: (\S+) host key: (\S+)", debug_output)
    return f"{found.group(1)}, host key {found.group(2)}" if found else "unknown"
