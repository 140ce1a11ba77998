#!/usr/bin/python3
"""An SMTP peer that follows a script, for what a real server will not do.

Listens on 127.0.0.1 with a free port, written as one line to --port-file,
accepts one connection and runs the --script file line by line:

  send TEXT   sends TEXT and CR LF
  recv        reads one line from the client and records it
  data        reads and records lines up to a lone "."
  close       closes the connection
  silent      says nothing more (the rest of the script is ignored)
  hold NAME   holds back: creates the file NAME.held, then reads and sends
              nothing until the file NAME exists, so that a test can let
              its own clock run meanwhile

Its receive buffer is fixed at a few KiB: while it holds, a client's write
stalls once that and the client's own send buffer are full, whatever the
kernel's defaults and however late the kernel gets round to it.

Every line received is appended to --transcript as it arrives, without its
CR LF; a line ended by a bare LF is written with the mark "[LF]" instead.
After the script the peer keeps recording until the client closes the
connection (at most 60 s), then ends.
"""
import argparse
import os
import socket
import time

RECEIVE_BUFFER = 4096


class Peer:
    def __init__(self, connection, transcript):
        self.connection = connection
        self.reader = connection.makefile("rb")
        self.transcript = transcript

    def send(self, text):
        self.connection.sendall(text.encode() + b"\r\n")

    def recv(self):
        line = self.reader.readline()
        if not line:
            return None
        if line.endswith(b"\r\n"):
            line = line[:-2]
        elif line.endswith(b"\n"):
            line = line[:-1] + b"[LF]"
        self.transcript.write(line + b"\n")
        self.transcript.flush()
        return line

    def data(self):
        while True:
            line = self.recv()
            if line is None or line == b".":
                return

    def drain(self):
        self.connection.settimeout(60)
        try:
            while self.recv() is not None:
                pass
        except (socket.timeout, OSError):
            pass


def hold(name):
    open(name + ".held", "w").close()
    while not os.path.exists(name):
        time.sleep(0.005)


def run(script, peer):
    for step in script:
        word, _, text = step.rstrip("\n").partition(" ")
        if word == "send":
            peer.send(text)
        elif word == "recv":
            if peer.recv() is None:
                return
        elif word == "data":
            peer.data()
        elif word == "close":
            return
        elif word == "silent":
            break
        elif word == "hold":
            hold(text)
        else:
            raise SystemExit(f"unknown step: {step!r}")
    peer.drain()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--transcript", required=True)
    args = parser.parse_args()
    with open(args.script) as source:
        script = source.readlines()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Set before listening: the connection takes it, and its window, from here.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(args.port_file + ".new", "w") as out:
        out.write(f"{listener.getsockname()[1]}\n")
    os.rename(args.port_file + ".new", args.port_file)
    connection, _ = listener.accept()
    with open(args.transcript, "wb") as transcript:
        try:
            run(script, Peer(connection, transcript))
        except (BrokenPipeError, ConnectionResetError):
            pass
    connection.close()


if __name__ == "__main__":
    main()
