// Application start-up, the application event loop, interface files, the menu bar and the
// bundle's localized texts.
#include "PlatformApp.h"
#include "PlatformBundle.h"
#include "PlatformCarbonEvents.h"
#include "PlatformDesktop.h"
#include "PlatformQtInternal.h"
#include "PlatformWindows.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QStringDecoder>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Set only by platformInitApplication; an application made elsewhere is still found through
// QApplication::instance().
QApplication* gApp = nullptr;
// gLoopRunning makes a second RunApplicationEventLoop return at once. gQuitPending records a quit
// that may come before the loop starts, so that loop never runs. gAppLoop points at the running
// loop only while exec is under way, and is null otherwise.
bool gLoopRunning = false;
bool gQuitPending = false;
QEventLoop* gAppLoop = nullptr;

QWidget* gMenuBarHolder = nullptr; // the file's top-level widget, owner of the actions
// Found inside gMenuBarHolder by object name. On macOS it is taken out of that widget to become
// the global menu bar.
QMenuBar* gMenuBar = nullptr;

// Both are empty unless a test sets them. Empty means the bundle's resources folder and the user's
// own languages are used.
std::string gResourcesForTesting;
QStringList gLanguagesForTesting;

} // namespace

// ---------------------------------------------------------------------------------------
// Helpers shared by the toolkit's files

QString qtb::toQString(CFStringRef s) {
    // Both sides are UTF-16, so the units are copied as they are, with no conversion.
    std::u16string_view u = platformStringUnits(s);
    return QString(reinterpret_cast<const QChar*>(u.data()), qsizetype(u.size()));
}

// s.size() counts UTF-16 units, which is exactly the length utf16() points at.
CFStringRef qtb::fromQString(const QString& s) {
    return platformStringCreate(
        std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())));
}

// Goes from the most significant byte down, each byte becoming one Latin-1 character. For example,
// 0x41424344 gives "ABCD".
QString qtb::fourCCString(OSType code) {
    QString s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += QChar(char16_t((code >> shift) & 0xFF));
    return s;
}

// Returns 0 for anything but exactly four characters of at most 0xFF each, so 0 also means "no
// code". For example, "ABCD" gives ((0x41·256+0x42)·256+0x43)·256+0x44 = 0x41424344.
OSType qtb::fourCCFromString(const QString& s) {
    if (s.size() != 4) return 0;
    OSType v = 0;
    for (QChar c : s) {
        if (c.unicode() > 0xFF) return 0;
        v = (v << 8) | c.unicode();
    }
    return v;
}

// Starts from the application font. An unknown id returns false and leaves *out untouched. Small
// fonts, for example: 9 pt becomes 8 pt, 8 pt stays 8, and 12 px becomes 11 px.
bool qtb::themeFont(ThemeFontID id, QFont* out) {
    QFont f = QApplication::font();
    switch (id) {
    case kThemeSystemFont:
        break;
    case kThemeEmphasizedSystemFont:
        f.setBold(true);
        break;
    case kThemeSmallSystemFont:
    case kThemeSmallEmphasizedSystemFont:
        // A point below the system font, never below what stays readable.
        if (f.pointSizeF() > 0)
            f.setPointSizeF(std::max(8.0, f.pointSizeF() - 1));
        else if (f.pixelSize() > 0)
            f.setPixelSize(std::max(11, f.pixelSize() - 1));
        f.setBold(id == kThemeSmallEmphasizedSystemFont);
        break;
    default:
        return false;
    }
    *out = f;
    return true;
}

// ---------------------------------------------------------------------------------------
// Start-up and the application event loop

OSStatus platformInitApplication(int* argc, char** argv) {
    // QApplication keeps referring to argc and argv for its whole life, so they must outlive it. A
    // second call returns noErr without touching the name or the icon.
    if (!argc || !argv) return paramErr;
    if (QApplication::instance()) return noErr;
    gApp = new QApplication(*argc, argv);
    QApplication::setApplicationName("Quillon Updater");
    // The desktop entry the task bar matches the windows with, for its progress display.
    QGuiApplication::setDesktopFileName(kDesktopEntryId);
    // The prompt goes before the progress window opens: no window at all must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The icon is set only when the resources folder is known and the image loads.
    std::string res = platformResourcesFolder();
    if (!res.empty()) {
        QIcon icon(QString::fromStdString(res) + "/Icons/icns_128.png");
        if (!icon.isNull()) QApplication::setWindowIcon(icon);
    }
    return noErr;
}

