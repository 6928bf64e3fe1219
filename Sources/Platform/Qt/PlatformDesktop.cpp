#include "PlatformDesktop.h"

#include "PlatformQtInternal.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How long the notification service's list of capabilities is waited for (off the main
// thread): a notification waits for it. Past it the body goes as plain text and the list is
// asked again next time.
constexpr int kCapabilitiesMs = 10000;
// The login manager's lock and a notification's id are of use whenever they come: the
// answer is waited for without a limit (the message bus's own "infinite").
constexpr int kNoLimit = 0x7fffffff;

// How often the watched program's output is looked at for its end.
constexpr int kWatchMs = 200;

const char* const kLauncherPath = "/com/quillon/Updater/LauncherEntry";

// One message bus. Connecting waits for the bus's greeting, which a bus that has stopped
// answering never sends: so the connection is made on a thread of its own, and what is meant
// for the bus meanwhile waits here and goes out once it is up (or is dropped without a bus).
struct Bus {
    enum State { idle, connecting, up, absent } state = idle;
    std::vector<std::function<void(QDBusConnection)>> waiting;
};

// A notification that waits for the service's capabilities: its body is escaped or not by
// them.
struct Note {
    QString summary;
    QString body;
    bool failure;
};

// Everything the desktop layer keeps, in one place.
struct Desktop {
    Bus system, session;

    // The sleep hold: not asked for, asked for and not yet answered, or held (the lock is
    // holdFd, a descriptor only this process has). `ask` numbers the requests, so that an
    // answer to one whose hold was given back meanwhile is known as such.
    enum Hold { none, asked, held } hold = none;
    unsigned ask = 0;
    int holdFd = -1;

    // The watch for the end of a started program: our own duplicate of its output's
    // descriptor, looked at by the timer while a hold is asked for or taken.
    int watchedFd = -1;
    QTimer* watch = nullptr;

    // The last percent on the task-bar entry; -1: none shown.
    int shownPercent = -1;

    // Whether the notification service reads the body as markup (the body carries the tool's
    // own words, in which a '<' or '&' must show as itself). Unknown until it has answered; a
    // failed answer leaves it unknown, to be asked again next time.
    enum Caps { unknown, asking, known } caps = unknown;
    bool takesMarkup = false;
    std::vector<Note> notes; // waiting for the capabilities

    // Notifications on the desktop now, by the ids the service gave them, and how many times
    // they were withdrawn: a Notify answered after a withdrawal is closed at once.
    std::vector<uint> shown;
    unsigned withdrawals = 0;
};

Desktop gDesktop;

Bus& busOf(QDBusConnection::BusType type) {
    return type == QDBusConnection::SystemBus ? gDesktop.system : gDesktop.session;
}

QDBusConnection connectionOf(QDBusConnection::BusType type) {
    return type == QDBusConnection::SystemBus ? QDBusConnection::systemBus()
                                              : QDBusConnection::sessionBus();
}

void busAnswered(QDBusConnection::BusType type, bool connected) {
    Bus& bus = busOf(type);
    bus.state = connected ? Bus::up : Bus::absent;
    std::vector<std::function<void(QDBusConnection)>> waiting;
    waiting.swap(bus.waiting);
    if (!connected) return;
    QDBusConnection connection = connectionOf(type);
    for (auto& fn : waiting)
        fn(connection);
}

// Runs `fn` with the bus once it is connected: at once when it is, later when it is being
// connected, never where there is no bus. False when there is none (or no application
// object to deliver its answers).
bool withBus(QDBusConnection::BusType type, std::function<void(QDBusConnection)> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    Bus& bus = busOf(type);
    switch (bus.state) {
    case Bus::up:
        fn(connectionOf(type));
        return true;
    case Bus::absent:
        return false;
    case Bus::connecting:
        bus.waiting.push_back(std::move(fn));
        return true;
    case Bus::idle:
        break;
    }
    bus.state = Bus::connecting;
    bus.waiting.push_back(std::move(fn));
    // The application object lives as long as the process: the answer always has a receiver.
    std::thread([type, app] {
        bool connected = connectionOf(type).isConnected();
        QMetaObject::invokeMethod(
            app, [type, connected] { busAnswered(type, connected); }, Qt::QueuedConnection);
    }).detach();
    return true;
}

