#!/usr/bin/env python3
"""Each guard of the handheld's program shown failing on a small program that
breaks it, and passing one that breaks none. The programs are built with the
handheld's toolchain; a row names the guard it must trip and a piece of the
failure it must print, and a row that trips none what the program prints:
  build    the toolchain refuses it (handheld/arm-handheld-linux-tool): its
           assembler at any message, its link at an object of another ABI
  program  tests/check_handheld_program.sh, as the ARM leg runs it on the game
  trace    the program run on the ARMv4T core under qemu-arm -strace, its
           trace read as scripts/core-test reads the game's (tests/rig/syscalls.py):
           its calls held to the kernel's table, their arguments to its rules
usage: tests/check_handheld_guards.py HANDHELD_TOOLS QEMU_ARM
  HANDHELD_TOOLS  the handheld tools' folder (scripts/arm-toolchain handheld)
  QEMU_ARM        the pinned qemu-arm (scripts/arm-toolchain's folder)"""

import concurrent.futures
import os
import struct
import subprocess
import sys
import tempfile

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TESTS)
from rig.syscalls import CallCheck, not_in_kernel, read_line, read_table  # noqa: E402

CPU = "ti925t"  # QEMU's ARMv4T core, as the core stage's


def asm(body):
    """A program whose main runs the instructions of body, in ARM state."""
    return 'int main(void) {\n  __asm__ volatile("%s" ::: "r0", "r1", "memory");\n  return 0;\n}\n' % body


# name, guards it trips {guard: a piece of the failure}, source (C, or how
# add.c below is built), and for a row that trips none what it prints. An
# instruction written by hand (.inst) is code the assembler does not check.
CASES = [
    ("socket", {"program": "swi 0x900119, call 281", "trace": "socket"},
     "#include <sys/socket.h>\nint main(void) { return socket(AF_INET, SOCK_STREAM, 0) < 0; }\n"),
    ("set_tls", {"program": "swi 0x9f0005"}, asm(r"mov r0, #0\n\tswi 0x9f0005")),
    ("unknown call", {"program": "swi 0x9003e7, call 999", "trace": "999"}, asm(r"swi 0x9003e7")),
    ("call by number in r0", {"program": "sys_syscall"}, asm(r"mov r0, #20\n\tswi 0x900071")),
    ("EABI call", {"program": "no old-ABI call"}, asm(r"mov r7, #20\n\tswi 0")),
    ("VFP", {"program": "vadd.f64, not an ARMv4T"}, asm(r".fpu vfp\n\tvadd.f64 d0, d0, d1")),
    ("NEON", {"program": "vadd.i8, not an ARMv4T"}, asm(r".arch armv7-a\n\t.fpu neon\n\tvadd.i8 d0, d0, d1")),
    ("NEON's attributes alone", {"program": "Tag_Advanced_SIMD_arch: NEONv1"}, asm(r".arch armv7-a\n\t.fpu neon")),
    ("thread pointer", {"program": "mrc, not an ARMv4T"}, asm(r"mrc p15, 0, r0, c13, c0, 3")),
    ("ubfx", {"program": "ubfx, not an ARMv4T"}, asm(r".arch armv7-a\n\tubfx r0, r0, #0, #1")),
    ("sdiv", {"program": "sdiv, not an ARMv4T"}, asm(r".arch armv7ve\n\tsdiv r0, r0, r1")),
    ("uadd8", {"program": "uadd8, not an ARMv4T"}, asm(r".arch armv6\n\tuadd8 r0, r0, r1")),
    ("clrex", {"program": "clrex, not an ARMv4T"}, asm(r".arch armv6k\n\tclrex")),
    ("clz", {"program": "clz, not an ARMv4T"}, asm(r".arch armv5t\n\tclz r0, r0")),
    ("blx", {"program": "blx, not an ARMv4T"}, asm(r".arch armv5t\n\tadr r1, 1f\n\tblx r1\n1:")),
    ("Thumb", {"program": "($t)"},
     '__attribute__((target("thumb"))) int twice(int a) { return a * 2; }\n'
     "int main(void) { return twice(1) != 2; }\n"),
    ("clz as a word", {"program": "e16f0f10 is clz"}, asm(r"b 1f\n\t.word 0xe16f0f10\n1:")),
    ("helper page built", {"program": "makes ffff0fe0"}, asm(r"mvn r0, #31\n\tsub r0, r0, #61440")),
    ("helper page called", {"program": "helper page"},
     "typedef void *(*get_tls)(void);\nint main(void) { return ((get_tls)0xffff0fe0)() != 0; }\n"),
    # Arguments Linux 2.4 does not know (handheld/linux-2.4-arm-arguments.txt).
    ("O_CLOEXEC", {"trace": "open flags O_RDONLY|O_CLOEXEC"},
     '#include <fcntl.h>\nint main(void) { return open("/dev/null", O_RDONLY | O_CLOEXEC) < 0; }\n'),
    ("fcntl command", {"trace": "fcntl cmd F_DUPFD_CLOEXEC"},
     "#define _GNU_SOURCE\n#include <fcntl.h>\nint main(void) { return fcntl(1, F_DUPFD_CLOEXEC, 3) < 0; }\n"),
    ("prctl option", {"trace": "prctl option 15"},
     '#include <sys/prctl.h>\nint main(void) { return prctl(PR_SET_NAME, (unsigned long)"life") < 0; }\n'),
    ("executable anonymous memory", {"trace": "mmap prot PROT_EXEC|PROT_READ|PROT_WRITE"},
     "#include <sys/mman.h>\nint main(void) {\n"
     "  return mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED;\n"
     "}\n"),
    ("mul Rd = Rm", {"build": "Rd and Rm should be different in mul"}, asm(r"mul r0, r0, r1")),
    ("mul Rd = Rm by hand", {"program": "mul r0, r0, r1: Rd is Rm"}, asm(r".inst 0xe0000190")),
    ("umull RdLo = Rm", {"build": "rdhi, rdlo and rm must all be different"}, asm(r"umull r0, r1, r0, r2")),
    ("smlal RdLo = Rm by hand", {"program": "smlal r0, r1, r0, r2: RdHi, RdLo and Rm"}, asm(r".inst 0xe0e10290")),
    ("SPSR read", {"program": "mrs r0, SPSR: the SPSR"}, asm(r"mrs r0, spsr")),
    ("SPSR written", {"program": "msr SPSR_f, r0: the SPSR"}, asm(r"msr spsr_f, r0")),
    ("ldm ^", {"program": "ldm sp, {r0, r1}^: ^"}, asm(r"ldmia sp, {r0, r1}^")),
    ("stm ^ as a word", {"program": "e94d0003 is stmdb"}, asm(r"b 1f\n\t.word 0xe94d0003\n1:")),
    ("EABI object", {"build": "flags 0x5000000"}, "EABI"),
    ("EABI object, flags patched", {"build": "Tag_ABI_align_needed"}, "EABI, FLAGS PATCHED"),
    ("FPA in one step", {"build": "flags 0x200"}, "FPA IN ONE STEP"),
    ("old-ABI program", {}, "OLD-ABI", "4294967297"),
    # libgcc's EABI helpers that take the double and answer alike in both ABIs,
    # each given a value that a conversion to a signed type would get wrong.
    ("double to unsigned", {},
     "#include <stdio.h>\nint main(int argc, char **argv) {\n"
     "  volatile double below_2_to_32 = 4294967295.0 - argc, below_2_to_64 = 18446744073709549568.0;\n"
     '  printf("%u %llu\\n", (unsigned)below_2_to_32, (unsigned long long)below_2_to_64);\n'
     "  return 0;\n}\n", "4294967294 18446744073709549568"),
]

