// The real Tarvo_Download against the enclosure simulator on a pseudo-terminal, with the
// tool's clock sped up by libfaketime so that its 21 s of fixed pauses take well under a second.
#include "../common/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

#ifndef TOOL_SPEEDUP
#define TOOL_SPEEDUP "x50"
#endif

struct Output {
    std::string out;
    std::string err;
    int status = -1; // exit status, or -1 when killed
    int signal = 0;  // the signal that ended it, if one did
    double cpuSeconds = 0; // user and system time the child used
};

// Reads both pipes to their end, or until `limit` has passed (then kills the child).
Output collect(pid_t pid, int outFd, int errFd, std::chrono::milliseconds limit) {
    Output result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = (outFd >= 0) + (errFd >= 0);
    if (outFd < 0) fds[0].fd = -1;
    if (errFd < 0) fds[1].fd = -1;
    bool killed = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            kill(-pid, SIGKILL); // its whole group, so nothing it started stays behind
            kill(pid, SIGKILL);
            killed = true;
        }
        if (poll(fds, 2, killed ? 1000 : int(left.count()) + 1) <= 0) {
            if (killed) break;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, size_t(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

// Reads `fd` one byte at a time until `text` ends with `wanted`, or until `limit` has
// passed; byte by byte, so nothing the writer printed after `wanted` is taken with it.
bool readUntil(int fd, std::string* text, const std::string& wanted,
               std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!text->ends_with(wanted)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd line{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&line, 1, int(left.count()) + 1) <= 0) return false;
        char byte;
        if (read(fd, &byte, 1) != 1) return false;
        *text += byte;
    }
    return true;
}

bool readable(int fd) {
    pollfd line{fd, POLLIN, 0};
    return poll(&line, 1, 0) == 1;
}

bool stillRunning(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// Starts argv with stdout and stderr on pipes, in `dir`, with the test's environment and `env`
// added (later entries win). Everything is prepared before fork, so that the child makes only
// async-signal-safe calls even while other threads of the test run.
// With `asNobody` (for a test run as root), the child gives up root first.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir,
            const std::vector<std::string>& env, int* outFd, int* errFd, bool asNobody = false) {
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e)
        merged.emplace_back(*e);
    for (const std::string& e : env) {
        std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(merged, [&](const std::string& m) { return m.starts_with(name); });
        merged.push_back(e);
    }
    std::vector<char*> envp, args;
    for (std::string& e : merged)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    *outFd = out[0];
    *errFd = err[0];
    return pid;
}

std::string patternImage(size_t size) {
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i)
        image[i] = char((i * 7 + i / 256) & 0xFF);
    return image;
}

// An image for a line that hangs up early in the transfer: the simulator sees the byte it
// hangs up at some time after the tool wrote it, and on a busy machine a short image could be
// sent whole in that time (the hang-up then meets the closing wait, not a write). Here the
// bytes after the hang-up take about 2 s at the tests' speed, so the tool meets it.
constexpr size_t kHangUpImageSize = 100000;

const std::string kHead = "Please wait a moment\n";
const std::string kStarted =
    "Start upgrading...\nCAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.\n";
const std::string kDone = "\nUpgraded Firmware Successfully\n";
const std::string kHandshake = "\x1b"
                               "download";

// What a successful run prints for an image of `size` bytes.
std::string successOutput(size_t size) {
    std::string text = kHead + kStarted;
    for (size_t sent = 1; sent <= size; ++sent) {
        size_t blocks = sent / 10240;
        if (blocks > 2)
            text += "Transfer " + std::to_string(sent) + " Bytes  " + std::to_string(blocks - 2) +
                    "%\r";
    }
    return text + kDone;
}

// The last line of a tool's output: what follows the last line end before its final one.
std::string lastLine(const std::string& out) {
    std::string text = out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t end = text.find_last_of("\r\n");
    return end == std::string::npos ? text : text.substr(end + 1);
}

// One enclosure simulator: its line, the file that records what it received, its pipes.
struct Sim {
    std::string link, record;
    pid_t pid = -1;
    int out = -1, err = -1;
};

