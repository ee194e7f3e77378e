"""Which system calls Linux 2.4 had, as the table in syscalls(2) of Debian's
manpages-dev gives each call's first kernel version, and the calls of a
program measured by qemu-arm -strace held to it. The handheld's kernel is a
2.4; a call that came later, or one the table does not know, would fail there.

The table lists the call by the name the kernel gives it (mmap2, _llseek,
fstat64, ...), which is the name qemu-arm's trace prints."""

import gzip
import re

MAN_PAGE = "/usr/share/man/man2/syscalls.2.gz"
HANDHELD_KERNEL = (2, 4)

# One row of the table: "\fBname\fP(2)<tab>version[<tab>notes]".
ROW = re.compile(r"^\\fB(\w+)\\fP\(2\)\t(\d+(?:\.\d+)*)")
# One call in qemu-arm's trace: "pid name(arguments...". Signals ("--- SIG"),
# a call's return on a line of its own and qemu's own remarks do not match.
CALL = re.compile(r"^\d+ (\w+)\(")


def first_kernels(text):
    """name -> the first kernel version that had it, as a tuple of numbers."""
    table = {}
    for line in text.splitlines():
        row = ROW.match(line)
        if row:
            table[row.group(1)] = tuple(int(part) for part in row.group(2).split("."))
    return table


def read_table(path=MAN_PAGE):
    try:
        with gzip.open(path, "rt", errors="replace") as page:
            table = first_kernels(page.read())
    except OSError as error:
        raise SystemExit("cannot read the table of system calls, %s: %s (scripts/setup installs manpages-dev)"
                         % (path, error)) from None
    if not table:
        raise SystemExit("%s holds no table of system calls" % path)
    return table


def called(line):
    """The name of the call a trace line starts, or None."""
    found = CALL.match(line)
    return found.group(1) if found else None


def not_in_kernel(names, table, kernel=HANDHELD_KERNEL):
    """Each call that the kernel did not have, with why: newer, or unknown.
    qemu-arm names a call it has no name for by its number."""
    problems = []
    for name in sorted(names):
        first = table.get(name)
        if first is None:
            problems.append("%s (not in syscalls(2)'s table)" % name)
        elif first[:2] > kernel:
            problems.append("%s (first in Linux %s)" % (name, ".".join(map(str, first))))
    return problems