// Static because QApplication holds on to argc and argv after this function returns.
void platformInitApplicationForTesting() {
    static int argc = 1;
    static char name[] = "toolkit-test";
    static char* argv[] = {name, nullptr};
    platformInitApplication(&argc, argv);
}

bool platformApplicationExists() {
    return QApplication::instance() != nullptr;
}

// A call made while the loop runs returns at once. A quit asked before this call skips the loop
// altogether. Clearing gQuitPending on the way out lets a later call run again.
void RunApplicationEventLoop() {
    if (gLoopRunning || !QApplication::instance()) return;
    gLoopRunning = true;
    if (!gQuitPending) {
        QEventLoop loop;
        gAppLoop = &loop;
        loop.exec();
        gAppLoop = nullptr;
    }
    gQuitPending = false;
    gLoopRunning = false;
}

// Marks the quit even when no loop runs yet; RunApplicationEventLoop then returns at once and
// clears the mark.
void QuitApplicationEventLoop() {
    gQuitPending = true;
    if (gAppLoop) gAppLoop->exit(0);
}

bool platformApplicationEventLoopRunning() {
    return gLoopRunning;
}

// Only Quit and About are handled here; eventNotHandledErr tells the caller to pass any other
// command on.
OSStatus qtb::defaultCommand(MenuCommand command) {
    if (command == kHICommandQuit) {
        QuitApplicationEventLoop();
        return noErr;
    }
    if (command == kHICommandAbout) {
        QWidget* parent = qtb::widget(FrontWindow());
        QMessageBox::about(parent,
                           QApplication::tr("About %1").arg(QApplication::applicationName()),
                           QApplication::tr("%1\n\nUpdates the firmware of the enclosure "
                                            "connected through its USB serial adapter.")
                               .arg(QApplication::applicationName()));
        return noErr;
    }
    return eventNotHandledErr;
}

// ---------------------------------------------------------------------------------------
// Interface files and the menu bar

std::string platformResourcesFolder() {
    return gResourcesForTesting.empty() ? mainBundleResourcesPath() : gResourcesForTesting;
}

void platformSetResourcesFolderForTesting(const char* folder) {
    gResourcesForTesting = folder ? folder : "";
}

OSStatus platformCreateNibReferenceInFolder(const char* folder, CFStringRef inNibName,
                                            IBNibRef* outNibRef) {
    if (!folder || !inNibName || !outNibRef) return paramErr;
    QString dir = QString::fromUtf8(folder);
    QString name = qtb::toQString(inNibName);
    // A name containing '/' is refused, so only files directly inside `folder` can be opened. The
    // whole file is read into memory, and the reference owns it until DisposeNibReference.
    if (name.isEmpty() || name.contains('/')) return errIBNibNotFound;
    QFile f(dir + "/" + name + ".ui");
    if (!f.open(QIODevice::ReadOnly)) return errIBNibNotFound;
    auto* nib = new OpaqueIBNibRef;
    nib->content = f.readAll();
    nib->folder = dir;
    nib->name = name;
    *outNibRef = nib;
    return noErr;
}

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef) {
    std::string res = platformResourcesFolder();
    // Without a resources folder there is nowhere to look.
    if (res.empty()) return errIBNibNotFound;
    return platformCreateNibReferenceInFolder(res.c_str(), inNibName, outNibRef);
}

void DisposeNibReference(IBNibRef nib) {
    delete nib;
}

QWidget* qtb::menuBarWidget() {
    return gMenuBar;
}

