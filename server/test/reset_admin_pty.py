"""Runs `Pellin-Server -a reset-admin` on a pseudo-terminal and answers its prompts: a name the
policy refuses, a good name, a password the policy refuses, a good password. Prints what the
terminal showed (so that the test sees no echo), then the standard error and the exit code.

Usage: reset_admin_pty.py <program>   (the environment names the root folder)"""
import os
import pty
import select
import subprocess
import sys
import time

ANSWERS = [("User Name: ", "abc"), ("User Name: ", "admin1"), ("Password: ", "short"), ("Password: ", "Admin#pw1")]

master, slave = pty.openpty()
process = subprocess.Popen([sys.argv[1], "-a", "reset-admin"], stdin=slave, stdout=slave,
                           stderr=subprocess.PIPE, close_fds=True)
os.close(slave)
shown = b""
deadline = time.monotonic() + 30
step = 0
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    if step < len(ANSWERS) and shown.decode(errors="replace").count(ANSWERS[step][0]) > sum(
            1 for prompt, _ in ANSWERS[:step] if prompt == ANSWERS[step][0]):
        os.write(master, (ANSWERS[step][1] + "\n").encode())
        step += 1
    if process.poll() is not None and not ready:
        break
code = process.wait(timeout=30)
print("SHOWN:" + shown.decode(errors="replace").replace("\r", ""))
print("ERR:" + process.stderr.read().decode(errors="replace"))
print("CODE:" + str(code))
