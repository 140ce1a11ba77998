#!/usr/bin/python3
"""A scripted UPPD server on loopback for the UPPD client's tests.

Listens on 127.0.0.1 with a free port, which it writes as one line to
--port-file, serves one session and writes what it saw as JSON to --report.
With --sessions N it serves N sessions one after the other (0: until it is
ended) and the report, rewritten after each, is {"sessions": [...]}.
Digests are Python's hmac/hashlib MD5. The session: the opening telegram
(Ns, S) under the framing key; the client's confirmation and key telegram,
whose framing digest, login and proof H1 = HMAC-MD5(K, Ns + 1) are checked
with K = MD5(login 00 S Q1 password 00); a confirmation and the
authentication acknowledgement; then the data telegrams, each checked
under K, parsed and answered.

--fault makes the server answer as a broken or hostile one would, and
records what the client sends after that until it closes the connection
or --wait seconds pass (after_fault, client_closed):
  silent                    sends nothing at all
  garbage                   sends bytes that hold no telegram instead of the opening
  cut-opening               sends the first 20 bytes of the opening only
  bad-opening-mac           the opening's digest is wrong
  close-after-opening       closes the connection after the opening
  bad-key-confirmation-mac  the confirmation of the key telegram has a wrong digest
  bad-ack-mac               the authentication acknowledgement has a wrong digest
  garbage-data-answer       answers the first data telegram with bytes that hold no telegram
  bad-data-answer-mac       answers the first data telegram with a wrong digest
  close-after-graph         closes the connection after the first data telegram
  graph-answered-twice      answers the graph telegram twice, then the energy telegram once
  graph-answered-twice-energy-silent
                            answers the graph telegram twice and the energy telegram not at all
  late-logon-after-graph    sends its authentication acknowledgement (a log-on
                            telegram, type F1) again after the graph telegram,
                            then answers the graph and the energy telegram
  late-logon-instead-of-graph-answer
                            sends that log-on telegram after the graph telegram
                            and no answer to it; answers the energy telegram
  late-logon-after-energy   answers the graph telegram; sends the log-on telegram
                            after the energy telegram, then answers it
  late-logon-instead-of-energy-answer
                            answers the graph telegram; sends the log-on telegram
                            after the energy telegram and no answer to it

--hold-before STEP with --hold-file PATH makes the server slow at one step:
before it sends STEP (opening, graph-answer or energy-answer) it creates
PATH.held and sends nothing until PATH exists, so that a test can let its
own clock run meanwhile.

--refuse DAY[:COUNT] (repeatable) refuses the day whose graph telegram
carries the day start DAY (Unix seconds), COUNT times or every time: the
server closes the connection without answering it, as a server does that
will not take a day.
"""
import argparse
import hashlib
import hmac
import json
import os
import socket
import struct
import time

FRAMING_TITLE = 8
DIGEST = 16


