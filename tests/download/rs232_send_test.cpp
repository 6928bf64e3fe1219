// Send scripts and the checks of their command-line texts.
#include "rs232.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The waits a test records instead of sleeping them; null: sleep for real.
std::vector<useconds_t>* gSleeps = nullptr;

} // namespace

// Takes the place of the C library's usleep in this test program, so that a wait of an hour
// can be checked without taking one.
extern "C" int usleep(useconds_t micros) {
    // While a test has set gSleeps, the wait is only recorded; one call appends one entry, so each
    // rs232_wait must produce exactly one element.
    if (gSleeps) {
        gSleeps->push_back(micros);
        return 0;
    }
    // Splits microseconds into seconds and nanoseconds, e.g. 2500000 becomes {2, 500000000}.
    timespec t{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    // An interrupted nanosleep stores the time still left in t, so retrying with t finishes the
    // original wait instead of restarting it.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    return 0;
}

namespace {

// Runs a script into a pipe and returns the bytes that came out and the echo.
struct Sent {
    std::string bytes;
    std::string echo;
};

// Reading begins only after rs232_send returns, so everything a script sends must fit in the
// pipe's buffer; closing the write end first lets read reach end of file.
Sent send(const char* script, int verbose, float pause = 0, int unit = 1) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rs232_send(ends[1], script, pause, unit, verbose), 1);
    // Pushes buffered printf output into the capture before it is collected.
    fflush(stdout);
    Sent sent;
    sent.echo = testing::internal::GetCapturedStdout();
    close(ends[1]);
    char buffer[256];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        sent.bytes.append(buffer, size_t(got));
    close(ends[0]);
    return sent;
}

// E.g. "\\h41 42\\h": \h switches to hex, pairs 41 and 42 become 'A' and 'B', the space between
// pairs is skipped, and the second \h returns to text; the echo drops leading zeros, so 00 shows
// as (0) and 0a as (a).
TEST(Rs232Send, EscapesAndHexRuns) {
    using namespace std::string_literals;
    struct Case {
        const char* script;
        std::string bytes;
        const char* echo;
    } cases[] = {
        {"AT\\r", "AT\r", "send AT<cr>\n"},
        {"\\h41 42\\h", "AB", "send <hex>(41)(42)<ascii>\n"},
        {"\\h4142\\hC", "ABC", "send <hex>(41)(42)<ascii>C\n"},
        {"\\hff 00 0a\\h", "\xff\x00\x0a"s, "send <hex>(ff)(0)(a)<ascii>\n"},
        {"\\-\\0\\\\\\n", "-\0\\\n"s, "send -<null>\\<lf>\n"},
        {"\\x", "\\x", "send \\x\n"},
        {"a\\", "a\\", "send a\\\n"},
        {"\\h\\r41\\h", "\rA", "send <hex><cr>(41)<ascii>\n"},
        // A space before an escape is the one skipped, not the first half of a pair.
        {"\\h41 \\h!", "A!", "send <hex>(41)<ascii>!\n"},
        // An incomplete pair at the end is not sent, and nothing past the script is read.
        {"\\h414", "A", "send <hex>(41)\n"},
        {"\\hzz\\h", "\0"s, "send <hex>(0)<ascii>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Sent sent = send(c.script, 1);
        EXPECT_EQ(sent.bytes, c.bytes);
        EXPECT_EQ(sent.echo, c.echo);
        // With verbose 0 the same script echoes nothing.
        EXPECT_EQ(send(c.script, 0).echo, "");
    }
}

TEST(Rs232Send, WaitsAndPausesSendNothing) {
    auto start = std::chrono::steady_clock::now();
    // gSleeps is null here, so the wait really happens and is timed; the space ending the number
    // is not sent, leaving "OK".
    Sent sent = send("\\w250 OK", 1);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sent.bytes, "OK");
    EXPECT_EQ(sent.echo, "send <wait>\nwait 250.000000 mSec\nOK\n");
    EXPECT_GE(waited, std::chrono::milliseconds(250));

    // \p waits for the pause argument; unit 1 is echoed as mSec and unit 2 as seconds, and the
    // text after a wait is echoed on its own line, empty in the last case.
    EXPECT_EQ(send("a\\pb", 1, 0.5f, 1).echo, "send a<pause>\nwait 0.500000 mSec\nb\n");
    EXPECT_EQ(send("\\w0.01", 1, 0, 2).echo, "send <wait>\nwait 0.010000 seconds\n\n");
}

