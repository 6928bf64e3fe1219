// The desktop layer against a desktop of the test's own: a system and a session message bus,
// the login manager and the notification service mocked on them (each logs the calls it
// gets). A service, or a whole bus, that does not answer is a stopped process: every call
// must return while it is stopped and its answer must still be used once it goes on, which a
// call that waited (and gave up) on the main thread cannot do. Each case runs in a process
// of its own, so that each meets the buses as a starting application does.
#include "PlatformApp.h"
#include "PlatformDesktop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Runs the event loop until `ready` holds. Only a failure waits out the limit.
bool until(const std::function<bool()>& ready, std::chrono::seconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Everything the child needs is made before the fork: the bus threads of this process may
// hold the allocator's lock at that moment, so the child makes only async-signal-safe calls.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* outPath = out.c_str();
    pid_t pid = fork();
    if (pid == 0) {
        int f = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (f >= 0) {
            dup2(f, 1);
            dup2(f, 2);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

class Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "no dbus-daemon (package dbus-daemon)";
        if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
            GTEST_SKIP() << "no python3-dbusmock";
        char tmpl[] = "/tmp/qdesk-XXXXXX";
        dir = mkdtemp(tmpl);
        system_ = "unix:path=" + (dir / "system").string();
        session_ = "unix:path=" + (dir / "session").string();
        // Set before the application touches a bus: the layer's connections are made from
        // these.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", session_.c_str(), 1);
        systemBus = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + system_},
                          "system-bus");
        sessionBus =
            start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + session_},
                  "session-bus");
        ASSERT_TRUE(
            until([&] { return fs::exists(dir / "system") && fs::exists(dir / "session"); }));
        platformInitApplicationForTesting();
    }
    void TearDown() override {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
            kill(*it, SIGCONT);
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

    pid_t start(const std::vector<std::string>& argv, const std::string& out) {
        pid_t pid = spawn(argv, dir / out);
        pids.push_back(pid);
        return pid;
    }

    // The test's own connections, apart from the application's.
    QDBusConnection probe(const std::string& address, const char* name) {
        QDBusConnection c = QDBusConnection::connectToBus(QString::fromStdString(address), name);
        EXPECT_TRUE(c.isConnected()) << name;
        return c;
    }

    pid_t startLogind() {
        pid_t pid = start({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind",
                           "-l", (dir / "logind-calls").string()},
                          "logind");
        QDBusConnection bus = probe(system_, "probe-system");
        EXPECT_TRUE(until([&] {
            return bus.interface()->isServiceRegistered("org.freedesktop.login1").value();
        }));
        return pid;
    }
    pid_t startNotifications() {
        pid_t pid = start({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                           "notification_daemon", "-l", (dir / "notify-calls").string()},
                          "notifyd");
        QDBusConnection bus = probe(session_, "probe-session");
        EXPECT_TRUE(until([&] {
            return bus.interface()->isServiceRegistered("org.freedesktop.Notifications").value();
        }));
        return pid;
    }

    // Replaces the mocked notification service's GetCapabilities with `code` (Python).
    void setCapabilities(const char* code) {
        QDBusConnection bus = probe(session_, "probe-session");
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.DBus.Mock", "AddMethod");
        call << QString("org.freedesktop.Notifications") << QString("GetCapabilities")
             << QString("") << QString("as") << QString(code);
        QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // Locks the login manager holds now; -1 when it does not answer.
    int inhibitors() {
        QDBusConnection bus = probe(system_, "probe-system");
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "ListInhibitors");
        QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        int n = 0;
        list.beginArray();
        while (!list.atEnd()) {
            QVariant ignored = list.asVariant();
            ++n;
        }
        list.endArray();
        return n;
    }
    std::string logindCalls() { return readFile(dir / "logind-calls"); }
    std::string notifyCalls() { return readFile(dir / "notify-calls"); }

    fs::path dir;
    std::string system_, session_;
    pid_t systemBus = -1, sessionBus = -1;
    std::vector<pid_t> pids;
};

} // namespace

// The hold goes out at once and is held from the login manager's answer; given back, the
// lock goes.
TEST_F(Desktop, TheHoldIsHeldFromTheAnswerAndGivenBack) {
    startLogind();
    EXPECT_TRUE(platformHoldSleep(CFSTR("An update runs.")));
    ASSERT_TRUE(until([&] { return inhibitors() == 1; })) << logindCalls();
    EXPECT_NE(logindCalls().find("Inhibit \"sleep:shutdown:idle:handle-lid-switch\""),
              std::string::npos)
        << logindCalls();
    EXPECT_NE(logindCalls().find("\"An update runs.\" \"block\""), std::string::npos);
    EXPECT_TRUE(platformHoldSleep(CFSTR("again"))) << "a hold taken is kept";
    platformReleaseSleepHold();
    EXPECT_TRUE(until([&] { return inhibitors() == 0; }));
    EXPECT_EQ(count(logindCalls(), "Inhibit \""), 1u);
}

