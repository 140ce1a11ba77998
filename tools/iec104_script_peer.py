#!/usr/bin/python3
"""A controlling station for the IEC 60870-5-104 tests, built on scapy's
IEC 104 layers (Debian's python3-scapy), so that frames are framed and read
by an implementation other than the station's.

Connects to 127.0.0.1:--connect, or with --port-file listens on a free
loopback port (written as one line to that file) and accepts one
connection. Then runs the --script file line by line:

  u NAME                 sends the U-frame NAME (startdt_act, startdt_con,
                         stopdt_act, stopdt_con, testfr_act, testfr_con)
  ci CA IOA QCC [COT]    counter interrogation (C_CI_NA_1, cause COT, 6 when
                         not given)
  ic CA IOA QOI          general interrogation (C_IC_NA_1, cause 6)
  cs CA IOA Y M D h m s  clock synchronisation (C_CS_NA_1, cause 6)
  pme CA IOA VALUE       parameter of measured value, normalised (P_ME_NA_1),
                         VALUE being the raw 16-bit number
  private CA IOA KIND Y M D
                         the private request 160 (cause 6), octets laid out
                         here: IOA, KIND and three zero octets, CP56Time2a
  raw HEX                sends these octets as they are
  read N                 records the next N frames
  term                   records frames up to an I-frame with cause 10
  ack                    confirms every I-frame received with an S-frame
  closed SECONDS         records "closed" when the station closes the
                         connection within SECONDS, else "open"
  sleep SECONDS          waits
  flood N CA IOA QCC     N interrogations, each read up to its termination;
                         only the sequence numbers of I-frames are recorded

Every frame received goes to --transcript as one line, as scapy decodes it:
  U startdt_con | S rx=N | I tx=N rx=N type=T cot=C neg=P ca=A n=K
(neg being the P/N bit: 1 for a negative confirmation)
followed for an I-frame of a type scapy knows by " | " and the fields of
each object (name=value, blank separated; objects separated by " | "),
and always by " hex=" and the frame's octets. A frame scapy cannot read
is recorded as "? hex=...". Every I-frame is confirmed after 8 unconfirmed
ones, as a standard controlling station does (w = 8).
"""
import argparse
import socket
import struct
import sys
import time

from scapy.contrib.scada.iec104 import (
    IEC104_I_Message_SingleIOA,
    IEC104_IO_C_CI_NA_1_IOA,
    IEC104_IO_C_IC_NA_1_IOA,
    IEC104_IO_C_CS_NA_1_IOA,
    IEC104_IO_P_ME_NA_1_IOA,
    IEC104_S_Message,
    IEC104_U_Message,
    iec104_decode,
)

U_NAMES = ["startdt_act", "startdt_con", "stopdt_act", "stopdt_con", "testfr_act", "testfr_con"]
ACTIVATION = 6
W = 8


class Closed(Exception):
    pass


