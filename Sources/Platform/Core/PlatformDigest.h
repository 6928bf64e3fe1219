// The firmware image's SHA-256 and the sum file recorded beside it when the bundle is built.
// The sum file is what sha256sum writes and `sha256sum -c` checks: one line of 64 lower-case
// hex digits, two spaces and the image's file name. The hash itself is OpenSSL's libcrypto;
// nothing here computes it by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The SHA-256 of `size` bytes at `data`, as 64 lower-case hex digits.
std::string sha256Hex(const void* data, std::size_t size);

// Reads the whole file at `path` and gives its SHA-256 (64 lower-case hex digits) in `hex` and
// its size in `size` (either may be null). Returns 0, or the errno value of the open or read
// that failed (EISDIR for a folder); `hex` is then left empty.
int sha256OfFile(const std::string& path, std::string* hex, std::uint64_t* size);

// The sum file that belongs to the image at `imagePath`: the image's name with ".sha256" in
// place of its extension, in the same folder ("Tarvo_Firmware.txt" gives
// "Tarvo_Firmware.sha256"; a name without an extension gets ".sha256" added).
std::string sumFileFor(const std::string& imagePath);

// Reads the first line of the sum file at `path`: the recorded hex digits (lower-cased) in
// `hex` and the file name after them in `name` (either may be null). Returns 0, the errno
// value when the file cannot be read, or EINVAL when its first line is not a sum line
// (64 hex digits, then "  " or " *", then a name).
int readSumFile(const std::string& path, std::string* hex, std::string* name);

// Whether `recordedName`, the name a sum file records, is the image at `imagePath`: its file
// name alone or as "./name", which is how `sha256sum -c` run in the image's folder finds it.
// A sum file serves one image: "image.txt" and "image.bin" would share "image.sha256".
bool sumNamesImage(const std::string& recordedName, const std::string& imagePath);
