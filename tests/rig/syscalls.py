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
calls (set_tls, swi 0x9f0005), which print no line at all.

The arguments are held to what the same kernel knows of them,
handheld/linux-2.4-arm-arguments.txt: every flag bit, command and ioctl
number its rules name a source for. Two readers feed that check: qemu-arm's
trace, as the core stage and the guards' table record it (CallCheck's
take_qemu), and Linux's ftrace raw_syscalls:sys_enter events, as a kernel
records a program's calls by number (check_ftrace, ftrace_findings)."""

import collections
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(ROOT, "handheld", "linux-2.4-arm-calls.txt")
ARGUMENTS = os.path.join(ROOT, "handheld", "linux-2.4-arm-arguments.txt")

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


# -- the arguments ------------------------------------------------------------

WORD = 0xffffffff
KINDS = ("flags", "command", "ioctl")


class Rule:
    """What the kernel takes in one argument of one call, under one condition:
    the rules of the data file with the same call, argument and condition,
    their allowed names joined."""

    def __init__(self, position, argument, kind, when):
        self.position, self.argument, self.kind, self.when = position, argument, kind, when
        self.allowed = []  # (name, value), in the data file's order
        self.mask = 0
        self.sources = []

    def admits(self, number):
        if self.kind == "flags":
            return number & ~self.mask == 0
        return any(number == value for _, value in self.allowed)

    def names(self):
        return "|".join(name for name, _ in self.allowed)


class Arguments:
    """The rules of handheld/linux-2.4-arm-arguments.txt, by call."""

    def __init__(self, path=ARGUMENTS):
        self.path = path
        self.names = {}
        self.rules = collections.defaultdict(list)  # call -> [Rule]
        try:
            with open(path) as lines:
                for number, line in enumerate(lines, 1):
                    if line.strip() and not line.startswith("#"):
                        self.read(line.split(), "%s:%d" % (os.path.relpath(path), number))
        except OSError as error:
            raise SystemExit("cannot read the handheld kernel's rules of arguments, %s: %s" % (path, error)) from None
        if not self.rules:
            raise SystemExit("%s holds no rule" % path)
        # How many leading arguments of each call a reader must decode.
        self.reach = {call: 1 + max(max(rule.position, rule.when[0] if rule.when else 0) for rule in rules)
                      for call, rules in self.rules.items()}

    def read(self, fields, where):
        try:
            if fields[0] == "name" and len(fields) >= 4:
                if fields[1] in self.names:
                    raise ValueError("%s named twice" % fields[1])
                self.names[fields[1]] = c_number(fields[2])
            elif fields[0] == "rule" and len(fields) >= 7:
                self.add(*fields[1:6], " ".join(fields[6:]))
            else:
                raise ValueError("neither a name nor a rule")
        except (ValueError, KeyError) as error:
            raise SystemExit("%s: %s: %s" % (where, error, " ".join(fields))) from None

    def add(self, call, argument, kind, allowed, when, source):
        position, argument = argument.split(":")
        position = int(position)
        if kind not in KINDS:
            raise ValueError("no kind %s" % kind)
        if when == "-":
            when = None
        else:
            found = re.fullmatch(r"(\d+)([=&])(\w+)", when)
            if not found:
                raise ValueError("no condition %s" % when)
            when = (int(found.group(1)), found.group(2), self.value(found.group(3)), found.group(3))
        rule = next((rule for rule in self.rules[call] if (rule.position, rule.when) == (position, when)), None)
        if rule is None:
            rule = Rule(position, argument, kind, when)
            self.rules[call].append(rule)
        elif (rule.argument, rule.kind) != (argument, kind):
            raise ValueError("argument %d of %s is %s %s in another rule" % (position, call, rule.argument, rule.kind))
        for name in allowed.split("|"):
            rule.allowed.append((name, self.value(name)))
            rule.mask |= self.value(name)
        rule.sources.append(source)

    def value(self, name):
        if name not in self.names:
            raise KeyError("no name %s before it" % name)
        return self.names[name]

    def argument_name(self, call, position):
        return next((rule.argument for rule in self.rules[call] if rule.position == position),
                    "argument %d" % position)

    def judge(self, call, argument):
        """The findings on one call, and its ruled arguments as the trace
        shows them. argument(position) gives (number, text): the number
        None where the trace shows none the check can read, the text None
        where the trace shows a bare number, which the rule then names."""
        findings, seen = [], set()
        for rule in self.rules.get(call, ()):
            if rule.when:
                at, test, wanted, _ = rule.when
                number = argument(at)[0]
                if number is None or not (number == wanted if test == "=" else number & wanted):
                    continue
            number, text = argument(rule.position)
            if text is None:
                text = self.show(call, rule, number)
            seen.add((call, rule.argument, text))
            if number is None:
                findings.append("%s %s %s: the trace shows no number there that the check can read"
                                % (call, rule.argument, text))
            elif not rule.admits(number):
                findings.append(self.refusal(call, rule, number, text))
        return findings, seen

    def show(self, call, rule, number):
        """A bare number in the rule's names, then in those of the argument's
        rule that always holds."""
        rules = [rule] + [other for other in self.rules[call]
                          if other.position == rule.position and not other.when and other is not rule]
        named = [(name, value) for other in rules for name, value in other.allowed]
        if rule.kind != "flags":
            return next((name for name, value in named if value == number), "%#x" % number)
        names, rest = [], number
        for name, value in named:
            if value and rest & value == value:
                names.append(name)
                rest &= ~value
        return "|".join(names + (["%#x" % rest] if rest else [])) or "0"

    def refusal(self, call, rule, number, text):
        when = ""
        if rule.when:
            at, test, _, name = rule.when
            when = " when %s %s %s" % (self.argument_name(call, at), "is" if test == "=" else "has", name)
        if rule.kind == "flags":
            what = "%#x is outside what the handheld's Linux 2.4 takes there%s, %s" % (
                number & ~rule.mask, when, rule.names())
        else:
            what = "no %s the handheld's Linux 2.4 takes there%s" % (
                "ioctl number" if rule.kind == "ioctl" else "value", when)
        return "%s %s %s: %s (%s: %s)" % (call, rule.argument, text, what, os.path.relpath(self.path, ROOT),
                                          "; ".join(rule.sources))


