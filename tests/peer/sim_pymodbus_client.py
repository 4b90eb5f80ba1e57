"""Debian's pymodbus as a client of the virtual device: prints what it saw as key=value lines.

usage: sim_pymodbus_client.py PORT roundtrip|read
"""
import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.exceptions import ModbusException
from pymodbus.other_message import ReportSlaveIdRequest
from pymodbus.pdu import ExceptionResponse
from pymodbus.transaction import ModbusRtuFramer


def describe(response):
    if isinstance(response, ExceptionResponse):
        return "exception code=%d" % response.exception_code
    if isinstance(response, ModbusException) or response.isError():
        return "error " + type(response).__name__
    return "ok"


def main():
    port, scenario = sys.argv[1], sys.argv[2]
    # pymodbus 3.0 keeps int(timeout): whole seconds only.
    client = ModbusSerialClient(port=port, framer=ModbusRtuFramer, baudrate=19200, timeout=1, retries=0,
                                retry_on_empty=False)
    if not client.connect():
        print("connect=failed")
        return 1
    if scenario == "roundtrip":
        r = client.read_holding_registers(217, 3, slave=1)
        print("read3=%s %s" % (describe(r), ",".join(map(str, getattr(r, "registers", [])))))
        r = client.read_input_registers(49240, 2, slave=1)
        print("read4=%s %s" % (describe(r), ",".join(map(str, getattr(r, "registers", [])))))
        print("write6=%s" % describe(client.write_register(217, 85, slave=1)))
        print("write16=%s" % describe(client.write_registers(218, [5, 6], slave=1)))
        r = client.read_holding_registers(217, 3, slave=1)
        print("readback=%s %s" % (describe(r), ",".join(map(str, getattr(r, "registers", [])))))
        r = client.execute(ReportSlaveIdRequest(unit=1))
        if describe(r) == "ok":
            print("id=ok %s run=%s" % (r.identifier[:18].decode("latin-1"), r.status))
        else:
            print("id=" + describe(r))
    elif scenario == "read":
        r = client.read_input_registers(49240, 2, slave=1)
        print("result=" + describe(r))
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
