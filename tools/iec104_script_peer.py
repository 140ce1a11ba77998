#!/usr/bin/python3
"""A controlling station for the IEC 60870-5-104 tests, built on scapy's
IEC 104 layers (Debian's python3-scapy), so that frames are framed and read
by an implementation other than the station's.

Connects to 127.0.0.1:--connect, or with --port-file listens on a free
loopback port (written as one line to that file) and accepts one
connection. Then runs the --script file line by line:

  u NAME                 sends the U-frame NAME (startdt_act, startdt_con,
                         stopdt_act, stopdt_con, testfr_act, testfr_con)
  ci CA IOA QCC [COT]    counter interrogation (C_CI_NA_1)
  ic CA IOA QOI          general interrogation (C_IC_NA_1, cause 6)
  cs CA IOA Y M D h m s [COT [SU]]
                         clock synchronisation (C_CS_NA_1), its summer-time
                         bit SU (0 when not given)
  pme CA IOA VALUE [COT] parameter of measured value, normalised (P_ME_NA_1),
                         VALUE being the raw 16-bit number
  private CA IOA KIND Y M D
                         the private request 160 (cause 6), octets laid out
                         here: IOA, KIND and three zero octets, CP56Time2a
  asdu HEX               sends these octets as the ASDU of an I-frame
  raw HEX                sends these octets as they are
  read N                 records the next N frames
  term                   records frames up to the end of the request: an
                         I-frame with cause 10, or a negative one (P/N set)
  ack                    confirms every I-frame received with an S-frame
  closed SECONDS         records "closed" when the station closes the
                         connection within SECONDS, else "open"
  sleep SECONDS          waits
  flood N CA IOA QCC     N interrogations, each read up to its termination;
                         only the sequence numbers of I-frames are recorded

COT is the whole cause octet, 6 (activation) when not given: 0x86 is an
activation marked as a test (T), 0x46 one with the P/N bit set.

Every frame received goes to --transcript as one line, as scapy decodes it:
  U startdt_con | S rx=N | I tx=N rx=N type=T cot=C neg=P test=X ca=A n=K
(neg being the P/N bit, test the T bit) followed for an I-frame of a type
scapy knows by " | " and the fields of each object (name=value, blank
separated; objects separated by " | "), and always by " hex=" and the
frame's octets. A frame scapy cannot read is recorded as "? hex=...".

It enforces what a standard controlling station enforces, reading every
APCI with its own framing: an I-frame whose N(S) is not the next one, an
N(R) confirming frames never sent, an I-frame or TESTFR act of its own
left unconfirmed for t1 (15 s), an answer whose T bit differs from its
request's, a P/N bit on a cause that has none (or a cause 44-47 without it)
are each recorded as "error ..." and the connection is closed. It confirms
received I-frames after w = 8 of them or t2 (10 s), answers a TESTFR act,
and tests the link itself after t3 (20 s) of silence. --t1, --t2 and --t3
set other timers (seconds), for tests that must see them run out sooner.

With --serve NAME it imports scapy once and then runs the sessions of a
test process: it listens on the abstract Unix socket NAME, reads from each
connection the arguments of one session as a line of JSON (a list of
strings), forks a child that runs the session as the script run with them
would, and writes "exit STATUS" back on the connection when the child has
ended. The connection closed first kills the child. The server ends when
its parent (the test process) does; each child when the server does.
"""
import argparse
import ctypes
import json
import os
import select
import signal
import socket
import struct
import sys
import time
import traceback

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
U_CONTROL = {"startdt_act": 0x07, "startdt_con": 0x0B, "stopdt_act": 0x13, "stopdt_con": 0x23,
             "testfr_act": 0x43, "testfr_con": 0x83}
ACTIVATION = 6
MODULO = 32768
T1, T2, T3 = 15, 10, 20
W = 8
# Causes that are confirmations (P/N may be set) and those that are always negative.
CONFIRMATIONS = (7, 9, 10)
REFUSALS = (44, 45, 46, 47)
# The flood decodes with scapy too the frames around every 128th number.
FLOOD_CHECKED = (127, 0, 1)


class Closed(Exception):
    pass


class Violation(Exception):
    """The station broke a rule of the standard; a master closes the connection."""


def split_cause(octet):
    """The cause octet as (cause, P/N, T)."""
    octet = int(octet, 0) if isinstance(octet, str) else octet
    return octet & 0x3F, (octet >> 6) & 1, (octet >> 7) & 1


