#include "document.h"

#include "PlatformApp.h"
#include "PlatformClock.h"
#include "PlatformControls.h"
#include "PlatformDesktop.h"
#include "PlatformFiles.h"
#include "PlatformMainThread.h"
#include "PlatformProcess.h"
#include "PlatformWindows.h"
#include "SerialDevices.h"
#include "_printf.h"
#include "fileSupport.h"
#include "imageCheck.h"
#include "miscSupport.h"
#include "showMessage.h"
#include "windSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TMTask Timer;
// Set by the watchdog's first expiry (on the timer thread): the next expiry is the second.
// A flag of its own rather than the tool's stream, so that a tool that could not be started
// still gets the notice before the end.
std::atomic<bool> gWatchdogFired{false};
// Main thread only: the watchdog is armed. Its first expiry reaches the main thread as a
// posted call, which may come after the session has removed it; such a call does nothing.
bool gWatchdogArmed = false;
// Main thread only: the progress window was closed by the watchdog (or never opened), so
// nothing may touch it or wait for its buttons any more.
bool gProgressGone = false;
// Main thread only: the no-response notice while it is shown.
WindowRef gNotice = nullptr;
// Main thread only: the session's progress window, for the desktop's question whether the
// user is looking at it.
WindowRef gSessionWindow = nullptr;

constexpr OSType kProgSig = fourCC("PrMs");
constexpr long kMaxLines = 2000000;
// How long one wait for the tool's output or for interface events may last: one tick.
constexpr int kWaitMs = 16;

// The tool's own lines, apart from its progress lines and its failure lines.
constexpr char kWaitLine[] = "Please wait a moment";
constexpr char kStartLine[] = "Start upgrading...";
constexpr char kCautionLine[] = "CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.";
constexpr char kSuccessLine[] = "Upgraded Firmware Successfully";

CFStringRef copyLocalized(const char* key) {
    CFStringRef k = CFSTR(key);
    return platformCopyLocalizedString(k, k, nullptr);
}

// First line of a listing as the shell's `ls` would print it (with its line end), cut as a
// 200-byte fgets would cut it.
std::string firstLine(const std::vector<std::string>& listing) {
    if (listing.empty())
        return {};
    std::string line = listing.front() + "\n";
    if (line.size() > 199)
        line.resize(199);
    return line;
}

// Modal message without a parent; returns the button pressed.
long ask(long type, const char* key) {
    CFStringRef text = copyLocalized(key);
    long reply = showMessage(WindowRef(nullptr), type, text);
    CFRelease(text);
    return reply;
}

// Main thread only: the adapter the checks settled on, which the update writes to; its
// progress window names it, so that a support call can tell which one was updated.
SerialAdapter gSessionAdapter;
// Main thread only: the adapter the user chose last, offered first when the question comes
// back (an update tried again).
std::string gChosenPath;

// A string object of a name the system gives in UTF-8 (sysfs, paths); bytes that are not UTF-8
// are read as Mac Roman rather than lost.
CFStringRef copyText(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
    return s ? s : CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingMacRoman);
}

// A parameter text ('^4' to '^9' in a message), cut at 255 units. It is filled in before the
// message is split at carets and backslashes, so those two, which a device's name may hold,
// are shown as their full-width forms instead of tearing the message apart.
void setParam(short idx, CFStringRef text) {
    HFSUniStr255 u{};
    CFIndex n = std::min<CFIndex>(CFStringGetLength(text), 255);
    CFStringGetCharacters(text, CFRangeMake(0, n), u.unicode);
    for (CFIndex i = 0; i < n; ++i) {
        if (u.unicode[i] == '^')
            u.unicode[i] = 0xFF3E;
        else if (u.unicode[i] == '\\')
            u.unicode[i] = 0xFF3C;
    }
    u.length = UInt16(n);
    setParamText(idx, &u);
}

