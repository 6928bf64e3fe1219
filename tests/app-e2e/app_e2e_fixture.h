// The fixture of the application's end-to-end tests: the real application bundle copied
// into a folder of the test's own, the real download tool (or a fake tool script), the
// enclosure simulator, a scripted user preloaded into the application, and libfaketime.
#pragma once

#include "../common/TestFiles.h"
#include "PlatformDigest.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace appe2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Texts of the bundle's interface and localized strings that the scripted user presses.
inline constexpr const char* kStart = START_BUTTON;    // the prompt's first button
inline constexpr const char* kLeave = LEAVE_BUTTON;    // the prompt's second button
inline constexpr const char* kStop = STOP_BUTTON;      // the progress window's button before the end
inline constexpr const char* kGoOn = GO_ON_BUTTON;     // driver or device missing: first button
inline constexpr const char* kGiveUp = GIVE_UP_BUTTON; // driver or device missing: second button
inline constexpr const char* kRetry = RETRY_BUTTON;    // device missing: look again
inline constexpr const char* kOK = OK_BUTTON;          // the aborted sheet's button

inline void writeRandom(const fs::path& p, std::size_t size) {
    std::mt19937 gen{static_cast<std::uint32_t>(size)};
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = char(gen());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Starts argv with the test's environment plus `env` (later entries win), its standard output
// in `out` (and its standard error in `err`, when given). Tests run threads beside this one, so
// everything is prepared before fork and the child only makes async-signal-safe calls.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& out, const fs::path& err = {}) {
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e)
        merged.emplace_back(*e);
    for (const auto& e : env) {
        std::string name = e.substr(0, e.find('=') + 1);
        merged.erase(std::remove_if(merged.begin(), merged.end(),
                                    [&](const std::string& m) { return m.rfind(name, 0) == 0; }),
                     merged.end());
        merged.push_back(e);
    }
    std::vector<char*> envp, args;
    for (auto& e : merged)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int f = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (f >= 0)
            dup2(f, 1);
        if (!err.empty()) {
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (e >= 0)
                dup2(e, 2);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Waits for pid at most `limit`; kills it after that. The exit status, or -signal.
inline int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0)
        return -2000;  // never started
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR)
            return -3000;  // not ours to wait for: never a success
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Processes whose working folder is `dir`: a tool left behind.
inline int processesIn(const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
        if (!ec && cwd == dir)
            ++n;
    }
    return n;
}

// Ends the tool (whatever runs in `dir`) as a crash or a kill from outside would.
inline void killProcessesIn(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
        if (!ec && cwd == dir)
            kill(std::stoi(name), SIGKILL);
    }
}

// Set once the application of the current run has ended.
inline std::atomic<bool> gAppEnded{false};

