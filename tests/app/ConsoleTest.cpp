// The debug console: closed at the application's start, and when opened, a window fitted to
// the screen whose text can be selected and saved.
#include "PlatformApp.h"
#include "PlatformConsole.h"
#include "_printf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sstream>
#include <unistd.h>

namespace {

TEST(Console, ApplicationStartRecordsOnlyVersionAndHeader) {
    // With these flags openConsole makes no window, so both handles stay null, yet the header and
    // the system version are still recorded.
    openConsole(0x1E, "Appl:");
    EXPECT_EQ(dbDlog, nullptr);
    EXPECT_EQ(dbMLTE, nullptr);
    EXPECT_STREQ(_hdrConsole, "Appl:");
    EXPECT_NE(_MacOSversion, 0);
    // A header longer than 31 characters is cut, never overrun.
    openConsole(0x1E, "%s", "0123456789012345678901234567890123456789");
    // Only the first 31 of the 40 characters are kept.
    EXPECT_STREQ(_hdrConsole, "0123456789012345678901234567890");
}

std::string consoleTitle() {
    CFStringRef t = CopyConsoleTitle(dbDlog);
    std::string s = t ? platformStringUTF8(t) : "<none>";
    if (t) CFRelease(t);
    return s;
}

TEST(Console, OpenedWindowIsFittedToTheScreenAndSavesItsText) {
    platformInitApplicationForTesting();
    Rect screen = GetQDGlobalsScreenBits();
    // Fields run top, left, bottom, right. A top of 10 is raised to 50 and a left of 0 to 4. A
    // bottom and right of 4000 are cut to the screen's bottom less 4 and right less 100.
    Rect bounds{10, 0, 4000, 4000};
    // A Pascal string: the length byte 5, then the five characters of "Trace".
    openConsole(0x80, "Dbg:", "\x05Trace", &bounds);
    ASSERT_NE(dbDlog, nullptr);
    ASSERT_NE(dbMLTE, nullptr);
    EXPECT_STREQ(_hdrConsole, "Dbg:");
    EXPECT_EQ(consoleTitle(), "Trace") << "a Pascal title written as a char literal";
    // Adjusted in place: top and left at least 50 and 4, inside the screen's margins.
    EXPECT_EQ(bounds.top, 50);
    EXPECT_EQ(bounds.left, 4);
    EXPECT_EQ(bounds.bottom, screen.bottom - 4);
    EXPECT_EQ(bounds.right, screen.right - 100);
    Rect placed = GetConsoleBounds(dbDlog);
    EXPECT_EQ(placed.top, bounds.top);
    EXPECT_EQ(placed.left, bounds.left);

    EXPECT_FALSE(IsConsoleMenuItemEnabled(dbDlog, 131, 0)) << "nothing to save yet";
    TXNAppendText(dbMLTE, CFSTR("line one\nline two\n"));
    EXPECT_TRUE(TXNIsSelectionEmpty(dbMLTE));
    EXPECT_FALSE(IsConsoleMenuItemEnabled(dbDlog, 132, 2)) << "nothing selected to copy";
    // After this call the text is selected, and items 1 and 2 of menu 132 become enabled.
    menuConsole(132, 5);
    EXPECT_FALSE(TXNIsSelectionEmpty(dbMLTE));
    EXPECT_TRUE(IsConsoleMenuItemEnabled(dbDlog, 132, 1));
    EXPECT_TRUE(IsConsoleMenuItemEnabled(dbDlog, 132, 2));

    // A null text object is refused with paramErr.
    EXPECT_EQ(_dbSave(nullptr), paramErr);
    // An empty path from the save dialog counts as a cancel.
    setNavPutFileAnswerForTesting(true, "");
    EXPECT_EQ(_dbSave(dbMLTE), userCanceledErr);
    // mkstemp makes a unique file, which is then closed so _dbSave writes to a path that exists;
    // the saved text is read back and compared whole.
    char path[] = "/tmp/quillon-console-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setNavPutFileAnswerForTesting(true, path);
    EXPECT_EQ(_dbSave(dbMLTE), noErr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "line one\nline two\n");
    // A folder that does not exist gives ioErr.
    setNavPutFileAnswerForTesting(true, "/nonexistent-folder/x.txt");
    EXPECT_EQ(_dbSave(dbMLTE), ioErr);
    std::remove(path);
}

TEST(Console, DefaultTitleAndBounds) {
    platformInitApplicationForTesting();
    openConsole(0x80, nullptr);
    ASSERT_NE(dbDlog, nullptr);
    EXPECT_EQ(consoleTitle(), "Message Window");
    // The literal ends with a NUL, but the length byte 6 limits the title to "Traces".
    const unsigned char bytes[] = "\x06Traces";
    openConsole(0x80, nullptr, bytes, nullptr);
    EXPECT_EQ(consoleTitle(), "Traces") << "the same title given as bytes";
    Rect screen = GetQDGlobalsScreenBits();
    Rect placed = GetConsoleBounds(dbDlog);
    EXPECT_EQ(placed.top, 50);
    EXPECT_EQ(placed.left, 10);
    // The default box is 50, 10, 650, 710, still held inside the margins: a screen bottom of 600
    // gives 596.
    EXPECT_EQ(placed.bottom, std::min<int>(650, screen.bottom - 4));
    EXPECT_EQ(placed.right, std::min<int>(710, screen.right - 100));
}

TEST(ConsoleDeathTest, CloseBoxEndsTheApplication) {
    // The close box must end the process with code 0 before the fprintf runs; exit(3) fails the
    // test if it returns.
    EXPECT_EXIT(
        {
            platformInitApplicationForTesting();
            openConsole(0x80, nullptr);
            clickConsoleCloseBoxForTesting(dbDlog);
            std::fprintf(stderr, "still running\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("still running")));
}

}  // namespace
