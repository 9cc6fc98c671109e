#!/usr/bin/python3
"""A local SMTP server for the mail tests: STARTTLS with the test's own
certificate, AUTH PLAIN/LOGIN with one account, every accepted message
written to <outdir>/<n>.json. Mode "stall" accepts connections and never
answers. Mode "plain" is a relay without TLS that would take a login in
clear text: every login tried is written to <outdir>/auth-<n>.json. Prints "READY <port>" when it listens."""
import asyncio
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    mode, certfile, keyfile, outdir, user, password = sys.argv[1:7]
    if mode == "stall":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        print("READY", s.getsockname()[1], flush=True)
        held = []
        while True:
            c, _ = s.accept()
            held.append(c)  # never answered

    count = [0]

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            with open(os.path.join(outdir, "%d.json" % count[0]), "w") as f:
                json.dump({"from": envelope.mail_from,
                           "rcpt": envelope.rcpt_tos,
                           "data": envelope.content.decode("utf-8", "replace")}, f)
            return "250 OK"

    logins = [0]

    def authenticator(server, session, envelope, mechanism, auth_data):
        if mode == "plain":
            logins[0] += 1
            with open(os.path.join(outdir, "auth-%d.json" % logins[0]), "w") as f:
                json.dump({"mechanism": mechanism, "tls": session.ssl is not None}, f)
        if isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
                and auth_data.password.decode() == password:
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(certfile, keyfile)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    if mode == "plain":
        controller = Controller(Handler(), hostname="127.0.0.1", port=port, authenticator=authenticator,
                                auth_require_tls=False, auth_required=False)
    else:
        controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=ctx,
                                require_starttls=True, authenticator=authenticator,
                                auth_require_tls=True, auth_required=True)
    controller.start()
    print("READY", port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
