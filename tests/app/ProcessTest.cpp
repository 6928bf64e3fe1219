// Starting the tool: no shell between the folder name and the program, one stream for its
// input and output, reads that never block, and no child left behind when we end.
#include "PlatformProcess.h"
#include "PlatformTimeManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads what the child writes until it ends, waiting between reads as the session does.
std::string readAll(FILE* s) {
    std::string out;
    for (;;) {
        clearerr(s);
        int c = fgetc(s);
        if (c != EOF) {
            out += char(c);
            continue;
        }
        if (feof(s))
            return out;
        EXPECT_TRUE(ferror(s)) << "nothing waiting is reported, not blocked on";
        if (waitForStreamInput(s, 1000) < 0)
            return out;
    }
}

fs::path makeTempDir(const std::string& name) {
    char tmpl[] = "/tmp/quillon-proc-XXXXXX";
    fs::path base = mkdtemp(tmpl);
    fs::path dir = base / name;
    fs::create_directories(dir);
    return dir;
}

TEST(ProcessStream, StartsInAHostileFolderWithoutAShell) {
    fs::path dir = makeTempDir("a b\"c'd$HOME`id`\\e;f");
    {
        std::ofstream(dir / "tool") << "#!/bin/sh\npwd\necho \"$1|$2\"\n";
    }
    chmod((dir / "tool").c_str(), 0755);
    FILE* s = openProcessStream(dir.string(), "./tool", {"x y", "$HOME"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(s), dir.string() + "\nx y|$HOME\n");
    int status = closeProcessStream(s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fs::remove_all(dir.parent_path());
}

TEST(ProcessStream, InputAndOutputShareTheStream) {
    FILE* s = openProcessStream("/", "/bin/sh", {"-c", "read a; echo \"got $a\"; exit 3"});
    ASSERT_NE(s, nullptr);
    clearerr(s);
    EXPECT_EQ(fgetc(s), EOF);
    EXPECT_FALSE(feof(s)) << "no output yet is not the end";
    fputs("hello\n", s);
    fflush(s);
    EXPECT_EQ(readAll(s), "got hello\n");
    int status = closeProcessStream(s);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// What the child says for people never mixes into the output its reader parses, and stays
// readable after the child has ended.
TEST(ProcessStream, StandardErrorIsKeptApart) {
    FILE* s = openProcessStream(
        "/", "/bin/sh", {"-c", "echo one; echo 'why: %s ^4' >&2; echo two; echo more >&2"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(s), "one\ntwo\n");
    EXPECT_EQ(processErrorText(s), "why: %s ^4\nmore\n");
    EXPECT_EQ(processErrorText(nullptr), "");
    EXPECT_EQ(processErrorText(stdin), "") << "not one of ours";
    closeProcessStream(s);
}

// A child that writes without pause ends soon after its reader stops reading, instead of
// going on until the stream's buffer is full.
TEST(ProcessStream, StoppedOutputEndsAChildThatKeepsWriting) {
    FILE* s = openProcessStream("/", "/bin/sh", {"-c", "while :; do echo line; done"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(waitForStreamInput(s, 5000), 1);
    EXPECT_EQ(stopProcessOutput(s), 0);
    int status = closeProcessStream(s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(stopProcessOutput(nullptr), -1);
}

// A copy of the stream's descriptor held elsewhere in the process (the desktop layer watches
// one) does not keep a child that still writes waiting for a reader while it is waited for.
TEST(ProcessStream, CloseEndsAWritingChildEvenWithACopyOfTheStreamOpen) {
    FILE* s = openProcessStream("/", "/bin/sh", {"-c", "while :; do echo line; done"});
    ASSERT_NE(s, nullptr);
    int copy = dup(fileno(s));
    ASSERT_GE(copy, 0);
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    // Only a failure waits this long: the child is then killed, and its status says so.
    std::thread guard([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return closed; }))
            endStartedProcesses();
    });
    int status = closeProcessStream(s);
    {
        std::lock_guard lock(m);
        closed = true;
    }
    cv.notify_one();
    guard.join();
    close(copy);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

// The child's standard error is an unnamed file of this process alone: nothing appears in the
// temporary folder, and no other program started meanwhile inherits it.
TEST(ProcessStream, TheErrorFileLeavesNoTraceAndIsNotInherited) {
    fs::path tmp = makeTempDir("tmpdir");
    const char* before = getenv("TMPDIR");
    std::string saved = before ? before : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    FILE* first = openProcessStream("/", "/bin/sh", {"-c", "echo started; read line"});
    ASSERT_NE(first, nullptr);
    // Each listed descriptor with what it refers to, as the second program sees its own.
    FILE* second = openProcessStream("/", "/usr/bin/find",
                                     {"/proc/self/fd", "-mindepth", "1", "-printf", "%f %l\n"});
    ASSERT_NE(second, nullptr);
    std::string fds = readAll(second);
    closeProcessStream(second);
    fputs("done\n", first);
    fflush(first);
    EXPECT_EQ(readAll(first), "started\n");
    closeProcessStream(first);
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");

    EXPECT_TRUE(fs::is_empty(tmp)) << "a file was left in the temporary folder";
    // Descriptors this test process inherited itself may pass on; the first program's error
    // file must not.
    std::istringstream lines(fds);
    int errorFiles = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("quillon-stderr") != std::string::npos) ++errorFiles;
    EXPECT_EQ(errorFiles, 1) << fds;
    EXPECT_NE(fds.find("2 /memfd:quillon-stderr"), std::string::npos)
        << "standard error is an anonymous memory file: " << fds;
    fs::remove_all(tmp.parent_path());
}

TEST(ProcessStream, WaitTimesOutWhenTheChildIsSilent) {
    FILE* s = openProcessStream("/", "/bin/sleep", {"5"});
    ASSERT_NE(s, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForStreamInput(s, 50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
    // Closing does not signal the child: it waits for it, so end it here.
    endStartedProcesses();
    int status = closeProcessStream(s);
    EXPECT_TRUE(WIFSIGNALED(status));
}

// The variables given reach the child alone, replacing its inherited ones of the same name.
TEST(ProcessStream, GivenVariablesReachTheChild) {
    setenv("QUILLON_PROCESS_TEST_KEPT", "kept", 1);
    setenv("QUILLON_PROCESS_TEST_GIVEN", "inherited", 1);
    FILE* s = openProcessStream(
        "/", "/bin/sh",
        {"-c", "echo \"$QUILLON_PROCESS_TEST_KEPT|$QUILLON_PROCESS_TEST_GIVEN\""},
        {"QUILLON_PROCESS_TEST_GIVEN=/dev/tty[A]*"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(s), "kept|/dev/tty[A]*\n");
    closeProcessStream(s);
    EXPECT_STREQ(getenv("QUILLON_PROCESS_TEST_GIVEN"), "inherited") << "ours is unchanged";
}

// A program that cannot be started is told with the reason why.
TEST(ProcessStream, FailuresToStartReturnNull) {
    fs::path dir = makeTempDir("start");
    std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
    struct Case {
        std::string folder, program;
        int why;
    };
    const Case cases[] = {
        {"/nonexistent-folder", "/bin/true", ENOENT},
        {"/", "./no-such-program", ENOENT},
        {dir.string(), "./not-executable", EACCES},
    };
    for (const Case& c : cases) {
        int why = -1;
        EXPECT_EQ(openProcessStream(c.folder, c.program, {}, {}, &why), nullptr) << c.program;
        EXPECT_EQ(why, c.why) << c.program;
    }
    int why = -1;
    FILE* s = openProcessStream("/", "/bin/true", {}, {}, &why);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(why, 0);
    closeProcessStream(s);
    EXPECT_EQ(closeProcessStream(nullptr), -1);
    EXPECT_EQ(closeProcessStream(stdin), -1) << "not one of ours";
    EXPECT_EQ(waitForStreamInput(nullptr, 0), -1);
}

enum class Ending { exitNormally, exitToShellFromAnotherThread };

// A helper process starts a child that would sleep for 100 s, then ends; the child must end
// with it. The test process is made the children's reaper so it can see the child end.
TEST(ProcessStream, ChildEndsWithItsParent) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (Ending ending : {Ending::exitNormally, Ending::exitToShellFromAnotherThread}) {
        int pids[2];
        ASSERT_EQ(pipe(pids), 0);
        pid_t helper = fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            FILE* s = openProcessStream("/", "/bin/sh", {"-c", "echo $$; exec sleep 100"});
            if (!s)
                _exit(2);
            char line[32] = {};
            int n = 0;
            while (n < 31) {
                clearerr(s);
                int c = fgetc(s);
                if (c == '\n')
                    break;
                if (c != EOF)
                    line[n++] = char(c);
                else if (feof(s))
                    _exit(3);
                else
                    waitForStreamInput(s, 100);
            }
            if (write(pids[1], line, sizeof line) != sizeof line)
                _exit(4);
            if (ending == Ending::exitToShellFromAnotherThread) {
                std::thread([] { ExitToShell(); }).join();
            }
            _exit(0);
        }
        close(pids[1]);
        char line[32] = {};
        ASSERT_EQ(read(pids[0], line, sizeof line), ssize_t(sizeof line));
        close(pids[0]);
        int status = 0;
        ASSERT_EQ(waitpid(helper, &status, 0), helper);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid_t child = std::atoi(line);
        ASSERT_GT(child, 0);
        pid_t reaped = 0;
        for (int i = 0; i < 400 && reaped == 0; ++i) {
            reaped = waitpid(child, &status, WNOHANG);
            if (reaped == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(reaped, child) << "the child outlived its parent";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

// Making sure a child has ended: one that said its last word ends by itself within the grace
// and is reaped with its own status and everything it said on its standard error, even what
// came after its output closed; one that writes nothing (a tool waiting for its device) is
// ended, and its port would be free.
TEST(ProcessStream, EndingAStreamEndsItsChild) {
    struct Case {
        const char* script;
        int graceMs;
        bool signalled;  // ended here rather than by itself
        int exitStatus;
        std::string reasons;
    };
    const Case cases[] = {
        {"echo last; exec 1>&-; sleep 0.2; echo late reason >&2; exit 5", 5000, false, 5,
         "late reason\n"},
        {"echo waiting >&2; echo ready; exec sleep 600", 0, true, 0, "waiting\n"},
        {"echo waiting >&2; echo ready; exec sleep 600", 300, true, 0, "waiting\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        FILE* s = openProcessStream("/", "/bin/sh", {"-c", c.script});
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(waitForStreamInput(s, 5000), 1);
        std::string reasons;
        auto t0 = std::chrono::steady_clock::now();
        int status = endProcessStream(s, c.graceMs, &reasons);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60))
            << "the child was waited for as long as it liked";
        EXPECT_EQ(WIFSIGNALED(status), c.signalled) << status;
        if (c.signalled) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << status;
        }
        EXPECT_EQ(reasons, c.reasons);
    }
    EXPECT_EQ(endProcessStream(nullptr, 0, nullptr), -1);
    EXPECT_EQ(endProcessStream(stdin, 0, nullptr), -1) << "not one of ours";
}

}  // namespace
