/*
 * Keeps application preferences in one property-list file per domain in the user's preferences
 * folder, cached per process. Each domain holds the parsed dictionary with the stamp of the file
 * it came from, and re-reads only when device, inode, size or modification time change. Set calls
 * only record pending changes, with a null entry meaning removal; reads consult those first.
 * Synchronize merges them into a copy of the latest contents and replaces the file through a
 * temporary file and rename. A file that exists but cannot be read, or is not a dictionary, marks
 * the domain broken, and nothing is written over it meanwhile.
 */
#include "PlatformPrefs.h"

#include "PlatformFiles.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct PlistDeleter {
    // Plist owns a libplist node held as void* and releases it with plist_free.
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// What identifies one version of a file on disk.
struct FileStamp {
    // A failed stat leaves every field at its default, so two stamps of a missing file compare
    // equal.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// read stays false until the first refresh, so the first call on a domain always stats and parses
// its file.
struct Domain {
    Plist dict;          // the file as last read (a dictionary)
    bool read = false;   // dict reflects `stamp`
    bool broken = false; // the file at `stamp` could not be read or parsed
    FileStamp stamp;
    std::map<std::string, Plist> pending; // set since the last write; null: removed
};

// Entries are made on first use and dropped only by resetPreferencesForTesting.
std::map<std::string, Domain> domains;

// The folder FSFindFolder gives, made when missing so that a first write has a place to go.
std::string preferencesFolder() {
    FSRef folder;
    if (FSFindFolder(kOnAppropriateDisk, kPreferencesFolderType, true, &folder) != noErr) return {};
    UInt8 path[4096];
    // A lookup failure, or a path too long for the 4096-byte buffer, gives an empty string, which
    // callers take as "no preferences file".
    if (FSRefMakePath(&folder, path, sizeof path) != noErr) return {};
    return reinterpret_cast<const char*>(path);
}

// Rejects names that are empty, name the folder or its parent, would reach outside it through '/',
// or hold a NUL.
bool validDomain(const std::string& d) {
    return !d.empty() && d != "." && d != ".." && d.find('/') == std::string::npos &&
           d.find('\0') == std::string::npos;
}

// On success error is 0; on failure the stamp is that of a missing file and error holds stat's
// errno.
FileStamp stampOf(const std::string& path, int* error) {
    FileStamp s;
    struct stat st;
    *error = 0;
    if (stat(path.c_str(), &st) != 0) {
        *error = errno;
        return s;
    }
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
}

bool readWhole(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    ssize_t n;
    out->clear();
    // Retries reads interrupted by a signal; any other error abandons the partial contents.
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        out->append(buf, size_t(n));
    }
    close(fd);
    return true;
}

// Brings the domain up to date with its file; false when the file is there but unusable.
bool refresh(const std::string& name, Domain& d) {
    std::string path = platformPreferencesFile(name);
    // Without a preferences folder the domain lives in memory only: it keeps its dictionary, or
    // gets an empty one, and counts as usable.
    if (path.empty()) {
        d.read = true;
        if (!d.dict) d.dict.reset(plist_new_dict());
        return true;
    }
    int error;
    FileStamp now = stampOf(path, &error);
    // Same stamp: the cached dictionary and broken flag still hold, so nothing is re-read.
    if (d.read && now == d.stamp) return !d.broken;

    d.stamp = now;
    d.read = true;
    d.broken = false;
    if (!now.exists) {
        // Only ENOENT means "no file yet" and gives an empty dictionary; another stat failure
        // keeps the earlier dictionary and marks the domain broken so Synchronize will not write
        // over a file it cannot see.
        if (error != ENOENT) {
            fprintf(stderr, "preferences: cannot read %s: %s\n", path.c_str(), strerror(error));
            d.broken = true;
        } else {
            d.dict.reset(plist_new_dict());
        }
        if (!d.dict) d.dict.reset(plist_new_dict());
        return !d.broken;
    }

    std::string bytes;
    if (!readWhole(path, &bytes)) {
        fprintf(stderr, "preferences: cannot read %s: %s; it is left as it is\n", path.c_str(),
                strerror(errno));
        d.broken = true;
    } else if (bytes.empty()) {
        d.dict.reset(plist_new_dict()); // an empty file holds nothing to lose
    } else {
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
        // Unparsable bytes, or a root that is not a dictionary, mark the domain broken while the
        // last good dictionary stays cached.
        if (!root || plist_get_node_type(root) != PLIST_DICT) {
            if (root) plist_free(root);
            fprintf(stderr,
                    "preferences: %s is not a property list of keys and values; it is left as "
                    "it is and not written\n",
                    path.c_str());
            d.broken = true;
        } else {
            d.dict.reset(root);
        }
    }
    // d.dict is never null after refresh, so callers may use it even when the domain is broken.
    if (!d.dict) d.dict.reset(plist_new_dict());
    return !d.broken;
}

// Returns a new object for strings and arrays, converting arrays element by element; any other
// node type, at any depth, makes the whole value null.
CFTypeRef objectFromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        if (!text) return nullptr;
        CFStringRef s = platformStringCreateUTF8(text);
        free(text);
        return s;
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            CFTypeRef v = objectFromNode(plist_array_get_item(node, i));
            if (!v) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, v);
            CFRelease(v);
        }
        array->isMutable = false;
        return array;
    }
    default:
        return nullptr;
    }
}

