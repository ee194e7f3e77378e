#!/usr/bin/env python3
"""The check of the game's system calls against the handheld kernel's table:
how a line of qemu-arm's trace is read, which lines and calls fail, and that
the pinned table reads as the kernel's calls.S has it. scripts/core-test
runs this before it plays."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.syscalls import not_in_kernel, read_line, read_table  # noqa: E402

# Lines as qemu-arm 7.2 writes them, and what each is.
LINE_CASES = [
    ('1234 read(4,0x407ffd2c,4) = 4', ("call", "read")),
    ('1234 open("images/live.bmp",O_RDONLY) = 5', ("call", "open")),
    ('1234 execve("/usr/gp2x/gp2xmenu",{"/usr/gp2x/gp2xmenu",NULL})', ("call", "execve")),
    ("1234 _llseek(4,0,0,0x407ffd20,SEEK_SET) = 0", ("call", "_llseek")),
    ("1234 exit(1)", ("call", "exit")),
    ("--- SIGALRM {si_signo=SIGALRM, si_code=SI_KERNEL, si_pid=0, si_uid=0} ---", ("known", None)),
    (" = 0", ("known", None)),
    ("", ("known", None)),
    # qemu-arm names a call it does not know by its number, or not at all.
    ("1234 Unknown syscall 999", ("unknown", "1234 Unknown syscall 999")),
    ("1234 983045(1,2,3,0,0,0) = -1 errno=38 (Function not implemented)",
     ("unknown", "1234 983045(1,2,3,0,0,0) = -1 errno=38 (Function not implemented)")),
    ("qemu: uncaught target signal 11 (Segmentation fault) - core dumped",
     ("unknown", "qemu: uncaught target signal 11 (Segmentation fault) - core dumped")),
]

# Calls of the game's kind pass; a call later kernels number past the table,
# or one this kernel's table leaves out (sys_ni_syscall), fails.
VERDICT_CASES = [
    ({"read", "_llseek", "mmap2", "ugetrlimit", "setitimer", "_newselect", "socketcall", "tkill"}, []),
    ({"socket"}, ["socket"]),  # ARM call 281 from Linux 2.6 on; 2.4 has socketcall alone
    ({"exit_group", "set_tid_address"}, ["exit_group", "set_tid_address"]),
    ({"ulimit"}, ["ulimit"]),  # named in unistd.h, sys_ni_syscall in calls.S
    ({"set_tls"}, ["set_tls"]),
]

# Rows of calls.S: number, name, and a slot it fills with sys_ni_syscall.
TABLE_CASES = [("exit", 1), ("read", 3), ("execve", 11), ("socketcall", 102), ("_llseek", 140),
               ("_newselect", 142), ("rt_sigaction", 174), ("mmap2", 192), ("readahead", 225), ("tkill", 238)]


class SyscallsTest(unittest.TestCase):
    def test_trace_lines(self):
        for line, reading in LINE_CASES:
            with self.subTest(line=line):
                self.assertEqual(read_line(line), reading)

    def test_verdicts(self):
        table = read_table()
        for names, failing in VERDICT_CASES:
            with self.subTest(names=sorted(names)):
                self.assertEqual([problem.split()[0] for problem in not_in_kernel(names, table)], failing)

    def test_pinned_table(self):
        table = read_table()
        for name, number in TABLE_CASES:
            with self.subTest(name=name):
                self.assertEqual(table.get(name), number)
        self.assertEqual(max(table.values()), 238)
        self.assertNotIn(7, table.values())  # waitpid's slot, sys_ni_syscall


if __name__ == "__main__":
    unittest.main()