def c_number(text):
    """A number as a C header writes it: 0x hexadecimal, a leading 0 octal."""
    lowered = text.lower()
    if lowered.startswith("0x"):
        return int(lowered, 16)
    if len(lowered) > 1 and lowered.startswith("0"):
        return int(lowered, 8)
    return int(lowered)


class CallCheck:
    """The findings on a program's calls, each once, in the order found, and
    every ruled argument as the trace showed it: (call, argument, value)."""

    def __init__(self, rules=None):
        self.rules = rules or Arguments()
        self.findings = []
        self.seen = set()
        self.judged = {}  # a call's text -> its findings and ruled arguments

    def add(self, finding):
        if finding not in self.findings:
            self.findings.append(finding)

    def record(self, findings, seen):
        for finding in findings:
            self.add(finding)
        self.seen |= seen

    def take_qemu(self, line, call):
        """One call's line of qemu-arm's trace. Its polling makes the same
        calls millions of times, so each text is judged once."""
        if call not in self.rules.rules:
            return
        text = line.split(" ", 1)[-1].rsplit(") = ", 1)[0]
        if text not in self.judged:
            texts = qemu_arguments(text, self.rules.reach[call])

            def argument(position):
                if position >= len(texts):
                    return None, "(not shown)"
                shown = texts[position].strip()
                try:
                    return qemu_number(shown, self.rules.names), shown
                except ValueError:
                    return None, shown
            self.judged[text] = self.rules.judge(call, argument)
        self.record(*self.judged[text])

    def take_numbers(self, call, numbers):
        """One call with its arguments as numbers, as a kernel records them."""
        if call in self.rules.rules:
            self.record(*self.rules.judge(call, lambda position: (numbers[position] & WORD, None)))


# Names qemu-arm 7.2 (Debian 12's) prints in the ruled arguments that the
# rules do not hold, with the value each stands for on ARM (Linux's
# arch/arm/include/uapi/asm/fcntl.h, include/uapi/asm-generic/fcntl.h and
# mman-common.h). Measured by giving its -strace each bit and each value
# alone in open, fcntl, mmap2, access, lseek and _llseek: every other name
# it printed is one of the rules', with the same value. 2.4's O_SYNC is
# qemu's O_DSYNC; qemu's O_SYNC is O_DSYNC|__O_SYNC.
QEMU_NAMES = {
    "O_DSYNC": 0o10000, "O_NOATIME": 0o1000000, "O_CLOEXEC": 0o2000000, "__O_SYNC": 0o4000000,
    "O_PATH": 0o10000000, "__O_TMPFILE": 0o20000000,
    "PROT_SEM": 0x8, "PROT_GROWSDOWN": 0x01000000, "PROT_GROWSUP": 0x02000000,
    "MAP_POPULATE": 0x8000, "MAP_NONBLOCK": 0x10000, "MAP_UNINITIALIZED": 0x4000000,
    "F_SETOWN_EX": 15, "F_GETOWN_EX": 16, "F_OFD_GETLK": 36, "F_OFD_SETLK": 37, "F_OFD_SETLKW": 38,
    "F_DUPFD_CLOEXEC": 1030, "F_SETPIPE_SZ": 1031, "F_GETPIPE_SZ": 1032, "F_ADD_SEALS": 1033,
    "F_GET_SEALS": 1034,
    "F_OK": 0, "SEEK_DATA": 3, "SEEK_HOLE": 4,
}
NUMBER = re.compile(r"-?\d+|0x[0-9a-fA-F]+")