// A login manager that does not answer: the call returns while it is stopped, the hold is
// held once the answer comes; an answer to a hold already given back is given back at once.
TEST_F(Desktop, ALoginManagerThatDoesNotAnswerHoldsNothingUp) {
    pid_t logind = startLogind();
    for (bool givenBackFirst : {false, true}) {
        SCOPED_TRACE(givenBackFirst ? "given back before the answer" : "kept");
        std::size_t before = count(logindCalls(), "Inhibit \"");
        kill(logind, SIGSTOP);
        EXPECT_TRUE(platformHoldSleep(CFSTR("An update runs.")));
        if (givenBackFirst) platformReleaseSleepHold();
        kill(logind, SIGCONT);
        ASSERT_TRUE(until([&] { return count(logindCalls(), "Inhibit \"") > before; }));
        if (givenBackFirst) {
            EXPECT_TRUE(until([&] { return inhibitors() == 0; })) << "a late answer was kept";
        } else {
            EXPECT_TRUE(until([&] { return inhibitors() == 1; })) << "the answer was not taken";
            platformReleaseSleepHold();
            EXPECT_TRUE(until([&] { return inhibitors() == 0; }));
        }
    }
}

// Buses whose daemons do not answer at all, not even to a new connection: every call
// returns, and what was asked goes out once they answer.
TEST_F(Desktop, BusesThatDoNotAnswerHoldNothingUp) {
    startLogind();
    startNotifications();
    kill(systemBus, SIGSTOP);
    kill(sessionBus, SIGSTOP);
    bool held = platformHoldSleep(CFSTR("An update runs."));
    bool sent = platformNotifyUnlessActive(nullptr, CFSTR("Finished."), CFSTR("all <done>"), false);
    platformTaskbarProgress(0.5);
    // Reached only when none of the calls waited for the buses.
    kill(systemBus, SIGCONT);
    kill(sessionBus, SIGCONT);
    EXPECT_TRUE(held);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(until([&] { return inhibitors() == 1; })) << logindCalls();
    EXPECT_TRUE(until([&] { return notifyCalls().find("Notify ") != std::string::npos; }));
    // The mocked service reads markup: the body shows as written.
    EXPECT_NE(notifyCalls().find("\"all &lt;done&gt;\""), std::string::npos) << notifyCalls();
    platformReleaseSleepHold();
    EXPECT_TRUE(until([&] { return inhibitors() == 0; }));
}

// The layer watches its own copy of the program's output: the caller may close its
// descriptor at once, and the number's next owner does not count.
TEST_F(Desktop, TheHoldEndsWithTheProgramWhateverBecomesOfTheCallersDescriptor) {
    startLogind();
    platformHoldSleep(CFSTR("An update runs."));
    ASSERT_TRUE(until([&] { return inhibitors() == 1; }));
    int program[2], other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, program), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    platformReleaseSleepHoldWhenEnded(program[0]);
    // The caller's number now names another stream, whose other end goes away.
    ASSERT_EQ(dup2(other[0], program[0]), program[0]);
    close(other[1]);
    // No event tells that a watch did not act: a few of its rounds go by.
    auto end = std::chrono::steady_clock::now() + 700ms;
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(inhibitors(), 1) << "given back for a stream that is not the program's";
    close(program[1]); // the program ends
    EXPECT_TRUE(until([&] { return inhibitors() == 0; }));
    close(program[0]);
    close(other[0]);
}

// Notifications are taken back by the ids the service gave them, also one whose id was still
// on its way; one not yet sent is never sent.
TEST_F(Desktop, NotificationsAreWithdrawnByTheirIds) {
    startNotifications();
    ASSERT_TRUE(platformNotifyUnlessActive(nullptr, CFSTR("first"), nullptr, false));
    ASSERT_TRUE(until([&] { return count(notifyCalls(), "Notify ") == 1; }));
    // Its id is in once the service's answer was taken: another round of the loop.
    QCoreApplication::processEvents();
    ASSERT_TRUE(platformNotifyUnlessActive(nullptr, CFSTR("second"), nullptr, true));
    platformWithdrawNotifications(); // before the second one's id has come
    EXPECT_TRUE(until([&] { return count(notifyCalls(), "CloseNotification ") == 2; }))
        << notifyCalls();
    std::string calls = notifyCalls();
    EXPECT_NE(calls.find("CloseNotification 1"), std::string::npos) << calls;
    EXPECT_NE(calls.find("CloseNotification 2"), std::string::npos) << calls;
    EXPECT_EQ(count(calls, "GetCapabilities"), 1u) << "asked once";
}

// A failed answer leaves the capabilities unknown: the waiting notification goes as plain
// text, and the next one asks again.
TEST_F(Desktop, CapabilitiesNotKnownAreAskedAgain) {
    startNotifications();
    setCapabilities("raise dbus.exceptions.DBusException('not now', "
                    "name='org.freedesktop.DBus.Error.Failed')");
    ASSERT_TRUE(platformNotifyUnlessActive(nullptr, CFSTR("first"), CFSTR("<a>"), true));
    ASSERT_TRUE(until([&] { return count(notifyCalls(), "Notify ") == 1; })) << notifyCalls();
    EXPECT_NE(notifyCalls().find("\"first\" \"<a>\""), std::string::npos) << notifyCalls();

    setCapabilities("ret = ['body', 'body-markup']");
    ASSERT_TRUE(platformNotifyUnlessActive(nullptr, CFSTR("second"), CFSTR("a < b & c"), true));
    ASSERT_TRUE(until([&] { return count(notifyCalls(), "Notify ") == 2; }));
    std::string calls = notifyCalls();
    EXPECT_EQ(count(calls, "GetCapabilities\n"), 2u) << calls;
    EXPECT_NE(calls.find("\"second\" \"a &lt; b &amp; c\""), std::string::npos) << calls;
}
