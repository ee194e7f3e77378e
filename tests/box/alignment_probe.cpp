// The ARM box's proof that a word read from an address that is no multiple of
// 4 stops the program that makes it. The handheld's ARM920T gives such a read
// silently as another number (it rotates the aligned word), and its 2.4.25
// kernel leaves the alignment trap off for programs (arch/arm/mm/alignment.c
// of the maker's kernel), so a stand-in that read the bytes as they lie would
// hide the fault. The box sets its kernel's trap to signal
// (/proc/cpu/alignment, mode 4) at boot: the read must end in SIGBUS. Prints
// "traps" then, and "reads" when the word came back.
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void say_trapped(int)
{
    static const char word[] = "traps\n";
    write(1, word, sizeof word - 1);
    _exit(0);
}

}  // namespace

int main()
{
    std::signal(SIGBUS, say_trapped);
    static unsigned int words[2] = {0x11223344u, 0x55667788u};
    const char* odd = reinterpret_cast<const char*>(words) + 1;
    unsigned int read;
    // An ldr of its own, so that no compiler splits it into byte reads.
    __asm__ volatile("ldr %0, [%1]" : "=r"(read) : "r"(odd) : "memory");
    std::printf("reads %08x\n", read);
    return 1;
}
