#!/usr/bin/python3
"""A MODBUS TCP gateway nobody here wrote: pymodbus's server with two units behind it.

Unit 1 and unit 2 hold registers 0..255; register 4 holds the unit's station and register 5 its
baud (9600), as the module keeps them, and registers 0..13 of unit k read 100*k + i. A unit
nobody has gets pymodbus's own answer, exception 0B. Prints "listening PORT" once it serves.

    pymodbus_gateway.py [PORT]   (0 or none: a free port)
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer


def unit(station):
    values = [100 * station + i for i in range(256)]
    values[4] = station
    values[5] = 9600
    # pymodbus counts the data block from 1 for the address 0 of a request.
    block = ModbusSequentialDataBlock(0, [0] + values)
    return ModbusSlaveContext(hr=block, ir=block, zero_mode=False)


async def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    context = ModbusServerContext(slaves={1: unit(1), 2: unit(2)}, single=False)
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", port), defer_start=True,
                                       allow_reuse_address=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print(f"listening {server.server.sockets[0].getsockname()[1]}", flush=True)
    await serving


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
