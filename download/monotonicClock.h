// The monotonic clock the download tool times itself by: readings in nanoseconds, and sleeps
// to an absolute deadline, so that neither a signal nor the time spent around a sleep can
// shorten or stretch a wait. Nothing here fails.
#pragma once

// A clock to read and sleep on, handed to code that paces itself (the byte pace) so that a
// test can give its own and drive wake-ups that come late, on time or too early.
struct MonotonicClock {
    long long (*now)();                     // nanoseconds on the monotonic clock
    void (*sleepUntil)(long long deadline); // returns once `deadline` has passed; a test's may
                                            // return sooner, and its callers must still hold
};

// The system's monotonic clock: monotonicNow and sleepUntil below.
extern const MonotonicClock kSystemClock;

// Nanoseconds on the monotonic clock.
long long monotonicNow();

// Sleeps until the monotonic clock reads `deadline`; a signal that interrupts the sleep does
// not end it.
void sleepUntil(long long deadline);

// Sleeps `milliseconds` from now.
void pauseFor(long milliseconds);
