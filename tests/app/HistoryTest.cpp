// The record of every update: one valid JSON object per line whatever the texts hold, lines
// that stay whole when the file is trimmed to its bound or written by two updaters at once,
// the folder XDG_STATE_HOME or the home folder names, and the journal's structured fields.
#include "PlatformHistory.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBound = 1024 * 1024;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line as a JSON object; an empty object (and a test failure) when it is not one.
QJsonObject parse(const std::string& line) {
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError)
        << err.errorString().toStdString() << ": " << line;
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

void setOrUnset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

class History : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillon-history-XXXXXX";
        root = mkdtemp(tmpl);
        for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : saved)
            setOrUnset(name.c_str(), value ? value->c_str() : nullptr);
        fs::remove_all(root);
    }
    fs::path file() const { return root / "state/quillon-updater/history.jsonl"; }

    fs::path root;
    std::map<std::string, std::optional<std::string>> saved;
};

} // namespace

// Texts with quotes, backslashes, control characters and any bytes stay valid JSON with the
// same text, "time" comes first with its zone's offset, and the fields follow in order.
TEST_F(History, EachRecordIsOneValidJsonLineWithTheTextsAsGiven) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected; // as read back
    } cases[] = {
        {"quotes and backslashes", R"(say "hi" \ C:\path\n)", R"(say "hi" \ C:\path\n)"},
        {"line ends and tabs", "Fail\r\nsecond\tline\n", "Fail\r\nsecond\tline\n"},
        {"other control characters", std::string("a\x01\x1f\x7f b\0c", 8),
         std::string("a\x01\x1f\x7f b\0c", 8)},
        {"non-ASCII", "Gerät ファームウェア €", "Gerät ファームウェア €"},
        {"bytes that are not UTF-8", "bad \xff\xfe end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"markup and a format", "<b>%s %n</b> &amp;", "<b>%s %n</b> &amp;"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(historyAppend({historyText("event", "end"), historyText("reasons", c.text),
                                 historyNumber("bytes", 40960), historyNull("exit_signal"),
                                 historyNumber("exit_status", -1)}),
                  0)
            << c.what;

    EXPECT_EQ(historyPath(), file().string());
    std::vector<std::string> lines = linesOf(readFile(file()));
    ASSERT_EQ(lines.size(), std::size(cases));
    QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        QJsonObject o = parse(lines[i]);
        EXPECT_TRUE(iso.match(o["time"].toString()).hasMatch()) << lines[i];
        QByteArray reasons = o["reasons"].toString().toUtf8();
        EXPECT_EQ(std::string(reasons.constData(), std::size_t(reasons.size())), cases[i].expected);
        EXPECT_EQ(o["bytes"].toInteger(), 40960);
        EXPECT_EQ(o["exit_status"].toInteger(), -1);
        EXPECT_TRUE(o["exit_signal"].isNull());
        // The order a person reads: time first, then the fields as given.
        std::size_t at = 0;
        for (const char* key : {"\"time\":", "\"event\":", "\"reasons\":", "\"bytes\":",
                                "\"exit_signal\":", "\"exit_status\":"}) {
            std::size_t found = lines[i].find(key, at);
            ASSERT_NE(found, std::string::npos) << key << " in order: " << lines[i];
            at = found;
        }
        EXPECT_EQ(lines[i].rfind("{\"time\":", 0), 0u) << lines[i];
    }
}