// Waits for `s` to show in the log, at most `limit` and no longer than the application runs;
// whether it did.
inline bool waitForLog(const fs::path& log, const std::string& s,
                std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (readFile(log).find(s) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until || gAppEnded)
            return readFile(log).find(s) != std::string::npos;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::uintmax_t sizeOf(const fs::path& p) {
    std::error_code ec;
    std::uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The paths of one run, for what a test does while the application runs.
struct Paths {
    fs::path log, resources, link, received;
    pid_t app = -1;  // the application, once it runs
    // Starts another simulator beside the first, with `options` in place of the run's, whose
    // line appears at `link` (for an update that is tried again): its verdict and record become
    // the run's, the earlier ones are kept in Result::earlierVerdicts.
    std::function<void(const fs::path& link, const std::vector<std::string>& options)>
        startAnotherSim;
};

struct Options {
    std::size_t image = 40960;
    std::vector<std::string> sim;  // simulator options; empty: no simulator
    bool driver = true;
    std::string script;
    std::string fakeTool;          // a script in place of the real tool
    std::string folder = "bundle"; // folder name the bundle is copied into
    // The clocks of the application and the tool run this much faster (0: real time). The
    // tool's byte gaps shrink with it, so a transfer needs a factor the serial path can keep
    // up with even on a loaded machine (the first progress lines must reach the updater
    // before its 60 s watchdog); waits without a transfer take a larger one.
    int speed = 2;
    int pace = 300;
    std::chrono::seconds limit{120};
    bool startSimOnDeviceMessage = false;
    std::vector<std::string> args;  // files named on the application's command line
    bool noImage = false;           // no Tarvo_Firmware.txt in the bundle
    bool fakeDevice = false;        // a plain file where the device is looked for
    std::string device;             // where the device is looked for (default: the link)
    bool asNobody = false;          // run the application as the unprivileged user nobody
    // Called once the simulator is up, before the application starts.
    std::function<void(const Paths&)> prepare;
    // Runs on a thread of its own while the application runs.
    std::function<void(const Paths&)> meanwhile;
    std::vector<std::string> env;   // more environment for the application, after the defaults
    std::string link = "tty";       // the name of the simulator's line in the run's folder
    // The simulator is ended once the application has ended, for runs in which nothing may
    // reach it (it would otherwise wait for its time-out).
    bool endSimWithApp = false;
};

struct Result {
    int status = 0;
    std::string log;
    int simStatus = -1;
    std::string verdict;
    int leftBehind = 0;
    double realSeconds = 0;
    fs::path received;
    std::string image;
    std::vector<std::string> earlierVerdicts;  // "status: verdict" of the earlier simulators
    int mostTools = 0;  // the most download tools seen running at once
    std::string err;    // what the application wrote on its standard error
};

class AppE2E : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qapp-XXXXXX";
        work = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(work); }

    Result run(const Options& o) {
        Result r;
        fs::path bundle = work / o.folder / "Quillon Updater.app";
        fs::create_directories(bundle.parent_path());
        fs::copy(BUNDLE_DIR, bundle, fs::copy_options::recursive);
        fs::path resources = bundle / "Contents/Resources";
        fs::remove(resources / "Tarvo_Firmware.txt");
        if (!o.noImage)
            writeRandom(resources / "Tarvo_Firmware.txt", o.image);
        r.image = readFile(resources / "Tarvo_Firmware.txt");
        // The image's recorded sum, as the build records it for the image it ships.
        fs::remove(resources / "Tarvo_Firmware.sha256");
        if (!o.noImage)
            writeFile(resources / "Tarvo_Firmware.sha256",
                      sha256Hex(r.image.data(), r.image.size()) + "  Tarvo_Firmware.txt\n");
        if (!o.fakeTool.empty()) {
            fs::remove(resources / "Tarvo_Download.dat");
            std::ofstream(resources / "Tarvo_Download.dat") << o.fakeTool;
            fs::permissions(resources / "Tarvo_Download.dat", fs::perms::owner_all);
        }
        fs::create_directories(work / "driver");
        if (o.driver)
            std::ofstream(work / "driver/ftdi_sio");
        fs::path link = work / o.link;
        r.received = work / "received";

        pid_t sim = -1;
        fs::path verdictFile = work / "verdict";
        std::vector<std::pair<pid_t, fs::path>> earlier;  // simulators before the last one
        auto startSimAt = [&](const fs::path& at, const std::vector<std::string>& options) {
            if (sim > 0) {
                earlier.emplace_back(sim, verdictFile);
                std::string n = std::to_string(earlier.size() + 1);
                r.received = work / ("received-" + n);
                verdictFile = work / ("verdict-" + n);
            }
            std::vector<std::string> argv = {SIM_PATH, "--link", at.string(), "--expect",
                                             (resources / "Tarvo_Firmware.txt").string(),
                                             "--record", r.received.string(), "--timeout", "60"};
            argv.insert(argv.end(), options.begin(), options.end());
            sim = spawn(argv, {}, verdictFile);
            for (int i = 0; i < 200 && !fs::is_symlink(at); ++i)
                std::this_thread::sleep_for(10ms);
        };
        auto startSim = [&] { startSimAt(link, o.sim); };
        if (!o.sim.empty() && !o.startSimOnDeviceMessage)
            startSim();
        else if (!o.fakeTool.empty() || o.fakeDevice)
            std::ofstream(link.string(), std::ios::app);  // a device to be found, not a serial line

        fs::path log = work / "log";
        fs::remove(log);  // a run of its own, also when a test makes several
        std::string autopilot = AUTOPILOT_LIB;
        if (o.asNobody) {
            // The build folder may be closed to other users; the run's own folder is not.
            fs::copy_file(autopilot, work / "autopilot.so", fs::copy_options::overwrite_existing);
            autopilot = (work / "autopilot.so").string();
        }
        Paths paths;
        paths.log = log;
        paths.resources = resources;
        paths.link = link;
        paths.received = r.received;
        paths.startAnotherSim = [&](const fs::path& at, const std::vector<std::string>& options) {
            startSimAt(at, options);
        };
        if (o.prepare)
            o.prepare(paths);
        std::vector<std::string> env = {
            "QT_QPA_PLATFORM=offscreen",
            "QUILLON_SERIAL_DEVICES=" + (o.device.empty() ? link.string() : o.device),
            "QUILLON_SERIAL_DRIVER=" + (work / "driver").string(),
            "QUILLON_AUTOPILOT_LOG=" + log.string(),
            "QUILLON_AUTOPILOT_SCRIPT=" + o.script,
            "QUILLON_AUTOPILOT_PACE=" + std::to_string(o.pace),
            std::string("LD_PRELOAD=") + (o.speed ? FAKETIME_LIB ":" : "") + autopilot,
            // No message bus unless a case brings its own: the updater never reaches the
            // desktop of the person running the tests, and works without one.
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (work / "no-system-bus").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (work / "no-session-bus").string(),
            // The scripted user presses the English titles.
            "LANGUAGE=", "LC_ALL=C.UTF-8",
            // The updates' record goes into the run's folder, never the tester's own.
            "XDG_STATE_HOME=" + (work / "state").string(),
            // A system of the run's own: an adapter without a port on the tester's machine
            // must not change what these runs show (a case gives its own tree where it needs).
            "QUILLON_SYSFS_ROOT=" + (work / "no-sysfs").string(),
        };
        env.insert(env.end(), o.env.begin(), o.env.end());
        if (o.speed)
            env.push_back("FAKETIME=+0 x" + std::to_string(o.speed));
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> argv;
        if (o.asNobody) {
            // Everything the application and its tool read must be reachable for nobody.
            fs::permissions(work, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
            std::ofstream(log.string(), std::ios::app);
            fs::permissions(log, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                    fs::perms::others_exec));
            // The preloads start with the application, not with setpriv: the time-scaling
            // one makes its shared state as the user that loads it first.
            auto preload = std::find_if(env.begin(), env.end(), [](const std::string& e) {
                return e.rfind("LD_PRELOAD=", 0) == 0;
            });
            argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    "--", "/usr/bin/env", *preload};
            env.erase(preload);
            env.push_back("HOME=/tmp");
        }
        argv.push_back((bundle / "Contents/MacOS/Quillon Updater").string());
        argv.insert(argv.end(), o.args.begin(), o.args.end());
        gAppEnded = false;
        pid_t app = spawn(argv, env, work / "app-out", work / "app-err");
        paths.app = app;
        std::thread meanwhile;
        if (o.meanwhile)
            meanwhile = std::thread([&] { o.meanwhile(paths); });
        // How many tools run at once: an update tried again never runs beside the one before.
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            fs::path folder = fs::canonical(resources);
            while (sampling) {
                r.mostTools = std::max(r.mostTools, processesIn(folder));
                std::this_thread::sleep_for(20ms);
            }
        });
        if (o.startSimOnDeviceMessage) {
            for (int i = 0; i < 3000 && readFile(log).find("[" + std::string(kRetry)) ==
                                            std::string::npos; ++i)
                std::this_thread::sleep_for(10ms);
            startSim();
        }
        r.status = waitFor(app, o.limit);
        gAppEnded = true;
        sampling = false;
        sampler.join();
        if (meanwhile.joinable())
            meanwhile.join();
        r.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::this_thread::sleep_for(200ms);
        r.leftBehind = processesIn(fs::canonical(resources));
        r.log = readFile(log);
        r.err = readFile(work / "app-err");
        // Kept apart for the cases that read it, and passed on as before, where a sanitizer's
        // report in it fails the case.
        std::fputs(r.err.c_str(), stderr);
        if (r.err.find("ERROR: AddressSanitizer") != std::string::npos ||
            r.err.find("runtime error:") != std::string::npos)
            ADD_FAILURE() << "the application's standard error has a sanitizer's report";
        for (const auto& [pid, file] : earlier) {
            int status = waitFor(pid, 90s);
            r.earlierVerdicts.push_back(std::to_string(status) + ": " + readFile(file));
        }
        if (sim > 0) {
            if (o.endSimWithApp)
                kill(sim, SIGTERM);
            r.simStatus = waitFor(sim, 90s);
            if (o.endSimWithApp)
                fs::remove(link);  // ended from outside, it leaves its link behind
            r.verdict = readFile(verdictFile);
        }
        return r;
    }

    fs::path work;
};