// Calls `call` without waiting; `done` gets the answer on the main thread when it comes.
void callThen(QDBusConnection bus, const QDBusMessage& call, int timeoutMs,
              std::function<void(const QDBusMessage&)> done) {
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         QDBusMessage reply = w->reply();
                         w->deleteLater();
                         done(reply);
                     });
}

QString appUri() {
    return QString("application://%1.desktop").arg(kDesktopEntryId);
}

void closeWatched() {
    if (gDesktop.watch) gDesktop.watch->stop();
    if (gDesktop.watchedFd >= 0) ::close(gDesktop.watchedFd);
    gDesktop.watchedFd = -1;
}

// The login manager's answer to request `ask`.
void holdAnswered(unsigned ask, const QDBusMessage& reply) {
    if (gDesktop.hold != Desktop::asked || gDesktop.ask != ask)
        return; // given back meanwhile: the reply's descriptor closes with it, right after
    auto fd = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                  ? qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first())
                  : QDBusUnixFileDescriptor();
    // Our own copy, kept from the tool and any other program the updater starts: the lock
    // lasts exactly as long as this descriptor is open in this process.
    gDesktop.holdFd = fd.isValid() ? fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (gDesktop.holdFd >= 0) {
        gDesktop.hold = Desktop::held;
    } else {
        gDesktop.hold = Desktop::none; // refused, or no login manager
        closeWatched();
    }
}

// Takes a shown notification off the desktop.
void closeNotification(const QDBusConnection& bus, uint id) {
    QDBusMessage close = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "CloseNotification");
    close << id;
    bus.send(close);
}

void sendNote(QDBusConnection bus, const Note& note) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    QString text = gDesktop.takesMarkup ? note.body.toHtmlEscaped() : note.body;
    QVariantMap hints;
    hints["desktop-entry"] = QString(kDesktopEntryId);
    hints["urgency"] = QVariant::fromValue(uchar(note.failure ? 2 : 1));
    call << QApplication::applicationName() << uint(0) << QString(kDesktopEntryId) << note.summary
         << text << QStringList() << hints << int(-1);
    unsigned withdrawals = gDesktop.withdrawals;
    callThen(bus, call, kNoLimit, [bus, withdrawals](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        uint id = reply.arguments().first().toUInt();
        if (id == 0) return;
        if (withdrawals == gDesktop.withdrawals) {
            gDesktop.shown.push_back(id);
            return;
        }
        // Withdrawn before its id was known: it no longer says the truth either.
        closeNotification(bus, id);
    });
}

// Asks the notification service what it reads, once it is known or being asked nothing
// happens. The notes waiting for the answer go out with it; a failed answer sends them as
// plain text and leaves the question for next time.
void askCapabilities() {
    if (gDesktop.caps != Desktop::unknown) return;
    bool asked = withBus(QDBusConnection::SessionBus, [](QDBusConnection bus) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetCapabilities");
        callThen(bus, ask, kCapabilitiesMs, [bus](const QDBusMessage& reply) {
            bool answered =
                reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
            gDesktop.caps = answered ? Desktop::known : Desktop::unknown;
            gDesktop.takesMarkup =
                answered && reply.arguments().first().toStringList().contains("body-markup");
            std::vector<Note> notes;
            notes.swap(gDesktop.notes);
            for (const Note& note : notes)
                sendNote(bus, note);
        });
    });
    if (asked) gDesktop.caps = Desktop::asking;
}

} // namespace

