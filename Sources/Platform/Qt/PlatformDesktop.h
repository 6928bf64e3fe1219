// The desktop around an update: the login manager's lock that holds off sleep and shutdown
// while the download tool runs, a notification of the outcome for a user who looks at another
// window, and the progress on the application's task-bar entry. Each service is reached over
// the message bus; where a bus or a service is missing the call does nothing visible and the
// update goes on as it would without it. Main thread only.
#pragma once

#include "PlatformStrings.h"
#include "PlatformTypes.h"
#include "PlatformToolbox.h"

// The desktop entry the task bar and the notifications know the application by.
inline constexpr const char* kDesktopEntryId = "org.quillon.updater";

// Asks the system's login manager to block sleep, shutdown, idle actions and the lid switch
// until platformReleaseSleepHold, with `why` as the reason the desktop shows. A hold already
// taken is kept. False when nothing is held: no system bus, no login manager, or a refusal
// (the caller goes on without it).
Boolean platformHoldSleep(CFStringRef why);

// Gives the hold back by itself once the other end of `fd` (a started program's output) has
// hung up: the program has ended, even while its last output is still unread. The caller
// calls platformReleaseSleepHold right after closing that descriptor, before events are
// dispatched again, so a closed descriptor is never watched.
void platformReleaseSleepHoldWhenEnded(int fd);

// Gives the hold back at once; nothing when none is held. A process that ends without it
// gives the hold back too: the lock is a descriptor the system closes.
void platformReleaseSleepHold();

// Sends a desktop notification with `summary` (one line) and `body` (may be null) unless
// `window` is the active window or holds the active sheet: a user who looks at it already
// sees the outcome. `failure` marks the notification urgent. False when nothing was sent
// (the window is active, no session bus or null summary).
Boolean platformNotifyUnlessActive(WindowRef window, CFStringRef summary, CFStringRef body,
                                   Boolean failure);

// Takes back from the desktop every notification this application sent that may still be
// shown (one that no longer says the truth, such as "has not started" once the transfer has
// begun). Nothing happens when none was sent or there is no session bus.
void platformWithdrawNotifications();

// Shows `fraction` (0 to 1, clamped) as progress on the application's task-bar entry; a
// negative value takes the progress off the entry. Only changes of a whole percent or of
// visibility go out. Nothing happens without a session bus.
void platformTaskbarProgress(double fraction);
