#!/usr/bin/env python3
"""A slow network disk for the tests: an SFTP server (/usr/lib/openssh/sftp-server) on a free
port of 127.0.0.1, for `sshfs -o directport=PORT`, which takes what its client sends at RATE
bytes a second and answers at once.

    slow_relay.py STATE RATE [STEP]

STATE holds "port N" once it listens, and below it "taken N": the bytes the server has taken
so far (counted as they come, before their pace), "passed N": those passed on to the server,
and "held N": how many of the relay's connections hold bytes back in a stall, written again
every tenth of a second while they change. SIGUSR1 cuts the rate to a third. While a file
STATE.hold exists the network stalls: no byte passes either way, and what comes is held
until it is gone. With STEP, the relay passes STEP bytes at the rate and then holds, STATE
saying "step held" below, until SIGUSR2 lets it pass one step more (SIGUSR1 then: every step,
holding no more): a test then looks at the client at the same points of its work on a fast
machine as on a slow one, however long each look takes.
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
taken = 0
passed = 0
limit = step  # with STEP: the bytes that may pass before the next hold
stepping = False  # held at the end of a step
held = 0  # connections holding bytes back in a stall
due = time.monotonic()  # when the next bytes may pass
port = None


def say():
    """Writes the state as it stands (called with the lock held)."""
    text = "port %d\n" % port
    if taken:
        text += "taken %d\npassed %d\nheld %d\n" % (taken, passed, held)
    if stepping:
        text += "step held\n"
    with open(state + ".new", "w") as f:
        f.write(text)
    os.replace(state + ".new", state)


def signals():
    """Takes SIGUSR1 and SIGUSR2, which every thread blocks: a handler would run only once
    the main thread, waiting in accept, ran again."""
    global limit, step, rate
    while True:
        signal_number = signal.sigwait({signal.SIGUSR1, signal.SIGUSR2})
        with lock:
            if signal_number == signal.SIGUSR2:
                limit += step
            elif step:
                step = 0
            else:
                rate /= 3
            lock.notify_all()


def room():
    """The bytes that may pass now: with STEP, waits, held, while the step is done."""
    global stepping
    with lock:
        if step and passed >= limit:
            stepping = True
            say()
            while step and passed >= limit:
                lock.wait()
            stepping = False
        return min(16384, limit - passed) if step else 16384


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
    global passed
    while True:
        data = conn.recv(room())
        if not data:
            break
        stalled()
        pace(len(data))
        server.stdin.write(data)
        server.stdin.flush()
        with lock:
            passed += len(data)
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


def report():
    said = None
    while True:
        time.sleep(0.1)
        with lock:
            if (taken, passed, held, stepping) != said:
                said = (taken, passed, held, stepping)
                say()


signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGUSR2})
threading.Thread(target=signals, daemon=True).start()
listener = socket.socket()
# Little buffered on the way: what the client has sent is close to what the server took.
listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
listener.bind(("127.0.0.1", 0))
listener.listen()
port = listener.getsockname()[1]
with lock:
    say()
threading.Thread(target=report, daemon=True).start()
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
