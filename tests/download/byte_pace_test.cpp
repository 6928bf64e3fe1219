// The pace of the image bytes on a fake clock: the 1 ms floor between one write's return
// and the next write holds however the sleeps end, and a steady wake-up delay is made up
// for at a bounded cost.
#include "bytePace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const long long kMs = 1000000;
const long long kUs = 1000;

long long gClock = 0;
std::vector<long long> gWakeOffsets; // where each sleep ends, from its deadline, in turn
size_t gSleeps = 0;
long long gWokeAt = 0;

// Each read of the clock takes 50 ns, so that a wait on the clock moves time on.
long long fakeNow() {
    gClock += 50;
    return gClock;
}

void fakeSleepUntil(long long deadline) {
    long long offset = gWakeOffsets[gSleeps++ % gWakeOffsets.size()];
    gClock = std::max(gClock, deadline + offset);
    gWokeAt = gClock;
}

const MonotonicClock kFakeClock = {fakeNow, fakeSleepUntil};

struct Gaps {
    long long shortest = 0;  // from a write's return to the next write
    long long mean = 0;      // over the second half, once the pace has settled
    long long longestWait = 0; // on the clock after a sleep has ended
};

// Sends `count` bytes: `work` passes before each wait (reading the image, printing), the
// write itself takes 3 us.
Gaps run(std::vector<long long> wakeOffsets, long long work, int count = 4000) {
    gClock = 1000 * kMs;
    gWakeOffsets = std::move(wakeOffsets);
    gSleeps = 0;
    Gaps gaps;
    gaps.shortest = 1000 * kMs;
    long long returned = 0, sum = 0;
    bytePaceBegin(&kFakeClock);
    for (int i = 0; i < count; ++i) {
        gClock += work;
        gWokeAt = -1;
        bytePaceWait();
        long long writeAt = gClock;
        if (gWokeAt >= 0) gaps.longestWait = std::max(gaps.longestWait, writeAt - gWokeAt);
        if (i > 0) {
            gaps.shortest = std::min(gaps.shortest, writeAt - returned);
            if (i >= count / 2) sum += writeAt - returned;
        }
        gClock += 3 * kUs;
        bytePaceSent();
        returned = gClock;
    }
    gaps.mean = sum / (count - count / 2);
    return gaps;
}

TEST(BytePace, NoGapIsShorterThanAMillisecond) {
    struct Case {
        const char* name;
        std::vector<long long> wakeOffsets;
    } cases[] = {
        {"on time", {0}},
        {"late", {30 * kUs}},
        {"mixed", {5 * kUs, 80 * kUs, 2 * kMs, 30 * kUs, 0, 400 * kUs}},
        {"too early", {-400 * kUs, 10 * kUs}},
        {"much too early", {-2 * kMs}},
    };
    for (const Case& c : cases) {
        for (long long work : {0LL, 300 * kUs, 1500 * kUs}) {
            SCOPED_TRACE(std::string(c.name) + ", work " + std::to_string(work));
            EXPECT_GE(run(c.wakeOffsets, work).shortest, kMs);
        }
    }
}

TEST(BytePace, ASteadyWakeUpDelayIsMadeUpForAtABoundedCost) {
    struct Case {
        const char* name;
        long long late;
        long long longestMean;
    } cases[] = {
        // Made up for: the gaps settle at the floor.
        {"bare metal", 2 * kUs, kMs + 2 * kUs},
        {"virtual machine", 30 * kUs, kMs + 2 * kUs},
        // Beyond what a gap may spend waiting on the clock: only part is made up for.
        {"overloaded", 300 * kUs, kMs + 300 * kUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gaps gaps = run({c.late}, 100 * kUs);
        EXPECT_GE(gaps.shortest, kMs);
        EXPECT_LE(gaps.mean, c.longestMean);
        EXPECT_LE(gaps.longestWait, 50 * kUs) << "the CPU a gap may take is bounded";
    }
}

TEST(BytePace, EachTransferStartsAfresh) {
    // A transfer after one whose wake-ups came very late must not go on waiting out the lead
    // that those taught the pace: with wake-ups on time, no gap waits on the clock for long.
    run({300 * kUs}, 100 * kUs);
    Gaps next = run({0}, 100 * kUs, 50);
    EXPECT_GE(next.shortest, kMs);
    EXPECT_LT(next.longestWait, 2 * kUs);
}

} // namespace
