#!/usr/bin/env python3
"""What the handheld can run, read from an ARM program or object with the
handheld toolchain's objdump and readelf. Its CPU is an ARM920T: ARMv4T, ARM
and Thumb-1 state, no FPU, and no coprocessor that a program may reach from
user mode. Its kernel is a Linux 2.4 that takes system calls the old ABI's
way, with no user helper page at 0xffff0fxx.

usage: tests/check_arm_code.py attributes TOOLS FILE...
         the build attributes of objects, archives or programs
       tests/check_arm_code.py program TOOLS PROGRAM
         every check of a program as linked, with its symbols
  TOOLS  the tools' prefix: .../handheld/bin/arm-handheld-linux-
Each rule is one function below; what breaks one is named, and the status
is 1."""

import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig.syscalls import TABLE as CALL_TABLE, read_table  # noqa: E402

OLD_ABI_CALLS = 0x900000  # swi 0x900000 + N is call N
INDIRECT_CALL = 113  # sys_syscall: the call it makes is the number in r0

COND = r"(?:eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
# Every ARM-state instruction of ARMv4T, as objdump names it, and nothing
# else: a name missing here (clz, blx, ldrd, pld, qadd, ubfx, sdiv, uadd8,
# clrex, ldrex, movw, every VFP and NEON v*, every coprocessor cdp, ldc, stc,
# mcr, mrc, mcrr, mrrc) fails, so an instruction no one thought of fails too.
# The ARM920T has coprocessors 14 and 15 alone, and user mode may reach
# neither: mrc p15, c13 (the thread pointer of later cores) stops there.
ARMV4T = re.compile("^(?:" + "|".join([
    r"(?:and|eor|sub|rsb|add|adc|sbc|rsc|orr|bic|mov|mvn|lsl|lsr|asr|ror|rrx"
    r"|mul|mla|umull|umlal|smull|smlal)s?" + COND,
    r"(?:tst|teq|cmp|cmn)" + COND,
    r"(?:b|bl|bx)" + COND,
    r"(?:ldr|str)(?:b|h|sb|sh|t|bt)?" + COND,
    r"(?:ldm|stm)(?:ia|ib|da|db|fd|fa|ed|ea)?" + COND,
    r"(?:push|pop|swp|swpb|mrs|msr|svc|swi|adr)" + COND,
]) + ")$")
# Forms of those instructions whose results are UNPREDICTABLE on ARMv4 and
# ARMv5 in a program, User mode (ARM Architecture Reference Manual, ARM DDI
# 0100I: MUL, MLA, UMULL, UMLAL, SMULL, SMLAL, MRS, MSR, LDM (2) and (3), STM
# (2)): the mask of the word's bits that tell the form, those bits, a test of
# the operands where they decide, and why. The assembler warns of the
# multiplies, but a prebuilt object or a word written by hand never meets it;
# the SPSR and ^ it takes, as they are right in a kernel.
UNPREDICTABLE = [
    (0x0FC000F0, 0x00000090, lambda w: (w >> 16) & 15 == w & 15,  # mul, mla
     "Rd is Rm, which is UNPREDICTABLE before ARMv6"),
    (0x0F8000F0, 0x00800090, lambda w: len({(w >> 16) & 15, (w >> 12) & 15, w & 15}) < 3,  # umull, smlal, ...
     "RdHi, RdLo and Rm are not three registers, which is UNPREDICTABLE before ARMv6"),
    (0x0FFF0FFF, 0x014F0000, None, "the SPSR, which is UNPREDICTABLE in User mode"),  # mrs
    (0x0FF0FFF0, 0x0160F000, None, "the SPSR, which is UNPREDICTABLE in User mode"),  # msr, a register
    (0x0FF0F000, 0x0360F000, None, "the SPSR, which is UNPREDICTABLE in User mode"),  # msr, an immediate
    (0x0E400000, 0x08400000, None,  # ldm, stm with ^
     "^ (the User mode registers, or the SPSR into the CPSR), which is UNPREDICTABLE in User mode"),
]
# objdump calls mov r0, r0 nop; the same name on ARMv6K's hint is not v4T.
NOP_AS_MOVE = 0x01A00000
# In the unconditional space a data word reads as an instruction of ARMv5 and
# later only, and a constant that reads as one of these is rare: 0xf57ff01f is
# clrex and nothing else. Its coprocessor forms (mrc2, ldc2, ...) are left
# out, as dietlibc's strlen keeps 0xfefefeff beside its code, which reads so.
UNCONDITIONAL_V5 = re.compile(r"^(?:blx|pld|pldw|pli|clrex|dmb|dsb|isb|ssbb|pssbb|sb|cps\w*|setend|srs\w*|rfe\w*)$")

LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(.*)$")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
FLOAT_TAGS = ("Tag_FP_arch", "Tag_VFP_arch", "Tag_Advanced_SIMD_arch", "Tag_MVE_arch",
              "Tag_WMMX_arch", "Tag_FP_HP_extension", "Tag_VFP_HP_extension")


def tool(prefix, name, *arguments):
    return subprocess.run([prefix + name] + list(arguments), check=True, capture_output=True,
                          text=True, errors="replace").stdout


# --- build attributes ---

def attribute_problems(readelf_output):
    """The ARMv4T tag of every file readelf -A read, and no FPU, SIMD or
    Thumb-2 tag. GCC writes Tag_THUMB_ISA_use: Thumb-1 for every object of
    -march=armv4t, ARM code alone too, as that core has Thumb-1: Thumb-1 is let
    through here, and Thumb code itself is the code's check."""
    problems = []
    files = re.split(r"^File: (.*)$", readelf_output, flags=re.M)
    pieces = zip(files[1::2], files[2::2]) if len(files) > 1 else [("", readelf_output)]
    for name, text in pieces:
        tags = dict(re.findall(r"^\s*(Tag_\w+): (.*)$", text, flags=re.M))
        where = name + ": " if name else ""
        if tags.get("Tag_CPU_arch") != "v4T":
            problems.append("%sTag_CPU_arch %s, not v4T" % (where, tags.get("Tag_CPU_arch", "missing")))
        for tag in FLOAT_TAGS:
            if tag in tags:
                problems.append("%s%s: %s (the ARM920T has no FPU or SIMD unit)" % (where, tag, tags[tag]))
        if tags.get("Tag_THUMB_ISA_use", "No") not in ("No", "Thumb-1"):
            problems.append("%sTag_THUMB_ISA_use: %s" % (where, tags["Tag_THUMB_ISA_use"]))
    return problems


# --- the code, as objdump reads it ---

class Code:
    """A program's instructions and the data words among them: objdump -d
    honours the mapping symbols, so what $d marks comes out as .word."""

    def __init__(self, disassembly):
        self.instructions = []  # (function, address, word or None, mnemonic, operands)
        self.words = []  # (function, address, word): data in an executable section
        self.odd = []  # (function, address, raw): what is no 32-bit ARM word
        function = "?"
        for text in disassembly.splitlines():
            found = FUNCTION.match(text)
            if found:
                function = found.group(2)
                self.instructions.append((function, None, None, "", ""))  # a function starts
                continue
            found = LINE.match(text)
            if not found:
                continue
            address, raw, rest = int(found.group(1), 16), found.group(2).strip(), found.group(3)
            mnemonic, _, operands = rest.partition("\t")
            if mnemonic == ".word":
                self.words.append((function, address, int(raw, 16)))
            elif len(raw) != 8:
                self.odd.append((function, address, raw + " " + rest.strip()))
            else:
                self.instructions.append((function, address, int(raw, 16), mnemonic or rest.strip(), operands))


