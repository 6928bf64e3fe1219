#include "toolLines.h"

#include <cstring>

namespace {

constexpr char kWaitLine[] = "Please wait a moment";
constexpr char kStartLine[] = "Start upgrading...";
constexpr char kCautionLine[] = "CAUTION ! DO NOT TURN OFF THE SYSTEM OR INTERRUPT PROGRAM.";
constexpr char kSuccessLine[] = "Upgraded Firmware Successfully";

// How the tool's lines begin when it gives up: the failures of the port, the image, the
// handshake and the transfer, and its usage line.
constexpr const char* kFailureStarts[] = {
    "Open USBSerial Device Fail",  "Open Firmware File Fail",  "Send ESC Fail",
    "Send Download Command Fail",  "Enter Download mode Fail", "Download Firmware Fail",
    "usage: ",
};

bool startsWith(const char* line, const char* start) {
    return std::strncmp(line, start, std::strlen(start)) == 0;
}

// Reads the digits at `*at` as a count no larger than a transfer can have; false when there
// are none or too many.
bool readCount(const char** at, long long* value) {
    const char* p = *at;
    long long v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 15)
            return false;
        v = v * 10 + (*p - '0');
    }
    if (digits == 0)
        return false;
    *at = p;
    *value = v;
    return true;
}

}  // namespace

ToolLine classifyToolLine(const char* line, long long* count) {
    if (line[0] == 0)
        return ToolLine::kEmpty;
    if (std::strcmp(line, kWaitLine) == 0)
        return ToolLine::kWait;
    if (std::strcmp(line, kStartLine) == 0)
        return ToolLine::kStart;
    if (std::strcmp(line, kCautionLine) == 0)
        return ToolLine::kCaution;
    if (std::strcmp(line, kSuccessLine) == 0)
        return ToolLine::kSuccess;
    for (const char* start : kFailureStarts)
        if (startsWith(line, start))
            return ToolLine::kFailure;
    // "Transfer %d Bytes  %d%%": the byte count, then the completed blocks less two.
    if (startsWith(line, "Transfer ")) {
        const char* p = line + 9;
        long long bytes = 0, blocks = 0;
        if (readCount(&p, &bytes) && startsWith(p, " Bytes  ")) {
            p += 8;
            if (readCount(&p, &blocks) && std::strcmp(p, "%") == 0) {
                if (count)
                    *count = bytes;
                return ToolLine::kProgress;
            }
        }
    }
    return ToolLine::kOther;
}
