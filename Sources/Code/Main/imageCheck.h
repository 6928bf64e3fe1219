// The firmware image checked against the SHA-256 that the build recorded beside it, before
// anything is sent: a bundle whose image was damaged (a bad copy, a disk error, an archive cut
// short) must never reach the enclosure. The whole image is read, so a fault anywhere in it
// counts, and the record is the file sha256sum writes (see PlatformDigest.h).
#pragma once

#include <cstdint>
#include <string>

// What the check found, one value for each message the user may need to see.
enum ImageCheckStatus {
    kImageMatches = 0,    // the image's sum is the recorded one
    kImageSumMissing,     // there is no record beside the image
    kImageSumUnreadable,  // the record cannot be read (`error` says why)
    kImageSumMalformed,   // the record's first line is no sum line, or is the sum of another file
    kImageUnreadable,     // the image cannot be read to its end (`error` says why)
    kImageMismatch,       // the image's sum differs from the recorded one
};

// The details behind a status, for the message that shows it.
struct ImageCheck {
    std::string recordPath;  // the record looked for
    std::string recorded;    // the recorded sum, 64 lower-case hex digits (when it was read)
    std::string actual;      // the image's sum (when the image was read)
    std::uint64_t size = 0;  // the bytes of the image that were read and hashed
    int error = 0;           // the errno of a record or image that cannot be read
};

// Reads the record beside the image at `imagePath` (sumFileFor) and then the whole image, and
// compares the two sums. The record is read first: without it the image's sum proves nothing.
// Returns one of ImageCheckStatus, with what was found in `result` (may be null).
int checkImageSum(const std::string& imagePath, ImageCheck* result);
