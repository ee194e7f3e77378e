#!/usr/bin/env python3
"""The check of the game's system calls against Linux 2.4: how a row of
syscalls(2)'s table and a line of qemu-arm's trace are read, and which calls
fail. The last case reads the installed manual page itself, so a change in
its layout that the reader no longer understands fails here, not silently in
the stage. scripts/core-test runs this before it plays."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.syscalls import called, first_kernels, not_in_kernel, read_table  # noqa: E402

# Rows as the page writes them: a note column or none, a comment line between.
PAGE = "\n".join([
    ".TS",
    "\\fBSystem call\\fP\t\\fBKernel\\fP\t\\fBNotes\\fP",
    "\\fB_llseek\\fP(2)\t1.2",
    "\\fBaccept4\\fP(2)\t2.6.28",
    ".\\\" 4adeefe161a74369e44cc8e663f240ece0470dc3",
    "\\fBexit_group\\fP(2)\t2.6",
    "\\fBmmap2\\fP(2)\t2.3.31",
    "\\fBugetrlimit\\fP(2)\t2.4",
    "\\fBsetitimer\\fP(2)\t1.0",
    "\\fBread\\fP(2)\t1.0",
    "\\fBremap_file_pages\\fP(2)\t2.5.46\tT{",
    "Deprecated since 3.16",
    "T}",
    "\\fBspu_run\\fP(2)\t2.6.16\tPowerPC only",
    ".TE",
])

TABLE_CASES = [
    ("_llseek", (1, 2)),
    ("accept4", (2, 6, 28)),
    ("exit_group", (2, 6)),
    ("mmap2", (2, 3, 31)),
    ("ugetrlimit", (2, 4)),
    ("remap_file_pages", (2, 5, 46)),
    ("spu_run", (2, 6, 16)),
    ("setitimer", (1, 0)),
    ("read", (1, 0)),
]

CALL_CASES = [
    ('1234 read(4,0x407ffd2c,4) = 4', "read"),
    ('1234 open("images/live.bmp",O_RDONLY) = 5', "open"),
    ('1234 execve("/usr/gp2x/gp2xmenu",{"/usr/gp2x/gp2xmenu",NULL})', "execve"),
    ("1234 _llseek(4,0,0,0x407ffd20,SEEK_SET) = 0", "_llseek"),
    ("1234 Unknown syscall 983045", None),
    ("1234 983045(1,2,3,0,0,0) = -1 errno=38 (Function not implemented)", "983045"),
    ("--- SIGALRM {si_signo=SIGALRM, si_code=SI_KERNEL, si_pid=0} ---", None),
    (" = 0", None),
    ("", None),
]

VERDICT_CASES = [
    ({"read", "_llseek", "mmap2", "ugetrlimit", "setitimer"}, []),
    ({"read", "exit_group"}, ["exit_group (first in Linux 2.6)"]),
    ({"remap_file_pages"}, ["remap_file_pages (first in Linux 2.5.46)"]),
    ({"set_tls", "983045"}, ["983045 (not in syscalls(2)'s table)", "set_tls (not in syscalls(2)'s table)"]),
]


class SyscallsTest(unittest.TestCase):
    def test_rows(self):
        table = first_kernels(PAGE)
        self.assertEqual(len(table), len(TABLE_CASES))
        for name, version in TABLE_CASES:
            with self.subTest(name=name):
                self.assertEqual(table.get(name), version)

    def test_trace_lines(self):
        for line, name in CALL_CASES:
            with self.subTest(line=line):
                self.assertEqual(called(line), name)

    def test_verdicts(self):
        table = first_kernels(PAGE)
        for names, problems in VERDICT_CASES:
            with self.subTest(names=sorted(names)):
                self.assertEqual(not_in_kernel(names, table), problems)

    def test_installed_page(self):
        table = read_table()
        for name, version in [("read", (1, 0)), ("_llseek", (1, 2)), ("mmap2", (2, 4)),
                              ("ugetrlimit", (2, 4)), ("exit_group", (2, 6)), ("getrandom", (3, 17))]:
            with self.subTest(name=name):
                self.assertEqual(table.get(name), version)


if __name__ == "__main__":
    unittest.main()