class ToolRun : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qe2e.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        link = dir + "/tty";
        ASSERT_LE(link.size(), 31u);
    }
    void TearDown() override {
        for (Sim& sim : sims) {
            if (sim.pid <= 0) continue;
            kill(-sim.pid, SIGKILL);
            kill(sim.pid, SIGKILL);
            waitpid(sim.pid, nullptr, 0);
        }
        std::error_code error;
        fs::remove_all(dir, error);
        EXPECT_FALSE(error) << error.message();
    }

    // Starts a simulator on `simLink` expecting `image`; returns once its line is there.
    Sim* launchSim(const std::string& simLink, const std::string& image,
                   std::vector<std::string> extra = {}) {
        std::string name = fs::path(simLink).filename();
        Sim sim{simLink, dir + "/wire-" + name};
        writeFile(dir + "/expected-" + name, image);
        std::vector<std::string> argv = {
            SIM_PATH,   "--link",  simLink, "--expect", dir + "/expected-" + name,
            "--record", sim.record};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim.pid = spawn(argv, dir, {}, &sim.out, &sim.err);
        EXPECT_GT(sim.pid, 0);
        sims.push_back(sim);
        for (int i = 0; i < 2000; ++i) {
            struct stat info {};
            if (lstat(simLink.c_str(), &info) == 0) return &sims.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the simulator did not set up " << simLink;
        return &sims.back();
    }

    // Waits for the simulator to end and gives its summary; the bytes it received are then in
    // readFile(sim->record).
    Output endSim(Sim* sim) {
        Output result = collect(sim->pid, sim->out, sim->err, std::chrono::seconds(60));
        sim->pid = -1;
        return result;
    }

    // The test's usual single simulator, on `link`; `wire` holds what it received once
    // finishSim has returned.
    void startSim(const std::string& image, std::vector<std::string> extra = {}) {
        launchSim(link, image, std::move(extra));
        mainSim = sims.size() - 1;
    }
    Sim& sim() { return sims[mainSim]; }
    Output finishSim() {
        Output result = endSim(&sim());
        wire = readFile(sim().record);
        return result;
    }
    // Reads the simulator's standard output until it says it holds the line.
    bool simHolds() {
        std::string said;
        return readUntil(sim().out, &said, " image bytes\n", std::chrono::seconds(60)) &&
               said.find("holding after") != std::string::npos;
    }

    // Starts the tool in `cwd` (the test folder by default) with args, its clock sped up.
    pid_t startTool(const std::vector<std::string>& args, const std::string& devices, int* out,
                    int* err, const std::string& cwd = "", const char* speedup = TOOL_SPEEDUP) {
        std::vector<std::string> argv = {TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"QUILLON_SERIAL_DEVICES=" +
                                        (devices.empty() ? link : devices)};
        // The library itself rather than the faketime command, which would stand between
        // the test and the tool: the pid is then the tool's, and stopping it stops the tool.
        if (speedup) {
            env.push_back("LD_PRELOAD="s + LIBFAKETIME_PATH);
            env.push_back("FAKETIME=+0 "s + speedup);
        }
        pid_t pid = spawn(argv, cwd.empty() ? dir : cwd, env, out, err);
        EXPECT_GT(pid, 0);
        return pid;
    }

    Output runTool(const std::vector<std::string>& args, const std::string& devices = "",
                   const std::string& cwd = "", const char* speedup = TOOL_SPEEDUP) {
        int out, err;
        pid_t pid = startTool(args, devices, &out, &err, cwd, speedup);
        return collect(pid, out, err, std::chrono::seconds(120));
    }

    // What sha256sum writes for `name` in the test folder: the sum file as the build makes it.
    std::string sha256sumLine(const std::string& name) {
        int out, err;
        pid_t pid = spawn({"/usr/bin/sha256sum", name}, dir, {}, &out, &err);
        Output sum = collect(pid, out, err, std::chrono::seconds(30));
        EXPECT_EQ(sum.status, 0) << sum.err;
        return sum.out;
    }

    std::string dir, link, wire;
    std::deque<Sim> sims; // a deque, so that a simulator stays where it is as others start
    size_t mainSim = 0;
};

