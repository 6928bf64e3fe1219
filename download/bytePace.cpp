#include "bytePace.h"

#include <cerrno>
#include <ctime>

namespace {

long long monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void sleepUntilNanos(long long deadline) {
    timespec until{static_cast<time_t>(deadline / 1000000000LL),
                   static_cast<long>(deadline % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

const long long kGap = 1000000;

// The timer wakes the tool some tens of microseconds late on a virtual machine, a few on
// bare metal, whatever the timer slack. Each sleep therefore ends `gLead` before the
// deadline and the rest is waited out on the clock. The lead follows the median of how
// late the wake-ups come: half of them then need no waiting at all and the other half
// little, instead of every gap spinning for the worst case. The cap bounds the CPU a gap
// may take when wake-ups come very late.
const long long kMaxLead = 50000;
const long long kLeadStep = 500;

long long gNotBefore = 0;
long long gLead = 0;

} // namespace

long long (*bytePace_now)() = monotonicNanos;
void (*bytePace_sleepUntil)(long long) = sleepUntilNanos;

void bytePaceBegin() {
    gNotBefore = 0;
}

void bytePaceWait() {
    long long wake = gNotBefore - gLead;
    if (bytePace_now() < wake) {
        bytePace_sleepUntil(wake);
        long long late = bytePace_now() - wake;
        gLead += late > gLead ? kLeadStep : -kLeadStep;
        if (gLead < 0) gLead = 0;
        if (gLead > kMaxLead) gLead = kMaxLead;
    }
    while (bytePace_now() < gNotBefore) {
    }
}

void bytePaceSent() {
    gNotBefore = bytePace_now() + kGap;
}