// Returns a new node for a string or array, or null when the object or any nested element is
// neither.
plist_t nodeFromObject(CFTypeRef object) {
    if (!object) return nullptr;
    if (CFGetTypeID(object) == CFStringGetTypeID())
        return plist_new_string(platformStringUTF8(static_cast<CFStringRef>(object)).c_str());
    const PlatformArray* array = platformArrayCast(object);
    if (!array) return nullptr;
    plist_t node = plist_new_array();
    for (CFTypeRef v : array->values) {
        plist_t item = nodeFromObject(v);
        if (!item) {
            plist_free(node);
            return nullptr;
        }
        plist_array_append_item(node, item);
    }
    return node;
}

// Null for a missing or invalid name; otherwise the domain, created empty on first use, with its
// name stored in *name.
Domain* domainFor(CFStringRef applicationID, std::string* name) {
    if (!applicationID) return nullptr;
    *name = platformStringUTF8(applicationID);
    if (!validDomain(*name)) return nullptr;
    return &domains[*name];
}

// write may store fewer bytes than asked, so it loops until all are written.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Writes `dict` to `path` through a temporary file renamed over it.
bool writeFile(const std::string& path, plist_t dict) {
    std::string folder = path.substr(0, path.rfind('/'));
    if (int err = makeFolders(folder)) {
        fprintf(stderr, "preferences: cannot create %s: %s\n", folder.c_str(), strerror(err));
        return false;
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    if (!xml) return false;

    // The temporary file sits in the same folder so that rename replaces the old file in one step
    // and readers see the old or the new contents, never a mix.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    bool ok = fd >= 0;
    if (ok) {
        // fsync comes before rename so the name never points at data not yet on disk; a failing
        // close also counts.
        ok = writeAll(fd, xml, length) && fsync(fd) == 0;
        ok = (close(fd) == 0) && ok;
        ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) unlink(tmp.c_str());
    }
    // Taken before plist_to_xml_free can change errno.
    int error = errno;
    plist_to_xml_free(xml);
    if (!ok) {
        fprintf(stderr, "preferences: cannot write %s: %s\n", path.c_str(), strerror(error));
        return false;
    }
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd); // makes the rename itself durable
        close(dirFd);
    }
    return true;
}

} // namespace

// Example: domain "Updater" gives the preferences folder followed by "/Updater.plist"; empty for
// an invalid domain or when there is no folder.
std::string platformPreferencesFile(const std::string& domain) {
    if (!validDomain(domain)) return {};
    std::string folder = preferencesFolder();
    if (folder.empty()) return {};
    return folder + "/" + domain + ".plist";
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
    std::string name;
    Domain* d = domainFor(applicationID, &name);
    if (!d || !key) return nullptr;
    // The result is ignored: a broken domain still answers from its last good dictionary, or an
    // empty one.
    refresh(name, *d);
    std::string k = platformStringUTF8(key);
    // Pending changes win, so a value set or removed before Synchronize is seen at once; a null
    // entry answers as missing even when the file has the key.
    if (auto it = d->pending.find(k); it != d->pending.end())
        return it->second ? objectFromNode(static_cast<plist_t>(it->second.get())) : nullptr;
    plist_t node = plist_dict_get_item(d->dict.get(), k.c_str());
    return node ? objectFromNode(node) : nullptr;
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID) {
    std::string name;
    Domain* d = domainFor(applicationID, &name);
    if (!d || !key) return;
    std::string k = platformStringUTF8(key);
    if (!value) {
        d->pending[k].reset();
        return;
    }
    // An unsupported value is dropped, leaving any earlier pending change for the key in place.
    plist_t node = nodeFromObject(value);
    if (!node) {
        fprintf(stderr,
                "preferences: the value for \"%s\" is not a string or an array of strings and "
                "arrays; it is not stored\n",
                k.c_str());
        return;
    }
    d->pending[k].reset(node);
}

// False when the file is broken, the folder is unavailable or the write fails; pending changes
// then stay for a later attempt.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
    std::string name;
    Domain* d = domainFor(applicationID, &name);
    if (!d) return false;
    if (!refresh(name, *d)) {
        fprintf(stderr, "preferences: changes to %s are not written\n", name.c_str());
        return false;
    }
    if (d->pending.empty()) return true;
    std::string path = platformPreferencesFile(name);
    if (path.empty()) return false;

    // Working on a copy leaves d->dict untouched if the write fails. Example: file {b: y, c: z}
    // with pending {a: x, b: removed} is written as {a: x, c: z}.
    Plist merged(plist_copy(d->dict.get()));
    for (const auto& [k, node] : d->pending) {
        if (node)
            plist_dict_set_item(merged.get(), k.c_str(),
                                plist_copy(static_cast<plist_t>(node.get())));
        else if (plist_dict_get_item(merged.get(), k.c_str()))
            plist_dict_remove_item(merged.get(), k.c_str());
    }
    if (!writeFile(path, merged.get())) return false;

    int error;
    d->dict = std::move(merged);
    d->pending.clear();
    // Stamping the file just written lets the next refresh skip re-reading this process's own
    // write.
    d->stamp = stampOf(path, &error);
    return true;
}

// Drops cached dictionaries and unwritten pending changes without writing them.
void resetPreferencesForTesting() {
    domains.clear();
}
