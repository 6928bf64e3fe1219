#include "PlatformProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/prctl.h>
#endif

namespace {

// Children still running, as plain slots so that endStartedProcesses can read them from
// any thread without taking a lock while the process is about to end.
constexpr int kSlots = 32;
std::atomic<pid_t> gChildren[kSlots];
std::atomic<FILE*> gStreams[kSlots];
int gErrorFiles[kSlots];  // the child's standard error, -1 when it was not kept apart
std::mutex gSlotLock;

constexpr std::size_t kMaxErrorText = 4096;

int takeSlot(pid_t pid, FILE* stream, int errorFile) {
    std::lock_guard lock(gSlotLock);
    for (int i = 0; i < kSlots; ++i) {
        if (gChildren[i].load() == 0) {
            gStreams[i].store(stream);
            gErrorFiles[i] = errorFile;
            gChildren[i].store(pid);
            return i;
        }
    }
    return -1;
}

// The child behind `stream`, 0 when it is not one of ours; `*errorFile` gets its standard
// error file, -1 when it was not kept apart.
pid_t slotOf(FILE* stream, int* errorFile) {
    std::lock_guard lock(gSlotLock);
    for (int i = 0; i < kSlots; ++i) {
        if (gChildren[i].load() != 0 && gStreams[i].load() == stream) {
            *errorFile = gErrorFiles[i];
            return gChildren[i].load();
        }
    }
    *errorFile = -1;
    return 0;
}

// Frees the slot of a child that has been waited for, and closes its standard error file.
void releaseSlot(pid_t pid) {
    int errorFile = -1;
    {
        std::lock_guard lock(gSlotLock);
        for (int i = 0; i < kSlots; ++i) {
            if (gChildren[i].load() == pid) {
                errorFile = gErrorFiles[i];
                gErrorFiles[i] = -1;
                gChildren[i].store(0);
                gStreams[i].store(nullptr);
            }
        }
    }
    if (errorFile >= 0)
        close(errorFile);
}

// Waits for `pid` to end, through interruptions. The status into `*status`; -1 on failure.
pid_t waitForChild(pid_t pid, int* status) {
    pid_t r;
    do
        r = waitpid(pid, status, 0);
    while (r < 0 && errno == EINTR);
    return r;
}

// Finds the child behind `stream`, then shuts the stream both ways and closes it: a child
// that still writes ends at its next write, even where a copy of this end is still open in
// this process (the desktop layer watches one). Returns the child with its standard error
// file into `*errorFile`; 0, with the stream left open, when it is not one of ours.
pid_t letGoOfStream(FILE* stream, int* errorFile) {
    pid_t pid = slotOf(stream, errorFile);
    if (pid == 0)
        return 0;
    shutdown(fileno(stream), SHUT_RDWR);
    fclose(stream);
    return pid;
}

// A file no other process can find or open, that leaves nothing behind however this process
// ends: an anonymous memory file where the system has one, else a private file (mode 0600) in
// the temporary folder, unlinked at once. Not inherited by any other program started later.
int makePrivateFile() {
#if defined(__linux__)
    int fd = memfd_create("quillon-stderr", MFD_CLOEXEC);
    if (fd >= 0)
        return fd;
#endif
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/quillon-stderr-XXXXXX";
    // Made close-on-exec as it is made: a program started by another thread meanwhile does
    // not inherit it.
    int file = mkostemp(name.data(), O_CLOEXEC);
    if (file < 0)
        return -1;
    unlink(name.c_str());
    return file;
}

// In the child between fork and exec only async-signal-safe calls are made.
[[noreturn]] void execChild(int childEnd, int errorFile, int errorPipe, pid_t parent,
                            const char* directory, const char* program, char* const* argv,
                            char* const* envp) {
#if defined(__linux__)
    // The tool must not outlive the updater: it is killed when the parent ends, and when the
    // parent has already gone before this took effect, it never starts.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
#else
    (void)parent;
#endif
    // Signal state is inherited across exec; give the tool the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int err = 0;
    if (dup2(childEnd, 0) < 0 || dup2(childEnd, 1) < 0 ||
        (errorFile >= 0 && dup2(errorFile, 2) < 0))
        err = errno;
    else if (chdir(directory) != 0)
        err = errno;
    else {
        if (childEnd > 1)
            close(childEnd);
        execve(program, argv, envp);
        err = errno;
    }
    ssize_t ignored = write(errorPipe, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace

FILE* openProcessStream(const std::string& directory, const std::string& program,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& env, int* why) {
    int ignoredWhy = 0;
    int& reason = why ? *why : ignoredWhy;
    reason = 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        reason = errno;
        return nullptr;
    }
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        reason = errno;
        close(ends[0]);
        close(ends[1]);
        return nullptr;
    }

    // Everything the child needs is prepared before fork.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& given) {
            return given.compare(0, name.size(), name) == 0;
        });
        if (!replaced)
            variables.push_back(entry);
    }
    variables.insert(variables.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    // Without a private file the child's reasons still reach this process's standard error.
    int errorFile = makePrivateFile();

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        reason = errno;
        close(ends[0]);
        close(ends[1]);
        close(errorPipe[0]);
        close(errorPipe[1]);
        if (errorFile >= 0)
            close(errorFile);
        return nullptr;
    }
    if (pid == 0)
        execChild(ends[1], errorFile, errorPipe[1], parent, directory.c_str(), program.c_str(),
                  argv.data(), envp.data());

    close(ends[1]);
    close(errorPipe[1]);
    int childErr = 0;
    ssize_t got;
    do
        got = read(errorPipe[0], &childErr, sizeof childErr);
    while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    FILE* stream = nullptr;
    if (got > 0)
        reason = childErr;
    if (got == 0) {
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        stream = fdopen(ends[0], "r+");
    }
    if (!stream || takeSlot(pid, stream, errorFile) < 0) {
        if (reason == 0)
            reason = stream ? EAGAIN : errno;
        if (stream)
            fclose(stream);
        else
            close(ends[0]);
        if (errorFile >= 0)
            close(errorFile);
        if (got == 0)
            kill(pid, SIGKILL);
        int ignored = 0;
        waitForChild(pid, &ignored);
        return nullptr;
    }
    return stream;
}

