#!/usr/bin/env python3
"""hostprobe -A against 50 Dropbear servers on loopback addresses, side by
side in one run with the short script a user would otherwise write: Python's
asyncssh fetching every host key at once (get_server_host_key under
asyncio.gather). Prints the key exchange and host key algorithm each side
negotiated with the servers (from one connection of each outside the timed
rounds: hostprobe's debug line, asyncssh's debug log), the wall time of
each (median of the rounds), their ratio (target: at most 0.5) and whether
both found the keys that dropbearkey prints for the servers.

usage: python3 bench/hostprobe_dropbear_bench.py [BUILD_DIR] [ROUNDS] [KEY_TYPE]

KEY_TYPE is rsa (the default), ed25519 or ecdsa: the servers' host keys and
what hostprobe asks for with -t.
"""
import asyncio
import base64
import logging
import re
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402  (imported before any timing)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scanlines import found_keys, negotiated  # noqa: E402

COUNT = 50
# dropbearkey's options for each host key type.
KEY_OPTIONS = {"rsa": ["-t", "rsa", "-s", "2048"], "ed25519": ["-t", "ed25519"],
               "ecdsa": ["-t", "ecdsa", "-s", "256"]}


def common_free_port(addresses):
    """A port free on every address just now (Dropbear binds it itself)."""
    for _ in range(50):
        socks = []
        try:
            first = socket.socket()
            first.bind((addresses[0], 0))
            socks.append(first)
            port = first.getsockname()[1]
            for address in addresses[1:]:
                s = socket.socket()
                socks.append(s)
                s.bind((address, port))
            return port
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise SystemExit("no common free port")


def wait_listening(addresses, port, seconds=30):
    give_up = time.monotonic() + seconds
    for address in addresses:
        while True:
            try:
                socket.create_connection((address, port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > give_up:
                    raise SystemExit(f"dropbear does not listen on {address}")
                time.sleep(0.05)


def blob_line(blob):
    """'type base64' of a public key blob, the type read from the blob."""
    n = int.from_bytes(blob[:4], "big")
    return blob[4:4 + n].decode() + " " + base64.b64encode(blob).decode()


async def fetch_all(addresses, port):
    async def one(address):
        try:
            key = await asyncssh.get_server_host_key(address, port)
        except (OSError, asyncssh.Error):
            return address, None
        return address, blob_line(key.public_data) if key else None

    return dict(await asyncio.gather(*(one(a) for a in addresses)))


def scan(hostprobe, key_type, addresses, port):
    out = subprocess.run([hostprobe, "-A", "-t", key_type, "-p", str(port)] + addresses,
                         capture_output=True, text=True, check=True).stdout
    return found_keys(out)


def scanner_negotiated(hostprobe, key_type, address, port):
    """hostprobe's choice with one server, from its -v debug line."""
    return negotiated(subprocess.run([hostprobe, "-v", "-A", "-t", key_type, "-p", str(port), address],
                                     capture_output=True, text=True).stderr)


class KeptRecords(logging.Handler):
    def __init__(self):
        super().__init__()
        self.texts = []

    def emit(self, record):
        self.texts.append(record.getMessage())


def script_negotiated(address, port):
    """asyncssh's key exchange with one server, from its debug log (which
    does not name the host key algorithm)."""
    kept = KeptRecords()
    logger = logging.getLogger("asyncssh")
    logger.addHandler(kept)
    logger.setLevel(logging.DEBUG)
    asyncssh.set_debug_level(2)
    try:
        asyncio.run(asyncssh.get_server_host_key(address, port))
    finally:
        logger.removeHandler(kept)
        logger.setLevel(logging.WARNING)
        asyncssh.set_debug_level(1)
    for text in kept.texts:
        found = re.search(r"Key exchange alg: b?'?([^'\s]+)", text)
        if found:
            return found.group(1)
    return "unknown"


def timed(work):
    start = time.monotonic()
    result = work()
    return time.monotonic() - start, result


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    key_type = sys.argv[3] if len(sys.argv) > 3 else "rsa"
    hostprobe = os.path.join(build, "bin", "hostprobe")
    addresses = [f"127.0.{200 + i // 250}.{2 + i % 250}" for i in range(COUNT)]
    with tempfile.TemporaryDirectory() as work:
        keys = [os.path.join(work, f"key{i}") for i in range(COUNT)]
        makers = [subprocess.Popen(["dropbearkey"] + KEY_OPTIONS[key_type] + ["-f", k],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for k in keys]
        for m in makers:
            m.wait()
        expected = {}
        for address, key in zip(addresses, keys):
            out = subprocess.run(["dropbearkey", "-y", "-f", key], capture_output=True, text=True).stdout
            line = next(l for l in out.splitlines() if l.startswith(("ssh-", "ecdsa-")))
            expected[address] = " ".join(line.split(" ")[:2])
        port = common_free_port(addresses)
        servers = [subprocess.Popen(["dropbear", "-F", "-E", "-s", "-p", f"{a}:{port}", "-r", k],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for a, k in zip(addresses, keys)]
        try:
            wait_listening(addresses, port)
            negotiated = (script_negotiated(addresses[0], port),
                          scanner_negotiated(hostprobe, key_type, addresses[0], port))
            script_times, scanner_times = [], []
            script_same = scanner_same = True
            for _ in range(rounds):
                t, found = timed(lambda: asyncio.run(fetch_all(addresses, port)))
                script_times.append(t)
                script_same &= found == expected
                t, found = timed(lambda: scan(hostprobe, key_type, addresses, port))
                scanner_times.append(t)
                scanner_same &= found == expected
        finally:
            for s in servers:
                s.terminate()
            for s in servers:
                s.wait()
    script = statistics.median(script_times)
    scanner = statistics.median(scanner_times)
    print(f"{COUNT} Dropbear servers, {key_type} host keys, {rounds} rounds (median)")
    print(f"negotiated by the asyncssh script: {negotiated[0]}")
    print(f"negotiated by hostprobe -A:        {negotiated[1]}")
    print(f"asyncssh script:  {script:.3f} s  keys as dropbearkey prints them: {script_same}")
    print(f"hostprobe -A:     {scanner:.3f} s  keys as dropbearkey prints them: {scanner_same}")
    print(f"ratio hostprobe / script: {scanner / script:.2f} (target <= 0.5)")
    return 0 if script_same and scanner_same else 1


if __name__ == "__main__":
    sys.exit(main())
