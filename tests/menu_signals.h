// What a menu stand-in tells of the signals it was started with: those
// blocked, which it would never see, and an alarm set, which would end it.
// Plain C++98, as the handheld's toolchain builds one stand-in.
#ifndef LIFE_MENU_SIGNALS_H
#define LIFE_MENU_SIGNALS_H

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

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

// Reading the alarm clears it: the stand-in ends at once anyway.
inline void report_alarm()
{
    const unsigned int seconds = alarm(0);
    if (seconds == 0) {
        printf("menu alarm none\n");
    } else {
        printf("menu alarm in %u s\n", seconds);
    }
}

inline void report_signals()
{
    report_blocked_signals();
    report_alarm();
}

#endif