Boolean platformHoldSleep(CFStringRef why) {
    if (gDesktop.hold != Desktop::none) return true;
    QString reason = why ? qtb::toQString(why) : QString();
    unsigned ask = ++gDesktop.ask;
    gDesktop.hold = Desktop::asked;
    bool asked = withBus(QDBusConnection::SystemBus, [reason, ask](QDBusConnection bus) {
        if (gDesktop.hold != Desktop::asked || gDesktop.ask != ask) return; // given back
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
        call << QString("sleep:shutdown:idle:handle-lid-switch") << QApplication::applicationName()
             << reason << QString("block");
        callThen(bus, call, kNoLimit,
                 [ask](const QDBusMessage& reply) { holdAnswered(ask, reply); });
    });
    if (!asked) gDesktop.hold = Desktop::none;
    // The notification service is asked what it reads now, so that the answer is in by the
    // time the update ends.
    askCapabilities();
    return asked;
}

void platformReleaseSleepHoldWhenEnded(int fd) {
    if (gDesktop.hold == Desktop::none || fd < 0 || !QCoreApplication::instance()) return;
    closeWatched();
    // The caller may close its descriptor, and the number be reused, whenever it likes.
    gDesktop.watchedFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (gDesktop.watchedFd < 0) return; // the caller's own release still comes
    if (!gDesktop.watch) {
        gDesktop.watch = new QTimer(QCoreApplication::instance());
        QObject::connect(gDesktop.watch, &QTimer::timeout, [] {
            // Asks for nothing, so the output waiting for the session is not read: a hang-up
            // is reported anyway. It comes when the other end is closed (the program has
            // ended), not when this side stopped reading its output.
            pollfd p{gDesktop.watchedFd, 0, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                platformReleaseSleepHold();
        });
    }
    gDesktop.watch->start(kWatchMs);
}

void platformReleaseSleepHold() {
    closeWatched();
    if (gDesktop.holdFd >= 0) ::close(gDesktop.holdFd);
    gDesktop.holdFd = -1;
    gDesktop.hold = Desktop::none;
}

Boolean platformNotifyUnlessActive(WindowRef window, CFStringRef summary, CFStringRef body,
                                   Boolean failure) {
    if (!summary) return false;
    QWidget* active = QApplication::activeWindow();
    QWidget* w = window ? qtb::widget(window) : nullptr;
    for (QWidget* a = active; w && a; a = a->parentWidget() ? a->parentWidget()->window() : nullptr)
        if (a == w) return false;
    Note note{qtb::toQString(summary), body ? qtb::toQString(body) : QString(), bool(failure)};
    return withBus(QDBusConnection::SessionBus, [note](QDBusConnection bus) {
        if (gDesktop.caps == Desktop::known) {
            sendNote(bus, note);
            return;
        }
        gDesktop.notes.push_back(note);
        askCapabilities();
    });
}

void platformWithdrawNotifications() {
    ++gDesktop.withdrawals;
    gDesktop.notes.clear(); // not out yet: they never will be
    std::vector<uint> shown;
    shown.swap(gDesktop.shown);
    if (shown.empty() || gDesktop.session.state != Bus::up) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (uint id : shown)
        closeNotification(bus, id);
}

void platformTaskbarProgress(double fraction) {
    int percent = fraction < 0 ? -1 : int(std::lround(std::min(fraction, 1.0) * 100));
    if (percent == gDesktop.shownPercent) return;
    gDesktop.shownPercent = percent;
    withBus(QDBusConnection::SessionBus, [percent](QDBusConnection bus) {
        if (percent != gDesktop.shownPercent) return; // a newer value follows
        QVariantMap props;
        props["progress-visible"] = percent >= 0;
        props["progress"] = percent >= 0 ? percent / 100.0 : 0.0;
        QDBusMessage signal = QDBusMessage::createSignal(
            kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update");
        signal << appUri() << props;
        bus.send(signal);
    });
}