int closeProcessStream(FILE* stream) {
    if (!stream)
        return -1;
    int errorFile = -1;
    pid_t pid = letGoOfStream(stream, &errorFile);
    if (pid == 0)
        return -1;
    int status = 0;
    pid_t r = waitForChild(pid, &status);
    releaseSlot(pid);
    return r < 0 ? -1 : status;
}

int waitForStreamInput(FILE* stream, int milliseconds) {
    if (!stream)
        return -1;
    pollfd p{fileno(stream), POLLIN, 0};
    int r = poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

namespace {

// The whole of a child's standard error file, at most kMaxErrorText bytes.
std::string readErrorFile(int errorFile) {
    std::string text;
    if (errorFile < 0)
        return text;
    text.resize(kMaxErrorText);
    std::size_t have = 0;
    while (have < text.size()) {
        ssize_t got = pread(errorFile, text.data() + have, text.size() - have, off_t(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += std::size_t(got);
    }
    text.resize(have);
    return text;
}

}  // namespace

std::string processErrorText(FILE* stream) {
    if (!stream)
        return {};
    int errorFile = -1;
    slotOf(stream, &errorFile);
    return readErrorFile(errorFile);
}

int stopProcessOutput(FILE* stream) {
    if (!stream)
        return -1;
    return shutdown(fileno(stream), SHUT_RD) == 0 ? 0 : -1;
}

int processStreamDescriptor(FILE* stream) { return stream ? fileno(stream) : -1; }

void endStartedProcesses() {
    for (int i = 0; i < kSlots; ++i) {
        pid_t pid = gChildren[i].load();
        if (pid > 0)
            kill(pid, SIGKILL);
    }
}

int endProcessStream(FILE* stream, int graceMs, std::string* errorText) {
    if (!stream)
        return -1;
    int errorFile = -1;
    pid_t pid = letGoOfStream(stream, &errorFile);
    if (pid == 0)
        return -1;
    int status = 0;
    pid_t r = 0;
    // The grace is measured on the clock, not counted in polls: a poll may end early (a
    // signal, or a clock run faster for a test), and the child must get its whole grace.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        r = waitpid(pid, &status, WNOHANG);
        if (r != 0 && !(r < 0 && errno == EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A child that writes nothing (one waiting for its device to answer) never
            // notices the closed stream: it is ended here.
            kill(pid, SIGKILL);
            r = waitForChild(pid, &status);
            break;
        }
        poll(nullptr, 0, 5);
    }
    if (errorText)
        *errorText = readErrorFile(errorFile);
    releaseSlot(pid);
    return r < 0 ? -1 : status;
}