class Station:
    def __init__(self, sock, transcript):
        self.sock = sock
        self.transcript = transcript
        self.tx = 0
        self.rx = 0
        self.acked = 0            # our I-frames below this are confirmed
        self.sent_times = []      # send time of each I-frame not yet confirmed, oldest first
        self.unconfirmed = 0      # I-frames received and not yet confirmed
        self.first_unconfirmed = None
        self.testfr_sent = None
        self.last_traffic = time.monotonic()
        self.pending = None       # (type, T) of the request whose answers are awaited
        self.received = bytearray()  # read from the socket, not yet taken as frames
        self.readable = select.poll()
        self.readable.register(sock, select.POLLIN)

    # ---- sending --------------------------------------------------------
    def send(self, frame):
        self.sock.sendall(bytes(frame))
        self.last_traffic = time.monotonic()

    def sent_i(self, asdu_type, test):
        self.sent_times.append(time.monotonic())
        self.tx = (self.tx + 1) % MODULO
        self.unconfirmed = 0
        self.first_unconfirmed = None
        self.pending = (asdu_type, test)

    def send_i(self, asdu_fields, io, cot=ACTIVATION):
        cause, negative, test = split_cause(cot)
        frame = IEC104_I_Message_SingleIOA(tx_seq_num=self.tx, rx_seq_num=self.rx, io=io, cot=cause, ack=negative,
                                           test=test, **asdu_fields)
        self.send(frame)
        self.sent_i(frame.type_id, test)

    def u(self, name):
        self.send(bytes([0x68, 0x04, U_CONTROL[name], 0, 0, 0]))
        if name == "testfr_act":
            self.testfr_sent = time.monotonic()

    def ack(self):
        self.send(IEC104_S_Message(rx_seq_num=self.rx))
        self.unconfirmed = 0
        self.first_unconfirmed = None

    # ---- timers ---------------------------------------------------------
    def check_timers(self):
        now = time.monotonic()
        if self.sent_times and now - self.sent_times[0] >= T1:
            raise Violation("t1: I-frame N(S)=%d unconfirmed for %d s" % (self.acked, T1))
        if self.testfr_sent is not None and now - self.testfr_sent >= T1:
            raise Violation("t1: TESTFR act unconfirmed for %d s" % T1)
        if self.unconfirmed and now - self.first_unconfirmed >= T2:
            self.ack()
        if self.testfr_sent is None and now - self.last_traffic >= T3:
            self.u("testfr_act")

    # ---- receiving ------------------------------------------------------
    def read_exactly(self, count, deadline):
        while len(self.received) < count:
            self.check_timers()
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout()
            if not self.readable.poll(min(left, 0.2) * 1000):
                continue
            chunk = self.sock.recv(65536)
            # Acknowledge at once: a delayed TCP acknowledgement would hold
            # the station's next small frame back by tens of milliseconds.
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            if not chunk:
                raise Closed()
            self.received += chunk
        data = bytes(self.received[:count])
        del self.received[:count]
        return data

    def frame(self, timeout=10):
        deadline = time.monotonic() + timeout
        head = self.read_exactly(2, deadline)
        raw = head + self.read_exactly(head[1], deadline)
        self.last_traffic = time.monotonic()
        return raw

    def confirmed_up_to(self, nr):
        outstanding = (self.tx - self.acked) % MODULO
        confirmed = (nr - self.acked) % MODULO
        if confirmed > outstanding:
            raise Violation("N(R)=%d confirms I-frames never sent (next N(S) %d)" % (nr, self.tx))
        del self.sent_times[:confirmed]
        self.acked = nr

    def check_i(self, raw):
        """The APCI and cause octet of an I-frame, read by this station's own framing."""
        ns = (raw[2] | raw[3] << 8) >> 1
        if ns != self.rx:
            raise Violation("N(S)=%d where %d was due" % (ns, self.rx))
        self.confirmed_up_to((raw[4] | raw[5] << 8) >> 1)
        self.rx = (ns + 1) % MODULO
        if self.unconfirmed == 0:
            self.first_unconfirmed = time.monotonic()
        self.unconfirmed += 1
        if len(raw) < 9:
            return None
        asdu_type = raw[6]
        cause, negative, test = split_cause(raw[8])
        if negative and cause not in CONFIRMATIONS + REFUSALS:
            raise Violation("P/N set on cause %d of type %d" % (cause, asdu_type))
        if not negative and cause in REFUSALS:
            raise Violation("cause %d of type %d without P/N" % (cause, asdu_type))
        asked = self.pending[1] if self.pending else 0
        if test != asked:
            raise Violation("T=%d on type %d cause %d answering a request with T=%d" % (test, asdu_type, cause, asked))
        if cause == 10 or negative:
            self.pending = None
        return cause, negative

    def take(self, raw, record=True):
        """Checks one frame and records it as scapy decodes it; returns (cause, P/N) of an I-frame, else None."""
        control = raw[2]
        answer = None
        if control & 1 == 0:
            answer = self.check_i(raw)
        elif control & 3 == 1:
            self.confirmed_up_to((raw[4] | raw[5] << 8) >> 1)
        elif control == U_CONTROL["testfr_con"]:
            self.testfr_sent = None
        if record:
            self.write(self.decoded(raw) + " hex=" + raw.hex().upper())
        if control == U_CONTROL["testfr_act"]:
            self.u("testfr_con")
        if self.unconfirmed >= W:
            self.ack()
        return answer

    def decoded(self, raw):
        packet = iec104_decode(raw)
        if isinstance(packet, IEC104_I_Message_SingleIOA) or packet.__class__.__name__ == "IEC104_I_Message_SeqIOA":
            line = "I tx=%d rx=%d type=%d cot=%d neg=%d test=%d ca=%d n=%d" % (
                packet.tx_seq_num, packet.rx_seq_num, packet.type_id, packet.cot, packet.ack, packet.test,
                packet.common_asdu_address, packet.num_io)
            for io in packet.io if isinstance(packet.io, list) else []:
                if hasattr(io, "fields_desc") and io.__class__.__name__.startswith("IEC104_IO_"):
                    line += " | " + " ".join("%s=%s" % (f.name, io.getfieldval(f.name)) for f in io.fields_desc)
            return line
        if isinstance(packet, IEC104_S_Message):
            return "S rx=%d" % packet.rx_seq_num
        if isinstance(packet, IEC104_U_Message):
            return "U " + ",".join(n for n in U_NAMES if packet.getfieldval(n))
        return "?"

    def write(self, line):
        self.transcript.write(line + "\n")
        self.transcript.flush()

    # ---- script steps ---------------------------------------------------
    def read(self, count):
        for _ in range(int(count)):
            self.take(self.frame())

    def term(self):
        while True:
            answer = self.take(self.frame())
            if answer and (answer[0] == 10 or answer[1]):
                return

    def closed(self, seconds):
        deadline = time.monotonic() + float(seconds)
        try:
            while time.monotonic() < deadline:
                self.take(self.frame(deadline - time.monotonic()))
        except (Closed, ConnectionError):
            # A reset, or a write refused, closes it as surely as an end of stream.
            self.write("closed")
            return
        except socket.timeout:
            pass
        self.write("open")

    def ci(self, ca, ioa, qcc, cot=ACTIVATION):
        self.send_i({"common_asdu_address": int(ca, 0)},
                    IEC104_IO_C_CI_NA_1_IOA(information_object_address=int(ioa), rqt=int(qcc)), cot)

    def ic(self, ca, ioa, qoi):
        self.send_i({"common_asdu_address": int(ca, 0)},
                    IEC104_IO_C_IC_NA_1_IOA(information_object_address=int(ioa), qoi=int(qoi)))

    def cs(self, ca, ioa, year, month, day, hour, minute, second, cot=ACTIVATION, su=0):
        io = IEC104_IO_C_CS_NA_1_IOA(information_object_address=int(ioa), sec_milli=int(second) * 1000,
                                     minutes=int(minute), su=int(su), hours=int(hour), day_of_month=int(day),
                                     month=int(month), year=int(year) % 100)
        self.send_i({"common_asdu_address": int(ca, 0)}, io, cot)

    def pme(self, ca, ioa, value, cot=ACTIVATION):
        self.send_i({"common_asdu_address": int(ca, 0)},
                    IEC104_IO_P_ME_NA_1_IOA(information_object_address=int(ioa), normed_value=int(value)), cot)

    def private(self, ca, ioa, kind, year, month, day):
        asdu = bytes([160, 1, ACTIVATION, 0]) + struct.pack("<H", int(ca, 0))
        asdu += struct.pack("<I", int(ioa))[:3] + bytes([int(kind), 0, 0, 0])
        asdu += struct.pack("<HBBBBB", 0, 0, 0, int(day), int(month), int(year) % 100)
        self.asdu(asdu.hex())

    def asdu(self, text):
        asdu = bytes.fromhex(text)
        self.send(bytes([0x68, len(asdu) + 4]) + struct.pack("<HH", self.tx << 1, self.rx << 1) + asdu)
        self.sent_i(asdu[0] if asdu else None, split_cause(asdu[2])[2] if len(asdu) > 2 else 0)

    def raw(self, text):
        self.send(bytes.fromhex(text))

    def flood(self, count, ca, ioa, qcc):
        request = bytes([101, 1, ACTIVATION, 0]) + struct.pack("<H", int(ca, 0)) + struct.pack("<I", int(ioa))[:3]
        request += bytes([int(qcc)])
        for _ in range(int(count)):
            self.asdu(request.hex())
            while True:
                raw = self.frame()
                answer = self.take(raw, record=False)
                if answer is None:
                    continue
                tx = (raw[2] | raw[3] << 8) >> 1
                rx = (raw[4] | raw[5] << 8) >> 1
                line = "I tx=%d rx=%d" % (tx, rx)
                if tx % 128 in FLOOD_CHECKED or rx % 128 in FLOOD_CHECKED:
                    read_by_scapy = " ".join(self.decoded(raw).split()[:3])
                    if read_by_scapy != line:
                        raise Violation("scapy reads %s where this station reads %s" % (read_by_scapy, line))
                self.write(line)
                if answer[0] == 10:
                    break