// The simulator records every byte the tool sent: the 10 handshake bytes, then the image.
inline bool receivedImage(const Result& r) {
    std::string got = readFile(r.received);
    return got.size() == r.image.size() + 10 && got.compare(10, std::string::npos, r.image) == 0;
}

inline bool has(const std::string& log, const std::string& s) { return log.find(s) != std::string::npos; }

// The simulator's verdict is clean and it received every byte of the image.
inline ::testing::AssertionResult delivered(const Result& r) {
    if (r.simStatus != 0)
        return ::testing::AssertionFailure() << "the simulator ended with " << r.simStatus << ": "
                                             << r.verdict;
    if (!receivedImage(r))
        return ::testing::AssertionFailure() << "the simulator did not receive the whole image: "
                                             << r.verdict;
    return ::testing::AssertionSuccess();
}

// A whole update as the user sees it end well: the application ended normally after it
// showed the finished state, and the image arrived intact.
inline ::testing::AssertionResult finishedWithTheWholeImage(const Result& r) {
    if (r.status != 0)
        return ::testing::AssertionFailure() << "the application ended with " << r.status << ": "
                                             << r.log;
    if (!has(r.log, "'Uploading finished'"))
        return ::testing::AssertionFailure() << "never 'Uploading finished': " << r.log;
    return delivered(r);
}