def mac(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


def telegram(key, body_type, body, data=False):
    title = bytes([0x7E, 0x64 if data else 0x00, body_type, 0x00, 0xC0, 0x00])
    body = body + bytes((-len(body)) % 4)
    head = title + struct.pack(">H", len(body))
    return head + body + mac(key, head + body)


# Bytes without the start byte 7E: no telegram can begin in them.
GARBAGE = bytes(range(0x00, 0x7E)) * 2

FAULTS = ("silent", "garbage", "cut-opening", "bad-opening-mac", "close-after-opening", "bad-key-confirmation-mac",
          "bad-ack-mac", "garbage-data-answer", "bad-data-answer-mac", "close-after-graph", "graph-answered-twice",
          "graph-answered-twice-energy-silent", "late-logon-after-graph", "late-logon-instead-of-graph-answer",
          "late-logon-after-energy", "late-logon-instead-of-energy-answer")

# The late log-on faults: the data telegram (1 graph, 2 energy) after which the
# log-on telegram comes, and whether the telegram is answered after it.
LATE_LOGON = {"late-logon-after-graph": (1, True), "late-logon-instead-of-graph-answer": (1, False),
              "late-logon-after-energy": (2, True), "late-logon-instead-of-energy-answer": (2, False)}


def spoil(t):
    """The telegram with the last byte of its digest changed."""
    return t[:-1] + bytes([t[-1] ^ 0xFF])


def after_fault(conn, report, wait, sent):
    """Sends the faulty bytes, then records what the client sends until it
    closes the connection or wait seconds pass."""
    conn.sendall(sent)
    conn.settimeout(wait)
    got = b""
    report["client_closed"] = False
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                report["client_closed"] = True
                break
            got += chunk
    except socket.timeout:
        pass
    except ConnectionResetError:
        report["client_closed"] = True
    report["after_fault"] = got.hex()


def hold(args, step):
    """Waits before sending step until the test lets it go on."""
    if args.hold_before != step:
        return
    open(args.hold_file + ".held", "w").close()
    while not os.path.exists(args.hold_file):
        time.sleep(0.01)


def confirmation(key, body_type):
    head = bytes([0x7E, 0x00, body_type, 0x00, 0xC1, 0x00, 0x00, 0x00])
    return head + mac(key, head)


class Reader:
    def __init__(self, conn):
        self.conn = conn
        self.held = b""

    def take(self, count):
        while len(self.held) < count:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise EOFError
            self.held += chunk
        out, self.held = self.held[:count], self.held[count:]
        return out

    def telegram(self):
        head = self.take(FRAMING_TITLE)
        length = struct.unpack(">H", head[6:8])[0]
        return head + self.take(length + DIGEST)


def parse_key_telegram(reader, framing_key):
    head = reader.take(FRAMING_TITLE + 8)
    login_length = struct.unpack(">H", head[14:16])[0]
    rest = reader.take(login_length + 8 + 4 + 16 + 4 + 16)
    whole = head + rest
    whole += reader.take((-len(whole)) % 4)
    digest = reader.take(DIGEST)
    login = rest[:login_length - 1].decode("latin-1")
    at = login_length
    n1 = struct.unpack(">Q", rest[at:at + 8])[0]
    q1 = rest[at + 12:at + 28]
    h1 = rest[at + 32:at + 48]
    return {"length_byte": whole[7], "size": len(whole) + DIGEST, "digest_ok": mac(framing_key, whole) == digest,
            "login": login, "n1": n1, "q1": q1, "h1": h1}


def parse_data(t):
    body = t[FRAMING_TITLE:-DIGEST]
    fields = struct.unpack(">7I", body[4:32])
    count, per_record, time, code = struct.unpack(">4I", body[32:48])
    at = 48
    aliases = list(struct.unpack(">%dI" % count, body[at:at + 4 * count]))
    at += 4 * count
    if code == 8:
        at += 4
    values = list(struct.unpack(">%dd" % (count * per_record), body[at:at + 8 * count * per_record]))
    at += 8 * count * per_record
    statuses = list(body[at:at + count * per_record])
    return {"length": struct.unpack(">H", t[6:8])[0], "body_a": [t[FRAMING_TITLE + 4:FRAMING_TITLE + 8].hex()] +
            list(fields[1:]), "count": count, "per_record": per_record, "time": time, "code": code,
            "aliases": aliases, "values": values, "statuses": statuses}


def refused(refusals, day):
    """Whether the day is refused this time; counts the refusal."""
    left = refusals.get(day, 0)
    if left > 0:
        refusals[day] = left - 1
    return left != 0


def session(conn, args, report, refusals):
    framing_key = bytes.fromhex(args.key)
    fault = args.fault
    ns = 0x1122334455667788
    s_value = bytes(range(0x40, 0x50))
    opening_body = bytes(4) + struct.pack(">Q", ns) + bytes(4) + s_value
    opening = telegram(framing_key, 0xF1, opening_body)
    faulty_opening = {"silent": b"", "garbage": GARBAGE, "cut-opening": opening[:20],
                      "bad-opening-mac": spoil(opening)}
    if fault in faulty_opening:
        return after_fault(conn, report, args.wait, faulty_opening[fault])
    hold(args, "opening")
    conn.sendall(opening)
    if fault == "close-after-opening":
        return
    reader = Reader(conn)
    report["opening_confirmation"] = reader.take(24) == confirmation(framing_key, 0xF1)
    key = parse_key_telegram(reader, framing_key)
    k = hashlib.md5(key["login"].encode("latin-1") + b"\0" + s_value + key["q1"] +
                    args.password.encode("latin-1") + b"\0").digest()
    report["key"] = {"length_byte": key["length_byte"], "size": key["size"], "digest_ok": key["digest_ok"],
                     "login": key["login"], "n1": key["n1"], "q1": key["q1"].hex(),
                     "h1_ok": mac(k, struct.pack(">Q", ns + 1)) == key["h1"]}
    key_confirmation = confirmation(framing_key, 0xF1)
    if fault == "bad-key-confirmation-mac":
        return after_fault(conn, report, args.wait, spoil(key_confirmation))
    conn.sendall(key_confirmation)
    acknowledgement = telegram(framing_key, 0xF1, bytes(8))
    if fault == "bad-ack-mac":
        return after_fault(conn, report, args.wait, spoil(acknowledgement))
    conn.sendall(acknowledgement)
    report["authentication_confirmation"] = reader.take(24) == confirmation(framing_key, 0xF1)
    report["data"] = []
    conn.settimeout(args.wait)
    faulty_answer = {"garbage-data-answer": GARBAGE, "bad-data-answer-mac": spoil(confirmation(k, 0x84))}
    try:
        while True:
            t = reader.telegram()
            entry = parse_data(t)
            entry["digest_ok"] = mac(k, t[:-DIGEST]) == t[-DIGEST:]
            report["data"].append(entry)
            if entry["code"] == 7 and refused(refusals, entry["time"]):
                report["refused"] = entry["time"]
                return
            if fault == "close-after-graph":
                return
            if fault in faulty_answer:
                return after_fault(conn, report, args.wait, faulty_answer[fault])
            twice = fault in ("graph-answered-twice", "graph-answered-twice-energy-silent")
            if twice and len(report["data"]) == 1:
                conn.sendall(confirmation(k, 0x84) * 2)
                continue
            if fault == "graph-answered-twice-energy-silent":
                return after_fault(conn, report, args.wait, b"")
            late = LATE_LOGON.get(fault)
            if late and late[0] == len(report["data"]):
                conn.sendall(acknowledgement)
                if not late[1]:
                    continue
            hold(args, "graph-answer" if len(report["data"]) == 1 else "energy-answer")
            conn.sendall(confirmation(k, 0x84))
    except (EOFError, socket.timeout):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--password", default="")
    parser.add_argument("--fault", choices=FAULTS)
    parser.add_argument("--wait", type=float, default=20.0)
    parser.add_argument("--sessions", type=int, default=1)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--hold-before", choices=("opening", "graph-answer", "energy-answer"))
    parser.add_argument("--hold-file")
    args = parser.parse_args()
    refusals = {}
    for refusal in args.refuse:
        day, _, count = refusal.partition(":")
        refusals[int(day)] = int(count) if count else -1  # -1: every time
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(args.port_file + ".tmp", "w") as out:
        out.write("%d\n" % listener.getsockname()[1])
    os.rename(args.port_file + ".tmp", args.port_file)
    sessions = []
    while args.sessions == 0 or len(sessions) < args.sessions:
        conn, _ = listener.accept()
        report = {}
        sessions.append(report)
        try:
            session(conn, args, report, refusals)
        except (EOFError, OSError) as error:
            # A client that ends its session midway ends only that session.
            report["ended"] = type(error).__name__
        finally:
            conn.close()
            with open(args.report + ".tmp", "w") as out:
                json.dump(report if args.sessions == 1 else {"sessions": sessions}, out)
            os.rename(args.report + ".tmp", args.report)


if __name__ == "__main__":
    main()
