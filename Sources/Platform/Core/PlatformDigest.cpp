/*
 * Computes SHA-256 sums as lower-case hex through libcrypto's EVP interface, for a memory block or
 * a whole file. It also handles the sha256sum-style sum file beside an image: naming it, parsing
 * its first line and matching the name it records against the image. sha256OfFile streams the file
 * in 64 KiB reads and writes its outputs only when every read and hash step succeeded.
 */
#include "PlatformDigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each byte gives two digits, high nibble first: 0xA5 gives "a5". A 32-byte SHA-256 digest gives
// 64 characters.
std::string hexOf(const unsigned char* digest, unsigned length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace

std::string sha256Hex(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return hexOf(digest, length);
}

int sha256OfFile(const std::string& path, std::string* hex, std::uint64_t* size) {
    if (hex) hex->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    // Opening a folder read-only can succeed, so folders are caught here and reported as EISDIR. A
    // failed fstat is not an error, and reading goes on.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        return EISDIR;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        close(fd);
        return ENOMEM;
    }
    std::uint64_t total = 0;
    unsigned char buffer[65536];
    int error = 0;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; any other failure ends the loop with its
        // errno.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got)) != 1) {
            error = EIO; // no sum is given for bytes the hash did not take
            break;
        }
        total += static_cast<std::uint64_t>(got);
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The digest is finalized only when every read reached the hash.
    if (!error && EVP_DigestFinal_ex(context, digest, &length) != 1) error = EIO;
    EVP_MD_CTX_free(context);
    // On failure *hex stays cleared from the start and *size is not touched.
    if (error) return error;
    if (hex) *hex = hexOf(digest, length);
    if (size) *size = total;
    return 0;
}

std::string sumFileFor(const std::string& imagePath) {
    std::size_t slash = imagePath.rfind('/');
    std::size_t dot = imagePath.rfind('.');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= nameStart) return imagePath + ".sha256";
    return imagePath.substr(0, dot) + ".sha256";
}

bool sumNamesImage(const std::string& recordedName, const std::string& imagePath) {
    std::size_t slash = imagePath.rfind('/');
    std::string imageName = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    // Any recorded name with a folder part, other than a leading "./", does not match.
    return recordedName == imageName || recordedName == "./" + imageName;
}

int readSumFile(const std::string& path, std::string* hex, std::string* name) {
    // The "e" mode flag opens the file close-on-exec.
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return errno;
    char line[4096];
    // Only the first line is read. A line longer than the buffer is cut at 4095 characters.
    bool got = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!got) return EINVAL;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // 67 is 64 digits, the two separator characters and at least one name character.
    if (text.size() < 67) return EINVAL;
    std::string digits;
    for (std::size_t i = 0; i < 64; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return EINVAL;
        digits += static_cast<char>(std::tolower(c));
    }
    // sha256sum writes two spaces for text mode, a space and '*' for binary mode.
    if (text[64] != ' ' || (text[65] != ' ' && text[65] != '*')) return EINVAL;
    if (hex) *hex = digits;
    // The name is everything from column 66, spaces included.
    if (name) *name = text.substr(66);
    return 0;
}