void setParam(short idx, const std::string& text) {
    CFStringRef s = copyText(text);
    setParam(idx, s);
    CFRelease(s);
}

// How people tell an adapter apart: its USB product and serial number as far as the system
// knows them. Null when it knows neither.
CFStringRef copyAdapterDescription(const std::string& product, const std::string& serial) {
    CFStringRef serialText = nullptr;
    if (!serial.empty()) {
        CFStringRef format = copyLocalized("msgAdapterSerial");
        CFStringRef number = copyText(serial);
        serialText = _cfprintf(format, number);
        CFRelease(number);
        CFRelease(format);
    }
    if (product.empty())
        return serialText;
    CFStringRef name = copyText(product);
    if (!serialText)
        return name;
    CFStringRef both = _cfprintf("%@, %@", name, serialText);
    CFRelease(name);
    CFRelease(serialText);
    return both;
}

// An adapter as a line of text: what it is, then its path; the path alone when nothing else is
// known. `twoLines` puts the path on a line of its own.
CFStringRef copyAdapterName(const SerialAdapter& adapter, bool twoLines) {
    CFStringRef path = copyText(adapter.path);
    CFStringRef description = copyAdapterDescription(adapter.product, adapter.serial);
    if (!description)
        return path;
    CFStringRef name = _cfprintf(twoLines ? "%@\n%@" : "%@ (%@)", description, path);
    CFRelease(description);
    CFRelease(path);
    return name;
}

// "%D:%02D AM" style clock text of a date-time.
void clockText(char* out, UInt32 secs) {
    DateTimeRec d{};
    SecondsToDate(secs, &d);
    int hour = d.hour, minute = d.minute;
    if (hour < 12)
        _sprintf(out, "%D:%02D AM", hour, minute);
    else if (hour == 12)
        _sprintf(out, "%D:%02D PM", 12, minute);
    else
        _sprintf(out, "%D:%02D PM", hour - 12, minute);
}

// OK on the no-response notice: the notice says the updater closes, so it closes now, and
// the tool with it. Once the transfer has begun, ending would cut it off: then OK only
// closes the notice.
OSStatus noResponseAnswered(EventHandlerCallRef, EventRef, void* inUserData) {
    WindowRef notice = GetControlOwner(static_cast<ControlRef>(inUserData));
    if (notice == gNotice)
        gNotice = nullptr;
    DisposeWindow(notice);
    if (gWatchdogArmed)
        ExitToShell();
    return noErr;
}

// The desktop learns that the session has ended: the task-bar entry loses its progress, and a
// user who is not looking at the progress window gets the outcome (`key`) as a notification,
// with the window's closing text (`detail`, may be null) under it.
void tellDesktopTheEnd(const char* key, CFStringRef detail, bool failure) {
    platformTaskbarProgress(-1);
    CFStringRef summary = copyLocalized(key);
    platformNotifyUnlessActive(gProgressGone ? nullptr : gSessionWindow, summary, detail,
                               failure);
    CFRelease(summary);
}

// The watchdog's interface part, run on the main thread between the session's own calls.
void noResponse(void*) {
    if (!gWatchdogArmed)
        return;  // the tool was heard from while this call was on its way
    tellDesktopTheEnd("msgDoneNoResponse", nullptr, true);
    progClose(nullptr);
    gProgressGone = true;
    CFStringRef text = copyLocalized("msgNoResponce");
    gNotice = reinterpret_cast<WindowRef>(showMessage(noResponseAnswered, 0x209, text));
    CFRelease(text);
}

void stopWatchdog() {
    RemoveTimeTask(reinterpret_cast<QElemPtr>(&Timer));
    gWatchdogArmed = false;
}