def unpredictable(word):
    """Why an ARMv4T instruction's word gives UNPREDICTABLE results in a
    program on the ARM920T, or None."""
    if word >> 28 == 0xF:  # no ARMv4T instruction: ARMv5 and later's space
        return None
    for mask, bits, operands, why in UNPREDICTABLE:
        if word & mask == bits and (operands is None or operands(word)):
            return why
    return None


def code_problems(code):
    """Only ARM-state ARMv4T instructions, none of their UNPREDICTABLE forms;
    any 16-bit piece is Thumb (or data the mapping symbols hide), which the
    handheld's kernel and the game never switch to."""
    problems = []
    for function, address, word, mnemonic, operands in code.instructions:
        if address is None:
            continue
        if not ARMV4T.match(mnemonic) and not (mnemonic.startswith("nop") and word & 0x0FFFFFFF == NOP_AS_MOVE):
            problems.append("%s at %x: %s, not an ARMv4T instruction" % (function, address, mnemonic))
        elif unpredictable(word):
            problems.append("%s at %x: %s %s: %s" % (function, address, mnemonic,
                                                     operands.split("@")[0].strip(), unpredictable(word)))
    for function, address, raw in code.odd:
        problems.append("%s at %x: %s, not a 32-bit ARM instruction (Thumb?)" % (function, address, raw))
    return problems


def thumb_symbol_problems(symbols):
    """No Thumb mapping symbol ($t) and no Thumb function (an odd address)."""
    problems = []
    for value, kind, name in symbols:
        if name == "$t" or name.startswith("$t."):
            problems.append("Thumb code at %x ($t)" % value)
        elif kind == "FUNC" and value & 1:
            problems.append("%s at %x is a Thumb function" % (name, value & ~1))
    return problems


