// The pace of the image bytes on the serial line. The controller takes one byte per
// millisecond at most: each byte goes out no sooner than 1 ms after the write of the one
// before it returned, and as soon after that as the machine wakes the tool. The pace reads
// and sleeps on the clock it is given, so that a test can drive it through wake-ups that come
// late, on time or too early. Nothing here fails.
#pragma once

#include "monotonicClock.h"

// Starts a transfer paced on `clock` (kSystemClock in the tool): everything the pace kept
// from an earlier transfer is forgotten, and the first byte may go at once.
void bytePaceBegin(const MonotonicClock* clock);

// Returns once the next byte may go: never sooner than 1 ms after the last bytePaceSent.
void bytePaceWait();

// Marks the moment the byte's write returned; the next gap runs from here.
void bytePaceSent();
