// Stands in for the handheld's menu program: tells which process it runs in,
// with which arguments, from which folder, and with which signals blocked or
// ignored or alarm set, so a test can see the hand-over.
#include "menu_signals.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("menu pid %ld\n", static_cast<long>(getpid()));
    std::printf("menu argc %d\n", argc);
    for (int i = 0; i < argc; ++i) {
        std::printf("menu argv[%d] %s\n", i, argv[i]);
    }
    char folder[4096];
    std::printf("menu cwd %s\n", getcwd(folder, sizeof folder) ? folder : "(unknown)");
    report_signals();
    return 0;
}
