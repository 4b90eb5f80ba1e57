"""Debian's pymodbus as a network gateway's meter that c_files/main.so reads and writes over TCP.

usage: link_pymodbus_tcp_server.py socket|rtu
socket: Modbus TCP (MBAP); rtu: RTU frames over the TCP stream. Listens on 127.0.0.1 at a free port and prints
"ready PORT" once it listens. Holding registers 0..9 and input registers 0..4 of unit 1, as the serial peer's, and
an 18-character identification for Report Server ID.
"""
import asyncio
import socket
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

HOLDING = [0x3F80, 0x0000, 7, 8, 0, 0, 0, 0, 0, 0]
INPUT = [0x0001, 0x0002, 0x0123, 0, 0]
IDENTIFICATION = b"PYMODBUS TCP PEER "


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


async def main(framing):
    device = ModbusSlaveContext(hr=ModbusSequentialDataBlock(1, HOLDING), ir=ModbusSequentialDataBlock(1, INPUT),
                                zero_mode=False)
    device.reportSlaveIdData = IDENTIFICATION
    context = ModbusServerContext(slaves={1: device}, single=False)
    context.reportSlaveIdData = IDENTIFICATION
    framer = ModbusSocketFramer if framing == "socket" else ModbusRtuFramer
    port = free_port()
    server = await StartAsyncTcpServer(context=context, framer=framer, address=("127.0.0.1", port),
                                       allow_reuse_address=True, defer_start=True)
    task = asyncio.create_task(server.serve_forever())
    while True:  # ready once it takes a connection
        try:
            await asyncio.open_connection("127.0.0.1", port)
            break
        except OSError:
            await asyncio.sleep(0.01)
    print("ready", port, flush=True)
    await task


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