def run(station, script):
    for line in script:
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        step, args = words[0], words[1:]
        if step == "sleep":
            time.sleep(float(args[0]))
        else:
            getattr(station, step)(*args)


def main(argv=None):
    global T1, T2, T3
    parser = argparse.ArgumentParser()
    parser.add_argument("--connect", type=int)
    parser.add_argument("--port-file")
    parser.add_argument("--script", required=True)
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--t1", type=float, default=T1)
    parser.add_argument("--t2", type=float, default=T2)
    parser.add_argument("--t3", type=float, default=T3)
    options = parser.parse_args(argv)
    T1, T2, T3 = options.t1, options.t2, options.t3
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
        os.rename(options.port_file + ".part", options.port_file)
        server.settimeout(120)
        sock, _ = server.accept()
    sock.settimeout(None)  # reads wait in poll, with the timers
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with open(options.transcript, "w") as transcript:
        station = Station(sock, transcript)
        try:
            run(station, script)
            station.write("done")
        except (Closed, ConnectionError):
            station.write("closed")
        except socket.timeout:
            station.write("timeout")
        except Violation as violation:
            station.write("error " + str(violation))
    sock.close()


PR_SET_PDEATHSIG = 1
# How often the server looks whether its parent is still there, and how long
# it waits for a request's line (its client writes it as it connects).
PARENT_LOOK_MS = 1000
REQUEST_GUARD = 60


