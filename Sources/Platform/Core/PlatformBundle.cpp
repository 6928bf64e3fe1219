/*
 * Finds the running executable and, from its place, the bundle's Resources folder. It also orders
 * the user's languages from the locale environment variables and turns them into localization
 * folder names to try. mainExecutablePath reads /proc/self/exe unless a test path was set.
 * mainBundleResourcesPath, CFBundleGetMainBundle and CFBundleCopyResourcesDirectoryURL all go
 * through it, so setting a test path moves all three. URL objects are plain absolute paths built
 * by platformURLCreateWithPath, which the URL-making functions here use.
 */
#include "PlatformBundle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {
// Empty means no override is in force.
std::string testExecutablePath;
}

std::string mainExecutablePath() {
    if (!testExecutablePath.empty()) return testExecutablePath;
    std::error_code ec;
    // Any error reading the link, such as a system without /proc, gives an empty path.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string mainBundleResourcesPath() {
    std::filesystem::path exe = mainExecutablePath();
    if (exe.empty()) return {};
    // Example: /Apps/X.app/Contents/MacOS/x gives the MacOS and Contents folders, and so
    // /Apps/X.app/Contents/Resources. Only those two folder names are checked, not the ".app"
    // suffix.
    auto macos = exe.parent_path();
    auto contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return {};
    return (contents / "Resources").string();
}

void setMainExecutablePathForTesting(const std::string& path) {
    testExecutablePath = path;
}

namespace {

bool isSet(const char* v) {
    return v && *v;
}

bool isPlainLocale(const std::string& bare) {
    return bare == "C" || bare == "POSIX";
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" (with any codeset) -> "en".
std::string bareLanguage(const std::string& name) {
    // With neither '.' nor '@' present, find_first_of gives npos and the whole name is kept.
    std::string bare = name.substr(0, name.find_first_of(".@"));
    return isPlainLocale(bare) ? "en" : bare;
}

// Drops empty items and repeats, so each name keeps the place where it first appeared.
void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

std::vector<std::string> userLanguages(const char* language, const char* lcAll,
                                       const char* lcMessages, const char* lang) {
    // LC_ALL wins over LC_MESSAGES, which wins over LANG; `lang` may itself be null or empty.
    const char* locale = isSet(lcAll) ? lcAll : isSet(lcMessages) ? lcMessages : lang;
    std::vector<std::string> out;
    // An unset or plain C locale means the program's own texts, whatever LANGUAGE says: the
    // other programs of the session behave the same way.
    if (!isSet(locale) ||
        isPlainLocale(std::string(locale).substr(0, std::strcspn(locale, ".@")))) {
        out.push_back("en");
        return out;
    }
    if (isSet(language)) {
        std::string list = language;
        std::size_t pos = 0;
        // Because end is capped at the list's size and the test is pos <= size, the piece after
        // the last colon is handled too. Example: "fr:de_DE" gives "fr" (0 to 2), then "de_DE" (3
        // to 8), and pos 9 ends the loop. Empty pieces from "::" are dropped by addOnce.
        while (pos <= list.size()) {
            std::size_t end = std::min(list.find(':', pos), list.size());
            addOnce(out, bareLanguage(list.substr(pos, end - pos)));
            pos = end + 1;
        }
    }
    // The locale comes after the LANGUAGE list, and is skipped when the list already named it.
    addOnce(out, bareLanguage(locale));
    return out;
}

std::vector<std::string> userLanguages() {
    return userLanguages(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                         std::getenv("LANG"));
}

std::vector<std::string> localizationFolders(const std::vector<std::string>& languages) {
    std::vector<std::string> folders;
    // Each name is copied so its hyphens can become underscores. "pt-BR" and "pt_BR" both give
    // base "pt" and rest "BR".
    for (std::string l : languages) {
        std::replace(l.begin(), l.end(), '-', '_');
        std::string base = l.substr(0, l.find('_'));
        std::string rest = l.size() > base.size() ? l.substr(base.size() + 1) : std::string();
        // A name that starts with a separator has an empty base and is skipped.
        if (base.empty()) continue;
        if (base == "zh") {
            // Chinese is chosen by its script; a region names the script its people read.
            bool traditional =
                rest == "TW" || rest == "HK" || rest == "MO" || rest.rfind("Hant", 0) == 0;
            addOnce(folders, traditional ? "zh-Hant" : "zh-Hans");
            addOnce(folders, traditional ? "zh_TW" : "zh_CN");
            continue;
        }
        // Example: "pt_BR" adds "pt_BR", then "pt-BR", then "pt" below.
        if (!rest.empty()) {
            addOnce(folders, l);
            std::string tag = l;
            std::replace(tag.begin(), tag.end(), '_', '-');
            addOnce(folders, tag);
        }
        addOnce(folders, base);
    }
    // "en" is appended only when absent; otherwise it stays at its earlier place.
    addOnce(folders, "en");
    return folders;
}

CFBundleRef CFBundleGetMainBundle() {
    // Made once and never freed: callers do not own it, and a stray CFRelease must not
    // destroy it, hence the extra reference.
    static PlatformBundle* mainBundle = [] {
        auto* b = new PlatformBundle;
        b->refs.fetch_add(1);
        return b;
    }();
    // The object exists either way. Null is returned whenever the executable path is empty, which
    // a test override can change at any time.
    return mainExecutablePath().empty() ? nullptr : mainBundle;
}

CFURLRef platformURLCreateWithPath(const std::string& absolutePath, Boolean isDirectory) {
    if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
    auto* url = new PlatformURL;
    url->path = absolutePath;
    // Only trailing slashes go, keeping a lone "/", so "//" becomes "/" while inner doubled
    // slashes stay.
    while (url->path.size() > 1 && url->path.back() == '/')
        url->path.pop_back();
    url->isDirectory = isDirectory;
    return url;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    if (!bundle) return nullptr;
    std::string resources = mainBundleResourcesPath();
    if (resources.empty()) return nullptr;
    return platformURLCreateWithPath(resources, true);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory) {
    if (!url || !pathComponent) return nullptr;
    std::string component = platformStringUTF8(pathComponent);
    if (component.empty()) return nullptr;
    // The root gives an empty base so that joining yields "/name" rather than "//name".
    std::string base = url->path == "/" ? std::string() : url->path;
    return platformURLCreateWithPath(base + "/" + component, isDirectory);
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef) {
    if (!url || !fsRef) return false;
    FSRef found;
    // FSPathMakeRef resolves the real path, so only an existing object succeeds. *fsRef is written
    // only then.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(url->path.c_str()), &found, nullptr) != noErr)
        return false;
    *fsRef = found;
    return true;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
    if (!url || !buffer || maxBufLen <= 0) return false;
    // The path needs one more byte for its terminator: a 10-byte path needs maxBufLen of at least
    // 11.
    if (CFIndex(url->path.size()) + 1 > maxBufLen) return false;
    std::memcpy(buffer, url->path.c_str(), url->path.size() + 1);
    return true;
}
