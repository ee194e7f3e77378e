#!/usr/bin/env python3
"""The check of the game's system calls against the handheld kernel's table
and its rules of arguments: how a line of qemu-arm's trace is read, which
lines, calls and arguments fail, that the pinned table reads as the kernel's
calls.S has it and the pinned rules as its headers have them, and how a
trace of Linux's raw_syscalls events is read. scripts/core-test runs this
before it plays."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.syscalls import Arguments, CallCheck, check_ftrace, not_in_kernel, read_line, read_table  # noqa: E402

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

# Calls as qemu-arm 7.2 prints them, and the arguments each must be refused
# for ("call argument" opens each finding). The game's own calls pass.
ARGUMENT_CASES = [
    ('open("images/live.bmp",O_RDONLY) = 5', []),
    ('open("/dev/fb0",O_RDWR) = 3', []),
    ('open("score",O_WRONLY|O_CREAT|O_TRUNC,0644) = 5', []),
    ('open("/",O_RDONLY|O_DIRECTORY|O_LARGEFILE|O_NONBLOCK) = 4', []),
    ('open("/dev/null",O_RDONLY|O_CLOEXEC) = 3', ["open flags"]),
    ('open("/dev/null",O_RDONLY|O_DSYNC|__O_SYNC) = 3', ["open flags"]),  # dietlibc's O_SYNC; 2.4's is O_DSYNC
    ('open("/dev/null",O_RDONLY|O_DSYNC) = 3', []),
    ('open("/dev/null",O_RDWR|0x40000000) = 3', ["open flags"]),
    ('fcntl(4,F_SETFD,1) = 0', []),
    ('fcntl(4,F_SETFD,3) = 0', ["fcntl arg"]),
    ('fcntl(4,F_SETFL,O_RDONLY|O_NONBLOCK|O_LARGEFILE) = 0', []),
    ('fcntl(4,F_SETFL,O_RDONLY|O_NOATIME) = 0', ["fcntl arg"]),
    ('fcntl(4,F_NOTIFY,0) = 0', []),
    ('fcntl(4,F_DUPFD_CLOEXEC,10) = 11', ["fcntl cmd"]),
    ('fcntl(4,9999,0x0000000a) = -1 errno=22 (Invalid argument)', ["fcntl cmd"]),
    ('fcntl(4,F_GETLK64,NULL) = -1 errno=14 (Bad address)', ["fcntl cmd"]),  # fcntl64's alone
    ('fcntl64(4,F_GETLK64,NULL) = -1 errno=14 (Bad address)', []),
    ('prctl(12,0,0,0,0,563032) = 0', []),
    ('prctl(13,0,0,0,0,563032) = 0', ["prctl option"]),
    ('prctl(0,0,0,0,0,563032) = -1 errno=22 (Invalid argument)', ["prctl option"]),
    # Old mmap as dietlibc makes it: the block's address, then the registers.
    ('mmap(0x4080073c,102400,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,102400,0) = 0x3ffe6000', []),
    ('mmap(0x4080075c,4096,PROT_EXEC|PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS,0,0) = 0x3fffe000',
     ["mmap prot"]),
    ('mmap(0x4080075c,153600,PROT_EXEC|PROT_READ,MAP_SHARED,3,0) = 0x3ffd8000', []),  # a file's pages may run
    ('mmap2(NULL,4096,PROT_READ,MAP_PRIVATE|MAP_ANONYMOUS|0x20000,-1,0) = 0x3fffe000', ["mmap2 flags"]),
    ('mmap2(NULL,4096,PROT_READ|PROT_SEM,MAP_SHARED,3,0) = 0x3fffe000', ["mmap2 prot"]),
    ('mmap2(NULL,4096,PROT_SEM,MAP_PRIVATE|MAP_ANONYMOUS,-1,0) = 0x3fffe000', ["mmap2 prot", "mmap2 prot"]),
    ('mremap(1073635328,102400,303104,1,303104,1073635336) = 1073332224', []),
    ('mremap(1073635328,102400,303104,4,0,0) = -1 errno=22 (Invalid argument)', ["mremap flags"]),
    ('ioctl(0,TCGETS,0x40800774) = -1 errno=25 (Inappropriate ioctl for device)', []),
    ("ioctl(0,TCSETSF,{c_iflag = 0,c_oflag = 0,c_cflag = 0,c_lflag = 0,c_cc = \"\",c_line = ','}) = 0", []),
    ('ioctl(3,TIOCNOTTY) = 0', []),
    ('ioctl(3,KDSETMODE,1) = 0', []),
    ('ioctl(3,KDSETMODE,4) = -1 errno=22 (Invalid argument)', ["ioctl mode"]),
    ('ioctl(3,KDSKBMODE,2) = 0', []),
    ('ioctl(3,0x4b3b,0x408004a0) = -1 errno=38 (Function not implemented)', []),  # KDGETMODE, unknown to qemu
    ('ioctl(3,0x560b,0x1) = -1 errno=38 (Function not implemented)', []),  # VT_LOCKSWITCH
    ('ioctl(3,0x40044620,0x0) = -1 errno=38 (Function not implemented)', ["ioctl request"]),  # SDL's FBIOWAITRETRACE
    ('ioctl(3,TIOCMGET,0x40800774) = -1 errno=25 (Inappropriate ioctl for device)', ["ioctl request"]),
    ('lseek(4,0,SEEK_SET) = 0', []),
    ('lseek(4,0,SEEK_DATA) = 0', ["lseek whence"]),
    ('_llseek(4,0,0,0x407ffd20,UNKNOWN) = 0', ["_llseek whence"]),
    ('access("/dev/fb0",R_OK|W_OK) = 0', []),
    ('access("/dev/fb0",0x8) = -1 errno=22 (Invalid argument)', ["access mode"]),
    ('rt_sigprocmask(SIG_SETMASK,0x40800700,NULL) = 0', []),
    ('rt_sigprocmask(UNKNOWN,NULL,NULL) = 0', ["rt_sigprocmask how"]),
    ('setitimer(ITIMER_REAL,0x40800700,NULL) = 0 (old_value = NULL)', []),
    ('setitimer(0x3,NULL,NULL) = -1 errno=22 (Invalid argument)', ["setitimer which"]),
    ('read(4,0x407ffd2c,4) = 4', []),
    ('execve("/usr/gp2x/gp2xmenu",{"/usr/gp2x/gp2xmenu",NULL})', []),
]

# Each refusal names the rule's source in the kernel.
SOURCE_CASES = [
    ('open("/dev/null",O_RDONLY|O_CLOEXEC) = 3', "include/asm-arm/fcntl.h"),
    ('prctl(15,0,0,0,0,0) = 0', "kernel/sys.c"),
    ('mmap(0x4080075c,4096,PROT_EXEC|PROT_READ,MAP_PRIVATE|MAP_ANONYMOUS,0,0) = 0x3fffe000',
     "arch/arm/kernel/traps.c"),
    ('ioctl(3,0x40044620,0x0) = -1 errno=38 (Function not implemented)', "drivers/video/fbmem.c"),
]

# Constants as the kernel's headers have them, and what the rules take.
NAME_CASES = [("O_LARGEFILE", 0o400000), ("FASYNC", 0o20000), ("F_NOTIFY", 1026), ("MAP_ANONYMOUS", 0x20),
              ("PR_SET_FPEXC", 12), ("KDSETMODE", 0x4B3A), ("VT_WAITACTIVE", 0x5607),
              ("FBIOPUT_VSCREENINFO", 0x4601), ("TIOCNOTTY", 0x5422), ("TCSETSF", 0x5404)]

# Data files the reader must refuse, and a piece of what it says.
BAD_DATA_CASES = [
    ("rule open 1:flags flags O_NOSUCH - somewhere", "no name O_NOSUCH"),
    ("name O_WRONLY 01 h\nrule open 1:flags bits O_WRONLY - somewhere", "no kind bits"),
    ("name O_WRONLY 01 h\nrule open 1:flags flags O_WRONLY 1~2 somewhere", "no condition 1~2"),
    ("name A 1 h\nrule open 1:flags flags A - s\nrule open 1:mode command A - s", "in another rule"),
    ("name A 1 h\nrule open 1:flags flags A -", "neither a name nor a rule"),
    ("name A 1 h\n", "holds no rule"),
    ("name A 1 h\nname A 2 h\nrule open 1:flags flags A - s", "A named twice"),
]

# A trace of Linux's raw_syscalls events, as the ARM box's kernel writes it:
# the game, a shell beside it, and the menu the game becomes by its execve.
FTRACE = textwrap.dedent("""\
    # tracer: nop
    #
    #           TASK-PID     CPU#  |||||  TIMESTAMP  FUNCTION
    #              | |         |   |||||     |         |
            life.gpe-96      [000] .....    12.000100: sys_enter: NR 5 (be8c1e4c, 0, 0, 0, 0, 0)
            life.gpe-96      [000] .....    12.000200: sys_exit: NR 5 = 3
            life.gpe-96      [000] .....    12.000300: sys_enter: NR 54 (3, 4b3a, 1, 0, 0, 0)
            life.gpe-96      [000] .....    12.000400: sys_enter: NR 90 (be8c1e30, 25800, 3, 1, 3, 0)
                  sh-80      [000] .....    12.000500: sys_enter: NR 172 (f, 0, 0, 0, 0, 0)
            gp2xmenu-96      [000] .....    12.000600: sys_enter: NR 5 (be8c1e4c, 80000, 0, 0, 0, 0)
    """)
GAME = "        life.gpe-96      [000] .....    12.000700: "

# (trace, pid, comm) and the pieces that open the findings, in order.
FTRACE_CASES = [
    ((FTRACE, None, "life.gpe"), []),
    ((FTRACE, 96, None), ["open flags 0x80000"]),  # the menu after the execve keeps the pid
    ((FTRACE, 96, "life.gpe"), []),
    ((FTRACE, None, "sh"), ["prctl option 0xf"]),
    ((FTRACE + GAME + "sys_enter: NR 90 (be8c1e30, 1000, 7, 22, ffffffff, 0)\n", 96, "life.gpe"),
     ["mmap prot PROT_READ|PROT_WRITE|PROT_EXEC"]),
    ((FTRACE + GAME + "sys_enter: NR 55 (3, 406, a, 0, 0, 0)\n", 96, "life.gpe"), ["fcntl cmd 0x406"]),
    ((FTRACE + GAME + "sys_enter: NR 54 (3, 4b3a, 5, 0, 0, 0)\n", 96, "life.gpe"), ["ioctl mode 0x5"]),
    ((FTRACE + GAME + "sys_enter: NR 281 (2, 1, 0, 0, 0, 0)\n", 96, "life.gpe"), ["NR 281"]),
    ((FTRACE + "CPU:0 [LOST 12 EVENTS]\n", 96, "life.gpe"), ["the trace lost events"]),
    ((FTRACE + GAME + "sched_process_exec: filename=/usr/gp2x/gp2xmenu pid=96 old_pid=96\n", 96, "life.gpe"),
     ["a line of the trace the reader does not know"]),
    ((FTRACE + "life.gpe 96 12.0008 open\n", None, "nobody"), ["a line of the trace the reader does not know",
                                                                "the trace holds no system call of comm nobody"]),
    ((FTRACE + "           <...>-96      [000] .....    12.000800: sys_enter: NR 20 (0, 0, 0, 0, 0, 0)\n",
      96, "life.gpe"), ["a line whose command the trace does not name"]),
    ((FTRACE + "           <...>-96      [000] .....    12.000800: sys_enter: NR 20 (0, 0, 0, 0, 0, 0)\n",
      96, None), ["open flags 0x80000"]),  # the pid alone places it, the menu's call too
    # Without the irq-info column, and with the tgid one.
    ((FTRACE + "        life.gpe-96      [000]    12.000800: sys_enter: NR 20 (0, 0, 0, 0, 0, 0)\n"
      "        life.gpe-96  (   96) [000] .....    12.000900: sys_enter: NR 6 (3, 0, 0, 0, 0, 0)\n",
      96, "life.gpe"), []),
]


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

    def test_arguments(self):
        rules = Arguments()
        for line, failing in ARGUMENT_CASES:
            with self.subTest(line=line):
                check = CallCheck(rules)
                check.take_qemu("1234 " + line, line.split("(")[0])
                self.assertEqual([" ".join(finding.split()[:2]) for finding in check.findings], failing)

    def test_refusals_name_their_source(self):
        rules = Arguments()
        for line, source in SOURCE_CASES:
            with self.subTest(line=line):
                check = CallCheck(rules)
                check.take_qemu("1234 " + line, line.split("(")[0])
                self.assertEqual(len(check.findings), 1)
                self.assertIn(source, check.findings[0])
                self.assertIn("linux-2.4-arm-arguments.txt", check.findings[0])

    def test_pinned_arguments(self):
        rules = Arguments()
        for name, value in NAME_CASES:
            with self.subTest(name=name):
                self.assertEqual(rules.names[name], value)
        table = read_table()
        self.assertEqual([call for call in rules.rules if call not in table], [])

    def test_bad_data(self):
        for text, said in BAD_DATA_CASES:
            with self.subTest(text=text), tempfile.NamedTemporaryFile("w", suffix=".txt") as data:
                data.write(text + "\n")
                data.flush()
                with self.assertRaises(SystemExit) as refused:
                    Arguments(data.name)
                self.assertIn(said, str(refused.exception))

    def test_ftrace(self):
        for (text, pid, comm), failing in FTRACE_CASES:
            with self.subTest(pid=pid, comm=comm, last=text.splitlines()[-1]):
                findings = check_ftrace(text, pid, comm).findings
                self.assertEqual(len(findings), len(failing), findings)
                for finding, piece in zip(findings, failing):
                    self.assertTrue(finding.startswith(piece), finding)

    def test_ftrace_arguments_seen(self):
        seen = check_ftrace(FTRACE, 96, "life.gpe").seen
        self.assertEqual(seen, {("open", "flags", "0"), ("ioctl", "request", "KDSETMODE"),
                                ("ioctl", "mode", "KD_GRAPHICS"), ("mmap", "prot", "PROT_READ|PROT_WRITE"),
                                ("mmap", "flags", "MAP_SHARED")})

    def test_ftrace_needs_a_filter(self):
        with self.assertRaises(ValueError):
            check_ftrace(FTRACE)


if __name__ == "__main__":
    unittest.main()
