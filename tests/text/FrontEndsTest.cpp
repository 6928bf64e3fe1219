/*
 * Checks the printf-style front ends, which share one engine and differ in where the result goes:
 * Pascal strings, C strings, 16-bit unit buffers, CFString objects and parameter text slots. Each
 * test checks the length or end pointer returned, the terminator or length unit written, and that
 * no byte past the capacity is touched.
 */
#include "TextTestSupport.h"
#include "stringSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

// The returned count matches the length byte. A zero follows the text, here at p[10] after nine
// characters, and the 0x55 fill shows any byte that was not written.
TEST(FrontEnds, PascalResults) {
    Str255 p;
    std::memset(p, 0x55, sizeof p);
    EXPECT_EQ(_pprintf(p, "%,D", 1234567), 9);
    EXPECT_EQ(pstr(p), "1,234,567");
    EXPECT_EQ(p[10], 0);

    std::string exact(255, 'e');
    std::memset(p, 0x55, sizeof p);
    // The guard byte sits right after the Str255 and catches any write past its 256 bytes when 510
    // characters are asked for.
    struct {
        Str255 p;
        char guard;
    } g;
    g.guard = 'G';
    EXPECT_EQ(_pprintf(g.p, "%s", exact), 255);
    EXPECT_EQ(g.p[255], 'e');
    EXPECT_EQ(g.guard, 'G');
    EXPECT_EQ(_pprintf(g.p, "%s%s", exact, exact), 255); // cut, never overrun
    EXPECT_EQ(g.guard, 'G');

    EXPECT_EQ(_pprintf(p, "%s \xE2\x82\xA1", "x"), 5); // characters Mac Roman lacks become '?'
}

// A C string holds at most 1999 characters plus a terminator, so two 1500-character arguments stop
// at 1999 and buf[2000] keeps its 'G'. %@ and %c convert to Mac Roman, so the 7 bytes are the euro
// byte, a space, abc, a space and 0xC6.
TEST(FrontEnds, CStringResults) {
    std::vector<char> buf(2001, 'G');
    EXPECT_EQ(_sprintf(buf.data(), "%D:%02D PM", 3, 7), 7);
    EXPECT_STREQ(buf.data(), "3:07 PM");
    EXPECT_EQ(_sprintf(buf.data(), "%@ %p %c", CFSTR("\xE2\x82\xAC"), "\003abc", 0xC6), 7);
    EXPECT_STREQ(buf.data(), "\xDB abc \xC6"); // Mac Roman both ways

    std::string big(1500, 'b');
    EXPECT_EQ(_sprintf(buf.data(), "%s%s", big, big), 1999);
    EXPECT_EQ(buf[1999], 0);
    EXPECT_EQ(buf[2000], 'G');

    // _prtf returns a pointer to the end of what it wrote, where it puts a zero.
    char* end = _prtf(buf.data(), "a%cc", prtfList(prtfCapture('b')));
    EXPECT_EQ(end, buf.data() + 3);
    EXPECT_EQ(*end, 0);
    EXPECT_EQ(_prtf(buf.data(), "%s%s", prtfList(prtfCapture(big, big))), buf.data() + 1999);
    EXPECT_EQ(buf[2000], 'G');
    // A zero unit inside the result does not end it: the end is at its full length.
    end = _prtf(buf.data(), "a%cb", prtfList(prtfCapture(0)));
    EXPECT_EQ(end, buf.data() + 3);
    EXPECT_EQ(std::string(buf.data(), 4), std::string("a\0b\0", 4));
}

// A Pascal result in units keeps its length in buf[0], the text from buf[1] on, and a zero after
// the text. Both Pascal and C unit results stop at 1999 units, and the 0x7777 fill shows the unit
// after the terminator is left alone.
TEST(FrontEnds, UnitResults) {
    std::vector<unsigned short> buf(2002, 0x7777);
    EXPECT_EQ(_pprintf(buf.data(), "%D%%", 100), 4);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(&buf[1]), 4), u"100%");
    EXPECT_EQ(buf[5], 0);

    const unsigned short fmt[] = {'<', '%', 'D', '>', 0};
    EXPECT_EQ(_sprintf(buf.data(), fmt, 12), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf.data())), u"<12>");
    EXPECT_EQ(_pprintf(buf.data(), fmt, 5), 3);
    // Formats may also be unit arrays or CFStrings, and the returned count is the number of units
    // written.
    EXPECT_EQ(_sprintf(buf.data(), CFSTR("%D"), 5), 1);
    EXPECT_EQ(_pprintf(buf.data(), CFSTR("%D"), 55), 2);

    std::string big(1500, 'b');
    buf.assign(2002, 0x7777);
    EXPECT_EQ(_pprintf(buf.data(), "%s%s", big, big), 1999);
    EXPECT_EQ(buf[0], 1999);
    EXPECT_EQ(buf[2000], 0);
    EXPECT_EQ(buf[2001], 0x7777);
    buf.assign(2002, 0x7777);
    EXPECT_EQ(_sprintf(buf.data(), "%s%s", big, big), 1999);
    EXPECT_EQ(buf[1999], 0);
    EXPECT_EQ(buf[2000], 0x7777);
}