// The log time (the application's own, sped-up clock, in ms) of the first line holding s.
inline long timeOf(const std::string& log, const std::string& s) {
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(s) != std::string::npos)
            return std::stol(line);
    return -1;
}

// One record of the update history, field by field: texts as they are, numbers as written,
// null as "<null>"; `order` keeps the names in the order of the line. A line that is not a
// JSON object gives a record with the one field "invalid".
struct HistoryRecord {
    std::vector<std::string> order;
    std::map<std::string, std::string> fields;
    std::string operator[](const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() ? "<missing>" : it->second;
    }
};

// The records of the history file under the run's XDG_STATE_HOME, read line by line with
// Python's JSON reader (a second opinion on the writer's JSON).
inline std::vector<HistoryRecord> historyRecords(const fs::path& work) {
    fs::path file = work / "state/quillon-updater/history.jsonl";
    fs::path out = work / "history-fields";
    const std::string script = R"(
import json, sys
def text(v):
    if v is None:
        return '<null>'
    if isinstance(v, str):
        return v.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')
    return json.dumps(v)
for line in open(sys.argv[1], encoding='utf-8'):
    try:
        r = json.loads(line)
        assert isinstance(r, dict) and line.endswith('\n')
    except Exception:
        print('invalid=1')
        continue
    print('\t'.join(k + '=' + text(v) for k, v in r.items()))
)";
    std::vector<HistoryRecord> records;
    if (!fs::exists(file))
        return records;
    pid_t py = spawn({"/usr/bin/python3", "-c", script, file.string()}, {}, out);
    if (waitFor(py, 30s) != 0)
        return {HistoryRecord{{"invalid"}, {{"invalid", "python"}}}};
    std::istringstream in(readFile(out));
    for (std::string line; std::getline(in, line);) {
        HistoryRecord record;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            std::size_t eq = field.find('=');
            record.order.push_back(field.substr(0, eq));
            record.fields[field.substr(0, eq)] = field.substr(eq + 1);
        }
        records.push_back(record);
    }
    return records;
}

// Every field the record of an update has, in a start line and in an end line.
inline ::testing::AssertionResult wellFormed(const HistoryRecord& r) {
    static const std::vector<std::string> start = {"time",         "event",  "update",
                                                   "version",      "image",  "image_size",
                                                   "image_sha256", "device", "device_product",
                                                   "device_serial"};
    static const std::vector<std::string> end = {"time",      "event",   "update",
                                                 "outcome",   "bytes",   "last_line",
                                                 "reasons",   "exit_status", "exit_signal"};
    if (r.fields.count("invalid"))
        return ::testing::AssertionFailure() << "not a JSON object on one line";
    const auto& want = r["event"] == "start" ? start : end;
    if (r.order != want) {
        std::string got;
        for (const auto& n : r.order)
            got += n + " ";
        return ::testing::AssertionFailure() << r["event"] << " line with the fields " << got;
    }
    // ISO 8601 with the zone's offset: 2024-05-01T10:04:05+02:00 (or Z).
    const std::string t = r["time"];
    bool iso = t.size() >= 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
               (t.back() == 'Z' || t[t.size() - 3] == ':');
    if (!iso)
        return ::testing::AssertionFailure() << "time " << t;
    return ::testing::AssertionSuccess();
}

}  // namespace appe2e
