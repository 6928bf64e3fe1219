// The image's SHA-256 and its sum file: the digest against published test vectors, the sum
// file's line as sha256sum writes it, and which sum file belongs to which image.
#include "PlatformDigest.h"

#include "../common/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The 64 lowercase hex digits the "abc" case expects; the sum-file tests reuse it, so every
// accepted line must hand back exactly this text, lower case even when the line held upper case.
const std::string kAbcSum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Each test gets a fresh folder from mkdtemp, removed with everything in it afterwards, so fixed
// names such as "image" never carry over between tests.
class Digest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, which is why the pattern is a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/qdigest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(Digest, KnownVectors) {
    struct Case {
        std::string data;
        const char* sum;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", kAbcSum.c_str()},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Longer than the file reader's buffer, so its pieces must add up.
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Each vector is checked twice: hashed from memory, then written to the same path (overwriting
    // the last case) and hashed from the file, which must report the same hex and the byte count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 20));
        EXPECT_EQ(sha256Hex(c.data.data(), c.data.size()), c.sum);
        writeFile(dir + "/image", c.data);
        // Prefilled with "stale" and 0 so a pass proves sha256OfFile wrote both outputs rather
        // than leaving old values behind.
        std::string hex = "stale";
        std::uint64_t size = 0;
        ASSERT_EQ(sha256OfFile(dir + "/image", &hex, &size), 0);
        EXPECT_EQ(hex, c.sum);
        EXPECT_EQ(size, c.data.size());
    }
}

// On failure the errno value is returned and hex is emptied: ENOENT for a missing path, EISDIR for
// the folder itself; the size output may be null.
TEST_F(Digest, AFileThatCannotBeReadHasNoSum) {
    std::string hex = "stale";
    EXPECT_EQ(sha256OfFile(dir + "/missing", &hex, nullptr), ENOENT);
    EXPECT_EQ(hex, "");
    EXPECT_EQ(sha256OfFile(dir, &hex, nullptr), EISDIR);
    EXPECT_EQ(hex, "");
}

TEST_F(Digest, SumLinesAsSha256sumWritesThem) {
    // An upper-case copy of the same digest, accepted on reading but expected back in lower case.
    std::string upper = kAbcSum;
    for (char& c : upper)
        c = char(toupper(c));
    struct Case {
        const char* name;
        std::string line;
        int result;
        std::string file; // the name read, when the line is one
    } cases[] = {
        {"text mode", kAbcSum + "  Tarvo_Firmware.txt\n", 0, "Tarvo_Firmware.txt"},
        {"binary mode", kAbcSum + " *Tarvo_Firmware.txt\n", 0, "Tarvo_Firmware.txt"},
        {"no line end", kAbcSum + "  image", 0, "image"},
        {"CRLF", kAbcSum + "  image\r\n", 0, "image"},
        {"upper-case digits", upper + "  image\n", 0, "image"},
        {"a name with spaces", kAbcSum + "  my image.bin\n", 0, "my image.bin"},
        {"only the first line counts", kAbcSum + "  image\ngarbage\n", 0, "image"},
        {"one space", kAbcSum + " image\n", EINVAL, ""},
        {"63 digits", kAbcSum.substr(1) + "  image\n", EINVAL, ""},
        {"not hex", "g" + kAbcSum.substr(1) + "  image\n", EINVAL, ""},
        {"no name", kAbcSum + "  \n", EINVAL, ""},
        {"empty", "", EINVAL, ""},
    };
    // Accepted forms traced by the table: exactly two spaces or a space and '*' before the name;
    // the name ends at CR or LF; only the first line is read; one space, 63 digits, a non-hex
    // digit or an empty name give EINVAL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/image.sha256", c.line);
        std::string hex, name;
        EXPECT_EQ(readSumFile(dir + "/image.sha256", &hex, &name), c.result);
        if (c.result == 0) {
            EXPECT_EQ(hex, kAbcSum);
            EXPECT_EQ(name, c.file);
        }
    }
    // Both outputs may be null; a missing sum file reports ENOENT.
    EXPECT_EQ(readSumFile(dir + "/missing.sha256", nullptr, nullptr), ENOENT);
}

TEST_F(Digest, SumLineOfTheStandardTool) {
    writeFile(dir + "/Tarvo_Firmware.txt", "abc");
    std::string command =
        "cd '" + dir + "' && sha256sum Tarvo_Firmware.txt > Tarvo_Firmware.sha256";
    // Skipped rather than failed when the tool can't run; the command runs inside the folder so
    // the line names the bare file.
    if (system(command.c_str()) != 0) GTEST_SKIP() << "sha256sum could not be run";
    std::string hex, name;
    ASSERT_EQ(readSumFile(sumFileFor(dir + "/Tarvo_Firmware.txt"), &hex, &name), 0);
    EXPECT_EQ(hex, kAbcSum);
    EXPECT_EQ(name, "Tarvo_Firmware.txt");
}

TEST(SumFileNames, TheImageNameWithItsExtensionReplaced) {
    struct Case {
        const char* image;
        const char* sum;
    } cases[] = {
        {"Tarvo_Firmware.txt", "Tarvo_Firmware.sha256"},
        {"/opt/app/Resources/Tarvo_Firmware.txt", "/opt/app/Resources/Tarvo_Firmware.sha256"},
        {"image.tar.gz", "image.tar.sha256"},
        {"image", "image.sha256"},
        {"dir.d/image", "dir.d/image.sha256"},
        {".hidden", ".hidden.sha256"},
        {"dir/.hidden", "dir/.hidden.sha256"},
    };
    // Only the extension of the last path part is replaced: "image.tar.gz" becomes
    // "image.tar.sha256", a dot in a folder name is ignored, and a leading dot is no extension, so
    // ".hidden" gets ".sha256" appended.
    for (const Case& c : cases)
        EXPECT_EQ(sumFileFor(c.image), c.sum) << c.image;
}

} // namespace
