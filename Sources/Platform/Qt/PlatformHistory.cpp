#include "PlatformHistory.h"

#include "PlatformFiles.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <syslog.h>
#if defined(QUILLON_HAVE_JOURNAL)
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#endif

namespace {

// An update leaves two lines of some hundred bytes, a failure's reasons up to 4 KiB more:
// a mebibyte keeps well over a thousand updates, and stays quick to rewrite when trimmed.
constexpr std::size_t kBound = 1024 * 1024;
// A trim keeps the newest lines that fit in three quarters of the bound, so that it does not
// come back with every line once the file is full.
constexpr std::size_t kKeptAfterTrim = kBound / 4 * 3;

// One writer at a time within this process; flock keeps other processes out.
std::mutex gWriting;

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    // A session without HOME (a service, sudo -i's oddities): the account's own folder, never
    // a path relative to wherever the program was started.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? std::size_t(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string historyFolder() {
    // XDG_STATE_HOME holds only an absolute path; a relative one is ignored, as desktops do.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/quillon-updater";
    std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/state/quillon-updater";
}

// "2024-05-01T14:03:09+02:00": local time with its offset, so that a record read elsewhere
// still says when it happened.
std::string isoNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    char zone[8];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // "+0200"
    std::string offset(zone);
    if (offset.size() == 5) offset.insert(3, ":");
    return stamp + offset;
}

QJsonValue valueOf(const HistoryField& f) {
    switch (f.kind) {
    case HistoryField::kText:
        // Bytes that are not UTF-8 (a tool's stray output) become U+FFFD: the line stays
        // valid JSON and the rest of the text stays readable.
        return QString::fromUtf8(f.text.data(), qsizetype(f.text.size()));
    case HistoryField::kNumber:
        return qint64(f.number);
    case HistoryField::kNull:
        break;
    }
    return QJsonValue::Null;
}

// One value as the JSON writer spells it.
QByteArray token(const QJsonValue& v) {
    QByteArray one = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return one.mid(1, one.size() - 2); // without the array's brackets
}

// The record as one line. QJsonObject keeps its keys sorted by name, while a person reading
// the file expects "time" first and the fields in the caller's order: so each key and value
// is spelled by the writer and only the punctuation between them is ours, and the line is
// read back as a whole before it is used.
bool makeLine(const std::vector<HistoryField>& fields, std::string* line) {
    QByteArray out = "{" + token(QString("time")) + ":" + token(QString::fromStdString(isoNow()));
    for (const HistoryField& f : fields)
        out += "," + token(QString::fromUtf8(f.name.data(), qsizetype(f.name.size()))) + ":" +
               token(valueOf(f));
    out += "}";
    QJsonParseError err{};
    QJsonDocument check = QJsonDocument::fromJson(out, &err);
    if (err.error != QJsonParseError::NoError || !check.isObject()) return false;
    *line = out.toStdString() + "\n";
    return true;
}

int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= std::size_t(n);
    }
    return 0;
}

int syncFolder(const std::string& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    int err = fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    return err;
}

// Opens the file for appending and locks it. A trim renames a new file over the path, so a
// lock taken on the file it replaced guards nothing: then the path is opened again.
int openLocked(const std::string& path, int* out) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        int r;
        do
            r = flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) != 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            *out = fd;
            return 0;
        }
        ::close(fd);
    }
}

int readAll(const std::string& path, std::string* text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    text->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        text->append(buf, std::size_t(n));
    }
    ::close(fd);
    return 0;
}

