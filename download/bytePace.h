// The pace of the image bytes on the serial line. The controller takes one byte per
// millisecond at most: each byte goes out no sooner than 1 ms after the write of the one
// before it returned, and as soon after that as the machine wakes the tool. Nothing here
// fails.
#pragma once

// The monotonic clock and an absolute-deadline sleep, in nanoseconds. Tests put their own
// here to drive the pace through wake-ups that come late, on time or too early.
extern long long (*bytePace_now)();
extern void (*bytePace_sleepUntil)(long long deadline);

// Starts a transfer: the first byte may go at once.
void bytePaceBegin();

// Returns once the next byte may go: never sooner than 1 ms after the last bytePaceSent.
void bytePaceWait();

// Marks the moment the byte's write returned; the next gap runs from here.
void bytePaceSent();