// findChildren searches the whole tree, so submenus are included. Separators and the entries that
// open submenus are left out, leaving only the actions that carry commands.
QList<QAction*> qtb::menuBarCommandActions() {
    QList<QAction*> out;
    if (!gMenuBar) return out;
    for (QMenu* m : gMenuBar->findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (!a->isSeparator() && !a->menu()) out.push_back(a);
    return out;
}

// On failure the loaded widget tree is deleted and the current menu bar stays. On success the
// previous holder is deleted later, not at once, so its actions can still finish an event in
// progress. A "command" string property becomes a four-character code in "hiCommand"; a string
// that is not four Latin-1 characters gives 0. WindowShortcut limits each shortcut to the window
// that holds the bar.
OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name) {
    if (!nib || !name) return paramErr;
    QWidget* top = qtb::loadNib(nib);
    if (!top) return errWindowNotFound;
    auto* bar = top->findChild<QMenuBar*>(qtb::toQString(name));
    if (!bar) {
        delete top;
        return errWindowNotFound;
    }
    // The actions belong to the file's top-level widget: keep it, never shown.
    if (gMenuBarHolder) gMenuBarHolder->deleteLater();
    gMenuBarHolder = top;
#ifdef Q_OS_MACOS
    bar->setParent(nullptr); // a menu bar without a parent is the global one
#endif
    gMenuBar = bar;
    for (QMenu* m : bar->findChildren<QMenu*>()) {
        QObject::connect(m, &QMenu::aboutToShow,
                         [m] { qtb::sendMenuEventToApplication(m, kEventMenuBeginTracking); });
        for (QAction* a : m->actions()) {
            if (a->isSeparator() || a->menu()) continue;
            QVariant cmd = a->property("command");
            if (cmd.isValid())
                a->setProperty("hiCommand", uint(qtb::fourCCFromString(cmd.toString())));
            a->setShortcutContext(Qt::WindowShortcut);
            qtb::hookMenuAction(a);
        }
    }
    return noErr;
}

// ---------------------------------------------------------------------------------------
// Localized texts

namespace {

using StringTable = std::map<QString, QString>;

// The ".strings" format: "key" = "value"; with C comments, escapes \n \t \r \" \\ \' and
// \Uxxxx. A file that stops parsing keeps the pairs read before, and says so on stderr.
bool readQuoted(const QString& s, qsizetype& i, QString* out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    QString v;
    while (i < s.size() && s[i] != '"') {
        QChar c = s[i++];
        if (c != '\\') {
            v += c;
            continue;
        }
        if (i >= s.size()) return false;
        QChar e = s[i++];
        switch (e.unicode()) {
        case 'n':
            v += '\n';
            break;
        case 't':
            v += '\t';
            break;
        case 'r':
            v += '\r';
            break;
        case 'U':
        case 'u': {
            bool ok = false;
            uint code = s.mid(i, 4).toUInt(&ok, 16);
            if (!ok) return false;
            v += QChar(char16_t(code));
            i += 4;
            break;
        }
        default:
            v += e;
            break;
        }
    }
    if (i >= s.size()) return false;
    ++i;
    *out = v;
    return true;
}

void skipSpace(const QString& s, qsizetype& i) {
    for (;;) {
        while (i < s.size() && s[i].isSpace())
            ++i;
        if (s.mid(i, 2) == "/*") {
            qsizetype end = s.indexOf("*/", i + 2);
            i = end < 0 ? s.size() : end + 2;
        } else if (s.mid(i, 2) == "//") {
            qsizetype end = s.indexOf('\n', i);
            i = end < 0 ? s.size() : end + 1;
        } else {
            return;
        }
    }
}

StringTable parseStrings(const QByteArray& bytes, const QString& path) {
    QString text;
    // A byte-order mark in either order selects UTF-16, and the decoder takes the byte order from
    // that mark. Anything else is read as UTF-8, with a leading BOM removed.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto dec = QStringDecoder(QStringDecoder::Utf16);
        text = dec(bytes);
    } else {
        auto dec = QStringDecoder(QStringDecoder::Utf8);
        text = dec(bytes);
        if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    }
    StringTable table;
    qsizetype i = 0;
    for (;;) {
        skipSpace(text, i);
        if (i >= text.size()) break;
        QString key, value;
        if (!readQuoted(text, i, &key)) break;
        skipSpace(text, i);
        if (i < text.size() && text[i] == '=') {
            ++i;
            skipSpace(text, i);
            if (!readQuoted(text, i, &value)) break;
            skipSpace(text, i);
        } else {
            // A key with no "=" maps to itself: "Cancel"; gives Cancel → Cancel.
            value = key;
        }
        if (i >= text.size() || text[i] != ';') break;
        ++i;
        // A key given twice keeps the later value.
        table[key] = value;
    }
    // Parsing stopped before the end, so the position of the first character not read is reported.
    if (i < text.size())
        std::fprintf(stderr, "%s: cannot read beyond character %lld\n",
                     path.toLocal8Bit().constData(), static_cast<long long>(i));
    return table;
}

