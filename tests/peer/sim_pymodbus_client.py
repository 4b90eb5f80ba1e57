"""Debian's pymodbus as a client of the virtual device: prints what it saw as key=value lines.

usage: sim_pymodbus_client.py PORT roundtrip|read
       sim_pymodbus_client.py tcp|modbus-tcp HOST PORT roundtrip|read
"""
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.exceptions import ModbusException
from pymodbus.other_message import ReportSlaveIdRequest
from pymodbus.pdu import ExceptionResponse
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


def describe(response):
    if isinstance(response, ExceptionResponse):
        return "exception code=%d" % response.exception_code
    if isinstance(response, ModbusException) or response.isError():
        return "error " + type(response).__name__
    return "ok"


def main():
    # pymodbus 3.0 keeps int(timeout): whole seconds only.
    if sys.argv[1] in ("tcp", "modbus-tcp"):
        # RTU frames over the stream, as through a transparent gateway, or Modbus TCP's own header.
        framer = ModbusRtuFramer if sys.argv[1] == "tcp" else ModbusSocketFramer
        client = ModbusTcpClient(host=sys.argv[2], port=int(sys.argv[3]), framer=framer, timeout=1, retries=0,
                                 retry_on_empty=False)
        scenario = sys.argv[4]
    else:
        client = ModbusSerialClient(port=sys.argv[1], framer=ModbusRtuFramer, baudrate=19200, timeout=1, retries=0,
                                    retry_on_empty=False)
        scenario = sys.argv[2]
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