TEST_F(ToolRun, WholeTransfersArriveExactly) {
    std::string awkward;
    for (int i = 0; i < 50; ++i)
        awkward += "\x00\x0a\x0d\x11\x13\xff"s;
    struct Case {
        const char* name;
        std::string image;
    } cases[] = {
        {"empty", ""},
        {"1000", patternImage(1000)},
        {"30719", patternImage(30719)},
        {"30720", patternImage(30720)},
        {"40960", patternImage(40960)},
        {"control bytes", awkward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startSim(c.image);
        writeFile(dir + "/image", c.image);
        Output tool = runTool({"image"});
        Output sim = finishSim();
        EXPECT_EQ(tool.status, 0);
        EXPECT_EQ(tool.out, successOutput(c.image.size()));
        EXPECT_EQ(wire, kHandshake + "1" + c.image);
        EXPECT_EQ(sim.status, 0) << sim.out << sim.err;
        EXPECT_EQ(readFile(dir + "/usbserial.cfg"), link + "\n");
    }
}

TEST_F(ToolRun, FixedLinesReachTheReaderAsTheyArePrinted) {
    // The simulator holds the line after a few image bytes: the tool then sits in the transfer
    // with its fixed lines printed, and they must already be readable.
    std::string image = patternImage(100);
    writeFile(dir + "/image", image);
    startSim(image, {"--hold-after", "10"});
    int out, err;
    // Slowed less than elsewhere: the 13 s before the success line take 2.6 s here, time
    // enough to see that the empty line came alone.
    pid_t pid = startTool({"image"}, "", &out, &err, "", "x5");
    ASSERT_TRUE(simHolds());

    std::string text;
    EXPECT_TRUE(readUntil(out, &text, kHead + kStarted, std::chrono::seconds(60))) << text;
    EXPECT_EQ(text, kHead + kStarted);
    EXPECT_TRUE(stillRunning(pid)) << "held in the transfer";

    kill(sim().pid, SIGUSR1);
    EXPECT_TRUE(readUntil(out, &text, kHead + kStarted + "\n", std::chrono::seconds(60)));
    EXPECT_FALSE(readable(out)) << "the success line came with the empty line";
    EXPECT_TRUE(stillRunning(pid)) << "in the pauses before the success line";

    Output rest = collect(pid, out, err, std::chrono::seconds(60));
    Output sim = finishSim();
    EXPECT_EQ(text + rest.out, successOutput(image.size()));
    EXPECT_EQ(wire, kHandshake + "1" + image);
    EXPECT_EQ(sim.status, 0) << sim.out;
}

TEST_F(ToolRun, AReaderThatGoesAwayEndsTheTransfer) {
    // The updater's Stop closes its end of the tool's output. The tool must end at its next
    // write there, even when it was started with SIGPIPE ignored and blocked: at most the
    // bytes whose progress lines fill the rest of its output buffer go out after that.
    std::string image = patternImage(40000);
    writeFile(dir + "/image", image);
    startSim(image, {"--hold-after", "31000"});
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipeSignal, &before);
    auto oldHandler = signal(SIGPIPE, SIG_IGN);
    int out, err;
    pid_t pid = startTool({"image"}, "", &out, &err);
    signal(SIGPIPE, oldHandler);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    // Held past byte 30720: the tool has printed progress lines and cannot send another byte
    // until the line goes on. Its reader goes away meanwhile.
    ASSERT_TRUE(simHolds());
    close(out);
    kill(sim().pid, SIGUSR1);

    Output tool = collect(pid, -1, err, std::chrono::seconds(60));
    Output sim = finishSim();
    EXPECT_EQ(tool.signal, SIGPIPE) << tool.err;
    size_t held = 0;
    size_t said = sim.out.find("released after ");
    ASSERT_NE(said, std::string::npos) << sim.out;
    held = std::stoul(sim.out.substr(said + 15));
    ASSERT_GE(held, 31000u);
    ASSERT_GE(wire.size(), kHandshake.size() + 1 + held);
    size_t imageBytes = wire.size() - kHandshake.size() - 1;
    // A 4096-byte buffer holds 151 progress lines of this length; and one write may have been
    // on its way while the line stopped.
    EXPECT_LE(imageBytes, held + 1 + 4096 / std::string("Transfer 31000 Bytes  1%\r").size());
    EXPECT_LT(imageBytes, image.size()) << "the transfer went on to the end";
    EXPECT_EQ(wire, kHandshake + "1" + image.substr(0, imageBytes)) << "no byte out of place";
    EXPECT_NE(sim.out.find("short"), std::string::npos) << sim.out;
}

TEST_F(ToolRun, ProgressLinesStartAtTheThirdBlock) {
    // Literal boundaries, independent of how successOutput builds its lines.
    std::string image = patternImage(40960);
    startSim(image);
    writeFile(dir + "/image", image);
    Output tool = runTool({"image", "ignored-second-argument"});
    finishSim();
    EXPECT_EQ(tool.out.find("Transfer 30719 "), std::string::npos);
    EXPECT_EQ(tool.out.find("Transfer 30720 Bytes  1%\r"), kHead.size() + kStarted.size());
    EXPECT_NE(tool.out.find("\rTransfer 40959 Bytes  1%\rTransfer 40960 Bytes  2%\r\nUpgraded"),
              std::string::npos);
    EXPECT_EQ(std::count(tool.out.begin(), tool.out.end(), '\r'), 40960 - 30720 + 1);
    EXPECT_EQ(wire, kHandshake + "1" + image) << "the second argument changes nothing";
}

TEST_F(ToolRun, OnlyAWholeEnterIsThePrompt) {
    struct Case {
        const char* prompt;
        bool recognised;
    } cases[] = {
        {"xxEnter", true}, {"EnxEnter", true}, {"\\r\\nEnter\\r\\n", true},
        {"EEnter", false}, {"EnEnter", false}, {"Ente", false},
    };
    std::string image = patternImage(100);
    writeFile(dir + "/image", image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        // Unrecognised, the tool waits on: the simulator gives up once the tool has been
        // silent for many times the 1 s (sped up) it takes to send the start byte, and its
        // line goes with it, which ends the tool's wait.
        startSim(image, {"--prompt", c.prompt, "--timeout", c.recognised ? "60" : "1"});
        int out, err;
        pid_t pid = startTool({"image"}, "", &out, &err);
        Output sim = finishSim();
        Output tool = collect(pid, out, err, std::chrono::seconds(60));
        if (c.recognised) {
            EXPECT_EQ(tool.out, successOutput(image.size()));
            EXPECT_EQ(wire, kHandshake + "1" + image);
            EXPECT_EQ(sim.status, 0) << sim.out;
        } else {
            EXPECT_EQ(tool.out, kHead + "Enter Download mode Fail, ret = -1\n");
            EXPECT_EQ(wire, kHandshake) << "no start byte";
            EXPECT_EQ(sim.status, 3) << sim.out;
            EXPECT_NE(sim.out.find("no start byte"), std::string::npos) << sim.out;
        }
    }
}