def qemu_arguments(text, count):
    """The first count arguments of "name(a,b,..." as qemu-arm prints a call,
    as text. A comma inside quotes, braces, brackets or parentheses (a
    string, a decoded struct) parts nothing."""
    start = text.find("(") + 1
    arguments, depth, quote, begun = [], 0, None, start
    for at in range(start, len(text)):
        char = text[at]
        if quote:
            quote = None if char == quote else quote
        elif char in "\"'":
            quote = char
        elif char in "([{":
            depth += 1
        elif char in ")]}" and depth:
            depth -= 1
        elif char == ")" or (char == "," and not depth):
            arguments.append(text[begun:at])
            begun = at + 1
            if char == ")" or len(arguments) == count:
                return arguments
    arguments.append(text[begun:])  # a call that never returned
    return arguments[:count]


def qemu_number(text, names):
    """The number qemu-arm printed: decimal, hexadecimal, NULL, or names and
    a hexadecimal rest joined by |. ValueError for anything else (UNKNOWN,
    a name no table here has)."""
    number = 0
    for part in text.split("|"):
        if NUMBER.fullmatch(part):
            number |= int(part, 0) & WORD
        elif part == "NULL":
            pass
        elif part in QEMU_NAMES or part in names:
            number |= QEMU_NAMES.get(part, names.get(part))
        else:
            raise ValueError(part)
    return number


# -- Linux's ftrace ------------------------------------------------------------

# "comm-pid [cpu] flags seconds: event: what", as the kernel's trace file and
# trace_pipe print an event; the flags column is absent when the trace's
# irq-info option is off, and a "(tgid)" column present with record-tgid.
FTRACE_EVENT = re.compile(r"^\s*(?P<comm>.*)-(?P<pid>\d+)\s+(?:\(\s*[-\d]+\)\s+)?\[\d+\]\s+(?:\S+\s+)?"
                          r"\d+\.\d+:\s+(?P<event>\w+):\s+(?P<what>.*?)\s*$")
# raw_syscalls' own formats (include/trace/events/syscalls.h).
SYS_ENTER = re.compile(r"NR (?P<number>-?\d+) \((?P<arguments>[0-9a-f]+(?:, [0-9a-f]+){5})\)")
SYS_EXIT = re.compile(r"NR -?\d+ = -?\d+")
LOST = re.compile(r"^CPU:\d+ \[LOST \d+ EVENTS\]$")
UNNAMED = "<...>"  # a process the kernel's saved_cmdlines no longer holds


def check_ftrace(text, pid=None, comm=None, table=None, rules=None):
    """The calls of one program in a trace of Linux's raw_syscalls:sys_enter
    events, held to the handheld kernel's table and to its rules of
    arguments: a CallCheck, its findings and the arguments seen.

    pid keeps the calls of that process id, comm those of that command name
    (as the kernel shortens it, to 15 bytes); with both, a call must match
    both. An execve keeps the pid and changes the comm: by pid alone the
    menu the game starts is checked too. The numbers are the kernel's own,
    which for an old-ABI program are the table's. A finding is each call
    the table does not have, each argument its rules refuse, each line the
    reader does not know, each "LOST EVENTS" mark, each call the comm
    filter cannot place (the trace prints "<...>" for the command of a
    process it no longer remembers), and a trace that holds no call of the
    program at all."""
    if pid is None and comm is None:
        raise ValueError("check_ftrace needs a pid or a comm: the trace holds other programs' calls")
    calls = {number: name for name, number in (table or read_table()).items()}
    check = CallCheck(rules)
    taken = 0
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if LOST.match(line.strip()):
            check.add("the trace lost events, so calls went unchecked: %s" % line.strip())
            continue
        event = FTRACE_EVENT.match(line)
        if event is None:
            check.add("a line of the trace the reader does not know: %s" % line.strip())
            continue
        named = event.group("comm").strip()
        if pid is not None and int(event.group("pid")) != pid:
            continue
        if comm is not None and named == UNNAMED:
            check.add("a line whose command the trace does not name, so the comm filter cannot tell whose "
                      "it is: %s" % line.strip())
            continue
        if comm is not None and named != comm:
            continue
        entered = SYS_ENTER.fullmatch(event.group("what"))
        if event.group("event") == "sys_exit" and SYS_EXIT.fullmatch(event.group("what")):
            continue
        if event.group("event") != "sys_enter" or entered is None:
            check.add("a line of the trace the reader does not know: %s" % line.strip())
            continue
        taken += 1
        number = int(entered.group("number"))
        if number not in calls:
            check.add("NR %d (%#x): no call of Linux 2.4's table, %s"
                      % (number, number & WORD, os.path.relpath(TABLE, ROOT)))
            continue
        check.take_numbers(calls[number], [int(word, 16) for word in entered.group("arguments").split(", ")])
    if not taken:
        check.add("the trace holds no system call of %s" % " ".join(
            part for part in ("pid %s" % pid if pid is not None else "", "comm %s" % comm if comm else "") if part))
    return check


def ftrace_findings(text, pid=None, comm=None):
    """The findings of check_ftrace alone: an empty list when every call of
    the program is one the handheld's Linux 2.4 has, with arguments it knows."""
    return check_ftrace(text, pid, comm).findings
