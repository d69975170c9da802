#!/usr/bin/python3
"""Starts the local service peer; see README.md beside this file."""

import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiohttp import web  # noqa: E402

from dzpeer.certs import ensure_certificates  # noqa: E402
from dzpeer.correction import start_engine  # noqa: E402
from dzpeer.server import make_app  # noqa: E402


def ssl_context(key, cert):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def write_ready_file(path, info):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(info, handle)
    os.replace(temporary, path)


async def serve(arguments):
    ca_file, (key, cert), (other_key, other_cert) = ensure_certificates(arguments.state_dir)
    start_engine(os.path.join(arguments.state_dir, "spelling"))
    app = make_app()
    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", arguments.port, ssl_context=ssl_context(key, cert))
    await site.start()
    untrusted = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=ssl_context(other_key, other_cert))
    await untrusted.start()
    port = site._server.sockets[0].getsockname()[1]
    untrusted_port = untrusted._server.sockets[0].getsockname()[1]
    info = {"port": port, "untrustedPort": untrusted_port, "caFile": ca_file, "pid": os.getpid()}
    if arguments.ready_file:
        write_ready_file(arguments.ready_file, info)
    print(json.dumps(info), flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signal_number, stop.set)
    await stop.wait()
    await runner.cleanup()
    if arguments.ready_file:
        try:
            os.unlink(arguments.ready_file)
        except FileNotFoundError:
            pass


def main():
    parser = argparse.ArgumentParser(description="DazEviza local service peer")
    parser.add_argument("--state-dir", required=True, help="where certificates are kept")
    parser.add_argument("--ready-file", help="JSON file written once listening")
    parser.add_argument("--port", type=int, default=0, help="port (default: ephemeral)")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
