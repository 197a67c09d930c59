#!/usr/bin/env python3
# What another local user can do against the program's hand-over (run it under setpriv as that user):
#   flood SECONDS LOOPS ADDRESS...  connects and closes at once, in LOOPS threads for SECONDS, to each
#                                   ADDRESS; prints {"attempts": n, "connected": n}
#   squat ADDRESS...                binds and listens at each ADDRESS it can, prints
#                                   {"held": [...], "refused": {...}} and keeps them until stdin closes
# An ADDRESS is a socket file's path, or @name for a name in Linux's abstract namespace.
import json
import socket
import sys
import threading
import time


def address(text):
    return '\0' + text[1:] if text.startswith('@') else text


def flood(seconds, loops, paths):
    targets = [address(text) for text in paths]
    counts = {'attempts': 0, 'connected': 0}
    lock = threading.Lock()
    until = time.monotonic() + seconds

    def run():
        attempts = connected = 0
        while time.monotonic() < until:
            for target in targets:
                attempts += 1
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    s.connect(target)
                    connected += 1
                except OSError:
                    pass
                finally:
                    s.close()
        with lock:
            counts['attempts'] += attempts
            counts['connected'] += connected

    threads = [threading.Thread(target=run) for _ in range(loops)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    counts['targets'] = len(targets)
    print(json.dumps(counts), flush=True)


def squat(texts):
    held, refused, sockets = [], {}, []
    for text in texts:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.bind(address(text))
            s.listen(16)
            sockets.append(s)
            held.append(text)
        except OSError as error:
            refused[text] = error.strerror
            s.close()
    print(json.dumps({'held': held, 'refused': refused}), flush=True)
    sys.stdin.read()


if __name__ == '__main__':
    if sys.argv[1] == 'flood':
        flood(float(sys.argv[2]), int(sys.argv[3]), sys.argv[4:])
    else:
        squat(sys.argv[2:])