TEST_F(ToolRun, ASlowPromptIsWaitedFor) {
    std::string image = patternImage(10);
    writeFile(dir + "/image", image);
    startSim(image, {"--prompt", "..Enter", "--prompt-delay", "300", "--slow", "50"});
    Output tool = runTool({"image"});
    Output sim = finishSim();
    EXPECT_EQ(tool.out, successOutput(image.size()));
    EXPECT_EQ(wire, kHandshake + "1" + image);
    EXPECT_EQ(sim.status, 0);
}

TEST_F(ToolRun, ASilentLineIsWaitedForAsleep) {
    std::string image = patternImage(100);
    writeFile(dir + "/image", image);
    startSim(image, {"--silent"});
    int out, err;
    pid_t pid = startTool({"image"}, "", &out, &err);
    std::string text;
    EXPECT_TRUE(readUntil(out, &text, kHead, std::chrono::seconds(30)))
        << "the first line is there while the tool waits";
    // Past its (sped-up) pauses the tool waits for the prompt; give it a second of that.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(stillRunning(pid)) << "no time limit on a connected line";
    kill(pid, SIGKILL);
    Output tool = collect(pid, out, err, std::chrono::seconds(10));
    Output sim = finishSim();
    EXPECT_EQ(text + tool.out, kHead);
    EXPECT_LT(tool.cpuSeconds, 0.25) << "a silent line is waited for asleep";
    EXPECT_EQ(wire, kHandshake);
}

TEST_F(ToolRun, AHangUpWhileWaitingForThePromptEndsTheRunAtOnce) {
    // The adapter pulled out while the tool waits for "Enter": after its (sped-up) pauses
    // the tool has waited some 1.9 s when the line goes.
    std::string image = patternImage(100);
    writeFile(dir + "/image", image);
    startSim(image, {"--hangup-before-prompt", "--prompt-delay", "2000"});
    int out, err;
    pid_t pid = startTool({"image"}, "", &out, &err);
    Output tool = collect(pid, out, err, std::chrono::seconds(30));
    Output sim = finishSim();
    EXPECT_EQ(tool.status, 5) << "ended by itself";
    EXPECT_EQ(tool.out, kHead + "Enter Download mode Fail, ret = -1\n");
    EXPECT_NE(tool.err.find("hung up"), std::string::npos) << tool.err;
    EXPECT_LT(tool.cpuSeconds, 0.4) << "waited asleep, and did not spin after the hang-up";
    EXPECT_EQ(wire, kHandshake) << "no start byte";
    EXPECT_EQ(sim.status, 0) << sim.out;
}