def session(argv, server):
    """A forked child: one session, as main() runs it, then the child's end."""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != server:
        os._exit(1)  # the server ended before the signal was asked for
    try:
        status = main(argv) or 0
    except SystemExit as end:
        status = end.code if isinstance(end.code, int) else 1
    except BaseException:
        traceback.print_exc()
        status = 1
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


def request(connection):
    """The session's arguments, the line the client wrote as it connected."""
    connection.settimeout(REQUEST_GUARD)
    line = b""
    while not line.endswith(b"\n"):
        chunk = connection.recv(4096)
        if not chunk:
            raise Closed()
        line += chunk
    return json.loads(line)


def serve(name):
    parent, server = os.getppid(), os.getpid()
    listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listening.bind("\0" + name)
    listening.listen(64)
    ready = select.poll()
    ready.register(listening, select.POLLIN)
    connections = {}  # connection's fd -> (connection, child's pid), until the client is done
    children = {}     # child's pidfd -> (connection, child's pid), until it has ended
    while os.getppid() == parent:
        # One event a look: handling one may close the fd another names.
        events = ready.poll(PARENT_LOOK_MS)
        for fd, _ in events[:1]:
            if fd == listening.fileno():
                connection, _ = listening.accept()
                try:
                    argv = request(connection)
                except (Closed, OSError, ValueError):
                    connection.close()
                    continue
                pid = os.fork()
                if pid == 0:
                    listening.close()
                    for other, _ in children.values():
                        other.close()
                    for pidfd in children:
                        os.close(pidfd)
                    connection.close()
                    session(argv, server)
                pidfd = os.pidfd_open(pid)
                connections[connection.fileno()] = children[pidfd] = (connection, pid)
                ready.register(connection, select.POLLIN)
                ready.register(pidfd, select.POLLIN)
            elif fd in connections:
                # The client is done with the session, or gave it up: it ends now.
                ready.unregister(fd)
                os.kill(connections.pop(fd)[1], signal.SIGKILL)
            else:
                connection, pid = children.pop(fd)
                ready.unregister(fd)
                os.close(fd)
                _, status = os.waitpid(pid, 0)
                if connections.pop(connection.fileno(), None):
                    ready.unregister(connection)
                try:
                    connection.sendall(b"exit %d\n" % os.waitstatus_to_exitcode(status))
                except OSError:
                    pass  # the client has gone
                connection.close()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--serve"]:
        serve(sys.argv[2])
    else:
        sys.exit(main())
