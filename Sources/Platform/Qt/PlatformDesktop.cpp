#include "PlatformDesktop.h"

#include "PlatformQtInternal.h"

#include <QApplication>
#include <QTimer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The desktop's services answer at once; a bus that does not must not stall the update.
constexpr int kHoldTimeoutMs = 3000;

// How often the watched program's output is looked at for its end.
constexpr int kWatchMs = 200;

int gHoldFd = -1;
QTimer* gWatch = nullptr; // looks for the end of the watched program while a hold is taken
int gWatchedFd = -1;
int gShownPercent = -1; // last percent on the task-bar entry; -1: none shown

const char* const kLauncherPath = "/com/quillon/Updater/LauncherEntry";

// Whether the notification service reads the body as markup, asked once: the body carries the
// tool's own words, in which a '<' or '&' must show as itself.
bool notificationsTakeMarkup(QDBusConnection& bus) {
    static int takesMarkup = -1;
    if (takesMarkup < 0) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetCapabilities");
        QDBusMessage reply = bus.call(ask, QDBus::Block, kHoldTimeoutMs);
        takesMarkup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                      reply.arguments().first().toStringList().contains("body-markup");
    }
    return takesMarkup == 1;
}

QString appUri() {
    return QString("application://%1.desktop").arg(kDesktopEntryId);
}

} // namespace

Boolean platformHoldSleep(CFStringRef why) {
    if (gHoldFd >= 0) return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QString("sleep:shutdown:idle:handle-lid-switch") << QApplication::applicationName()
         << (why ? qtb::toQString(why) : QString()) << QString("block");
    QDBusMessage reply = bus.call(call, QDBus::Block, kHoldTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid()) return false;
    // Our own copy, kept from the tool and any other program the updater starts: the lock
    // lasts exactly as long as this descriptor is open in this process.
    gHoldFd = fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return gHoldFd >= 0;
}

void platformReleaseSleepHoldWhenEnded(int fd) {
    if (gHoldFd < 0 || fd < 0 || !QApplication::instance()) return;
    gWatchedFd = fd;
    if (!gWatch) {
        gWatch = new QTimer(QApplication::instance());
        QObject::connect(gWatch, &QTimer::timeout, [] {
            // Asks for nothing, so the output waiting for the session is not read: a hang-up
            // is reported anyway. It comes when the other end is closed (the program has
            // ended), not when this side stopped reading its output.
            pollfd p{gWatchedFd, 0, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                platformReleaseSleepHold();
        });
    }
    gWatch->start(kWatchMs);
}

void platformReleaseSleepHold() {
    if (gWatch) gWatch->stop();
    gWatchedFd = -1;
    if (gHoldFd < 0) return;
    ::close(gHoldFd);
    gHoldFd = -1;
}

Boolean platformNotifyUnlessActive(WindowRef window, CFStringRef summary, CFStringRef body,
                                   Boolean failure) {
    if (!summary) return false;
    QWidget* active = QApplication::activeWindow();
    QWidget* w = window ? qtb::widget(window) : nullptr;
    for (QWidget* a = active; w && a; a = a->parentWidget() ? a->parentWidget()->window() : nullptr)
        if (a == w) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    QString text = body ? qtb::toQString(body) : QString();
    if (notificationsTakeMarkup(bus)) text = text.toHtmlEscaped();
    QVariantMap hints;
    hints["desktop-entry"] = QString(kDesktopEntryId);
    hints["urgency"] = QVariant::fromValue(uchar(failure ? 2 : 1));
    call << QApplication::applicationName() << uint(0) << QString(kDesktopEntryId)
         << qtb::toQString(summary) << text << QStringList() << hints << int(-1);
    // The reply (the notification's id) is of no use here; the message leaves at once.
    return bus.send(call);
}

void platformTaskbarProgress(double fraction) {
    int percent = fraction < 0 ? -1 : int(std::lround(std::min(fraction, 1.0) * 100));
    if (percent == gShownPercent) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    gShownPercent = percent;
    QVariantMap props;
    props["progress-visible"] = percent >= 0;
    props["progress"] = percent >= 0 ? percent / 100.0 : 0.0;
    QDBusMessage signal =
        QDBusMessage::createSignal(kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update");
    signal << appUri() << props;
    bus.send(signal);
}

void platformWithdrawNotifications() {
    // Placeholder until notifications keep the ids the service gives them.
}
