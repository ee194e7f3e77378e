// What a menu stand-in tells of the signals it was started with: those
// blocked or ignored, which it would never see, and an alarm set, which would
// end it. A caught signal returns to its default at exec; an ignored one stays
// ignored, as a blocked one stays blocked. Plain C++98, as the handheld's
// toolchain builds one stand-in.
#ifndef LIFE_MENU_SIGNALS_H
#define LIFE_MENU_SIGNALS_H

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

// Linux numbers its signals up to 64.
const int lastSignal = 64;

inline bool is_blocked(int number)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    return sigismember(&blocked, number) == 1;
}

inline bool is_ignored(int number)
{
    struct sigaction action;
    return sigaction(number, NULL, &action) == 0 && action.sa_handler == SIG_IGN;
}

// One line: what, then each signal number that holds, or "none".
inline void report_signals_that(const char* what, bool (*holds)(int))
{
    printf("menu %s signals", what);
    bool any = false;
    for (int number = 1; number <= lastSignal; ++number) {
        if (holds(number)) {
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
    report_signals_that("blocked", is_blocked);
    report_signals_that("ignored", is_ignored);
    report_alarm();
}

#endif
