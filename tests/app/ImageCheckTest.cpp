// The firmware image against the sum recorded beside it: each way the pair can be wrong is told
// apart, and only an image whose every byte matches its record passes.
#include "imageCheck.h"

#include "../common/TestFiles.h"
#include "PlatformDigest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ImageCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/imgcheck-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ImageCheckTest, EachFaultOfTheImageOrItsRecordIsToldApart) {
    const std::string image(70000, 'x');  // more than one read of the hash's buffer
    std::string changed = image;
    changed[65537] = 'y';  // in the second read: the whole file counts
    const std::string sum = sha256Hex(image.data(), image.size());
    std::string upper = sum;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        const std::string* content;  // null: no image file, a folder in its place when `folder`
        bool folder;
        std::string record;  // empty: no record
        int status;
        int error;
    };
    const Case cases[] = {
        {"as the build records it", &image, false, sum + "  Tarvo_Firmware.txt\n", kImageMatches,
         0},
        {"binary mode, a ./ path and capitals", &image, false, upper + " *./Tarvo_Firmware.txt\n",
         kImageMatches, 0},
        {"one byte changed", &changed, false, sum + "  Tarvo_Firmware.txt\n", kImageMismatch, 0},
        {"no record", &image, false, "", kImageSumMissing, 0},
        {"a record that is no sum line", &image, false, "not a sum\n", kImageSumMalformed, 0},
        {"the sum of another file", &image, false, sum + "  other.bin\n", kImageSumMalformed, 0},
        // `sha256sum -c` run beside the image would look in a folder that is not there; the
        // tool refuses it too.
        {"the same name in another folder", &image, false, sum + "  dist/Tarvo_Firmware.txt\n",
         kImageSumMalformed, 0},
        {"no image", nullptr, false, sum + "  Tarvo_Firmware.txt\n", kImageUnreadable, ENOENT},
        {"a folder for an image", nullptr, true, sum + "  Tarvo_Firmware.txt\n",
         kImageUnreadable, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "Tarvo_Firmware.txt");
        fs::remove(dir / "Tarvo_Firmware.sha256");
        if (c.content)
            writeFile(dir / "Tarvo_Firmware.txt", *c.content);
        else if (c.folder)
            fs::create_directory(dir / "Tarvo_Firmware.txt");
        if (!c.record.empty())
            writeFile(dir / "Tarvo_Firmware.sha256", c.record);
        ImageCheck found;
        EXPECT_EQ(checkImageSum((dir / "Tarvo_Firmware.txt").string(), &found), c.status);
        EXPECT_EQ(found.error, c.error);
        EXPECT_EQ(found.recordPath, (dir / "Tarvo_Firmware.sha256").string());
        if (c.status == kImageMatches || c.status == kImageMismatch) {
            EXPECT_EQ(found.recorded, sum);
            EXPECT_EQ(found.actual, sha256Hex(c.content->data(), c.content->size()));
            EXPECT_EQ(found.size, c.content->size());
        }
    }
}

// A record that exists but cannot be read is not a missing one: the user is told why.
TEST_F(ImageCheckTest, AnUnreadableRecordSaysWhy) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its mode";
    writeFile(dir / "Tarvo_Firmware.txt", "image");
    writeFile(dir / "Tarvo_Firmware.sha256", sha256Hex("image", 5) + "  Tarvo_Firmware.txt\n");
    fs::permissions(dir / "Tarvo_Firmware.sha256", fs::perms::none);
    ImageCheck found;
    EXPECT_EQ(checkImageSum((dir / "Tarvo_Firmware.txt").string(), &found), kImageSumUnreadable);
    EXPECT_EQ(found.error, EACCES);
}

}  // namespace
