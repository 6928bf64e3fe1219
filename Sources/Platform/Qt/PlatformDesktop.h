// The desktop around an update: the login manager's lock that holds off sleep and shutdown
// while the download tool runs, a notification of the outcome for a user who looks at another
// window, and the progress on the application's task-bar entry. Each service is reached over
// the message bus; where a bus or a service is missing the call does nothing visible and the
// update goes on as it would without it. No call waits for a bus or a service: the connection
// to a bus is made off the main thread, each request goes out at once and its answer is taken
// by the event loop when it comes, so a bus that never answers costs the caller nothing.
// Main thread only, with the application object made (answers arrive through its events).
#pragma once

#include "PlatformStrings.h"
#include "PlatformTypes.h"
#include "PlatformToolbox.h"

// The desktop entry the task bar and the notifications know the application by.
inline constexpr const char* kDesktopEntryId = "org.quillon.updater";

// Asks the system's login manager to block sleep, shutdown, idle actions and the lid switch
// until platformReleaseSleepHold, with `why` as the reason the desktop shows. Returns at once:
// the lock is held from the moment the login manager's answer arrives (however late), which
// the event loop takes; an answer that comes after the hold was given back is given back at
// once. A hold already asked for or taken is kept. False when nothing can be asked: no system
// bus (or no application object). A refusal or a missing login manager leaves the update
// without the hold, as without a bus.
Boolean platformHoldSleep(CFStringRef why);

// Gives the hold back by itself once the other end of `fd` (a started program's output) has
// hung up: the program has ended, even while its last output is still unread. The layer
// watches a duplicate of its own, so the caller may close `fd` whenever it likes. Nothing
// happens when no hold is asked for or taken.
void platformReleaseSleepHoldWhenEnded(int fd);

// Gives the hold back at once (and stops the watch); nothing when none is held. A process
// that ends without it gives the hold back too: the lock is a descriptor the system closes.
void platformReleaseSleepHold();

// Sends a desktop notification with `summary` (one line) and `body` (may be null) unless
// `window` is the active window or holds the active sheet: a user who looks at it already
// sees the outcome. `failure` marks the notification urgent. The body shows as written: where
// the service reads markup it is escaped, which waits for the service's list of capabilities
// (asked once, without blocking, and again after a failed answer); without an answer it goes
// as plain text. False when nothing is sent (the window is active, no session bus or null
// summary).
Boolean platformNotifyUnlessActive(WindowRef window, CFStringRef summary, CFStringRef body,
                                   Boolean failure);

// Takes back from the desktop every notification this application sent that may still be
// shown (one that no longer says the truth, such as "has not started" once the transfer has
// begun), by the ids the service gave them; one whose id is still on its way is closed as
// soon as it comes, and one not yet sent is not sent. Nothing happens when none was sent or
// there is no session bus.
void platformWithdrawNotifications();

// Shows `fraction` (0 to 1, clamped) as progress on the application's task-bar entry; a
// negative value takes the progress off the entry. Only changes of a whole percent or of
// visibility go out. Nothing happens without a session bus.
void platformTaskbarProgress(double fraction);
