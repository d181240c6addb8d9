"""An asyncssh server on one loopback address and a free port, offering
one key exchange method and one fresh host key. Prints "port N", the host
key as "type base64" (written from its wire blob) and "ready", then serves
until it is ended (at most ten minutes).

usage: asyncssh_server.py ADDRESS KEX_METHOD KEY_ALGORITHM
"""
import asyncio
import base64
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402


async def main(address, kex, key_algorithm):
    key = asyncssh.generate_private_key(key_algorithm)
    server = await asyncssh.create_server(asyncssh.SSHServer, address, 0,
                                          server_host_keys=[key], kex_algs=[kex])
    blob = key.public_data
    key_type = blob[4:4 + int.from_bytes(blob[:4], "big")].decode()
    print("port", server.sockets[0].getsockname()[1])
    print(key_type, base64.b64encode(blob).decode())
    print("ready", flush=True)
    await asyncio.sleep(600)


asyncio.run(main(*sys.argv[1:4]))