class Station:
    def __init__(self, sock, transcript):
        self.sock = sock
        self.transcript = transcript
        self.tx = 0
        self.rx = 0
        self.unconfirmed = 0

    # ---- sending --------------------------------------------------------
    def send(self, frame):
        self.sock.sendall(bytes(frame))

    def send_i(self, asdu_fields, io):
        frame = IEC104_I_Message_SingleIOA(tx_seq_num=self.tx, rx_seq_num=self.rx, io=io, **asdu_fields)
        self.tx = (self.tx + 1) % 32768
        self.unconfirmed = 0
        self.send(frame)

    def u(self, name):
        self.send(IEC104_U_Message(**{name: 1}))

    def ack(self):
        self.send(IEC104_S_Message(rx_seq_num=self.rx))
        self.unconfirmed = 0

    # ---- receiving ------------------------------------------------------
    def read_exactly(self, count, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout()
            self.sock.settimeout(left)
            # Acknowledge at once: a delayed TCP acknowledgement would hold
            # the station's next small frame back by tens of milliseconds.
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise Closed()
            data += chunk
        return data

    def frame(self, timeout=10):
        head = self.read_exactly(2, timeout)
        return head + self.read_exactly(head[1], timeout)

    def take(self, raw, record=True):
        """Decodes one frame with scapy; returns (decoded, cause or None)."""
        packet = iec104_decode(raw)
        cause = None
        if isinstance(packet, IEC104_I_Message_SingleIOA) or packet.__class__.__name__ == "IEC104_I_Message_SeqIOA":
            self.rx = (packet.tx_seq_num + 1) % 32768
            self.unconfirmed += 1
            cause = packet.cot
            line = "I tx=%d rx=%d type=%d cot=%d neg=%d ca=%d n=%d" % (
                packet.tx_seq_num, packet.rx_seq_num, packet.type_id, packet.cot, packet.ack,
                packet.common_asdu_address, packet.num_io)
            for io in packet.io if isinstance(packet.io, list) else []:
                if hasattr(io, "fields_desc") and io.__class__.__name__.startswith("IEC104_IO_"):
                    line += " | " + " ".join("%s=%s" % (f.name, io.getfieldval(f.name)) for f in io.fields_desc)
        elif isinstance(packet, IEC104_S_Message):
            line = "S rx=%d" % packet.rx_seq_num
        elif isinstance(packet, IEC104_U_Message):
            names = [n for n in U_NAMES if packet.getfieldval(n)]
            line = "U " + ",".join(names)
        else:
            line = "?"
        if record:
            self.write(line + " hex=" + raw.hex().upper())
        if self.unconfirmed >= W:
            self.ack()
        return packet, cause

    def write(self, line):
        self.transcript.write(line + "\n")
        self.transcript.flush()

    # ---- script steps ---------------------------------------------------
    def read(self, count):
        for _ in range(int(count)):
            self.take(self.frame())

    def term(self):
        while True:
            _, cause = self.take(self.frame())
            if cause == 10:
                return

    def closed(self, seconds):
        deadline = time.monotonic() + float(seconds)
        try:
            while time.monotonic() < deadline:
                self.take(self.frame(deadline - time.monotonic()))
        except Closed:
            self.write("closed")
            return
        except (socket.timeout, ConnectionError):
            pass
        self.write("open")

    def ci(self, ca, ioa, qcc, cot=ACTIVATION):
        self.send_i({"cot": int(cot), "common_asdu_address": int(ca, 0)},
                    IEC104_IO_C_CI_NA_1_IOA(information_object_address=int(ioa), rqt=int(qcc)))

    def ic(self, ca, ioa, qoi):
        self.send_i({"cot": ACTIVATION, "common_asdu_address": int(ca, 0)},
                    IEC104_IO_C_IC_NA_1_IOA(information_object_address=int(ioa), qoi=int(qoi)))

    def cs(self, ca, ioa, year, month, day, hour, minute, second):
        io = IEC104_IO_C_CS_NA_1_IOA(information_object_address=int(ioa), sec_milli=int(second) * 1000,
                                 minutes=int(minute), hours=int(hour), day_of_month=int(day),
                                 month=int(month), year=int(year) % 100)
        self.send_i({"cot": ACTIVATION, "common_asdu_address": int(ca, 0)}, io)

    def pme(self, ca, ioa, value):
        self.send_i({"cot": ACTIVATION, "common_asdu_address": int(ca, 0)},
                    IEC104_IO_P_ME_NA_1_IOA(information_object_address=int(ioa), normed_value=int(value)))

    def private(self, ca, ioa, kind, year, month, day):
        ioa = int(ioa)
        asdu = bytes([160, 1, ACTIVATION, 0]) + struct.pack("<H", int(ca, 0))
        asdu += struct.pack("<I", ioa)[:3] + bytes([int(kind), 0, 0, 0])
        asdu += struct.pack("<HBBBBB", 0, 0, 0, int(day), int(month), int(year) % 100)
        self.raw((bytes([0x68, len(asdu) + 4]) + struct.pack("<HH", self.tx << 1, self.rx << 1) + asdu).hex())
        self.tx = (self.tx + 1) % 32768

    def raw(self, text):
        self.sock.sendall(bytes.fromhex(text))

    def flood(self, count, ca, ioa, qcc):
        for _ in range(int(count)):
            self.ci(ca, ioa, qcc)
            while True:
                raw = self.frame()
                packet, cause = self.take(raw, record=False)
                if cause is not None:
                    self.write("I tx=%d rx=%d" % (packet.tx_seq_num, packet.rx_seq_num))
                if cause == 10:
                    break


def run(station, script):
    for line in script:
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        step, args = words[0], words[1:]
        if step == "u":
            station.u(args[0])
        elif step == "sleep":
            time.sleep(float(args[0]))
        else:
            getattr(station, step)(*args)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connect", type=int)
    parser.add_argument("--port-file")
    parser.add_argument("--script", required=True)
    parser.add_argument("--transcript", required=True)
    options = parser.parse_args()
    with open(options.script) as f:
        script = f.read().splitlines()
    if options.connect:
        sock = socket.create_connection(("127.0.0.1", options.connect), timeout=20)
    else:
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        with open(options.port_file + ".part", "w") as f:
            f.write("%d\n" % server.getsockname()[1])
        import os
        os.rename(options.port_file + ".part", options.port_file)
        server.settimeout(120)
        sock, _ = server.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with open(options.transcript, "w") as transcript:
        station = Station(sock, transcript)
        try:
            run(station, script)
            station.write("done")
        except Closed:
            station.write("closed")
        except socket.timeout:
            station.write("timeout")
    sock.close()


if __name__ == "__main__":
    sys.exit(main())
