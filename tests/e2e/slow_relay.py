#!/usr/bin/env python3
"""A slow network disk for the tests: an SFTP server (/usr/lib/openssh/sftp-server) on a free
port of 127.0.0.1, for `sshfs -o directport=PORT`, which takes what its client sends at RATE
bytes a second and answers at once.

    slow_relay.py STATE RATE

STATE holds "port N" once it listens, and below it "taken N": the bytes the server has taken
so far, and "held N": how many of the relay's connections hold bytes back, written again every
tenth of a second while they change. SIGUSR1 cuts the rate to a third. While a file STATE.hold
exists the network stalls: no byte passes either way, and what comes is held until it is gone.
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

state, rate = sys.argv[1], float(sys.argv[2])
lock = threading.Lock()
taken = 0
held = 0  # connections holding bytes back in a stall
due = time.monotonic()  # when the next bytes may pass


def say(text):
    with open(state + ".new", "w") as f:
        f.write(text + "\n")
    os.replace(state + ".new", state)


def cut(*_):
    global rate
    rate /= 3


def pace(n):
    """Waits until n more bytes may pass at the rate."""
    global due, taken
    with lock:
        now = time.monotonic()
        due = max(due, now) + n / rate
        wait = due - n / rate - now
        taken += n
    if wait > 0:
        time.sleep(wait)


def stalled():
    """Waits while the network stalls, counted among those holding bytes back."""
    global held
    if not os.path.exists(state + ".hold"):
        return
    with lock:
        held += 1
    while os.path.exists(state + ".hold"):
        time.sleep(0.02)
    with lock:
        held -= 1


def to_server(conn, server):
    while True:
        data = conn.recv(16384)
        if not data:
            break
        stalled()
        pace(len(data))
        server.stdin.write(data)
        server.stdin.flush()
    server.stdin.close()


def to_client(conn, server):
    while True:
        data = server.stdout.read1(65536)
        if not data:
            break
        stalled()
        conn.sendall(data)
    conn.shutdown(socket.SHUT_WR)


def serve(conn):
    server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    threading.Thread(target=to_client, args=(conn, server), daemon=True).start()
    to_server(conn, server)


signal.signal(signal.SIGUSR1, cut)
listener = socket.socket()
# Little buffered on the way: what the client has sent is close to what the server took.
listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
listener.bind(("127.0.0.1", 0))
listener.listen()
port = "port %d" % listener.getsockname()[1]
say(port)


def report():
    said = None
    while True:
        time.sleep(0.1)
        if (taken, held) != said:
            said = (taken, held)
            say("%s\ntaken %d\nheld %d" % (port, taken, held))


threading.Thread(target=report, daemon=True).start()
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