// Opens the parent-less progress window: the update's message, `hint`, the start and
// expected end times as notes, a bar of 1000 and the stop button enabled or not. Null when
// the window cannot be made.
WindowRef openProgress(CFStringRef hint, const char* start, const char* stop, bool stopEnabled) {
    CFStringRef updating = copyLocalized("msgUpdating");
    if (!gSessionAdapter.path.empty()) {
        CFStringRef name = copyAdapterName(gSessionAdapter, false);
        CFStringRef both = _cfprintf("%@\n%@", updating, name);
        CFRelease(name);
        CFRelease(updating);
        updating = both;
    }
    WindowRef wind = progMessage(nullptr, 0x105, updating, hint, nullptr);
    CFRelease(updating);
    if (!wind)
        return nullptr;
    gProgressGone = false;
    enableControl(wind, kProgSig, 1, stopEnabled);
    progSetMaximum(nullptr, 1000, 0);
    CFStringRef left = _cfprintf(start);
    CFStringRef right = _cfprintf(stop);
    progSetNotes(nullptr, 0, left, nullptr, right);
    CFRelease(left);
    CFRelease(right);
    return wind;
}

// The tool is heard from after the watchdog took the progress window away: the notice that
// says the updater closes is no longer true, and the window comes back as it was.
WindowRef bringBackProgress(const char* start, const char* stop, bool uploading, long percent) {
    if (gNotice) {
        HideWindow(gNotice);
        DisposeWindow(gNotice);
        gNotice = nullptr;
    }
    CFStringRef hint = uploading ? CFSTR("Uploading firmware...") : copyLocalized("msgConnecting");
    WindowRef wind = openProgress(hint, start, stop, uploading);
    CFRelease(hint);
    if (wind)
        progSetValue(nullptr, percent > 0 ? percent : 1, 0);
    return wind;
}

// A line the tool prints when it gives up: none of its progress texts.
bool isFailureLine(const char* line) {
    return line[0] != 0 && std::strcmp(line, kWaitLine) != 0 &&
           std::strcmp(line, kStartLine) != 0 && std::strcmp(line, kCautionLine) != 0 &&
           std::strcmp(line, kSuccessLine) != 0 && std::strncmp(line, "Transfer ", 9) != 0;
}

