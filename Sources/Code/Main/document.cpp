#include "document.h"

#include "PlatformApp.h"
#include "PlatformClock.h"
#include "PlatformControls.h"
#include "PlatformDesktop.h"
#include "PlatformFiles.h"
#include "PlatformHistory.h"
#include "PlatformMainThread.h"
#include "PlatformProcess.h"
#include "PlatformWindows.h"
#include "SerialDevices.h"
#include "_printf.h"
#include "fileSupport.h"
#include "imageCheck.h"
#include "miscSupport.h"
#include "showMessage.h"
#include "toolLines.h"
#include "windSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <vector>

namespace {

constexpr OSType kProgSig = fourCC("PrMs");
// How long one wait for the tool's output or for interface events may last: one tick.
constexpr int kWaitMs = 16;
// Lines that carry no transfer forward (every line but a progress line with a new count).
// The tool prints six in a whole update, so a tool that prints this many has lost its way and
// is ended. A transfer, however long, never comes near it: its progress lines do not count.
constexpr long kMaxIdleLines = 100000;
// The tool's closing wait after its last byte, while the enclosure stores the image.
constexpr UInt32 kClosingWaitTicks = 13 * 60;
// How long a tool that has said its last line may take to end before it is ended.
constexpr int kToolEndGraceMs = 2000;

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

// Where an update stands, as the tool's lines and its end tell it.
enum class SessionState {
    kConnecting,    // the tool runs; the enclosure has not taken the start byte
    kTransferring,  // image bytes are going out; Stop works
    kStoring,       // every byte is out and the enclosure stores them; nothing can stop it
    kNotStarted,    // the tool could not be started
};

// How an update ended: each has one text, one notification and one history record.
enum class Ending {
    kFinished,      // the success line after the closing wait, then the tool's end
    kFailed,        // a failure line, a wrong byte count, or the tool's end before the transfer
    kStopped,       // the user pressed Stop while bytes went out
    kCutOff,        // the tool ended during the transfer without its last line
    kWaitCutShort,  // every byte went out, but the tool ended during its closing wait
    kNoResponse,    // the watchdog's notice was answered before the enclosure answered
    kNotStarted,    // the tool could not be started
};

const char* outcomeName(Ending e) {
    switch (e) {
    case Ending::kFinished: return "finished";
    case Ending::kFailed: return "failed";
    case Ending::kStopped: return "stopped";
    case Ending::kCutOff: return "cut off";
    case Ending::kWaitCutShort: return "wait cut short";
    case Ending::kNoResponse: return "no response";
    case Ending::kNotStarted: return "not started";
    }
    return "failed";
}

// What the user chose once an update had ended.
enum class Choice { kNone, kQuit, kTryAgain };

// One update, from its progress window to the user's last choice. Try Again makes a new one,
// so nothing of an earlier update (its counts, its window, its watchdog) reaches the next.
struct Session {
    // First, so that the watchdog's routine, which is handed this task, finds its session.
    TMTask timer;
    unsigned serial = 0;  // tells a late call of an earlier session's watchdog from this one's

    // Main thread only.
    SessionState state = SessionState::kConnecting;
    WindowRef window = nullptr;  // the progress window on screen; null while the notice stands
    WindowRef notice = nullptr;  // the no-response notice while it is shown
    bool watchdogInstalled = false;
    bool watchdogArmed = false;  // its notice may still come
    bool toldNoResponse = false; // the desktop was told that the update has not started
    Choice noticeChoice = Choice::kNone;
    int fd = -1;
    bool reading = false;  // the last read took a byte: more may wait in the stream's buffer
    int why = 0;  // why the tool could not be started (errno)
    char start[100] = "";
    char stop[100] = "";
    SInt64 total = 0;         // the image's size
    long percent = 0;         // the per-mille last shown
    long long count = -1;     // the last byte count the tool reported; -1: none yet
    char line[257] = "";      // the line being read
    int idx = 0;
    long idleLines = 0;
    bool successSeen = false;  // the success line came after the empty line
    bool failureLine = false;  // the tool gave up with one of its failure lines
    bool toolLost = false;     // the tool printed without end and must be ended
    UInt32 storingSince = 0;   // ticks at the empty line

