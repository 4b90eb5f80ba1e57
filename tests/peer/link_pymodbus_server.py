"""Debian's pymodbus as an RTU server that c_files/main.so reads and writes.

usage: link_pymodbus_server.py PORT
Holding registers 0..9 and input registers 0..4 of device 1 (request address = list index); prints "ready" once
the port is open.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

HOLDING = [0x3F80, 0x0000, 7, 8, 0, 0, 0, 0, 0, 0]
INPUT = [0x0001, 0x0002, 0x0123, 0, 0]


async def main(port):
    # Without zero mode pymodbus adds 1 to the request address; blocks starting at 1 undo that.
    device = ModbusSlaveContext(hr=ModbusSequentialDataBlock(1, HOLDING), ir=ModbusSequentialDataBlock(1, INPUT),
                                zero_mode=False)
    context = ModbusServerContext(slaves={1: device}, single=False)
    server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=port, baudrate=19200,
                                          defer_start=True)
    await server.start()
    print("ready", flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