// What the tool said on its standard error, without the blank space around it.
std::string toolReason(FILE* pipe) {
    std::string text = processErrorText(pipe);
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

void myTimerCallback(TMTask* tmTaskPtr) {
    if (gWatchdogFired.exchange(true)) {
        // Second expiry: whatever the main thread is doing, the application ends here. The
        // hold on sleep and shutdown is not given back by hand from this thread: it is a
        // descriptor, which the system closes as the process ends.
        ExitToShell();
    }
    PrimeTimeTask(reinterpret_cast<QElemPtr>(tmTaskPtr), 30000);
    postToMainThread(noResponse, nullptr);
}

namespace {

// What an update is about to use, as the checks before it found them: the resources folder
// the tool runs in, the firmware image and the adapter that receives it.
struct UpdateTarget {
    char path[2000] = "";     // the resources folder
    SInt64 total = 0;         // the image's size in bytes
    std::string imageSha256;  // the image's SHA-256, as checked
    SerialAdapter adapter;    // the one adapter this update writes to
};

// The device check found no port. An FTDI adapter that is plugged in all the same (a braille
// display service took it, or the driver module is not loaded) is named with the likely cause
// and its remedy, instead of a request to connect a cable that is connected. The button
// pressed: 1 looks again, 2 gives up.
long askAboutMissingDevice() {
    std::vector<UnservedAdapter> unserved = serialAdaptersWithoutPort();
    if (unserved.empty())
        return ask(10, "msgNoSerialDriver");
    CFStringRef names = nullptr;
    bool brltty = false;
    for (const UnservedAdapter& adapter : unserved) {
        brltty = brltty || adapter.brltty;
        CFStringRef name = copyAdapterDescription(adapter.product, adapter.serial);
        if (!name)
            name = copyText("USB " + adapter.usbName);
        if (names) {
            CFStringRef both = _cfprintf("%@; %@", names, name);
            CFRelease(names);
            CFRelease(name);
            names = both;
        } else {
            names = name;
        }
    }
    setParam(4, names);
    CFRelease(names);
    return ask(10, brltty ? "msgAdapterWithoutPortBrltty" : "msgAdapterWithoutPortDriver");
}

// Several adapters: the user says which one leads to the enclosure before anything is sent to
// any of them. The one chosen last is offered first. Returns its position in `adapters`, or -1
// when the question could not be shown (then no adapter is guessed at); Quit ends the
// application here.
int chooseAdapter(const std::vector<SerialAdapter>& adapters) {
    std::vector<CFStringRef> titles;
    short chosen = 1;
    for (const SerialAdapter& adapter : adapters) {
        if (titles.size() == 0x7FFF)
            break;  // more than the window's numbering holds; never on a real computer
        titles.push_back(copyAdapterName(adapter, true));
        if (adapter.path == gChosenPath)
            chosen = short(titles.size());
    }
    CFStringRef text = copyLocalized("msgChooseAdapter");
    long reply = showChoiceMessage(10, text, titles.data(), short(titles.size()), &chosen);
    CFRelease(text);
    for (CFStringRef title : titles)
        CFRelease(title);
    if (reply == 2)
        ExitToShell();
    if (reply != 1 || chosen < 1 || std::size_t(chosen) > adapters.size())
        return -1;
    return chosen - 1;
}

// A device this user may not open would only fail once the progress window is up, with nothing
// to say how to mend it. Checked without opening the port: opening raises its modem lines,
// which the enclosure may see. Asked again until it may be used; false when the question
// cannot be shown.
bool checkAccess(const std::string& device) {
    for (;;) {
        std::string group;
        if (serialDeviceAccess(device, &group) == 0)
            return true;
        setParam(5, device);
        // Joining root's group is no advice to give: the package's rule, or the group dialout.
        const char* key = "msgNoDeviceAccessRoot";
        if (serialDeviceGroup(device, nullptr) != 0) {
            setParam(4, group);
            key = "msgNoDeviceAccess";
        }
        long reply = ask(10, key);
        if (reply == 2)
            ExitToShell();
        if (reply == 0)
            return false;
    }
}

// A sum in groups of eight hex digits: one long word of 64 would not fit the message's width,
// and groups are what a reader compares.
std::string groupedSum(const std::string& hex) {
    std::string grouped;
    for (std::size_t i = 0; i < hex.size(); i += 8)
        grouped += (i ? " " : "") + hex.substr(i, 8);
    return grouped;
}

// The image does not match its record, or one of them cannot be read: the installation is
// damaged, and the message says what was found.
void tellDamagedImage(int status, const ImageCheck& check) {
    CFStringRef detail = nullptr;
    if (status == kImageMismatch) {
        CFStringRef format = copyLocalized("msgImageSumMismatch");
        CFStringRef recorded = copyText(groupedSum(check.recorded));
        CFStringRef actual = copyText(groupedSum(check.actual));
        detail = _cfprintf(format, recorded, actual);
        CFRelease(actual);
        CFRelease(recorded);
        CFRelease(format);
    } else if (status == kImageSumUnreadable || status == kImageUnreadable) {
        CFStringRef format = copyLocalized(status == kImageUnreadable ? "msgImageUnreadable"
                                                                      : "msgImageSumUnreadable");
        CFStringRef why = copyText(std::strerror(check.error));
        detail = _cfprintf(format, why);
        CFRelease(why);
        CFRelease(format);
    } else {
        detail = copyLocalized(status == kImageSumMissing ? "msgImageSumMissing"
                                                          : "msgImageSumMalformed");
    }
    CFStringRef text = copyLocalized("msgImageDamaged");
    showMessage(WindowRef(nullptr), 9, text, detail);
    CFRelease(text);
    CFRelease(detail);
}

// The checks before an update, in order: the driver, a device, which adapter, this user's
// access to it, the resources folder, and the image against its recorded sum. Fills `target`
// and returns true when the update may start; false when it must not (the user was told why).
// A reply that ends the application ends it here.
bool checkBeforeUpdate(UpdateTarget* target) {
    char* path = target->path;

    // 1. The driver: present when the first line of its folder's listing is longer than one
    // character. Asked once; the second button ends the application.
    std::string first = firstLine(serialDriverListing());
    if (first.size() <= 1) {
        if (ask(10, "msgWrongSerialDriver") == 2)
            ExitToShell();
    }

    // 2. A device.
    std::vector<SerialAdapter> adapters;
    for (;;) {
        adapters = serialAdapterListing();
        first = adapters.empty() ? std::string() : firstLine({adapters.front().path});
        if (first.size() > 10)
            break;
        // Asked again until a device is there; a question that cannot be shown (its interface
        // file is gone) would otherwise be asked for ever.
        long reply = askAboutMissingDevice();
        if (reply == 2)
            ExitToShell();
        if (reply == 0)
            return false;
    }

    // Which adapter: the only one, or the one the user chooses.
    int choice = adapters.size() > 1 ? chooseAdapter(adapters) : 0;
    if (choice < 0)
        return false;
    target->adapter = adapters[std::size_t(choice)];
    gChosenPath = target->adapter.path;

    if (!checkAccess(target->adapter.path))
        return false;

    // 3, 4. The resources folder and the firmware image. An image that is missing or empty
    // would make the tool report success without sending anything, so no tool is started.
    FSRef ref{};
    FSCatalogInfo info{};
    bool haveFolder = getResourceFileFSRef(nullptr, &ref) &&
                      FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof target->path) == noErr;
    bool haveImage = haveFolder &&
                     getResourceFileFSRef(reinterpret_cast<const unsigned char*>(
                                              "\x12Tarvo_Firmware.txt"),
                                          &ref) &&
                     FSGetCatalogInfo(&ref, kFSCatInfoGettableInfo, &info, nullptr, nullptr,
                                      nullptr) == noErr;
    SInt64 total = haveImage ? SInt64(info.dataLogicalSize) : 0;
    if (total <= 0) {
        ask(9, "msgNoFirmwareImage");
        return false;
    }

    // The image is read whole and checked against the sum recorded when the bundle was built;
    // a damaged one never reaches the enclosure. Its size is the size of the bytes checked.
    ImageCheck check;
    int status = checkImageSum(std::string(path) + "/Tarvo_Firmware.txt", &check);
    if (status != kImageMatches) {
        tellDamagedImage(status, check);
        return false;
    }
    if (check.size == 0) {
        ask(9, "msgNoFirmwareImage");  // emptied since it was measured
        return false;
    }
    target->total = SInt64(check.size);
    target->imageSha256 = check.actual;
    gSessionAdapter = target->adapter;
    return true;
}

}  // namespace

