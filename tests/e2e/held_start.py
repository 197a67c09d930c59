# Starts a program held at its exec, before its first instruction (traced, stopped as the kernel
# leaves it): its command line is then the one it was started with. Prints "held PID" once it is held,
# lets it run on SIGUSR1 and ends as the program ends. Usage: held_start.py PROGRAM [ARGS...]
import ctypes
import os
import signal
import sys

PTRACE_TRACEME, PTRACE_DETACH = 0, 17
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]

# Blocked before the fork, so that a SIGUSR1 sent early waits for sigwait.
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
pid = os.fork()
if pid == 0:
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGUSR1])
    if libc.ptrace(PTRACE_TRACEME, 0, None, None) != 0:
        os._exit(126)
    os.execv(sys.argv[1], sys.argv[1:])
_, status = os.waitpid(pid, 0)
if not os.WIFSTOPPED(status):
    sys.exit(f'the program was not held: status {status}')
print(f'held {pid}', flush=True)
signal.sigwait([signal.SIGUSR1])
libc.ptrace(PTRACE_DETACH, pid, None, None)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
