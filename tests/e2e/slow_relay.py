#!/usr/bin/env python3
"""A slow network disk for the tests: an SFTP server (/usr/lib/openssh/sftp-server) on a free
port of 127.0.0.1, for `sshfs -o directport=PORT`, which takes what its client sends at RATE
bytes a second and answers at once.

    slow_relay.py STATE RATE [STEP]

STATE holds "port N" once it listens, and below it "passed N": the bytes passed on to the
server so far, written again each time they grow. With STEP, the relay passes STEP bytes at
the rate and then holds, STATE saying "held" below, until SIGUSR2 lets it pass one step more
(SIGUSR1: every step, holding no more): a test then looks at the client at the same points of
its work on a fast machine as on a slow one, however long each look takes.
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

state, rate = sys.argv[1], float(sys.argv[2])
step = int(sys.argv[3]) if len(sys.argv) > 3 else 0
lock = threading.Condition()
passed = 0
limit = step  # with STEP: the bytes that may pass before the next hold
due = time.monotonic()  # when the next bytes may pass
port = None


def say(held=False):
    with open(state + ".new", "w") as f:
        f.write("port %d\n" % port)
        if passed:
            f.write("passed %d\n" % passed)
        if held:
            f.write("held\n")
    os.replace(state + ".new", state)


def signals():
    """Takes SIGUSR2 (one step more) and SIGUSR1 (every step), which every thread blocks: a
    signal handler would run only once the main thread, waiting in accept, ran again."""
    global limit, step
    while True:
        signal_number = signal.sigwait({signal.SIGUSR1, signal.SIGUSR2})
        with lock:
            if signal_number == signal.SIGUSR2:
                limit += step
            else:
                step = 0
            lock.notify_all()


def room():
    """The bytes that may pass now: waits, held, while the step is done."""
    if not step:
        return 16384
    with lock:
        if step and passed >= limit:
            say(held=True)
            while step and passed >= limit:
                lock.wait()
        return min(16384, limit - passed) if step else 16384


def pace(n):
    """Waits until n more bytes may pass at the rate."""
    global due
    with lock:
        now = time.monotonic()
        due = max(due, now) + n / rate
        wait = due - n / rate - now
    if wait > 0:
        time.sleep(wait)


def to_server(conn, server):
    global passed
    while True:
        data = conn.recv(room())
        if not data:
            break
        pace(len(data))
        server.stdin.write(data)
        server.stdin.flush()
        with lock:
            passed += len(data)
            say()
    server.stdin.close()


def to_client(conn, server):
    while True:
        data = server.stdout.read1(65536)
        if not data:
            break
        conn.sendall(data)
    conn.shutdown(socket.SHUT_WR)


def serve(conn):
    server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    threading.Thread(target=to_client, args=(conn, server), daemon=True).start()
    to_server(conn, server)


signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGUSR2})
threading.Thread(target=signals, daemon=True).start()
listener = socket.socket()
# Little buffered on the way: what the client has sent is close to what the server took.
listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
listener.bind(("127.0.0.1", 0))
listener.listen()
port = listener.getsockname()[1]
say()
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
