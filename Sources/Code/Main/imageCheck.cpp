/*
 * Works out an image's ImageCheckStatus one step at a time and stops at the first step that fails:
 * it reads the sum record, checks that the record names this image, hashes the whole image, then
 * compares the two sums. Only a record and an image that both read and agree give kImageMatches.
 */
#include "imageCheck.h"

#include "PlatformDigest.h"

#include <cerrno>

int checkImageSum(const std::string& imagePath, ImageCheck* result) {
    ImageCheck found;
    found.recordPath = sumFileFor(imagePath);
    std::string recordedName;
    int status = kImageMatches;
    int error = readSumFile(found.recordPath, &found.recorded, &recordedName);
    if (error == ENOENT) {
        status = kImageSumMissing;
    } else if (error == EINVAL) {
        status = kImageSumMalformed;
    } else if (error != 0) {
        status = kImageSumUnreadable;
        found.error = error;
    } else if (!sumNamesImage(recordedName, imagePath)) {
        status = kImageSumMalformed;  // a record of another file says nothing about this one
    } else if ((error = sha256OfFile(imagePath, &found.actual, &found.size)) != 0) {
        status = kImageUnreadable;
        found.error = error;
    } else if (found.actual != found.recorded) {
        status = kImageMismatch;
    }
    // The details are copied out on every outcome, so a failure's message can still show the
    // record path and errno.
    if (result)
        *result = found;
    return status;
}
