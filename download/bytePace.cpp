#include "bytePace.h"

namespace {

const long long kGap = 1000000;

// The timer wakes the tool some tens of microseconds late on a virtual machine, a few on
// bare metal, whatever the timer slack. Each sleep therefore ends `lead` before the deadline
// and the rest is waited out on the clock. The lead follows the median of how late the
// wake-ups come: half of them then need no waiting at all and the other half little, instead
// of every gap spinning for the worst case. The cap bounds the CPU a gap may take when
// wake-ups come very late.
const long long kMaxLead = 50000;
const long long kLeadStep = 500;

// Everything a transfer's pace depends on, so that bytePaceBegin can start it afresh.
struct BytePace {
    const MonotonicClock* clock = &kSystemClock;
    long long notBefore = 0; // the earliest moment the next byte may go
    long long lead = 0;      // how long before notBefore the sleep ends
};

BytePace gPace;

} // namespace

void bytePaceBegin(const MonotonicClock* clock) {
    gPace = BytePace{};
    gPace.clock = clock;
}

void bytePaceWait() {
    const MonotonicClock& clock = *gPace.clock;
    long long wake = gPace.notBefore - gPace.lead;
    if (clock.now() < wake) {
        clock.sleepUntil(wake);
        long long late = clock.now() - wake;
        gPace.lead += late > gPace.lead ? kLeadStep : -kLeadStep;
        if (gPace.lead < 0) gPace.lead = 0;
        if (gPace.lead > kMaxLead) gPace.lead = kMaxLead;
    }
    while (clock.now() < gPace.notBefore) {
    }
}

void bytePaceSent() {
    gPace.notBefore = gPace.clock->now() + kGap;
}
