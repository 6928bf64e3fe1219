// The update: the prompt that offers it, and the session that runs it from the checks of
// the serial link to the dismissed progress window, with its no-response watchdog.
#pragma once

#include "PlatformTimeManager.h"
#include "PlatformToolbox.h"

// Shows the update prompt (modeless: returns at once). Always 0; `foo` is not used.
int doUpload(short foo);

// The prompt's button procedure: buttons 1 to 3 dispose of the prompt and quit the
// application event loop, button 1 after running the update session. Always noErr.
OSStatus myHandler(EventHandlerCallRef inCallRef, EventRef inEvent, void* inUserData);

// One update session, run on the main thread; returns when it is over and the user chose Quit
// (the caller then ends the application). Ends the application itself when the user gives up
// at a missing driver, a missing device or a device this user may not open, or when the
// watchdog's second expiry comes before the transfer has begun. The outcome shown is what the
// tool's output and its end tell: finished (after the enclosure's closing wait), failed (with
// the tool's reason), cut off, closing wait cut short, stopped by the user, no response, or
// not started. Every outcome but finished offers Try Again, which runs the update again from
// the device check. Each update leaves a start and an end record in the update history.
void doWork();

// The watchdog's routine, called on the timer's own thread with the session's task: the first
// expiry has the main thread close the progress window and show the no-response notice (Try
// Again or Quit) and primes the timer for 30 s; the second records the update's end and ends
// the application at once, even when the main thread is blocked.
void myTimerCallback(TMTask* tmTaskPtr);