// The user's folders come first, in preference order, followed by English and Base as the last
// fallbacks. A folder may appear twice.
QStringList languageFolders() {
    std::vector<std::string> langs;
    if (gLanguagesForTesting.isEmpty()) {
        langs = userLanguages();
    } else {
        for (const QString& l : gLanguagesForTesting) langs.push_back(l.toStdString());
    }
    QStringList folders;
    for (const std::string& f : localizationFolders(langs)) folders << QString::fromStdString(f);
    folders << "English" << "Base";
    return folders;
}

// Valid for one resources folder and one language list. For each table name it holds one parsed
// table per language file found, in preference order, with missing files simply absent.
struct TableCache {
    std::string folder;
    QStringList languages;
    std::map<QString, std::vector<StringTable>> tables; // per table name, by preference
};
TableCache gCache;

// The whole cache is dropped when the folder or the languages change. A name whose files are all
// missing is cached as an empty list, so it is not looked up again. The returned reference lasts
// until a later call clears the cache.
const std::vector<StringTable>& tablesFor(const QString& tableName) {
    std::string folder = platformResourcesFolder();
    QStringList langs = languageFolders();
    if (gCache.folder != folder || gCache.languages != langs) {
        gCache = TableCache{};
        gCache.folder = folder;
        gCache.languages = langs;
    }
    auto it = gCache.tables.find(tableName);
    if (it != gCache.tables.end()) return it->second;
    std::vector<StringTable> found;
    for (const QString& lang : langs) {
        QString path =
            QString::fromStdString(folder) + "/" + lang + ".lproj/" + tableName + ".strings";
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) found.push_back(parseStrings(f.readAll(), path));
    }
    return gCache.tables[tableName] = std::move(found);
}

} // namespace

// Null or empty returns to the user's real languages. Empty entries are dropped: "fr,,de" gives fr
// and de.
void platformSetLanguagesForTesting(const char* commaSeparatedLanguages) {
    QString s = commaSeparatedLanguages ? QString::fromUtf8(commaSeparatedLanguages) : QString();
    gLanguagesForTesting = s.isEmpty() ? QStringList() : s.split(',', Qt::SkipEmptyParts);
}

// The first table in preference order that has the key wins. A table name containing '/' skips the
// lookup. Without a match the result is `value` when it is non-empty, and the key otherwise.
CFStringRef platformCopyLocalizedString(CFStringRef key, CFStringRef value, CFStringRef table) {
    if (!key) return nullptr;
    QString k = qtb::toQString(key);
    QString t = table ? qtb::toQString(table) : QString("Localizable");
    if (!t.contains('/')) {
        for (const StringTable& st : tablesFor(t)) {
            auto it = st.find(k);
            if (it != st.end()) return qtb::fromQString(it->second);
        }
    }
    if (value && CFStringGetLength(value) > 0) return qtb::fromQString(qtb::toQString(value));
    return qtb::fromQString(k);
}

CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName) {
    if (!bundle) {
        if (!key) return nullptr;
        // Without a bundle no table is read: the result is `value` when it has characters, and the
        // key otherwise.
        return qtb::fromQString(qtb::toQString(value && CFStringGetLength(value) ? value : key));
    }
    return platformCopyLocalizedString(key, value, tableName);
}
