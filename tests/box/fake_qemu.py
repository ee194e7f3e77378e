#!/usr/bin/env python3
"""A stand-in for QEMU with a box inside, for the rig's own test
(silent_qemu_test.py): it takes QEMU's command line as the rig builds it and
offers what the rig talks to, at once and without a kernel. Its machine
protocol greets and answers every command (a screen dump is a black screen),
its pad answers "ok" to every line, and its console says the box is ready,
then answers each shell command with the command's echo and nothing else.
A shell command that holds "mute" gets no answer, as from a game gone wrong
in a box whose QEMU still answers.

--stop-at greeting or boot stops the process (SIGSTOP) before the greeting,
or after the handshake but before the box is ready: the test cannot reach
those moments from outside."""

import json
import signal
import socket
import sys
import threading


def option(arguments, name):
    return arguments[arguments.index(name) + 1] if name in arguments else None


def stop():
    """SIGSTOP to this very thread, so that it stops before its next step; one
    sent to the process may leave the thread running a little longer."""
    signal.pthread_kill(threading.get_ident(), signal.SIGSTOP)


def listening(address):
    path = address.split(":", 1)[1].split(",")[0]
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen(1)
    return server


def machine_protocol(server, stop_at):
    connection = server.accept()[0]
    file = connection.makefile("rwb")
    if stop_at == "greeting":
        stop()
    file.write(b'{"QMP": {"version": {}, "capabilities": []}}\n')
    file.flush()
    for line in file:
        request = json.loads(line)
        arguments = request.get("arguments", {})
        if request["execute"] == "screendump":
            with open(arguments["filename"], "wb") as screen:
                screen.write(b"P6\n320 240\n255\n" + bytes(320 * 240 * 3))
        file.write(b'{"return": {}}\n')
        file.flush()
        if request["execute"] == "qmp_capabilities":
            if stop_at == "boot":
                stop()
            print("@box ready 320,240 16 mounted", flush=True)


def pad(server):
    file = server.accept()[0].makefile("rwb")
    for _ in file:
        file.write(b"ok\n")
        file.flush()


def main(arguments):
    stop_at = option(arguments, "--stop-at")
    qmp = listening(option(arguments, "-qmp"))
    pad_server = listening(option(arguments, "-serial"))
    threading.Thread(target=pad, args=(pad_server,), daemon=True).start()
    threading.Thread(target=machine_protocol, args=(qmp, stop_at), daemon=True).start()
    for command in sys.stdin:
        if "mute" not in command:
            print(command.rsplit("echo ", 1)[-1].strip(), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