void doWork() {
    char line[257] = "";
    char sink[256];
    char start[100] = "";
    char stop[100] = "";
    UpdateTarget target;
    if (!checkBeforeUpdate(&target))
        return;
    const char* path = target.path;
    SInt64 total = target.total;

    // 5, 6. The estimate and the clock times.
    SInt64 estTime = total * 10 / 9600 + 60;
    UInt32 now = UInt32(getTime());
    clockText(start, now);
    clockText(stop, UInt32(now + UInt64(estTime)));

    // 7 to 11. The progress window.
    CFStringRef connecting = copyLocalized("msgConnecting");
    WindowRef wind = openProgress(connecting, start, stop, false);
    gSessionWindow = wind;
    CFRelease(connecting);
    if (!wind)
        return;  // no interface to show or stop a transfer with: do not start one
    long reply = progSetValue(nullptr, 1, 0);
    runEventLoop();
    idleTicks(3);

    // 12. The watchdog.
    Timer = TMTask{};
    Timer.tmAddr = NewTimerUPP(myTimerCallback);
    gWatchdogFired = false;
    gWatchdogArmed = true;
    InstallXTimeTask(reinterpret_cast<QElemPtr>(&Timer));
    PrimeTimeTask(reinterpret_cast<QElemPtr>(&Timer), 60000);

    // 13. The tool, in the resources folder, started directly (no shell sees the path). Sleep
    // and shutdown are held off from its start to its end; without a login manager the update
    // goes on unguarded, as it always could.
    CFStringRef why = copyLocalized("msgHoldReason");
    platformHoldSleep(why);
    CFRelease(why);
    // The tool writes to the adapter the checks settled on, and to no other.
    std::vector<std::string> toolEnv;
    if (!target.adapter.path.empty())
        toolEnv.push_back("QUILLON_SERIAL_DEVICES=" + exactGlob(target.adapter.path));
    FILE* pipe = openProcessStream(path, "./Tarvo_Download.dat", {"Tarvo_Firmware.txt"}, toolEnv);
    int fd = processStreamDescriptor(pipe);
    if (pipe)
        platformReleaseSleepHoldWhenEnded(fd);
    else
        platformReleaseSleepHold();
    platformTaskbarProgress(0);

    // 14. The read loop.
    int i = 0;
    int idx = 0;
    long bytes = 0;
    long pct = 0;
    long percent = 0;
    bool streamEnded = false;    // the tool's output ended: the tool is done, whatever it said
    bool transferBegun = false;  // the start byte has gone: firmware is being written
    char lastLine[257] = "";     // the last complete line
    bool lastAfterEmpty = false; // ... and the line before it was empty
    while (i < kMaxLines) {
        runEventLoop();
        std::size_t got = 0;
        if (pipe) {
            clearerr(pipe);
            got = std::fread(&line[idx], 1, 1, pipe);
        }
        if (got == 0) {
            line[idx] = 0;  // a line cut off by the end of the stream is still a string
            reply = progSetValue(nullptr, 0, 0);
            if (reply != 0)
                break;
            // The tool has ended: what it printed last is the outcome, known now. Waiting
            // for more lines would only leave it to the watchdog.
            if (!pipe || std::feof(pipe)) {
                streamEnded = true;
                break;
            }
            reply = progSetValue(nullptr, 0, 0);
            // Nothing to read: sleep until the tool writes or the interface has events, for
            // at most a tick.
            waitForInputOrEvents(fd, kWaitMs);
            continue;
        }
        char c = line[idx];
        if (c == '\n' || c == '\r' || idx > 255) {
            line[idx] = 0;
            if (i == 1 && std::strcmp(line, kStartLine) == 0) {
                // From here on the enclosure is taking firmware: nothing may end the
                // application, however late the controller answered.
                stopWatchdog();
                transferBegun = true;
            }
            if (gProgressGone && transferBegun) {
                if (WindowRef back = bringBackProgress(start, stop, i > 3, percent))
                    wind = back;
            }
            if (i == 3) {
                stopWatchdog();
                if (!gProgressGone)
                    enableControl(wind, kProgSig, 1, true);
                progSetMsgHint(nullptr, 0, nullptr, CFSTR("Uploading firmware..."));
            }
            bytes = 0;
            std::sscanf(line, "%255s%ld%255s%ld%255s", sink, &bytes, sink, &pct, sink);
            pct = long(SInt64(bytes) * 1000 / total + 5);
            if (i >= 5) {
                if (bytes == 0)
                    break;
                if (pct != percent) {
                    percent = pct;
                    reply = progSetValue(nullptr, percent, 0);
                    platformTaskbarProgress(double(percent) / 1000);
                    if (reply > 0)
                        break;
                }
            }
            lastAfterEmpty = i > 0 && lastLine[0] == 0;
            std::memcpy(lastLine, line, sizeof lastLine);
            ++i;
            idx = 0;
        } else {
            ++idx;
        }
    }

    // 15. The ending: the one place where the session's outcome is decided and shown.
    if (reply > 0) {
        // Stopped: the tool must not go on filling the stream's buffer with progress lines,
        // sending a byte with each, while the aborted notice takes its time.
        stopProcessOutput(pipe);
        std::strcpy(line, "Aborted by user...");
    }
    stopWatchdog();
    CFStringRef closing = nullptr;
    bool failed = false;
    if (reply == 0 && streamEnded) {
        if (idx == 0 && transferBegun && lastAfterEmpty &&
            std::strcmp(lastLine, kSuccessLine) == 0) {
            // An image too small for progress lines: the empty line and the success line.
            closing = CFSTR("Uploading finished");
        } else if (idx == 0 && isFailureLine(lastLine)) {
            closing = _cfprintf(lastLine);
            failed = true;
        } else {
            // Ended without its last line (killed, crashed): never a finished update. The
            // last whole line names how far it got (a cut-off one is a fragment of a block);
            // the bar stays where it was instead of showing the last count as full.
            CFStringRef format = copyLocalized("msgUpdateIncomplete");
            closing = _cfprintf(format, lastLine[0] || idx == 0 ? lastLine : line);
            CFRelease(format);
            failed = true;
            bytes = 0;
        }
    } else {
        closing = std::strlen(line) <= 10 ? CFSTR("Uploading finished") : _cfprintf(line);
        failed = reply == 0 && std::strlen(line) > 10;
    }
    // A failure comes with the tool's own reason, where it gave one.
    std::string reason = failed ? toolReason(pipe) : std::string();
    if (!reason.empty()) {
        CFStringRef both = _cfprintf("%@\n%s", closing, reason.c_str());
        CFRelease(closing);
        closing = both;
    }
    if (gProgressGone && reply == 0) {
        if (WindowRef back = bringBackProgress(start, stop, i > 3, percent))
            wind = gSessionWindow = back;
    }
    tellDesktopTheEnd(reply > 0 ? "msgDoneStopped" : failed ? "msgDoneFailed" : "msgDoneFinished",
                      closing, failed || reply > 0);
    progSetMsgHint(nullptr, 0x205, nullptr, closing);
    CFRelease(closing);
    CFStringRef bytesNote = CFSTR("%p bytes");  // stays alive while it is the note's format
    progSetNotes(nullptr, 0, nullptr, bytesNote, nullptr);
    if (reply == 0) {
        if (!gProgressGone) {
            progSetMaximum(nullptr, bytes, 0);
            setControlText(wind, kProgSig, 1, CFSTR("Quit"), nullptr);
            enableControl(wind, kProgSig, 1, true);  // still disabled when it ended early
            SetWindowDefaultButton(wind, getControlByID(wind, kProgSig, 1));  // Return quits
            while (!gProgressGone && progSetValue(nullptr, bytes, 0) == 0)
                waitForInputOrEvents(-1, kWaitMs);
        }
    } else {
        idleTicks(120);
        if (!gProgressGone) {
            CFStringRef text = copyLocalized("msgAbortedUpload");
            showMessage(wind, 9, text);
            CFRelease(text);
        }
    }
    progClose(nullptr);
    gProgressGone = true;
    if (pipe)
        closeProcessStream(pipe);
    platformReleaseSleepHold();  // the tool has ended: it was reaped, or never started
}

int doUpload(short) {
    CFStringRef text = copyLocalized("msgAboutThisUpdate");
    showMessage(myHandler, 0x20A, text);
    CFRelease(text);
    return 0;
}

OSStatus myHandler(EventHandlerCallRef, EventRef, void* inUserData) {
    ControlRef control = static_cast<ControlRef>(inUserData);
    WindowRef window = GetControlOwner(control);
    ControlID id{0, 0};
    GetControlID(control, &id);
    if (id.id >= 1 && id.id <= 3) {
        DisposeWindow(window);
        if (id.id == 1)
            doWork();
        QuitApplicationEventLoop();
    }
    return noErr;
}
