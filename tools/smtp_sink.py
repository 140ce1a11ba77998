#!/usr/bin/python3
"""A real SMTP server on loopback for the mail tests and benchmark.

Runs aiosmtpd on 127.0.0.1 with a free port, which it writes as one line to
--port-file. With --store, every accepted message is parsed by the standard
mail parser and kept as plain files below the directory, one directory per
message (1, 2, ...), which appears with all its files: raw.eml (the message
as received), mail_from, rcpt_tos (one per line), auth (mechanism and login,
empty without authentication), subject, from, to (the header values as
sent), subject.strict and to.strict (as the standard reader decodes them
under its strict policy), strict (what that reader refused, empty when
nothing), defects, text (the inline text part) and per attachment
parts/N.name, .type, .disposition, .charset, .encoding (the transfer
encoding), .data (the decoded bytes) and, for text, .text (the data read in
the charset it names, written as UTF-8).
Without --store messages are discarded.
--auth none offers no AUTH; login offers LOGIN and PLAIN; plain offers PLAIN
only.
--refuse STEP COUNT REPLY (repeatable) refuses as a busy or strict server
does: at STEP, COUNT times (0: every time), with REPLY ("451 4.3.0 Try
again later"). STEP is "mail" (MAIL FROM), "rcpt" (every recipient) or
"rcpt=ADDRESS" (that one), "data" (the end of the data) or "data~TEXT" (a
message one of whose parts holds TEXT once decoded). After a reply of code
421 the server closes the connection, as the standard has it; the REPLY
"close" drops the connection with no reply at all. A refused message is
not stored. --hold-data FILE makes the server slow to answer the end of
the data: it creates FILE.held and answers only once FILE exists, so that a
test can let its own clock run meanwhile. Ends on SIGTERM.
"""
import argparse
import asyncio
import email
import email.policy
import logging
import os
import signal

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


def write(directory, name, content):
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(os.path.join(directory, name), mode) as out:
        out.write(content)


class Refusal:
    def __init__(self, step, count, reply):
        marks = [at for at in (step.find("="), step.find("~")) if at >= 0]
        at = min(marks, default=len(step))
        self.step, self.match = step[:at], step[at + 1:]
        self.left = int(count) or -1  # -1: every time
        self.reply = reply

    def applies(self, step, value):
        """Whether this refuses the step for value (an address, or the
        decoded parts of a message); counts the refusal."""
        if self.left == 0 or step != self.step:
            return False
        if self.match and not (self.match in value if isinstance(value, str)
                               else any(self.match.encode() in part for part in value)):
            return False
        self.left -= 1
        return True


def refusal_reply(server, reply):
    """What the server answers for a refusal; closes the connection after
    a 421 or, for "close", at once and without a reply."""
    if reply == "close":
        server.transport.abort()
        return "421 4.3.0 closing"
    if reply.startswith("421"):
        asyncio.get_running_loop().call_soon(server.transport.close)
    return reply


def decoded_parts(content):
    message = email.message_from_bytes(content, policy=email.policy.compat32)
    return [part.get_payload(decode=True) or b"" for part in message.walk() if not part.is_multipart()]


async def hold(name):
    if name:
        open(name + ".held", "w").close()
        while not os.path.exists(name):
            await asyncio.sleep(0.005)


class Store:
    def __init__(self, directory, refusals, hold_data):
        self.directory = directory
        self.count = 0
        self.refusals = refusals
        self.hold_data = hold_data

    def refused(self, step, value):
        return next((r.reply for r in self.refusals if r.applies(step, value)), None)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        reply = self.refused("mail", address)
        return MISSING if reply is None else refusal_reply(server, reply)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.refused("rcpt", address)
        return MISSING if reply is None else refusal_reply(server, reply)

    async def handle_DATA(self, server, session, envelope):
        await hold(self.hold_data)
        reply = self.refused("data", decoded_parts(envelope.content))
        if reply is not None:
            return refusal_reply(server, reply)
        if self.directory:
            self.count += 1
            # Made whole under another name first: a test that finds the
            # message's directory finds every file of it.
            kept = os.path.join(self.directory, str(self.count))
            self.save(kept + ".new", session, envelope)
            os.rename(kept + ".new", kept)
        return "250 OK"

    @staticmethod
    def save(directory, session, envelope):
        os.makedirs(os.path.join(directory, "parts"))
        write(directory, "raw.eml", envelope.content)
        write(directory, "mail_from", envelope.mail_from)
        write(directory, "rcpt_tos", "\n".join(envelope.rcpt_tos))
        write(directory, "auth", session.auth_data or "")
        message = email.message_from_bytes(envelope.content, policy=email.policy.compat32)
        write(directory, "subject", message.get("Subject", ""))
        write(directory, "from", message.get("From", ""))
        write(directory, "to", message.get("To", ""))
        defects = list(message.defects)
        attachments = 0
        for part in message.walk():
            defects += part.defects
            if part.is_multipart():
                continue
            data = part.get_payload(decode=True) or b""
            name = part.get_filename()
            if name is None:
                write(directory, "text", data)
                continue
            attachments += 1
            base = os.path.join("parts", str(attachments))
            write(directory, base + ".name", name)
            write(directory, base + ".type", part.get_content_type())
            write(directory, base + ".disposition", part.get_content_disposition() or "")
            write(directory, base + ".data", data)
            charset = part.get_content_charset() or ""
            write(directory, base + ".charset", charset)
            write(directory, base + ".encoding", part.get("Content-Transfer-Encoding", ""))
            if part.get_content_maintype() == "text":
                write(directory, base + ".text", readable(data, charset))
        write(directory, "defects", "\n".join(type(d).__name__ for d in defects))
        strict = strict_reading(envelope.content)
        for name in ("subject", "to"):
            write(directory, name + ".strict", strict.get(name, ""))
        write(directory, "strict", strict.get("refused", ""))


def strict_reading(content):
    """The headers as the standard reader decodes them when it raises on
    every defect of the message, its headers and its parts."""
    try:
        message = email.message_from_bytes(content, policy=email.policy.strict)
        found = {name: str(message.get(name, "")) for name in ("subject", "to")}
        for part in message.walk():
            for name, value in part.items():
                if value.defects:
                    raise ValueError(f"{name}: {value.defects}")
        return found
    except Exception as error:
        return {"refused": f"{type(error).__name__}: {error}"}


def readable(data, charset):
    """The text as a reader that honours the named charset shows it."""
    try:
        return data.decode(charset or "us-ascii", errors="replace")
    except LookupError:
        return data.decode("us-ascii", errors="replace")


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, auth_data=f"{mechanism} {user}" if ok else None)
    return check


def server_options(args):
    options = dict(hostname="kestrova-test", ident="Kestrova test ESMTP",
                   data_size_limit=64 * 1024 * 1024)
    if args.auth != "none":
        options.update(authenticator=authenticator(args.user, args.password),
                       auth_require_tls=False)
    if args.auth == "plain":
        options["auth_exclude_mechanism"] = ["LOGIN"]
    return options


async def serve(args):
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    loop = asyncio.get_running_loop()
    handler = Store(args.store, [Refusal(*refusal) for refusal in args.refuse], args.hold_data)
    options = server_options(args)
    server = await loop.create_server(lambda: SMTP(handler, **options), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(args.port_file + ".new", "w") as out:
        out.write(f"{port}\n")
    os.rename(args.port_file + ".new", args.port_file)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--store")
    parser.add_argument("--auth", choices=["none", "login", "plain"], default="none")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--refuse", nargs=3, action="append", default=[], metavar=("STEP", "COUNT", "REPLY"))
    parser.add_argument("--hold-data")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
