#!/usr/bin/env python3
"""A TCP proxy that delays every byte, in each direction, by a fixed time.

    latency-proxy.py TARGET_PORT [--delay-ms 20] [--window-bytes 4194304]

Listens on 127.0.0.1 at a port of its own (printed as "listening on PORT"
once ready) and forwards each connection to 127.0.0.1:TARGET_PORT. Every
chunk read on one side is written to the other side DELAY after it was
read, in order, so a request and its answer cross a round trip of twice the
delay, as on a long link. At most WINDOW bytes are on the way in each
direction of a connection: a reader waits while that much is in flight,
which plays the part of the link's bandwidth-delay product (4 MiB at 40 ms:
about 100 MB/s). TLS passes through untouched. Loopback only; runs until
SIGTERM or SIGINT.
"""

import argparse
import asyncio
import signal
import sys
import time

CHUNK_BYTES = 256 * 1024


class DelayedPipe:
    """One direction of one connection."""

    def __init__(self, reader, writer, delay, window):
        self.reader = reader
        self.writer = writer
        self.delay = delay
        self.window = window
        self.in_flight = 0
        self.room = asyncio.Condition()
        self.chunks = asyncio.Queue()

    async def read(self):
        try:
            while True:
                async with self.room:
                    await self.room.wait_for(lambda: self.in_flight < self.window)
                data = await self.reader.read(CHUNK_BYTES)
                self.in_flight += len(data)
                await self.chunks.put((time.monotonic() + self.delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await self.chunks.put((time.monotonic() + self.delay, b""))

    async def write(self):
        try:
            while True:
                due, data = await self.chunks.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    return
                self.writer.write(data)
                await self.writer.drain()
                async with self.room:
                    self.in_flight -= len(data)
                    self.room.notify_all()
        except (ConnectionError, OSError):
            pass


async def serve(client_reader, client_writer, target_port, delay, window):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return

    pipes = [
        DelayedPipe(client_reader, server_writer, delay, window),
        DelayedPipe(server_reader, client_writer, delay, window),
    ]
    await asyncio.gather(*(task for pipe in pipes for task in (pipe.read(), pipe.write())))
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description="TCP proxy delaying every byte each way")
    parser.add_argument("target_port", type=int)
    parser.add_argument("--delay-ms", type=float, default=20.0, help="delay each way (default 20)")
    parser.add_argument("--window-bytes", type=int, default=4 * 1024 * 1024,
                        help="bytes on the way per direction (default 4 MiB)")
    arguments = parser.parse_args()

    server = await asyncio.start_server(
        lambda r, w: serve(r, w, arguments.target_port, arguments.delay_ms / 1000.0, arguments.window_bytes),
        "127.0.0.1", 0)
    print("listening on %d" % server.sockets[0].getsockname()[1], flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signal_number, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
