"""The system calls of a program as qemu-arm -strace shows them, held to the
table of the handheld's own kernel, handheld/linux-2.4-arm-calls.txt (from
its arch/arm/kernel/calls.S). qemu-arm names a call by the kernel's own name
for its number (unistd.h: mmap2, _llseek, _newselect, ...), which the table
holds beside the number, so a name is judged by the number the 2.4 kernel
gives it: socket, ARM call 281 on later kernels, is no call of the table,
which has only socketcall (102).

Every line of the trace must be one this reader knows. A line it does not
know fails, so a call qemu-arm prints by number or as "Unknown syscall"
fails, and so does anything a later qemu-arm writes in a new shape. What
the trace cannot show is the static check's (tests/check_arm_code.py): a
call the game never made here, and qemu-arm's own answers to the ARM private
calls (set_tls, swi 0x9f0005), which print no line at all."""

import os
import re

TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "handheld", "linux-2.4-arm-calls.txt")

# The lines of qemu-arm's trace, by kind. A call: "pid name(arguments" and its
# return, on the same line or alone when something came between; a call that
# never returns (exit, an execve that worked) leaves its line unfinished.
CALL = re.compile(r"^\d+ ([A-Za-z_]\w*)\(")
RETURN = re.compile(r"^ = ")
SIGNAL = re.compile(r"^--- SIG\w+ \{.*\} ---$")


def read_table(path=TABLE):
    """name -> number, from the table of the handheld's kernel."""
    table = {}
    try:
        with open(path) as rows:
            for row in rows:
                if row.strip() and not row.startswith("#"):
                    number, name = row.split()[:2]
                    table[name] = int(number)
    except OSError as error:
        raise SystemExit("cannot read the handheld kernel's table of system calls, %s: %s" % (path, error)) from None
    if not table:
        raise SystemExit("%s holds no system call" % path)
    return table


def read_line(line):
    """("call", name) for a call, ("known", None) for a return, a signal or
    an empty line, ("unknown", line) for anything else."""
    found = CALL.match(line)
    if found:
        return "call", found.group(1)
    if not line.strip() or RETURN.match(line) or SIGNAL.match(line):
        return "known", None
    return "unknown", line


def not_in_kernel(names, table):
    """Each call that the handheld's kernel does not have."""
    return ["%s (no call of Linux 2.4's table, %s)" % (name, os.path.relpath(TABLE))
            for name in sorted(names) if name not in table]
