/*
 * Reads the monotonic clock in nanoseconds and sleeps to absolute deadlines on it; pauseFor turns
 * milliseconds into such a deadline, and kSystemClock hands both functions to the byte pace.
 */
#include "monotonicClock.h"

#include <cerrno>
#include <ctime>

const MonotonicClock kSystemClock = {monotonicNow, sleepUntil};

long long monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void sleepUntil(long long deadline) {
    // Splits nanoseconds into seconds and the remainder: 1500000000 gives 1 s and 500000000 ns.
    timespec until{static_cast<time_t>(deadline / 1000000000LL),
                   static_cast<long>(deadline % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void pauseFor(long milliseconds) {
    sleepUntil(monotonicNow() + milliseconds * 1000000LL);
}