// _cfprintf returns a new string that the caller releases. Given a leading integer, it returns a
// mutable string cut to that many units, with 0 meaning no cut, as "who" for 3 shows.
TEST(FrontEnds, StringObjectResults) {
    CFStringRef s = _cfprintf("%D items", 3);
    EXPECT_EQ(unitsOf(s), u"3 items");
    CFRelease(s);
    CFStringRef fmt = CFSTR("%s-%D");
    s = _cfprintf(fmt, "a", 2);
    EXPECT_EQ(unitsOf(s), u"a-2");
    CFRelease(s);
    CFMutableStringRef m = _cfprintf(0, fmt, "whole", 1);
    EXPECT_EQ(unitsOf(m), u"whole-1");
    CFRelease(m);
    m = _cfprintf(3L, fmt, "whole", 1);
    EXPECT_EQ(unitsOf(m), u"who");
    CFRelease(m);
}

// A short first argument picks the format from the string list instead of being formatted as a
// value. short(1) finds "%D of %D" in the file written here, and short(2) finds nothing and
// formats as an empty format.
TEST(FrontEnds, StringListFormats) {
    auto path = std::filesystem::temp_directory_path() / "quillon-frontend-lists.txt";
    std::ofstream(path) << "[128]\n%D of %D\n";
    setStringListPathForTesting(path.string());
    Str255 p;
    EXPECT_EQ(_pprintf(p, short(1), 2, 5), 6);
    EXPECT_EQ(pstr(p), "2 of 5");
    char c[2000];
    EXPECT_EQ(_sprintf(c, short(1), 3, 4), 6);
    EXPECT_STREQ(c, "3 of 4");
    unsigned short u[2001];
    EXPECT_EQ(_pprintf(u, short(1), 1, 1), 6);
    EXPECT_EQ(_sprintf(u, short(1), 1, 1), 6);
    EXPECT_EQ(_sprintf(c, short(2), 1), 0); // missing text: empty format
    EXPECT_STREQ(c, "");
    setStringListPathForTesting("");
    std::filesystem::remove(path);
}

TEST(FrontEnds, TraceDoesNothing) {
    EXPECT_EQ(_printf("%s %D", nullptr, 5), 0);
}

// Slots 10, -1 and -3 are out of range: getting one leaves the output unchanged and setting one is
// ignored. Reading a Pascal slot as an HFSUniStr255 converts from Mac Roman, so 0x8E comes out as
// 0xE9.
TEST(ParameterTextSlots, SetAndGet) {
    Str255 p = "\003old";
    getParamText(4, p);
    EXPECT_EQ(p[0], 0); // unset slot
    std::memcpy(p, "\003old", 4);
    getParamText(10, p);
    getParamText(-1, p);
    EXPECT_EQ(pstr(p), "old");
    setParamText(10, (const unsigned char*)"\001x");
    setParamText(-3, (const unsigned char*)"\001x");

    setParamText(7, (const unsigned char*)"\004caf\x8E");
    getParamText(7, p);
    EXPECT_EQ(pstr(p), "caf\x8E");
    HFSUniStr255 h;
    getParamText(7, &h);
    EXPECT_EQ(h.length, 4);
    EXPECT_EQ(h.unicode[3], 0xE9);

    HFSUniStr255 in{2, {0x20AC, '!'}};
    setParamText(8, &in);
    getParamText(8, &h);
    EXPECT_EQ(h.length, 2);
    EXPECT_EQ(h.unicode[0], 0x20AC);
    EXPECT_EQ(render("^8"), "\xE2\x82\xAC!");
    getParamText(8, p); // the euro is not in the Unicode-to-Pascal encoding
    EXPECT_EQ(pstr(p), "Error");

    // Getting unset slot 9 sets the length to zero, even over a preset length of 9.
    HFSUniStr255 unset{9, {}};
    getParamText(9, &unset);
    EXPECT_EQ(unset.length, 0);
}
