// What a menu stand-in tells of the signals it was started with blocked: the
// game may leave none so, as a program never sees a signal it did not know it
// blocks. Plain C++98, as the handheld's toolchain builds one stand-in.
#ifndef LIFE_BLOCKED_SIGNALS_H
#define LIFE_BLOCKED_SIGNALS_H

#include <signal.h>
#include <stdio.h>

// Linux numbers its signals up to 64.
const int lastSignal = 64;

inline void report_blocked_signals()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    printf("menu blocked signals");
    bool any = false;
    for (int number = 1; number <= lastSignal; ++number) {
        if (sigismember(&blocked, number) == 1) {
            printf(" %d", number);
            any = true;
        }
    }
    printf(any ? "\n" : " none\n");
}

#endif