    // Read by the watchdog's thread as well: guarded by `lock`.
    std::mutex lock;
    FILE* tool = nullptr;
    char lastLine[257] = "";  // the last whole line (or the fragment the tool ended in)
    bool haveLine = false;
    std::string updateId;
    std::atomic<bool> watchdogFired{false};
};
static_assert(std::is_standard_layout_v<Session>,
              "the watchdog finds its session from the task at its start");

// The session under way, for the notice's buttons and the watchdog's posted call.
Session* gSession = nullptr;
unsigned gSerial = 0;

// The history file's path as a person would type it: the home folder as "~".
std::string historyPathForPeople() {
    std::string path = historyPath();
    const char* home = std::getenv("HOME");
    std::size_t n = home ? std::strlen(home) : 0;
    if (n > 1 && path.compare(0, n, home) == 0 && path[n] == '/')
        return "~" + path.substr(n);
    return path;
}

// Appends one record of the update's history; where it cannot be written the update goes on
// and says so here. Whether it was written.
bool writeHistory(const std::vector<HistoryField>& fields) {
    int err = historyAppend(fields);
    if (err == 0)
        return true;
    std::fprintf(stderr, "Quillon Updater: cannot write the update history %s: %s\n",
                 historyPath().c_str(), std::strerror(err));
    return false;
}

// What the tool said on its standard error, without the blank space around it.
std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

HistoryField textOrNull(const char* name, const std::string& text) {
    return text.empty() ? historyNull(name) : historyText(name, text);
}

// The end line of an update's record.
std::vector<HistoryField> endRecord(const std::string& updateId, Ending ending, long long count,
                                    const char* lastLine, bool haveLine,
                                    const std::string& reasons, int waitStatus) {
    std::vector<HistoryField> fields = {
        historyText("event", "end"),
        historyText("update", updateId),
        historyText("outcome", outcomeName(ending)),
        count >= 0 ? historyNumber("bytes", count) : historyNull("bytes"),
        haveLine ? historyText("last_line", lastLine) : historyNull("last_line"),
        textOrNull("reasons", reasons),
    };
    bool exited = waitStatus != -1 && WIFEXITED(waitStatus);
    bool signalled = waitStatus != -1 && WIFSIGNALED(waitStatus);
    fields.push_back(exited ? historyNumber("exit_status", WEXITSTATUS(waitStatus))
                            : historyNull("exit_status"));
    fields.push_back(signalled ? historyNumber("exit_signal", WTERMSIG(waitStatus))
                               : historyNull("exit_signal"));
    return fields;
}

// The system journal's line for an ending, with the record's fields.
void journalEnding(Ending ending, const std::vector<HistoryField>& fields) {
    historyJournal(std::string("Enclosure firmware update: ") + outcomeName(ending), fields,
                   ending != Ending::kFinished);
}

// The desktop learns that the session has ended: the task-bar entry loses its progress, and a
// user who is not looking at the progress window on screen gets the outcome (`key`) as a
// notification, with the window's closing text (`detail`, may be null) under it.
void tellDesktopTheEnd(const Session& s, const char* key, CFStringRef detail, bool failure) {
    platformTaskbarProgress(-1);
    CFStringRef summary = copyLocalized(key);
    platformNotifyUnlessActive(s.window, summary, detail, failure);
    CFRelease(summary);
}

// Try Again or Quit on the no-response notice: the session's read loop acts on the choice
// once it has read what the tool said meanwhile.
OSStatus noResponseAnswered(EventHandlerCallRef, EventRef, void* inUserData) {
    ControlRef control = static_cast<ControlRef>(inUserData);
    WindowRef notice = GetControlOwner(control);
    ControlID id{0, 0};
    GetControlID(control, &id);
    if (gSession && notice == gSession->notice) {
        gSession->noticeChoice = id.id == 1 ? Choice::kTryAgain : Choice::kQuit;
        gSession->notice = nullptr;
    }
    DisposeWindow(notice);
    return noErr;
}

// The watchdog's interface part, run on the main thread between the session's own calls.
void noResponse(void* serial) {
    Session* s = gSession;
    if (!s || s->serial != unsigned(reinterpret_cast<uintptr_t>(serial)) || !s->watchdogArmed ||
        s->state != SessionState::kConnecting)
        return;  // the tool was heard from while this call was on its way
    if (s->reading || waitForStreamInput(s->tool, 0) == 1) {
        // The tool has said something the session has not read yet, perhaps that the
        // transfer has begun: that is read first, and the question asked again after it.
        postToMainThread(noResponse, serial);
        return;
    }
    tellDesktopTheEnd(*s, "msgDoneNoResponse", nullptr, true);
    s->toldNoResponse = true;
    progClose(nullptr);
    s->window = nullptr;
    CFStringRef text = copyLocalized("msgNoResponce");
    s->notice = reinterpret_cast<WindowRef>(showMessage(noResponseAnswered, 0x20A, text));
    CFRelease(text);
}

void stopWatchdog(Session& s) {
    // Waits for a routine that is running: afterwards the watchdog neither posts its notice
    // nor ends the application, so no second record of this update can be written.
    if (s.watchdogInstalled)
        RemoveTimeTask(reinterpret_cast<QElemPtr>(&s.timer));
    s.watchdogInstalled = false;
    s.watchdogArmed = false;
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
void bringBackProgress(Session& s) {
    if (s.notice) {
        HideWindow(s.notice);
        DisposeWindow(s.notice);
        s.notice = nullptr;
    }
    bool uploading = s.state == SessionState::kTransferring;
    CFStringRef hint = uploading ? CFSTR("Uploading firmware...") : copyLocalized("msgConnecting");
    s.window = openProgress(hint, s.start, s.stop, uploading);
    CFRelease(hint);
    if (s.window)
        progSetValue(nullptr, s.percent > 0 ? s.percent : 1, 0);
}

// The start byte has gone (or bytes are still going after all): from here on the enclosure
// takes firmware, and nothing may end the application, however late it answered.
void enterTransferring(Session& s) {
    bool late = s.state == SessionState::kConnecting;
    s.state = SessionState::kTransferring;
    if (late) {
        // An answer to the notice that came while the start line was on its way is not acted
        // on: the enclosure takes firmware now, and ending the tool would cut the transfer.
        s.noticeChoice = Choice::kNone;
        stopWatchdog(s);
        if (s.toldNoResponse)
            platformWithdrawNotifications();  // "has not started" is no longer true
        if (!s.window)
            bringBackProgress(s);
    }
    if (s.window)
        enableControl(s.window, kProgSig, 1, true);
    progSetMsgHint(nullptr, 0, nullptr, CFSTR("Uploading firmware..."));
}

// Every byte is out: the enclosure stores the image during the tool's closing wait. Nothing
// may stop it now, and the window says to leave the enclosure alone.
void enterStoring(Session& s) {
    s.state = SessionState::kStoring;
    s.storingSince = TickCount();
    if (s.window)
        enableControl(s.window, kProgSig, 1, false);
    s.percent = 1000;
    progSetValue(nullptr, 1000, 0);
    platformTaskbarProgress(1);
    CFStringRef hint = copyLocalized("msgStoring");
    progSetMsgHint(nullptr, 0, nullptr, hint);
    CFRelease(hint);
}

// Whether Stop may still end the update: only while bytes go out and before the last one.
bool mayStop(const Session& s) {
    return s.state == SessionState::kTransferring && (s.count < 0 || s.count < s.total);
}

// A progress line: the bar follows the count. True when the user has pressed Stop.
bool showProgress(Session& s, long long count) {
    bool advanced = count > s.count;
    s.count = count;
    if (count >= s.total && s.window)
        enableControl(s.window, kProgSig, 1, false);  // the last byte is going out
    long pct = long(SInt64(count) * 1000 / s.total + 5);
    if (!advanced || pct == s.percent)
        return false;
    s.percent = pct;
    long reply = progSetValue(nullptr, s.percent, 0);
    platformTaskbarProgress(double(s.percent) / 1000);
    return reply > 0;
}

// What a whole line of the tool's output changes. Returns true when the read loop must end
// (`*ending` then says how): a failure line, Stop pressed at a progress line, or a tool that
// prints without end.
bool takeLine(Session& s, Ending* ending) {
    long long count = -1;
    ToolLine kind = classifyToolLine(s.line, &count);
    {
        std::lock_guard guard(s.lock);
        std::memcpy(s.lastLine, s.line, sizeof s.lastLine);
        s.haveLine = true;
    }
    bool advanced = false;
    switch (kind) {
    case ToolLine::kStart:
        if (s.state == SessionState::kConnecting)
            enterTransferring(s);
        break;
    case ToolLine::kProgress:
        advanced = count > s.count;
        if (s.state != SessionState::kTransferring)
            enterTransferring(s);
        if (showProgress(s, count) && mayStop(s)) {
            *ending = Ending::kStopped;
            return true;
        }
        break;
    case ToolLine::kEmpty:
        if (s.state == SessionState::kTransferring)
            enterStoring(s);
        break;
    case ToolLine::kSuccess:
        if (s.state == SessionState::kStoring)
            s.successSeen = true;
        break;
    case ToolLine::kFailure:
        s.failureLine = true;
        *ending = Ending::kFailed;
        return true;
    case ToolLine::kWait:
    case ToolLine::kCaution:
    case ToolLine::kOther:
        break;
    }
    if (!advanced && ++s.idleLines > kMaxIdleLines) {
        s.toolLost = true;
        return true;
    }
    return false;
}

// The tool's output has ended (or the tool is lost): what it said decides the outcome.
Ending endOfOutput(const Session& s) {
    switch (s.state) {
    case SessionState::kConnecting:
        return Ending::kFailed;
    case SessionState::kTransferring:
        return Ending::kCutOff;
    case SessionState::kStoring:
        // The enclosure stored a different number of bytes than the image has.
        if (s.count >= 0 && s.count != s.total)
            return Ending::kFailed;
        return s.successSeen ? Ending::kFinished : Ending::kWaitCutShort;
    case SessionState::kNotStarted:
        return Ending::kNotStarted;
    }
    return Ending::kFailed;
}

// Reads the tool's output until the update ends, and returns how it ended.
Ending readTool(Session& s) {
    for (;;) {
        runEventLoop();
        clearerr(s.tool);
        std::size_t got = std::fread(&s.line[s.idx], 1, 1, s.tool);
        s.reading = got != 0;
        if (got == 0) {
            // Everything the tool said so far has been taken: now the user's answers count.
            if (s.noticeChoice != Choice::kNone)
                return Ending::kNoResponse;
            long reply = progSetValue(nullptr, 0, 0);
            if (reply > 0 && mayStop(s))
                return Ending::kStopped;
            if (std::feof(s.tool)) {
                if (s.idx > 0 && !s.haveLine) {
                    // It ended inside its first line: that fragment is all it said.
                    std::lock_guard guard(s.lock);
                    s.line[s.idx] = 0;
                    std::memcpy(s.lastLine, s.line, sizeof s.lastLine);
                    s.haveLine = true;
                }
                return endOfOutput(s);
            }
            // Nothing to read: sleep until the tool writes or the interface has events, for
            // at most a tick.
            waitForInputOrEvents(s.fd, kWaitMs);
            continue;
        }
        char c = s.line[s.idx];
        if (c == '\n' || c == '\r' || s.idx > 255) {
            // The line-end byte, or a 257th character, is dropped.
            s.line[s.idx] = 0;
            s.idx = 0;
            Ending ending = Ending::kFailed;
            if (takeLine(s, &ending))
                return s.toolLost ? endOfOutput(s) : ending;
        } else {
            ++s.idx;
        }
    }
}

}  // namespace

void myTimerCallback(TMTask* tmTaskPtr) {
    Session* s = reinterpret_cast<Session*>(tmTaskPtr);
    if (s->watchdogFired.exchange(true)) {
        // Second expiry: whatever the main thread is doing, the application ends here, and the
        // tool with it (killed). The record is written from this thread first. The hold on
        // sleep and shutdown is not given back by hand: it is a descriptor, which the system
        // closes as the process ends.
        std::vector<HistoryField> fields;
        {
            std::lock_guard guard(s->lock);
            // The tool is killed as the application ends: recorded as a status that says so
            // (a wait status of a bare signal number reads as ended by that signal).
            fields = endRecord(s->updateId, Ending::kNoResponse, -1, s->lastLine, s->haveLine,
                               trimmed(processErrorText(s->tool)), SIGKILL);
        }
        writeHistory(fields);
        journalEnding(Ending::kNoResponse, fields);
        ExitToShell();
    }
    PrimeTimeTask(reinterpret_cast<QElemPtr>(tmTaskPtr), 30000);
    postToMainThread(noResponse, reinterpret_cast<void*>(uintptr_t(s->serial)));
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

namespace {

// A new update's id, shared by its start and end records.
std::string newUpdateId() {
    std::random_device random;
    char id[33];
    std::snprintf(id, sizeof id, "%08x%08x%08x%08x", random(), random(), random(), random());
    return id;
}

// The start line of an update's record: what is sent, and where to.
std::vector<HistoryField> startRecord(const Session& s, const UpdateTarget& target) {
    return {
        historyText("event", "start"),
        historyText("update", s.updateId),
        historyText("version", QUILLON_VERSION),
        historyText("image", "Tarvo_Firmware.txt"),
        historyNumber("image_size", target.total),
        textOrNull("image_sha256", target.imageSha256),
        textOrNull("device", target.adapter.path),
        textOrNull("device_product", target.adapter.product),
        textOrNull("device_serial", target.adapter.serial),
    };
}

// `text`, then each of `more` that is not null on a line of its own. Takes over `text`.
CFStringRef withLines(CFStringRef text, std::initializer_list<CFStringRef> more) {
    for (CFStringRef line : more) {
        if (!line)
            continue;
        CFStringRef both = _cfprintf("%@\n%@", text, line);
        CFRelease(text);
        text = both;
    }
    return text;
}

// The window's closing text for an ending. `reasons` is what the tool said on its standard
// error (or why it could not start); `recorded` whether the history holds this update.
CFStringRef endingText(const Session& s, Ending ending, const std::string& reasons,
                       bool recorded) {
    CFStringRef text = nullptr;
    bool failure = true;
    switch (ending) {
    case Ending::kFinished:
        return CFSTR("Uploading finished");
    case Ending::kStopped:
        return CFSTR("Aborted by user...");
    case Ending::kNoResponse:
        return nullptr;  // the notice said it
    case Ending::kWaitCutShort:
        text = copyLocalized("msgWaitCutShort");
        failure = false;
        break;
    case Ending::kNotStarted: {
        CFStringRef format = copyLocalized("msgToolNotStarted");
        CFStringRef why = platformStringCreateUTF8(reasons);
        text = _cfprintf(format, why);
        CFRelease(why);
        CFRelease(format);
        break;
    }
    case Ending::kFailed:
        if (s.state == SessionState::kStoring && !s.failureLine) {
            CFStringRef format = copyLocalized("msgCountMismatch");
            CFStringRef sent = platformStringCreateUTF8(std::to_string(s.count));
            CFStringRef size = platformStringCreateUTF8(std::to_string(s.total));
            text = _cfprintf(format, sent, size);
            CFRelease(size);
            CFRelease(sent);
            CFRelease(format);
        } else if (s.failureLine) {
            // The tool's own words, as an argument: a directive in them is shown as written.
            text = _cfprintf("%s", s.lastLine);
        } else {
            CFStringRef format = copyLocalized("msgToolEndedEarly");
            text = _cfprintf(format, s.lastLine);
            CFRelease(format);
        }
        break;
    case Ending::kCutOff: {
        CFStringRef format = copyLocalized("msgUpdateIncomplete");
        text = _cfprintf(format, s.lastLine);
        CFRelease(format);
        break;
    }
    }
    CFStringRef why = ending != Ending::kNotStarted && !reasons.empty()
                          ? platformStringCreateUTF8(reasons)
                          : nullptr;
    CFStringRef pointer = nullptr;
    if (failure && recorded) {
        CFStringRef format = copyLocalized("msgSeeHistory");
        CFStringRef path = platformStringCreateUTF8(historyPathForPeople());
        pointer = _cfprintf(format, path);
        CFRelease(path);
        CFRelease(format);
    }
    text = withLines(text, {why, pointer});
    if (why)
        CFRelease(why);
    if (pointer)
        CFRelease(pointer);
    return text;
}

const char* notificationKey(Ending ending) {
    switch (ending) {
    case Ending::kFinished: return "msgDoneFinished";
    case Ending::kStopped: return "msgDoneStopped";
    case Ending::kWaitCutShort: return "msgDoneWaitCutShort";
    case Ending::kNotStarted: return "msgDoneNotStarted";
    case Ending::kNoResponse: return "msgDoneNoResponse";
    case Ending::kFailed:
    case Ending::kCutOff: return "msgDoneFailed";
    }
    return "msgDoneFailed";
}

// Shows Try Again (button 2) beside Quit, wide enough for its title.
void offerTryAgain(WindowRef wind) {
    CFStringRef title = copyLocalized("msgTryAgain");
    short width = 0;
    setControlText(wind, kProgSig, 2, title, &width);
    CFRelease(title);
    Rect quit, again;
    getControlBounds(wind, kProgSig, 1, &quit);
    getControlBounds(wind, kProgSig, 2, &again);
    if (width > again.right - again.left) {
        again.left = short(again.right - width);
        setControlBounds(wind, kProgSig, 2, &again);
    }
    showControl(wind, kProgSig, 2, true);
}

// The ending in the window: the closing text, then Quit (and Try Again unless the update
// finished) until one is pressed. The user's choice.
Choice showEnding(Session& s, Ending ending, CFStringRef closing) {
    if (ending == Ending::kStopped && s.window)
        enableControl(s.window, kProgSig, 1, false);  // stopped already: nothing left to stop
    progSetMsgHint(nullptr, 0x205, nullptr, closing);
    CFStringRef bytesNote = CFSTR("%p bytes");  // stays alive while it is the note's format
    progSetNotes(nullptr, 0, nullptr, bytesNote, nullptr);
    if (ending == Ending::kStopped) {
        idleTicks(120);
        if (s.window) {
            CFStringRef text = copyLocalized("msgAbortedUpload");
            showMessage(s.window, 9, text);
            CFRelease(text);
        }
    }
    if (!s.window)
        return Choice::kQuit;
    // A finished update shows what was sent; any other keeps the bar where it stood.
    long long shown = 0;
    if (ending == Ending::kFinished)
        shown = s.count >= 0 ? s.count : s.total;
    progSetMaximum(nullptr, (unsigned long)shown, 0);  // also forgets a Stop pressed earlier
    setControlText(s.window, kProgSig, 1, CFSTR("Quit"), nullptr);
    enableControl(s.window, kProgSig, 1, true);  // still disabled when it ended early
    bool tryAgain = ending != Ending::kFinished;
    // Cut short while the enclosure may still be storing: nothing is sent to it again before
    // the closing wait would have ended.
    UInt32 readyAt = ending == Ending::kWaitCutShort ? s.storingSince + kClosingWaitTicks : 0;
    bool ready = !tryAgain || readyAt == 0 || SInt32(TickCount() - readyAt) >= 0;
    if (tryAgain) {
        offerTryAgain(s.window);
        enableControl(s.window, kProgSig, 2, ready);
    }
    SetWindowDefaultButton(s.window, getControlByID(s.window, kProgSig, 1));  // Return quits
    for (;;) {
        long reply = progSetValue(nullptr, (unsigned long)shown, 0);
        if (!progParmsFor(nullptr)->wind)
            return Choice::kQuit;
        if (reply == 1)
            return Choice::kQuit;
        if (reply == 2 && ready)
            return Choice::kTryAgain;
        if (!ready && SInt32(TickCount() - readyAt) >= 0) {
            ready = true;
            enableControl(s.window, kProgSig, 2, true);
        }
        waitForInputOrEvents(-1, kWaitMs);
    }
}

// The one place where an update's ending is acted on: the tool is made to end and reaped, the
// record written, the desktop told, the ending shown. The user's choice.
Choice endSession(Session& s, Ending ending) {
    stopWatchdog(s);  // first: its end of the application must not record this update again
    // A tool that said its last line gets a moment to end; one the update gives up on is
    // ended at once, and only then is its port free for another.
    bool endNow = ending == Ending::kStopped || ending == Ending::kNoResponse || s.toolLost;
    std::string reasons;
    int status = -1;
    if (s.tool) {
        FILE* tool = s.tool;
        {
            std::lock_guard guard(s.lock);
            s.tool = nullptr;
        }
        status = endProcessStream(tool, endNow ? 0 : kToolEndGraceMs, &reasons);
        reasons = trimmed(reasons);
    } else if (ending == Ending::kNotStarted) {
        reasons = std::strerror(s.why);
    }
    platformReleaseSleepHold();  // the tool has ended: reaped, or never started
    std::vector<HistoryField> fields =
        endRecord(s.updateId, ending, s.count, s.lastLine, s.haveLine, reasons, status);
    bool recorded = writeHistory(fields);
    journalEnding(ending, fields);

    if (s.notice) {
        // The tool ended while the notice stood: its "closes in 30 seconds" is no longer true.
        HideWindow(s.notice);
        DisposeWindow(s.notice);
        s.notice = nullptr;
    }
    if (ending == Ending::kNoResponse) {
        platformTaskbarProgress(-1);
        return s.noticeChoice;  // the notice was the ending's text, and it was answered
    }
    if (!s.window)
        bringBackProgress(s);
    CFStringRef closing = endingText(s, ending, reasons, recorded);
    tellDesktopTheEnd(s, notificationKey(ending), closing,
                      ending != Ending::kFinished && ending != Ending::kWaitCutShort);
    Choice choice = showEnding(s, ending, closing);
    CFRelease(closing);
    progClose(nullptr);
    s.window = nullptr;
    return choice;
}

// One update from its progress window on, with the target the checks found. The user's
// choice at its end.
Choice runSession(const UpdateTarget& target) {
    Session s;
    s.serial = ++gSerial;
    s.total = target.total;
    s.updateId = newUpdateId();

    // 5, 6. The estimate and the clock times.
    SInt64 estTime = s.total * 10 / 9600 + 60;
    UInt32 now = UInt32(getTime());
    clockText(s.start, now);
    clockText(s.stop, UInt32(now + UInt64(estTime)));

    // 7 to 11. The progress window.
    CFStringRef connecting = copyLocalized("msgConnecting");
    s.window = openProgress(connecting, s.start, s.stop, false);
    CFRelease(connecting);
    if (!s.window)
        return Choice::kQuit;  // no interface to show or stop a transfer with: do not start one
    gSession = &s;
    progSetValue(nullptr, 1, 0);
    runEventLoop();
    idleTicks(3);

    // Sleep and shutdown are held off from the tool's start to its end; without a login
    // manager the update goes on unguarded, as it always could. Asked before the watchdog is
    // armed, so that the desktop's answer never eats into its minute, as is the record.
    CFStringRef why = copyLocalized("msgHoldReason");
    platformHoldSleep(why);
    CFRelease(why);
    writeHistory(startRecord(s, target));

    // 12. The watchdog.
    s.timer = TMTask{};
    s.timer.tmAddr = NewTimerUPP(myTimerCallback);
    s.watchdogInstalled = InstallXTimeTask(reinterpret_cast<QElemPtr>(&s.timer)) == noErr;
    s.watchdogArmed = s.watchdogInstalled;
    PrimeTimeTask(reinterpret_cast<QElemPtr>(&s.timer), 60000);

    // 13. The tool, in the resources folder, started directly (no shell sees the path). It
    // writes to the adapter the checks settled on, and to no other.
    std::vector<std::string> toolEnv;
    if (!target.adapter.path.empty())
        toolEnv.push_back("QUILLON_SERIAL_DEVICES=" + exactGlob(target.adapter.path));
    FILE* tool = openProcessStream(target.path, "./Tarvo_Download.dat", {"Tarvo_Firmware.txt"},
                                   toolEnv, &s.why);
    {
        std::lock_guard guard(s.lock);
        s.tool = tool;
    }
    Ending ending = Ending::kNotStarted;
    if (tool) {
        s.fd = processStreamDescriptor(tool);
        platformReleaseSleepHoldWhenEnded(s.fd);
        platformTaskbarProgress(0);
        // 14. The read loop.
        ending = readTool(s);
    } else {
        s.state = SessionState::kNotStarted;
    }

    // 15. The ending.
    Choice choice = endSession(s, ending);
    gSession = nullptr;
    return choice;
}

}  // namespace

void doWork() {
    // Try Again runs the update again from the checks, with a session of its own.
    for (;;) {
        UpdateTarget target;
        if (!checkBeforeUpdate(&target))
            return;
        if (runSession(target) != Choice::kTryAgain)
            return;
    }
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