// The file with `line` would pass the bound: its newest whole lines that fit, then `line`,
// go to a new file that is renamed over it, so that a reader or a crash sees either the old
// file or the new one, never a file cut in the middle of a line. Called with the lock held.
int trimAndAppend(const std::string& folder, const std::string& path, const std::string& line) {
    std::string text;
    if (int err = readAll(path, &text)) return err;
    // A last line left without its end by an earlier crash is kept as a line of its own.
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::size_t budget = line.size() < kKeptAfterTrim ? kKeptAfterTrim - line.size() : 0;
    // The newest whole lines that fit, counted back from the end.
    std::size_t from = text.size();
    while (from > 0) {
        std::size_t previous = from >= 2 ? text.rfind('\n', from - 2) : std::string::npos;
        std::size_t start = previous == std::string::npos ? 0 : previous + 1;
        if (text.size() - start > budget) break;
        from = start;
    }
    std::string kept = text.substr(from) + line;

    std::string aside = path + ".XXXXXX";
    int fd = mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int err = fchmod(fd, 0600) == 0 ? 0 : errno;
    if (!err) err = writeAll(fd, kept.data(), kept.size());
    if (!err && fdatasync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && rename(aside.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        unlink(aside.c_str());
        return err;
    }
    return syncFolder(folder);
}

int append(const std::string& line) {
    std::string folder = historyFolder();
    if (int err = makeFolders(folder)) return err;
    std::string path = folder + "/history.jsonl";
    bool existed = access(path.c_str(), F_OK) == 0;
    int fd = -1;
    if (int err = openLocked(path, &fd)) return err;
    struct stat st {};
    int err = fstat(fd, &st) == 0 ? 0 : errno;
    std::size_t size = err ? 0 : std::size_t(st.st_size);
    if (!err && size + line.size() > kBound) {
        err = trimAndAppend(folder, path, line);
        ::close(fd); // gives the lock back, after the rename
        return err;
    }
    // A last line left without its end by an earlier crash is closed first, so that this
    // record starts a line of its own; both go in one write.
    std::string out = line;
    char last = '\n';
    if (!err && size > 0 && pread(fd, &last, 1, off_t(size - 1)) == 1 && last != '\n')
        out.insert(out.begin(), '\n');
    if (!err) {
        err = writeAll(fd, out.data(), out.size());
        if (err) {
            // A short write (a full disk) leaves no half record for the next line to run
            // into; where even that fails, the next append closes the half line first. Only
            // after a write: without a size known, nothing is cut.
            int ignored = ftruncate(fd, off_t(size));
            (void)ignored;
        } else if (fdatasync(fd) != 0) {
            err = errno;
        }
    }
    ::close(fd);
    if (!err && !existed) err = syncFolder(folder);
    return err;
}

#if defined(QUILLON_HAVE_JOURNAL)
// A journal field's name: capitals, digits and underscores only.
std::string journalName(const std::string& name) {
    std::string out = "QUILLON_";
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c))
                   ? char(std::toupper(static_cast<unsigned char>(c)))
                   : '_';
    return out;
}

#endif

} // namespace

std::string historyPath() {
    std::string folder = historyFolder();
    return folder.empty() ? std::string() : folder + "/history.jsonl";
}

int historyAppend(const std::vector<HistoryField>& fields) {
    std::string line;
    if (!makeLine(fields, &line)) return EINVAL;
    std::lock_guard lock(gWriting);
    return append(line);
}

void historyJournal(const std::string& message, const std::vector<HistoryField>& fields,
                    bool failure) {
#if defined(QUILLON_HAVE_JOURNAL)
    // Each entry is given as its own buffer (never through a format), so any byte of the
    // tool's words is a value and nothing else. A null field is left out.
    std::vector<std::string> entries;
    entries.push_back("MESSAGE=" + message);
    entries.push_back(std::string("PRIORITY=") + (failure ? "3" : "5"));
    entries.push_back("SYSLOG_IDENTIFIER=quillon-updater");
    for (const HistoryField& f : fields) {
        if (f.kind == HistoryField::kNull) continue;
        entries.push_back(journalName(f.name) + "=" +
                          (f.kind == HistoryField::kText ? f.text : std::to_string(f.number)));
    }
    std::vector<iovec> iov;
    for (std::string& e : entries)
        iov.push_back({e.data(), e.size()});
    if (sd_journal_sendv(iov.data(), int(iov.size())) >= 0) return;
#endif
    // No journal: the message and the fields as the history file spells them, for syslog.
    std::string line;
    if (!makeLine(fields, &line)) line = "{}\n";
    line.pop_back();
    openlog("quillon-updater", LOG_PID, LOG_USER);
    syslog(failure ? LOG_ERR : LOG_NOTICE, "%s %s", message.c_str(), line.c_str());
}