TEST(Rs232Send, AFailedWriteClosesThePortAndTheScriptGoesOn) {
    int readOnly = open("/dev/null", O_RDONLY);
    fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(readOnly, 0);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStdout();
    // The write to a read-only descriptor fails, yet the whole script is still echoed and 1
    // returned; the test then expects fd, opened separately, to be closed.
    EXPECT_EQ(rs232_send(readOnly, "ab", 0, 1, 1), 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "send ab\n");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "Abort closed the port in fd";
    close(readOnly);
}

// Time times unit, in microseconds, is held between 0 and the largest 32-bit value: negatives,
// -inf and NaN give 0; 4294967 ms gives 4294967000, just under the top; 1e9 ms would be 1e12 and
// is held at the top. The echo prints the unheld value.
TEST(Rs232Wait, ExtremeTimesAreHeldInRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const useconds_t most = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        float time;
        int unit;
        useconds_t slept;
        const char* echo;
    } cases[] = {
        {-5.0f, 1, 0, "wait -5.000000 mSec\n"},
        {-inf, 2, 0, "wait -inf seconds\n"},
        {std::nanf(""), 1, 0, "wait nan mSec\n"},
        {2.5f, 1, 2500, "wait 2.500000 mSec\n"},
        {1.5f, 2, 1500000, "wait 1.500000 seconds\n"},
        {4294967.0f, 1, 4294967000u, "wait 4294967.000000 mSec\n"},
        {1e9f, 1, most, "wait 1000000000.000000 mSec\n"},
        {5e6f, 2, most, "wait 5000000.000000 seconds\n"},
        {inf, 1, most, "wait inf mSec\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.echo);
        std::vector<useconds_t> slept;
        gSleeps = &slept;
        testing::internal::CaptureStdout();
        rs232_wait(c.time, c.unit, 1);
        fflush(stdout);
        std::string echo = testing::internal::GetCapturedStdout();
        gSleeps = nullptr;
        EXPECT_EQ(slept, std::vector<useconds_t>{c.slept});
        EXPECT_EQ(echo, c.echo);
    }
}

// The whole text must be hex digits of either case; a leading space, a sign, any other character
// or an empty string gives 0.
TEST(Hex2dec, Values) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"ff", 255}, {"FF", 255}, {"0a", 10}, {"100", 256}, {"7fffffff", 0x7fffffff},
        {"1G", 0},   {"", 0},     {"-1", 0},  {"g", 0},     {" 1", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex2dec(c.text), c.value) << c.text;
}

// Digits and dots are accepted; a second dot ends the number, so "1.2.3" reads as 1.2, and empty
// reads as 0.
TEST(CkAtof, AcceptsDigitsAndPoints) {
    EXPECT_FLOAT_EQ(ck_atof("2.5"), 2.5f);
    EXPECT_FLOAT_EQ(ck_atof("250"), 250.0f);
    EXPECT_FLOAT_EQ(ck_atof("1.2.3"), 1.2f);
    EXPECT_FLOAT_EQ(ck_atof(""), 0.0f);
}

// Any other character, a comma, sign, exponent or space, prints "Error!" and ends the process with
// status 255.
TEST(CkAtofDeathTest, AnyOtherCharacterEndsTheProcess) {
    for (const char* text : {"2,5", "-1", "1e3", " 1"}) {
        EXPECT_EXIT(ck_atof(text), testing::ExitedWithCode(255), "^Error!\n$") << text;
    }
}

// Returns the destination it filled; a limit of 15 admits fifteen characters plus the terminator
// in the 16-byte buffer, and an escaped dash passes.
TEST(Setstr, CopiesAUsableArgument) {
    char destination[16];
    memset(destination, 'z', sizeof destination);
    EXPECT_EQ(setstr(destination, "\\-x", 15), destination);
    EXPECT_STREQ(destination, "\\-x");
    EXPECT_STREQ(setstr(destination, "exactly15chars!", 15), "exactly15chars!");
    EXPECT_STREQ(setstr(destination, "", 15), "");
}

// A dash that is not escaped, at the start or inside, ends the process with the usage text;
// sixteen characters exceed the limit of 15 and are named in the message.
TEST(SetstrDeathTest, UnusableArgumentsEndTheProcess) {
    char destination[16];
    const char* dash = "^to send NULL use -s\"\\\\0\" not -s\"\" or -s\n"
                       "to include '-' character in send string use '\\\\-'\n$";
    EXPECT_EXIT(setstr(destination, "-x", 15), testing::ExitedWithCode(255), dash);
    EXPECT_EXIT(setstr(destination, "a-b", 15), testing::ExitedWithCode(255), dash);
    EXPECT_EXIT(setstr(destination, "sixteen chars!!!", 15), testing::ExitedWithCode(255),
                "^sixteen chars!!! argument too long\n$");
}

} // namespace