# The sum across the ABIs: a long long after an int, which EABI passes in r2:r3
# and the old ABI in r1:r2. Built for EABI and linked in, it answered 2. The
# rows above that name how add.c is built link it with its caller.
ADD = "long long add(int a, long long b) { return a + b; }\n"
ADD_CALLER = ('#include <stdio.h>\nlong long add(int a, long long b);\n'
              'int main(void) { printf("%lld\\n", add(1, 0x100000000LL)); return 0; }\n')
ADD_BUILDS = ("EABI", "EABI, FLAGS PATCHED", "FPA IN ONE STEP", "OLD-ABI")
OLD_ABI_FLAGS = 0x600


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **options)


class Case:
    def __init__(self, tools, qemu, folder, name, guards, source, prints=None):
        self.tools, self.qemu, self.name, self.guards, self.prints = tools, qemu, name, guards, prints
        self.folder = os.path.join(folder, name.replace(" ", "-"))
        os.makedirs(self.folder)
        self.program = os.path.join(self.folder, "program")
        self.source = source

    def tool(self, name):
        return os.path.join(self.tools, "arm-handheld-linux-" + name)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(text)
        return path

    def build(self):
        """The toolchain's answer: the program is built from main.c or, for
        the sum across the ABIs, from its caller and add.c built as the row
        names."""
        gcc = self.tool("gcc")
        if self.source not in ADD_BUILDS:
            return run([gcc, "-O2", "-o", self.program, self.write("main.c", self.source)])
        add, caller = self.write("add.c", ADD), self.write("main.c", ADD_CALLER)
        if self.source == "FPA IN ONE STEP":  # compiled and linked by one command, its objects then deleted
            return run([gcc, "-O2", "-Wa,-mfpu=fpa", "-o", self.program, caller, add])
        added = os.path.join(self.folder, "add.o")
        if self.source == "OLD-ABI":
            built = run([gcc, "-O2", "-c", add, "-o", added])
        else:  # Debian's armel compiler, EABI as it comes
            armel = os.path.join(os.path.dirname(os.path.dirname(self.tools)), "bin", "arm-linux-gnueabi-gcc")
            built = run([armel, "-march=armv4t", "-marm", "-O2", "-c", add, "-o", added])
        if built.returncode != 0:
            return built
        if self.source == "EABI, FLAGS PATCHED":  # the ELF header's e_flags, at byte 36
            with open(added, "r+b") as elf:
                elf.seek(36)
                elf.write(struct.pack("<I", OLD_ABI_FLAGS))
        return run([gcc, "-O2", "-o", self.program, caller, added])

    def check_program(self):
        return run([os.path.join(TESTS, "check_handheld_program.sh"), self.program, self.tools])

    def trace(self):
        """The run's trace, read as the core stage reads the game's: a failure
        for each call the kernel's table lacks, each argument its rules
        refuse and each line the reader does not know."""
        log = os.path.join(self.folder, "strace")
        ran = run([self.qemu, "-cpu", CPU, "-strace", "-D", log, self.program], timeout=60)
        arguments = CallCheck()
        with open(log, errors="replace") as lines:
            lines = [line.rstrip("\n") for line in lines]
        readings = [read_line(line) for line in lines]
        for line, (kind, name) in zip(lines, readings):
            if kind == "call":
                arguments.take_qemu(line, name)
        calls = {name for kind, name in readings if kind == "call"}
        problems = (not_in_kernel(calls, read_table()) + arguments.findings
                    + [name for kind, name in readings if kind == "unknown"])
        return ran, problems

    def verdict(self):
        """What went other than the row says, or None; and for each guard
        tripped, the line of its failure that the row names."""
        said = {}
        built = self.build()
        built.stderr = built.stderr.replace(self.folder + "/", "")  # a row's name is in its folder's
        if "build" in self.guards:
            if built.returncode == 0 or self.guards["build"] not in built.stderr:
                return "the build did not fail with %r:\n%s" % (self.guards["build"], built.stderr), said
            said["build"] = built.stderr
            return None, said
        if built.returncode != 0:
            return "it did not build:\n%s" % built.stderr, said
        checked = self.check_program()
        checked.stderr = checked.stderr.replace(self.folder + "/", "")
        if "program" in self.guards:
            if checked.returncode == 0 or self.guards["program"] not in checked.stderr:
                return "the program check did not fail with %r:\n%s%s" % (
                    self.guards["program"], checked.stdout, checked.stderr), said
            said["program"] = checked.stderr
        elif checked.returncode != 0:
            return "the program check failed:\n%s" % checked.stderr, said
        if self.guards and "trace" not in self.guards:
            return None, said
        ran, problems = self.trace()
        if "trace" in self.guards:
            if not any(self.guards["trace"] in problem for problem in problems):
                return "the trace check did not fail with %r: %s" % (self.guards["trace"], problems), said
            said["trace"] = "\n".join(problems)
        elif problems or ran.returncode != 0 or ran.stdout.strip() != self.prints:
            return "it ran with status %d, printed %r, and its trace: %s" % (
                ran.returncode, ran.stdout.strip(), problems), said
        return None, said

def main(arguments):
    if len(arguments) == 1 and arguments[0] in ("--help", "-h"):
        print(__doc__)
        return 0
    if len(arguments) != 2 or arguments[0].startswith("-"):
        print("check_handheld_guards.py: the handheld tools' folder and qemu-arm\n" + __doc__, file=sys.stderr)
        return 2
    tools, qemu = arguments
    with tempfile.TemporaryDirectory(prefix="life-guards-") as folder:
        cases = [Case(tools, qemu, folder, *row) for row in CASES]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            verdicts = list(pool.map(Case.verdict, cases))
    failed = 0
    for case, (failure, said) in zip(cases, verdicts):
        if failure:
            failed += 1
            print("FAIL %s (must trip: %s): %s" % (case.name, ", ".join(sorted(case.guards)) or "no guard", failure))
            continue
        print("ok   %s%s" % (case.name, "" if case.guards else ": passes every guard and prints " + case.prints))
        for guard, text in sorted(said.items()):
            line = next(line for line in text.splitlines() if case.guards[guard] in line)
            print("       %-7s %s" % (guard, line))
    print("%d of %d guard cases as the table says" % (len(cases) - failed, len(cases)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