def hidden_instruction_problems(code, prefix):
    """The data words among the code, read as instructions. A word that
    cannot be a constant the compiler placed is hidden code: one that runs
    under any condition (0xe...) and is no ARMv4T instruction, or a system
    call, or an UNPREDICTABLE form, or one of ARMv5 and later in the
    unconditional space (0xf...).
    Limit: a hidden instruction with another condition reads as a number
    like any other (an address of this program is 0x000xxxxx, which is
    andeq), and only running it tells; halfwords and bytes in code are not
    read."""
    suspects = [(f, a, w) for f, a, w in code.words if w >> 28 in (0xE, 0xF)]
    if not suspects:
        return []
    with tempfile.NamedTemporaryFile(suffix=".bin") as words:
        words.write(b"".join(struct.pack("<I", w) for _, _, w in suspects))
        words.flush()
        read = tool(prefix, "objdump", "-D", "-b", "binary", "-m", "arm", words.name)
    decoded = {}
    for text in read.splitlines():
        found = LINE.match(text)
        if found:
            mnemonic = found.group(3).partition("\t")[0]
            decoded[int(found.group(1), 16) // 4] = mnemonic or found.group(3).strip()
    problems = []
    for index, (function, address, word) in enumerate(suspects):
        mnemonic = decoded.get(index, "?")
        base = mnemonic.split(".")[0]
        if word >> 28 == 0xE:
            hidden = not ARMV4T.match(mnemonic) or re.match(r"(svc|swi)$", base) or unpredictable(word)
        else:
            hidden = UNCONDITIONAL_V5.match(base)
        if hidden:
            problems.append("%s at %x: the data word %08x is %s, an instruction hidden as data%s"
                            % (function, address, word, mnemonic,
                               ": " + unpredictable(word) if unpredictable(word) else ""))
    return problems


# --- system calls ---

def call_problems(code, table):
    """Every swi names its call in the instruction, as dietlibc's stubs do
    under the old ABI (`swi 0x900000 + N`, then a branch to the shared error
    handling), so reading every swi of the program gives every call it can
    make. Each must be in the table of the handheld's kernel. Two ways hide the
    call from this reading and fail: EABI's `svc 0` (the number in r7) and
    sys_syscall, number 113, which makes the call whose number is in r0.
    dietlibc's syscall() for ARM lives in libcompat, which the toolchain does
    not ship, so the game has no such helper."""
    problems = []
    calls = {}
    for function, address, _, mnemonic, operands in code.instructions:
        if address is None or not re.match(r"(svc|swi)" + COND + "$", mnemonic):
            continue
        number = int(operands.split()[0], 0) - OLD_ABI_CALLS
        calls.setdefault(number, []).append(function)
        if number == INDIRECT_CALL:
            problems.append("%s at %x: swi %#x, sys_syscall, makes the call whose number is in r0, "
                            "which cannot be read here" % (function, address, number + OLD_ABI_CALLS))
        elif number < 0 or number > 0xFFFFF:
            problems.append("%s at %x: swi %#x is no old-ABI call (EABI's svc 0 keeps the number in r7)"
                            % (function, address, number + OLD_ABI_CALLS))
        elif number not in table:
            problems.append("%s at %x: swi %#x, call %d, which Linux 2.4's table (%s) does not have"
                            % (function, address, number + OLD_ABI_CALLS, number, os.path.relpath(CALL_TABLE)))
    return calls, problems


# --- the kernel's user helper page ---

def in_helper_page(value):
    return value & 0xFFFFFF00 == 0xFFFF0F00


def loaded_words(path):
    """Every aligned word of the program's loaded segments (ELF32, little-endian)."""
    with open(path, "rb") as program:
        data = program.read()
    phoff, = struct.unpack_from("<I", data, 28)
    entry_size, count = struct.unpack_from("<HH", data, 42)
    for index in range(count):
        kind, offset, address, _, size = struct.unpack_from("<IIIII", data, phoff + index * entry_size)
        if kind == 1:  # PT_LOAD
            start = (-address) % 4
            for at in range(offset + start, offset + size - 3, 4):
                yield address + at - offset, struct.unpack_from("<I", data, at)[0]


def helper_word_problems(path):
    """No word 0xffff0fxx anywhere the program loads: a literal that a load
    puts in a register to call or read the helper page."""
    return ["the word %08x at %x is an address in the kernel's helper page" % (word, address)
            for address, word in loaded_words(path) if in_helper_page(word)]


IMMEDIATE_OPS = {
    "mov": lambda n, i: i, "mvn": lambda n, i: ~i,
    "add": lambda n, i: n + i, "sub": lambda n, i: n - i, "rsb": lambda n, i: i - n,
    "orr": lambda n, i: n | i, "eor": lambda n, i: n ^ i, "bic": lambda n, i: n & ~i,
    "and": lambda n, i: n & i, "lsl": lambda n, i: n << i, "lsr": lambda n, i: n >> i,
}
OP = re.compile(r"^(mov|mvn|add|sub|rsb|orr|eor|bic|and|lsl|lsr)s?" + COND + "$")
NO_REGISTER_WRITTEN = re.compile(r"^(?:str\w*|stm\w*|push\w*|cmp|cmn|tst|teq|b|bx|svc|swi)" + COND + "$")
LONG_MULTIPLY = re.compile(r"^(?:umull|umlal|smull|smlal)")  # two registers written
WRITTEN_BACK = re.compile(r"\[(\w+)[^\]]*\](?:!|,)")  # a load's or store's base, moved on


def helper_build_problems(code):
    """No address of the helper page built from immediates: mov or mvn of an
    immediate, then add, sub, rsb, orr, eor, bic, and or a shift by
    immediates, each on the register the last one wrote (mvn #31, then sub
    #61440, is 0xffff0fe0). Registers are followed in the order of the text,
    one function at a time, each step taken as if its condition held; a load,
    a call or any other write forgets the register. Limit: an address built
    across a branch from elsewhere, from memory, or from two registers is not
    seen; the loaded words' check covers one loaded whole."""
    problems = []
    known = {}
    for function, address, _, mnemonic, operands in code.instructions:
        if address is None:
            known = {}
            continue
        fields = [f.strip() for f in operands.split("@")[0].split(";")[0].split(",")]
        found = OP.match(mnemonic)
        value = None
        if found and fields and fields[-1].startswith("#"):
            immediate = int(fields[-1][1:], 0)
            operation = IMMEDIATE_OPS[found.group(1)]
            if found.group(1) in ("mov", "mvn") and len(fields) == 2:
                value = operation(0, immediate) & 0xFFFFFFFF
            elif len(fields) == 3 and fields[1] in known:
                value = operation(known[fields[1]], immediate) & 0xFFFFFFFF
        if value is not None:
            known[fields[0]] = value
            if in_helper_page(value):
                problems.append("%s at %x: %s %s makes %08x, an address in the kernel's helper page"
                                % (function, address, mnemonic, operands.split("@")[0].strip(), value))
        elif mnemonic.startswith(("bl", "ldm", "pop")) and not mnemonic.startswith(("ble", "bls", "blt")):
            known = {}
        else:
            written = [] if NO_REGISTER_WRITTEN.match(mnemonic) else fields[:2 if LONG_MULTIPLY.match(mnemonic) else 1]
            written += WRITTEN_BACK.findall(operands)
            for register in written:
                known.pop(register.rstrip("!"), None)
    return problems


# --- the commands ---

def symbols_of(prefix, path):
    symbols = []
    for text in tool(prefix, "readelf", "-sW", path).splitlines():
        fields = text.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
            symbols.append((int(fields[1], 16), fields[3], fields[7]))
    return symbols


def check_program(prefix, path):
    code = Code(tool(prefix, "objdump", "-d", path))
    table = {number: name for name, number in read_table().items()}
    calls, call_trouble = call_problems(code, table)
    rules = [
        ("build attributes", attribute_problems(tool(prefix, "readelf", "-A", path))),
        ("instructions", code_problems(code)),
        ("Thumb", thumb_symbol_problems(symbols_of(prefix, path))),
        ("data among the code", hidden_instruction_problems(code, prefix)),
        ("system calls", call_trouble if calls else ["no system call at all: is it a program?"]),
        ("the helper page", helper_word_problems(path) + helper_build_problems(code)),
    ]
    failed = False
    for rule, problems in rules:
        for problem in problems:
            print("%s: %s: %s" % (path, rule, problem), file=sys.stderr)
            failed = True
    if failed:
        return 1
    names = ", ".join("%s (%d)" % (table[number], number) for number in sorted(calls))
    print("%s: %d ARMv4T instructions in ARM state, no Thumb, %d data words among them and none an "
          "instruction; %d system calls, each in Linux 2.4's table: %s; nothing of the kernel's helper page"
          % (path, sum(1 for i in code.instructions if i[1] is not None), len(code.words), len(calls), names))
    return 0


def check_attributes(prefix, paths):
    problems = attribute_problems(tool(prefix, "readelf", "-A", *paths))
    if len(paths) == 1:  # readelf names the files only when it reads more than one
        problems = ["%s: %s" % (paths[0], problem) for problem in problems]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def main(arguments):
    if len(arguments) == 1 and arguments[0] in ("--help", "-h"):
        print(__doc__.split("\n\n", 1)[1].split("\nEach rule")[0])
        return 0
    if len(arguments) == 3 and arguments[0] == "program":
        return check_program(arguments[1], arguments[2])
    if len(arguments) >= 3 and arguments[0] == "attributes":
        return check_attributes(arguments[1], arguments[2:])
    print("check_arm_code.py: %s\n%s" % ("unknown arguments: " + " ".join(arguments) if arguments
                                         else "a command, the tools and the files",
                                         __doc__.split("\n\n", 1)[1].split("\nEach rule")[0]), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