// Past the bound the oldest lines go first; what stays is whole lines in their order, the
// newest record last, and a line an old crash left without its end is kept as a line.
TEST_F(History, PastTheBoundTheOldestLinesGoAndTheRestStaysWhole) {
    fs::create_directories(file().parent_path());
    std::string seeded;
    std::vector<std::string> old;
    for (int i = 0; seeded.size() < kBound - 1500; ++i) {
        old.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200, 'x') +
                      "\"}");
        seeded += old.back() + "\n";
    }
    const std::string torn = "{\"n\":\"torn";
    std::ofstream(file(), std::ios::binary) << seeded << torn;
    ASSERT_LT(fs::file_size(file()), kBound);

    std::string reasons(2000, 'r'); // takes the file past the bound
    ASSERT_EQ(historyAppend({historyText("event", "end"), historyText("reasons", reasons)}), 0);

    std::string text = readFile(file());
    EXPECT_LE(text.size(), kBound);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = linesOf(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_LT(lines.size(), old.size()) << "nothing was trimmed";
    // The kept old lines are the newest ones, in order, then the torn one, then the record.
    std::size_t first = old.size() - (lines.size() - 2);
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)
        ASSERT_EQ(lines[i], old[first + i]) << "line " << i;
    EXPECT_EQ(lines[lines.size() - 2], torn);
    EXPECT_EQ(parse(lines.back())["reasons"].toString().toStdString(), reasons);
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the rewritten file stays private";
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
        EXPECT_EQ(entry.path(), file()) << "left aside: " << entry.path();

    // Below the bound a record is appended as it is; a torn last line is closed first.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << "{\"n\":1}\n{\"n\":";
    ASSERT_EQ(historyAppend({historyText("event", "start")}), 0);
    lines = linesOf(readFile(file()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "{\"n\":");
    EXPECT_EQ(parse(lines[2])["event"].toString(), "start");
}

// Two updaters (processes, or threads of one) append at once while the file is at its
// bound, so trims happen meanwhile: every line stays whole, and each writer's records that
// remain are its newest, in order and without a gap.
TEST_F(History, WritersAtOnceNeverInterleaveOrLoseTheirNewestLines) {
    enum class Writers { processes, threads };
    for (Writers kind : {Writers::processes, Writers::threads}) {
        SCOPED_TRACE(kind == Writers::processes ? "processes" : "threads");
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        {
            std::ofstream out(file(), std::ios::binary);
            std::string line = "{\"seed\":\"" + std::string(500, 's') + "\"}\n";
            for (std::size_t size = 0; size + line.size() < kBound - 4000; size += line.size())
                out << line;
        }
        constexpr int kEach = 60;
        auto write = [](int writer) {
            int failures = 0;
            for (int seq = 0; seq < kEach; ++seq)
                failures +=
                    historyAppend({historyNumber("writer", writer), historyNumber("seq", seq),
                                   historyText("pad", std::string(3000, 'p'))}) != 0;
            return failures;
        };
        if (kind == Writers::processes) {
            std::vector<pid_t> pids;
            for (int w = 0; w < 2; ++w) {
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) _exit(write(w) == 0 ? 0 : 1);
                pids.push_back(pid);
            }
            for (pid_t pid : pids) {
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
        } else {
            int failures[2] = {};
            std::thread a([&] { failures[0] = write(0); }), b([&] { failures[1] = write(1); });
            a.join();
            b.join();
            EXPECT_EQ(failures[0] + failures[1], 0);
        }

        std::string text = readFile(file());
        EXPECT_LE(text.size(), kBound);
        std::map<long long, std::vector<long long>> seen;
        for (const std::string& line : linesOf(text)) {
            QJsonObject o = parse(line);
            if (o.contains("writer")) seen[o["writer"].toInteger()].push_back(o["seq"].toInteger());
        }
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(w);
            const std::vector<long long>& seqs = seen[w];
            ASSERT_FALSE(seqs.empty());
            EXPECT_EQ(seqs.back(), kEach - 1) << "the newest record is there";
            for (std::size_t i = 1; i < seqs.size(); ++i)
                EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << "a record was lost or reordered";
        }
    }
}