TEST_F(ToolRun, UsageAndDeviceFailures) {
    writeFile(dir + "/image", "abc");
    const std::string usage = "usage: ./Download <filename>, eg: ./Download _TarvoAllV130.txt\n";
    const std::string openFail = "Open USBSerial Device Fail\n";
    std::string longLink = dir + "/a-device-path-beyond-the-limit";
    ASSERT_GT(longLink.size(), 31u);
    ASSERT_EQ(symlink("/dev/null", longLink.c_str()), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string devices;
        std::string out;
        const char* err; // part of standard error, or ""
        int status;
    } cases[] = {
        {"no argument", {}, link, usage, "", 2},
        {"empty argument", {""}, link, usage, "", 2},
        {"no device", {"image"}, dir + "/nothing*", openFail, "no USB-serial device", 4},
        {"path too long", {"image"}, longLink, openFail, "longer than 31 characters", 4},
        {"missing device", {"image"}, dir + "/missing-tty", openFail, "no USB-serial device", 4},
        {"not a terminal", {"image"}, dir + "/image", openFail, "not a serial device", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output tool = runTool(c.args, c.devices);
        EXPECT_EQ(tool.status, c.status);
        EXPECT_EQ(tool.out, c.out);
        EXPECT_NE(tool.err.find(c.err), std::string::npos) << tool.err;
    }
}

TEST_F(ToolRun, AnImageThatCannotBeReadIsReportedBeforeThePortIsTouched) {
    // A folder opens for reading but yields a read error instead of bytes.
    for (const char* image : {"no-such-image", "."}) {
        SCOPED_TRACE(image);
        startSim("", {"--timeout", "1"});
        Output tool = runTool({image});
        Output sim = finishSim();
        EXPECT_EQ(tool.status, 3);
        EXPECT_EQ(tool.out, "Open Firmware File Fail\n");
        EXPECT_NE(tool.err.find(std::string("cannot open ") + image), std::string::npos)
            << tool.err;
        EXPECT_EQ(wire, "") << "the controller was never woken";
    }
}

TEST_F(ToolRun, TheFirstOfSeveralDevicesIsUsed) {
    std::string image = patternImage(64);
    writeFile(dir + "/image", image);
    startSim(image);
    // tty sorts before tty-z, which is no terminal at all.
    writeFile(dir + "/tty-z", "");
    Output tool = runTool({"image"}, dir + "/tty*");
    finishSim();
    EXPECT_EQ(tool.out, successOutput(image.size()));
    EXPECT_EQ(readFile(dir + "/usbserial.cfg"), link + "\n" + dir + "/tty-z\n");
}

TEST_F(ToolRun, AReadOnlyFolderStillFindsTheDevice) {
    std::string image = patternImage(64);
    writeFile(dir + "/image", image);
    startSim(image);
    // /proc refuses new files even to root, unlike a folder without write permission.
    Output tool = runTool({dir + "/image"}, "", "/proc");
    finishSim();
    EXPECT_EQ(tool.out, successOutput(image.size()));
    EXPECT_EQ(wire, kHandshake + "1" + image);
}

TEST_F(ToolRun, AHangUpMidTransferFailsTheDownload) {
    std::string image = patternImage(kHangUpImageSize);
    writeFile(dir + "/image", image);
    startSim(image, {"--hangup-after", "500"});
    Output tool = runTool({"image"});
    Output sim = finishSim();
    EXPECT_EQ(tool.status, 6);
    EXPECT_EQ(tool.out, kHead + kStarted + "Download Firmware Fail, ret = -1\n");
    EXPECT_NE(tool.err.find("went away"), std::string::npos) << tool.err;
    EXPECT_EQ(wire, kHandshake + "1" + image.substr(0, 500));
    EXPECT_EQ(sim.status, 0) << sim.out;
}

TEST_F(ToolRun, TheSimulatorTellsAWrongImage) {
    std::string image = patternImage(300);
    std::string altered = image;
    altered[123] ^= 0x40;
    struct Case {
        std::string sent;
        const char* verdict;
    } cases[] = {
        {altered, "first mismatch at offset 123: expected 0x"},
        {image.substr(0, 299), "short: expected 300 bytes"},
        {image + "x", "too long: expected 300 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        startSim(image);
        writeFile(dir + "/image", c.sent);
        runTool({"image"});
        Output sim = finishSim();
        EXPECT_EQ(sim.status, 1);
        EXPECT_NE(sim.out.find(c.verdict), std::string::npos) << sim.out;
    }
}

TEST_F(ToolRun, APermissionErrorNamesTheGroupToJoin) {
    // A device node the user may not open, as /dev/ttyUSB0 is to someone outside dialout.
    std::string device = dir + "/locked";
    writeFile(device, "");
    writeFile(dir + "/image", "abc");
    ASSERT_EQ(chmod(device.c_str(), geteuid() == 0 ? 0600 : 0), 0);
    if (geteuid() == 0) {
        const group* serial = getgrnam("dialout");
        if (!serial) serial = getgrnam("tty");
        ASSERT_NE(serial, nullptr);
        ASSERT_EQ(chown(device.c_str(), 0, serial->gr_gid), 0);
    }
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    struct stat info {};
    ASSERT_EQ(stat(device.c_str(), &info), 0);
    const group* owner = getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    int out, err;
    pid_t pid = spawn({TOOL_PATH, "image"}, dir, {"QUILLON_SERIAL_DEVICES=" + device}, &out, &err,
                      geteuid() == 0);
    Output tool = collect(pid, out, err, std::chrono::seconds(60));
    EXPECT_EQ(tool.status, 4);
    EXPECT_EQ(tool.out, "Open USBSerial Device Fail\n");
    EXPECT_NE(tool.err.find("join the group "s + owner->gr_name), std::string::npos) << tool.err;
}

// Runs the tool while this process holds the simulator's line with a lock, as another
// updater would; `asNobody`: the tool runs as another user, who may open the line.
Output runWhileLineIsHeld(const std::string& dir, const std::string& link, bool asNobody) {
    int holder = open(link.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(holder, 0);
    EXPECT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    if (asNobody) {
        char slave[PATH_MAX] = {};
        EXPECT_NE(realpath(link.c_str(), slave), nullptr);
        EXPECT_EQ(chmod(slave, 0666), 0);
        EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    int out, err;
    pid_t pid = spawn({TOOL_PATH, "image"}, dir, {"QUILLON_SERIAL_DEVICES=" + link}, &out, &err,
                      asNobody);
    Output tool = collect(pid, out, err, std::chrono::seconds(60));
    close(holder);
    return tool;
}

TEST_F(ToolRun, APortHeldByAnotherProgramIsNotShared) {
    writeFile(dir + "/image", "abc");
    startSim("abc", {"--timeout", "1"});
    Output tool = runWhileLineIsHeld(dir, link, false);
    finishSim();
    EXPECT_EQ(tool.status, 4);
    EXPECT_EQ(tool.out, "Open USBSerial Device Fail\n");
    EXPECT_NE(tool.err.find(link + " is open in tool_e2e_test (process " +
                            std::to_string(getpid()) + "); close that program and try again"),
              std::string::npos)
        << tool.err;
    EXPECT_EQ(wire, "");
}

// A tool of another user may not look into this process: it guesses at no one, and meets
// the lock instead.
TEST_F(ToolRun, AHolderTheToolMayNotLookIntoIsNotGuessedAt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    writeFile(dir + "/image", "abc");
    startSim("abc", {"--timeout", "1"});
    Output tool = runWhileLineIsHeld(dir, link, true);
    finishSim();
    EXPECT_EQ(tool.status, 4);
    EXPECT_EQ(tool.out, "Open USBSerial Device Fail\n");
    EXPECT_NE(tool.err.find("in use by another program"), std::string::npos) << tool.err;
    EXPECT_EQ(tool.err.find("process"), std::string::npos) << "no holder guessed at";
    EXPECT_EQ(wire, "");
}

TEST_F(ToolRun, EachEndingHasItsOwnExitStatus) {
    // The exit status and the last line of standard output tell the same ending.
    const std::string wrongSum = std::string(64, '0') + "  image\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> sim; // the simulator's options; empty: no simulator
        std::string devices;          // "" for the simulator's line
        bool held;                    // another program holds the line
        std::string sum;              // the sum file beside the image; "" for none
        int status;
        std::string last;
        size_t imageSize = 1000;
    } cases[] = {
        {"success", {"image"}, {"--timeout", "60"}, "", false, "", 0,
         "Upgraded Firmware Successfully"},
        {"usage", {}, {}, "", false, "", 2,
         "usage: ./Download <filename>, eg: ./Download _TarvoAllV130.txt"},
        {"missing image", {"missing"}, {}, "", false, "", 3, "Open Firmware File Fail"},
        {"image not matching its sum", {"image"}, {}, "", false, wrongSum, 3,
         "Open Firmware File Fail"},
        {"no device", {"image"}, {}, dir + "/none*", false, "", 4, "Open USBSerial Device Fail"},
        {"device held", {"image"}, {"--timeout", "1"}, "", true, "", 4,
         "Open USBSerial Device Fail"},
        {"handshake failure", {"image"}, {"--hangup-before-prompt"}, "", false, "", 5,
         "Enter Download mode Fail, ret = -1"},
        {"transfer failure", {"image"}, {"--hangup-after", "500"}, "", false, "", 6,
         "Download Firmware Fail, ret = -1", kHangUpImageSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = patternImage(c.imageSize);
        writeFile(dir + "/image", image);
        fs::remove(dir + "/image.sha256");
        if (!c.sum.empty()) writeFile(dir + "/image.sha256", c.sum);
        if (!c.sim.empty()) startSim(image, c.sim);
        int holder = -1;
        if (c.held) {
            holder = open(link.c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        Output tool = runTool(c.args, c.devices);
        if (holder >= 0) close(holder);
        if (!c.sim.empty()) finishSim();
        EXPECT_EQ(tool.status, c.status) << tool.out << tool.err;
        EXPECT_EQ(lastLine(tool.out), c.last) << tool.err;
    }
}

TEST_F(ToolRun, TheImageIsCheckedAgainstItsSumBeforeThePortIsTouched) {
    std::string image = patternImage(500);
    writeFile(dir + "/image.txt", image);
    std::string sum = sha256sumLine("image.txt");
    ASSERT_EQ(sum.size(), 64u + 2 + 9 + 1) << sum;
    std::string other = image;
    other[7] ^= 1;
    writeFile(dir + "/other.txt", other);
    std::string otherSum = sha256sumLine("other.txt");
    // One simulator for every case: a refusal that reached the line would show in front of
    // the one whole transfer at the end.
    startSim(image);
    struct Case {
        const char* name;
        std::string sum;       // the sum file's content
        bool dangling;         // the sum file a link to nothing instead
        std::string reason;    // part of standard error
    } cases[] = {
        {"another image's sum", otherSum.substr(0, 64) + "  image.txt\n", false,
         "expected " + otherSum.substr(0, 64) + ", read " + sum.substr(0, 64)},
        {"the sum of another file", otherSum, false, "records the SHA-256 of other.txt"},
        {"not a sum line", "not a sum\n", false, "is not a SHA-256 sum"},
        {"empty", "", false, "is not a SHA-256 sum"},
        {"unreadable", "", true, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir + "/image.sha256");
        if (c.dangling)
            ASSERT_EQ(symlink("nowhere", (dir + "/image.sha256").c_str()), 0);
        else
            writeFile(dir + "/image.sha256", c.sum);
        Output tool = runTool({"image.txt"});
        EXPECT_EQ(tool.status, 3);
        EXPECT_EQ(tool.out, "Open Firmware File Fail\n");
        EXPECT_NE(tool.err.find(c.reason), std::string::npos) << tool.err;
    }
    // sha256sum's binary mode and a leading ./ name the same image.
    std::string binary = sum.substr(0, 64) + " *./image.txt\n";
    for (const std::string& good : {binary, sum}) {
        SCOPED_TRACE(good);
        writeFile(dir + "/image.sha256", good);
        if (good == sum) {
            Output tool = runTool({"image.txt"});
            EXPECT_EQ(tool.status, 0) << tool.err;
            EXPECT_EQ(tool.out, successOutput(image.size()));
        } else {
            // Checked and passed: it goes on to the line, here one that does not exist.
            Output tool = runTool({"image.txt"}, dir + "/none");
            EXPECT_EQ(tool.status, 4) << tool.err;
        }
    }
    Output sim = finishSim();
    EXPECT_EQ(wire, kHandshake + "1" + image);
    EXPECT_EQ(sim.status, 0) << sim.out;
}

// The program on $PATH, or "" when there is none.
std::string findProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// A terminal program that takes neither a lock nor the exclusive mode, holding the
// enclosure's line as a user would leave it open: the tool names it and sends nothing;
// once it has quit, the update goes through.
TEST_F(ToolRun, ATerminalProgramOnTheLineIsNamedAndNothingIsSent) {
    std::string minicom = findProgram("minicom");
    if (minicom.empty())
        GTEST_SKIP() << "minicom is not installed (scripts/install-deps installs it)";
    std::string image = patternImage(300);
    writeFile(dir + "/image", image);
    // A tool that shared the line would wait for a prompt that minicom took; the simulator
    // then gives up soon, so that such a run fails in seconds.
    startSim(image, {"--timeout", "30"});

    // minicom opens the line by a name of its own, unique to this run, so that a lock file
    // named after it cannot meet another run's; the tool must see the same device in it.
    char slave[PATH_MAX] = {};
    ASSERT_NE(realpath(link.c_str(), slave), nullptr);
    std::string ownName = dir + dir.substr(dir.rfind('/'));
    ASSERT_EQ(symlink(slave, ownName.c_str()), 0);

    // minicom needs a terminal of its own. -o: no modem initialisation string on the line.
    struct Terminal {
        pid_t pid = -1;
        int fd = -1;
        ~Terminal() { // when the test ends before minicom has quit
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            if (fd >= 0) close(fd);
        }
    } minicomRun;
    winsize size{24, 80, 0, 0};
    pid_t held = forkpty(&minicomRun.fd, nullptr, nullptr, &size);
    ASSERT_GE(held, 0) << strerror(errno);
    if (held == 0) {
        setenv("TERM", "vt100", 1);
        setenv("HOME", dir.c_str(), 1); // no settings of the user's own
        setenv("LANG", "C", 1);
        execl(minicom.c_str(), "minicom", "-o", "-D", ownName.c_str(), nullptr);
        _exit(127);
    }
    minicomRun.pid = held;
    // The greeting comes once the port is open.
    std::string screen;
    if (!readUntil(minicomRun.fd, &screen, "Welcome to minicom", std::chrono::seconds(30))) {
        if (!stillRunning(held)) {
            minicomRun.pid = -1;
            GTEST_SKIP() << "minicom cannot run here; it showed: " << screen;
        }
        FAIL() << "minicom never opened " << ownName << "; it showed: " << screen;
    }

    Output refused = runTool({"image"});
    ASSERT_EQ(refused.out, "Open USBSerial Device Fail\n") << refused.err;
    EXPECT_EQ(refused.status, 4);
    EXPECT_NE(refused.err.find(link + " is open in minicom (process " + std::to_string(held) +
                               "); close that program and try again"),
              std::string::npos)
        << refused.err;
    ASSERT_EQ(readFile(dir + "/wire"), "") << "not even the wake byte reaches the line";

    // Quit without reset, as its user would: Ctrl-A Q, then Yes.
    ASSERT_EQ(write(minicomRun.fd, "\x01q", 2), 2);
    ASSERT_TRUE(
        readUntil(minicomRun.fd, &screen, "Leave without reset?", std::chrono::seconds(30)));
    ASSERT_EQ(write(minicomRun.fd, "\r", 1), 1);
    Output quit = collect(held, minicomRun.fd, -1, std::chrono::seconds(30));
    minicomRun.pid = minicomRun.fd = -1; // collect has closed its terminal and waited for it
    ASSERT_EQ(quit.status, 0) << "minicom did not quit: " << quit.out;

    Output tool = runTool({"image"});
    Output sim = finishSim();
    EXPECT_EQ(tool.out, successOutput(image.size())) << tool.err;
    EXPECT_EQ(wire, kHandshake + "1" + image);
    EXPECT_EQ(sim.status, 0) << sim.out;
}

TEST_F(ToolRun, TheBytesSentAreTheBytesRead) {
    // The image changes on disk while it is being sent, as a second copy of the bundle being
    // unpacked over the first would change it: what goes out is still the image as it was read.
    std::string image = patternImage(31000);
    writeFile(dir + "/image", image);
    writeFile(dir + "/image.sha256", sha256sumLine("image"));
    startSim(image, {"--hold-after", "1000"});
    int out, err;
    pid_t pid = startTool({"image"}, "", &out, &err);
    ASSERT_TRUE(simHolds());
    writeFile(dir + "/image", patternImage(20000) + "changed");
    kill(sim().pid, SIGUSR1);
    Output tool = collect(pid, out, err, std::chrono::seconds(120));
    Output sim = finishSim();
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_EQ(tool.out, successOutput(image.size()));
    EXPECT_EQ(wire, kHandshake + "1" + image);
    EXPECT_EQ(sim.status, 0) << sim.out;
}

TEST_F(ToolRun, ToolsSideBySideEachKeepToTheirOwnPort) {
    // Four tools from one folder, each given its own port; the third port hangs up during the
    // transfer. Meanwhile a reader keeps looking at the device list they all replace.
    const int kTools = 4;
    std::vector<std::string> images, links;
    std::vector<Sim*> lines;
    for (int i = 0; i < kTools; ++i) {
        images.push_back(patternImage(i == 2 ? kHangUpImageSize : 1500 + 100 * size_t(i)));
        images.back()[0] = char('A' + i);
        writeFile(dir + "/image" + std::to_string(i), images.back());
        links.push_back(dir + "/tty" + std::to_string(i));
        std::vector<std::string> extra;
        if (i == 2) extra = {"--hangup-after", "700"};
        lines.push_back(launchSim(links.back(), images.back(), extra));
    }

    std::atomic<bool> done{false};
    std::vector<std::string> torn;
    std::thread reader([&] {
        // Paced a little, so as not to take a core from the tools and simulators.
        for (; !done; std::this_thread::sleep_for(std::chrono::microseconds(200))) {
            std::ifstream in(dir + "/usbserial.cfg", std::ios::binary);
            if (!in) continue;
            std::string seen(std::istreambuf_iterator<char>(in), {});
            if (std::find(links.begin(), links.end(), seen.substr(0, seen.size() - 1)) ==
                    links.end() ||
                !seen.ends_with("\n"))
                torn.push_back(seen);
        }
    });
    std::vector<pid_t> tools(kTools);
    std::vector<int> outs(kTools), errs(kTools);
    for (int i = 0; i < kTools; ++i)
        tools[size_t(i)] = startTool({"image" + std::to_string(i)}, links[size_t(i)],
                                     &outs[size_t(i)], &errs[size_t(i)]);
    std::vector<Output> results;
    for (int i = 0; i < kTools; ++i)
        results.push_back(collect(tools[size_t(i)], outs[size_t(i)], errs[size_t(i)],
                                  std::chrono::seconds(120)));
    done = true;
    reader.join();

    for (int i = 0; i < kTools; ++i) {
        SCOPED_TRACE("tool " + std::to_string(i));
        Output sim = endSim(lines[size_t(i)]);
        std::string received = readFile(lines[size_t(i)]->record);
        EXPECT_EQ(sim.status, 0) << sim.out;
        if (i == 2) {
            EXPECT_EQ(results[2].status, 6) << results[2].err;
            EXPECT_EQ(lastLine(results[2].out), "Download Firmware Fail, ret = -1");
            EXPECT_EQ(received, kHandshake + "1" + images[2].substr(0, 700));
        } else {
            EXPECT_EQ(results[size_t(i)].status, 0) << results[size_t(i)].err;
            EXPECT_EQ(results[size_t(i)].out, successOutput(images[size_t(i)].size()));
            EXPECT_EQ(received, kHandshake + "1" + images[size_t(i)]);
        }
    }
    EXPECT_TRUE(torn.empty()) << "a reader saw " << testing::PrintToString(torn);
    std::string last = readFile(dir + "/usbserial.cfg");
    EXPECT_NE(std::find(links.begin(), links.end(), last.substr(0, last.size() - 1)), links.end())
        << last;
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("usbserial.cfg."))
            << "left behind: " << entry.path();
}

// Once without faketime: the pauses as they really are (about 22 s).
TEST_F(ToolRun, RealSpeed) {
    if (!getenv("QUILLON_REAL_SPEED")) GTEST_SKIP() << "run by the slow-labelled test";
    std::string image = patternImage(1000);
    writeFile(dir + "/image", image);
    startSim(image);
    auto start = std::chrono::steady_clock::now();
    Output tool = runTool({"image"}, "", "", nullptr);
    auto took = std::chrono::steady_clock::now() - start;
    Output sim = finishSim();
    EXPECT_EQ(tool.out, successOutput(image.size()));
    EXPECT_EQ(wire, kHandshake + "1" + image);
    EXPECT_EQ(sim.status, 0) << sim.out;
    // 21.04 s of pauses and 1000 gaps of at least 1 ms.
    EXPECT_GE(took, std::chrono::milliseconds(22040));
}

} // namespace
