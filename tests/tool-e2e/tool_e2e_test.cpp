// The real Tarvo_Download against the enclosure simulator on a pseudo-terminal, with the
// tool's clock sped up by libfaketime so that its 21 s of fixed pauses take well under a second.
#include "../common/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

using namespace std::string_literals;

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

// The writing end of the FIFO the tool reads its image from, once the tool has opened it.
int openFeed(const std::string& fifo) {
    for (int i = 0; i < 6000; ++i) {
        int feed = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (feed >= 0) return feed;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool readable(int fd) {
    pollfd line{fd, POLLIN, 0};
    return poll(&line, 1, 0) == 1;
}

bool stillRunning(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// Starts argv with stdout and stderr on pipes, in `dir`, with `env` added.
// With `asNobody` (for a test run as root), the child gives up root first.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir,
            const std::vector<std::string>& env, int* outFd, int* errFd, bool asNobody = false) {
    int out[2], err[2];
    if (pipe(out) || pipe(err)) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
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
        if (simPid > 0) {
            kill(-simPid, SIGKILL);
            kill(simPid, SIGKILL);
            waitpid(simPid, nullptr, 0);
        }
        std::string command = "chmod -R u+w '" + dir + "' && rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Starts the simulator expecting `image`; returns once its line is there.
    void startSim(const std::string& image, std::vector<std::string> extra = {}) {
        writeFile(dir + "/expected", image);
        std::vector<std::string> argv = {SIM_PATH,          "--link",   link,         "--expect",
                                         dir + "/expected", "--record", dir + "/wire"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        simPid = spawn(argv, dir, {}, &simOut, &simErr);
        ASSERT_GT(simPid, 0);
        for (int i = 0; i < 2000; ++i) {
            struct stat info {};
            if (lstat(link.c_str(), &info) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the simulator did not set up " << link;
    }

    Output finishSim() {
        Output sim = collect(simPid, simOut, simErr, std::chrono::seconds(60));
        simPid = -1;
        wire = readFile(dir + "/wire");
        return sim;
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

    std::string dir, link, wire;
    pid_t simPid = -1;
    int simOut = -1, simErr = -1;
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
    // The image comes through a FIFO that the test holds back: the tool then sits in the
    // transfer with its fixed lines printed, and they must already be readable.
    std::string image = patternImage(100);
    std::string fifo = dir + "/image";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    startSim(image);
    int out, err;
    // Slowed less than elsewhere: the 13 s before the success line take 2.6 s here, time
    // enough to see that the empty line came alone.
    pid_t pid = startTool({"image"}, "", &out, &err, "", "x5");
    int feed = openFeed(fifo);
    ASSERT_GE(feed, 0) << "the tool never opened the image";

    std::string text;
    EXPECT_TRUE(readUntil(out, &text, kHead + kStarted, std::chrono::seconds(60))) << text;
    EXPECT_EQ(text, kHead + kStarted);
    EXPECT_TRUE(stillRunning(pid)) << "waiting for the image";

    ASSERT_EQ(write(feed, image.data(), image.size()), ssize_t(image.size()));
    close(feed);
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
    std::string image = patternImage(34000);
    std::string fifo = dir + "/image";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    startSim(image);
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipeSignal, &before);
    auto oldHandler = signal(SIGPIPE, SIG_IGN);
    int out, err;
    pid_t pid = startTool({"image"}, "", &out, &err);
    signal(SIGPIPE, oldHandler);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int feed = openFeed(fifo);
    ASSERT_GE(feed, 0) << "the tool never opened the image";

    // The first 31000 bytes, then the tool waits for more with progress lines printed.
    const size_t held = 31000;
    ASSERT_EQ(write(feed, image.data(), held), ssize_t(held));
    std::string text;
    EXPECT_TRUE(readUntil(out, &text, "Transfer ", std::chrono::seconds(60)));
    close(out);
    ASSERT_EQ(write(feed, image.data() + held, image.size() - held),
              ssize_t(image.size() - held));
    close(feed);

    Output tool = collect(pid, -1, err, std::chrono::seconds(60));
    Output sim = finishSim();
    EXPECT_EQ(tool.signal, SIGPIPE) << tool.err;
    ASSERT_GE(wire.size(), kHandshake.size() + 1 + held);
    size_t imageBytes = wire.size() - kHandshake.size() - 1;
    // A 4096-byte buffer holds 151 progress lines of this length.
    EXPECT_LE(imageBytes, held + 4096 / std::string("Transfer 31000 Bytes  1%\r").size());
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
    EXPECT_EQ(tool.status, 0) << "ended by itself";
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
    } cases[] = {
        {"no argument", {}, link, usage, ""},
        {"empty argument", {""}, link, usage, ""},
        {"no device", {"image"}, dir + "/nothing*", openFail, "no USB-serial device"},
        {"path too long", {"image"}, longLink, openFail, "longer than 31 characters"},
        {"missing device", {"image"}, dir + "/missing-tty", openFail, "no USB-serial device"},
        {"not a terminal", {"image"}, dir + "/image", openFail, "not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output tool = runTool(c.args, c.devices);
        EXPECT_EQ(tool.status, 0);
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
        EXPECT_EQ(tool.status, 0);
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
    std::string image = patternImage(2000);
    writeFile(dir + "/image", image);
    startSim(image, {"--hangup-after", "500"});
    Output tool = runTool({"image"});
    Output sim = finishSim();
    EXPECT_EQ(tool.status, 0);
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
    EXPECT_EQ(tool.status, 0);
    EXPECT_EQ(tool.out, "Open USBSerial Device Fail\n");
    EXPECT_NE(tool.err.find("join the group "s + owner->gr_name), std::string::npos) << tool.err;
}

TEST_F(ToolRun, APortHeldByAnotherProgramIsNotShared) {
    writeFile(dir + "/image", "abc");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    startSim("abc", {"--timeout", "1"});
    int holder = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    // This process is named where the tool may look into it. A tool of another user may
    // not: it guesses at no one and meets the lock instead.
    std::string self = link + " is open in tool_e2e_test (process " +
                       std::to_string(getpid()) + "); close that program and try again";
    struct Case {
        const char* name;
        bool asNobody;
        std::string err;
    } const cases[] = {
        {"the same user", false, self},
        {"another user", true, "in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody) {
            if (geteuid() != 0) continue; // only root can be another user here
            char slave[PATH_MAX] = {};
            ASSERT_NE(realpath(link.c_str(), slave), nullptr);
            ASSERT_EQ(chmod(slave, 0666), 0);
        }
        int out, err;
        pid_t pid = spawn({TOOL_PATH, "image"}, dir, {"QUILLON_SERIAL_DEVICES=" + link}, &out,
                          &err, c.asNobody);
        Output tool = collect(pid, out, err, std::chrono::seconds(60));
        EXPECT_EQ(tool.out, "Open USBSerial Device Fail\n");
        EXPECT_NE(tool.err.find(c.err), std::string::npos) << tool.err;
        if (c.asNobody) {
            EXPECT_EQ(tool.err.find("process"), std::string::npos) << "no holder guessed at";
        }
    }
    close(holder);
    finishSim();
    EXPECT_EQ(wire, "");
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
        execl(minicom.c_str(), "minicom", "-o", "-D", link.c_str(), nullptr);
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
        FAIL() << "minicom never opened " << link << "; it showed: " << screen;
    }

    Output refused = runTool({"image"});
    ASSERT_EQ(refused.out, "Open USBSerial Device Fail\n") << refused.err;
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