// The folder comes from XDG_STATE_HOME when it is absolute, from the home folder otherwise,
// and is made private to the user, with any missing folder above it.
TEST_F(History, TheFolderFollowsXdgStateHomeOrTheHomeFolder) {
    struct Case {
        const char* what;
        const char* state; // null: unset
        bool underHome;
    } cases[] = {
        {"unset", nullptr, true},
        {"relative", "relative/state", true},
        {"empty", "", true},
        {"absolute", "ABS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "home");
        fs::remove_all(root / "abs");
        std::string absolute = (root / "abs/deeper").string();
        setOrUnset("XDG_STATE_HOME",
                   c.state && std::string(c.state) == "ABS" ? absolute.c_str() : c.state);
        fs::path expected = c.underHome ? root / "home/.local/state/quillon-updater/history.jsonl"
                                        : fs::path(absolute) / "quillon-updater/history.jsonl";
        EXPECT_EQ(historyPath(), expected.string());
        ASSERT_EQ(historyAppend({historyText("event", "start")}), 0);
        EXPECT_TRUE(fs::exists(expected));
        for (fs::path folder = expected.parent_path(); folder != root;
             folder = folder.parent_path()) {
            struct stat st {};
            ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        }
    }
}

// A folder that cannot be made or written: the errno comes back and nothing else happens.
TEST_F(History, AnUnwritableFolderReturnsTheReason) {
    std::ofstream(root / "a-file") << "not a folder";
    setenv("XDG_STATE_HOME", (root / "a-file").c_str(), 1);
    EXPECT_EQ(historyAppend({historyText("event", "start")}), ENOTDIR);
    setenv("XDG_STATE_HOME", (root / "a-file/below").c_str(), 1);
    EXPECT_EQ(historyAppend({historyText("event", "start")}), ENOTDIR);

    // Where permissions count (not for root), a folder without write permission.
    if (geteuid() != 0) {
        fs::create_directories(root / "locked/quillon-updater");
        chmod((root / "locked/quillon-updater").c_str(), 0500);
        setenv("XDG_STATE_HOME", (root / "locked").c_str(), 1);
        EXPECT_EQ(historyAppend({historyText("event", "start")}), EACCES);
        chmod((root / "locked/quillon-updater").c_str(), 0700);
    }
}

// The journal gets the message, the priority and each field under QUILLON_ (nulls left out),
// every value as given, newlines included. The journal's socket is played by the test in a
// mount namespace of its own, which needs root.
TEST(HistoryJournal, EachFieldIsAStructuredFieldOfTheEntry) {
#if !__has_include(<systemd/sd-journal.h>)
    GTEST_SKIP() << "built without the journal's library: the record goes to syslog";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private journal socket";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // /run of this process alone, the host's unchanged.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            _exit(2);
        fs::create_directories("/run/systemd/journal");
        int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
        historyJournal("The enclosure firmware update failed.",
                       {historyText("update", "u-1"), historyText("outcome", "failed"),
                        historyText("reasons", "Permission denied\nsecond line"),
                        historyNumber("exit_status", 4), historyNull("exit_signal")},
                       true);
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) _exit(4);
        char buf[65536];
        ssize_t n = recv(sock, buf, sizeof buf, 0);
        if (n <= 0 || write(fds[1], buf, std::size_t(n)) != n) _exit(5);
        _exit(0);
    }
    close(fds[1]);
    std::string entry;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        entry.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no mount namespace here (a container without that right)";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The journal's native format: NAME=value lines, or NAME, a newline, a 64-bit
    // little-endian length and the value as it is, for values with a newline.
    std::map<std::string, std::string> fields;
    for (std::size_t at = 0; at < entry.size();) {
        std::size_t end = entry.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string head = entry.substr(at, end - at);
        std::size_t eq = head.find('=');
        if (eq != std::string::npos) {
            fields[head.substr(0, eq)] = head.substr(eq + 1);
            at = end + 1;
            continue;
        }
        ASSERT_LE(end + 9, entry.size());
        std::uint64_t size = 0;
        for (int i = 7; i >= 0; --i)
            size = size << 8 | static_cast<unsigned char>(entry[end + 1 + i]);
        fields[head] = entry.substr(end + 9, size);
        at = end + 9 + size + 1;
    }
    EXPECT_EQ(fields["MESSAGE"], "The enclosure firmware update failed.");
    EXPECT_EQ(fields["PRIORITY"], "3");
    EXPECT_EQ(fields["QUILLON_UPDATE"], "u-1");
    EXPECT_EQ(fields["QUILLON_OUTCOME"], "failed");
    EXPECT_EQ(fields["QUILLON_REASONS"], "Permission denied\nsecond line");
    EXPECT_EQ(fields["QUILLON_EXIT_STATUS"], "4");
    EXPECT_EQ(fields.count("QUILLON_EXIT_SIGNAL"), 0u);
}
