#include "imageCheck.h"

#include "PlatformDigest.h"

#include <cerrno>

namespace {

std::string fileName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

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
    } else if (fileName(recordedName) != fileName(imagePath)) {
        // A record of another file says nothing about this one ("./name" is the same file,
        // as `sha256sum -c` run in the folder sees it).
        status = kImageSumMalformed;
    } else if ((error = sha256OfFile(imagePath, &found.actual, &found.size)) != 0) {
        status = kImageUnreadable;
        found.error = error;
    } else if (found.actual != found.recorded) {
        status = kImageMismatch;
    }
    if (result)
        *result = found;
    return status;
}
