"""Runs the tool on a pseudo-terminal as a user at a terminal would, for bench_update_test.

Usage: bench_question_pty.py ANSWER TOOL ARGS...  (the environment is the tool's)
Waits for the bench's question ("[y/N] "), keeps reading for 1.5 s while the live board would
redraw, then types ANSWER and Enter and reads to the end. Prints one JSON object: what the
terminal received after the question and before the answer ("afterQuestion"), everything it
received ("screen") and the tool's exit status ("exitCode").
"""
import json
import os
import pty
import select
import sys
import time

QUESTION = b"[y/N] "


def read_for(fd, seconds):
    got = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def main():
    answer = sys.argv[1].encode()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.argv[2], sys.argv[2:])
    screen = b""
    deadline = time.monotonic() + 180
    while QUESTION not in screen and time.monotonic() < deadline:
        chunk = read_for(fd, 0.2)
        screen += chunk
    after = b""
    if QUESTION in screen:
        after = screen[screen.index(QUESTION) + len(QUESTION):] + read_for(fd, 1.5)
        screen = screen[:screen.index(QUESTION) + len(QUESTION)] + after
        os.write(fd, answer + b"\r")
    status = None
    while time.monotonic() < deadline:
        chunk = read_for(fd, 0.5)
        screen += chunk
        if not chunk:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            status = None
    if status is None:
        os.kill(pid, 9)
        _, status = os.waitpid(pid, 0)
    print(json.dumps({"afterQuestion": after.decode("utf-8", "replace"), "screen": screen.decode("utf-8", "replace"),
                      "exitCode": os.waitstatus_to_exitcode(status)}))


main()
