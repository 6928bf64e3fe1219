/*
 * Tests of pathForTool and askPassword against a bundle laid out in a temporary folder, with the
 * authorization helper replaced by FAKE_PKEXEC. The tests expect that helper to append one line
 * per call to the file named in FAKE_PKEXEC_LOG and to refuse when FAKE_PKEXEC_ANSWER is "cancel".
 * SetUp must point the main executable path into the bundle before any lookup, since tools are
 * resolved in its Resources folder; TearDown resets both hooks.
 */
#include "PlatformAuth.h"
#include "PlatformBundle.h"
#include "miscSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A bundle laid out in a temporary folder: an executable tool, a plain data file.
class AskPassword : public ::testing::Test {
  protected:
    // Temporary root, the Resources folder where tools are looked up, and the log the helper
    // writes.
    fs::path dir, resources, log;
    void SetUp() override {
        char tmpl[] = "/tmp/askpw-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::path contents = dir / "Quillon Updater.app" / "Contents";
        fs::create_directories(contents / "MacOS");
        resources = contents / "Resources";
        fs::create_directories(resources);
        setMainExecutablePathForTesting((contents / "MacOS" / "Quillon Updater").string());
        // A copy of echo is a real executable, so the last test can read its arguments back
        // through the pipe.
        fs::copy_file("/bin/echo", resources / "tool");
        std::ofstream(resources / "data.txt") << "not a program";
        // No execute bit: data.txt is the case of a file that exists but can't be run.
        fs::permissions(resources / "data.txt", fs::perms(0644));
        log = dir / "calls";
        setenv("FAKE_PKEXEC_LOG", log.c_str(), 1);
        // Cleared so a "cancel" answer set by an earlier test cannot carry over.
        unsetenv("FAKE_PKEXEC_ANSWER");
        setAuthorizationHelperForTesting(FAKE_PKEXEC);
    }
    void TearDown() override {
        setAuthorizationHelperForTesting(nullptr);
        setMainExecutablePathForTesting("");
        fs::remove_all(dir);
    }
    // One line per helper call; a missing log counts as 0.
    size_t calls() const {
        std::ifstream in(log);
        size_t n = 0;
        for (std::string l; std::getline(in, l);)
            ++n;
        return n;
    }
    std::string lastCall() const {
        std::ifstream in(log);
        std::string last;
        for (std::string l; std::getline(in, l);)
            last = l;
        return last;
    }
};

TEST_F(AskPassword, PathForTool) {
    // Expected paths use the canonical folder, so a linked /tmp does not spoil the comparison.
    const std::string folder = fs::canonical(resources).string();
    struct Case {
        const char* name; // null: the folder itself
        bool expected;
        std::string path; // "" when no path is formed
    } cases[] = {
        {nullptr, true, folder},
        {"tool", true, folder + "/tool"},
        {"data.txt", false, folder + "/data.txt"}, // exists, not executable
        {"missing", false, folder + "/missing"},
        {"../Resources/tool", false, ""},
        {"/bin/sh", false, ""},
        // Links are followed: one that stays inside runs what it names, one that leads out
        // of the folder (or nowhere) is refused and leaves no path to run.
        {"inner", true, folder + "/tool"},
        {"sub/tool", true, folder + "/sub/tool"},
        {"outer", false, "-"},
        {"outerDir/sh", false, "-"},
        {"dangling", false, "-"},
    };
    // Links are made after the table: "inner" stays inside, "outer" and "outerDir" lead to /bin,
    // and "dangling" names nothing.
    fs::create_symlink("tool", resources / "inner");
    fs::create_directories(resources / "sub");
    fs::copy_file("/bin/echo", resources / "sub" / "tool");
    fs::create_symlink("/bin/sh", resources / "outer");
    fs::create_directory_symlink("/bin", resources / "outerDir");
    fs::create_symlink(dir / "not-yet", resources / "dangling");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char path[1024];
        // Filled with 'x' so the test can tell whether pathForTool wrote the buffer: "-" cases
        // require it emptied, "" cases check only the result.
        memset(path, 'x', sizeof path);
        path[sizeof path - 1] = 0;
        CFStringRef name = c.name ? platformStringCreateUTF8(c.name) : nullptr;
        EXPECT_EQ(pathForTool(name, path), c.expected);
        if (c.path == "-") {
            EXPECT_STREQ(path, "");
        } else if (!c.path.empty()) {
            EXPECT_EQ(std::string(path), c.path);
        }
        if (name) CFRelease(name);
    }

    // Outside the bundle layout, even the folder itself is not found.
    setMainExecutablePathForTesting((dir / "not-in-a-bundle").string());
    char path[1024] = "";
    EXPECT_FALSE(pathForTool(nullptr, path));
}

// One process, one authorization: the steps share it and run in this order.
TEST_F(AskPassword, OneAuthorizationForTheRun) {
    // A cancelled request makes one helper call and returns the cancel error; the next call asks
    // again and is granted.
    setenv("FAKE_PKEXEC_ANSWER", "cancel", 1);
    EXPECT_EQ(askPassword(nullptr, nullptr, nullptr), errAuthorizationCanceled);
    EXPECT_EQ(calls(), 1u);

    unsetenv("FAKE_PKEXEC_ANSWER");
    EXPECT_EQ(askPassword(nullptr, nullptr, nullptr), noErr) << "granted: no tool, no failure";
    EXPECT_EQ(calls(), 2u);

    // The grant is kept: neither of these asks again.
    EXPECT_EQ(askPassword(nullptr, nullptr, nullptr), noErr);
    // A missing tool and a non-executable file fail without another helper call.
    EXPECT_EQ(askPassword(CFSTR("missing"), nullptr, nullptr), errAuthorizationToolExecuteFailure);
    EXPECT_EQ(askPassword(CFSTR("data.txt"), nullptr, nullptr), errAuthorizationToolExecuteFailure);
    EXPECT_EQ(calls(), 2u);

    char a0[] = "hello", a1[] = "from root";
    char* args[] = {a0, a1, nullptr};
    FILE* pipe = nullptr;
    ASSERT_EQ(askPassword(CFSTR("tool"), args, &pipe), noErr);
    ASSERT_NE(pipe, nullptr);
    char line[64] = "";
    EXPECT_NE(fgets(line, sizeof line, pipe), nullptr);
    EXPECT_STREQ(line, "hello from root\n");
    fclose(pipe);
    // The helper received the canonical tool path and each argument, joined by '|'.
    EXPECT_EQ(lastCall(), fs::canonical(resources).string() + "/tool|hello|from root");
}

} // namespace
