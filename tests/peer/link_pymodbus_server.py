"""Debian's pymodbus as the meter that c_files/main.so reads and writes: on a serial line, or behind a gateway.

usage: link_pymodbus_server.py serial PORT   RTU on the serial port PORT; prints "ready" once it is open
       link_pymodbus_server.py socket|rtu    Modbus TCP (MBAP), or RTU frames over the TCP stream, on 127.0.0.1 at a
                                             free port; prints "ready PORT" once it takes connections
Holding registers 0..9 and input registers 0..4 of unit 1 (request address = list index), and an 18-character
identification for Report Server ID.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

HOLDING = [0x3F80, 0x0000, 7, 8, 0, 0, 0, 0, 0, 0]
INPUT = [0x0001, 0x0002, 0x0123, 0, 0]
IDENTIFICATION = b"PYMODBUS PEER     "


def context():
    # Without zero mode pymodbus adds 1 to the request address; blocks starting at 1 undo that.
    device = ModbusSlaveContext(hr=ModbusSequentialDataBlock(1, HOLDING), ir=ModbusSequentialDataBlock(1, INPUT),
                                zero_mode=False)
    device.reportSlaveIdData = IDENTIFICATION
    return ModbusServerContext(slaves={1: device}, single=False)


async def serial(port):
    server = await StartAsyncSerialServer(context=context(), framer=ModbusRtuFramer, port=port, baudrate=19200,
                                          defer_start=True)
    await server.start()
    print("ready", flush=True)
    await server.serve_forever()


async def gateway(framing):
    with __import__("socket").socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    framer = ModbusSocketFramer if framing == "socket" else ModbusRtuFramer
    server = await StartAsyncTcpServer(context=context(), framer=framer, address=("127.0.0.1", port),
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
    asyncio.run(serial(sys.argv[2]) if sys.argv[1] == "serial" else gateway(sys.argv[1]))
