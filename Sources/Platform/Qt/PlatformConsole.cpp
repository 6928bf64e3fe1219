/*
 * Gives console text a window: a main window with a fixed File and Edit menu bar, plus a read-only
 * text view that text is appended to and that can be selected, copied, printed and saved.
 * NewDialog makes the window; TXNCreateObject then makes the text object, and
 * TXNAttachObjectToWindowRef places it either at its own frame or as the window's whole content.
 * Menu items report back through the menu callback by menu and item number, and the enabling calls
 * address them by the same numbers. Closing the window is always refused and handed to the close
 * callback. NavPutFile asks for a save path, unless a test has set the answer in advance.
 */
#include "PlatformConsole.h"
#include "PlatformQtInternal.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMainWindow>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>

#include <map>
#include <memory>
#include <vector>

namespace {

// Null input, or a string CF cannot convert, gives an empty QString.
QString fromPascal(const unsigned char* p) {
    if (!p)
        return {};
    std::vector<UniChar> units;
    CFStringRef s = CFStringCreateWithPascalString(nullptr, p, kCFStringEncodingMacRoman);
    if (!s)
        return {};
    CFIndex n = CFStringGetLength(s);
    units.resize(std::size_t(n));
    CFStringGetCharacters(s, CFRange{0, n}, units.data());
    CFRelease(s);
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(n));
}

QString fromCF(CFStringRef s) {
    if (!s)
        return {};
    CFIndex n = CFStringGetLength(s);
    std::vector<UniChar> units(static_cast<std::size_t>(n));
    CFStringGetCharacters(s, CFRange{0, n}, units.data());
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(n));
}

// The window never closes by itself: the event is always refused, and closeProc, when set, decides
// what happens.
class ConsoleWindow : public QMainWindow {
public:
    ConsoleCloseProc closeProc = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (closeProc)
            closeProc();
    }
};

// Fixed-pitch system font until TXNInitTextension changes it. Each text object takes the font when
// it is created, so a later change does not reach objects that already exist.
QFont gFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
// While gAnswerForTesting is set, NavPutFile returns gAnswerPath instead of showing a dialog.
bool gAnswerForTesting = false;
std::string gAnswerPath;

}  // namespace

struct ConsoleWindowRecord {
    ConsoleWindow* window = nullptr;
    ConsoleSelectionProc selectionProc = nullptr;
    // Menus are keyed by menu number, and items by the (menu, item) pair, as NewDialog fills them.
    std::map<short, QMenu*> menus;
    std::map<std::pair<short, short>, QAction*> items;
};

struct TXNObjectRecord {
    QPlainTextEdit* edit = nullptr;
    bool framed = false;  // placed at its own rectangle rather than filling the window
    // Made on first use and shared by page setup and printing, so the settings chosen in page
    // setup apply when printing.
    std::unique_ptr<QPrinter> printer;
};

// The fields run top, left, bottom, right: the screen's size at the origin. Without a screen the
// fallback is 1024×768.
Rect GetQDGlobalsScreenBits() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return Rect{0, 0, 768, 1024};
    QRect g = screen->geometry();
    return Rect{0, 0, SInt16(g.height()), SInt16(g.width())};
}

ConsoleWindowRef NewDialog(const unsigned char* title, const Rect& bounds,
                           ConsoleMenuProc menuProc, ConsoleCloseProc closeProc,
                           ConsoleSelectionProc selectionProc) {
    // Widgets need a QApplication; any other application object gives null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    auto* rec = new ConsoleWindowRecord;
    rec->window = new ConsoleWindow;
    rec->window->closeProc = closeProc;
    rec->selectionProc = selectionProc;
    rec->window->setWindowTitle(fromPascal(title));
    struct Entry {
        short menu, item;
        const char* text;
        QKeySequence key;
    };
    const Entry entries[] = {
        {131, 1, "Save", QKeySequence::Save},      {131, 3, "Page Setup...", {}},
        {131, 4, "Print...", QKeySequence::Print}, {132, 1, "Cut", QKeySequence::Cut},
        {132, 2, "Copy", QKeySequence::Copy},      {132, 3, "Paste", QKeySequence::Paste},
        {132, 5, "Select All", QKeySequence::SelectAll},
    };
    rec->menus[131] = rec->window->menuBar()->addMenu("File");
    rec->menus[132] = rec->window->menuBar()->addMenu("Edit");
    short last[2] = {0, 0};
    for (const Entry& e : entries) {
        QMenu* m = rec->menus[e.menu];
        short& prev = last[e.menu - 131];
        // A gap in item numbers puts a separator before the item. File: Page Setup is item 3 after
        // Save's 1, so a separator goes in; Print at 4 gets none. Edit: Select All at 5 after
        // Paste's 3 gets one too. last[] is indexed by menu − 131, so only menus 131 and 132 fit.
        if (e.item > prev + 1)
            m->addSeparator();
        prev = e.item;
        QAction* a = m->addAction(QString::fromLatin1(e.text));
        a->setShortcut(e.key);
        short menu = e.menu, item = e.item;
        QObject::connect(a, &QAction::triggered, [menuProc, menu, item] {
            if (menuProc)
                menuProc(menu, item);
        });
        rec->items[{e.menu, e.item}] = a;
    }
    // Width and height are the differences of the bounds, for example left 10 and right 510 give
    // width 500.
    rec->window->setGeometry(bounds.left, bounds.top, bounds.right - bounds.left,
                             bounds.bottom - bounds.top);
    rec->window->show();
    rec->window->raise();
    rec->window->activateWindow();
    return rec;
}

// The inverse of the setGeometry in NewDialog. A null window gives an all-zero rectangle.
Rect GetConsoleBounds(ConsoleWindowRef wind) {
    if (!wind)
        return Rect{0, 0, 0, 0};
    QRect g = wind->window->geometry();
    return Rect{SInt16(g.top()), SInt16(g.left()), SInt16(g.top() + g.height()),
                SInt16(g.left() + g.width())};
}

CFStringRef CopyConsoleTitle(ConsoleWindowRef wind) {
    if (!wind)
        return nullptr;
    return qtb::fromQString(wind->window->windowTitle());
}

// Item 0 stands for the whole menu. Numbers that are not in the maps are ignored.
static void setEnabled(ConsoleWindowRef wind, short menu, short item, bool on) {
    if (!wind)
        return;
    if (item == 0) {
        auto it = wind->menus.find(menu);
        if (it != wind->menus.end())
            it->second->setEnabled(on);
        return;
    }
    auto it = wind->items.find({menu, item});
    if (it != wind->items.end())
        it->second->setEnabled(on);
}

void EnableMenuItem(ConsoleWindowRef wind, short menu, short item) {
    setEnabled(wind, menu, item, true);
}
void DisableMenuItem(ConsoleWindowRef wind, short menu, short item) {
    setEnabled(wind, menu, item, false);
}

// A null window, or numbers that are not in the maps, count as disabled.
bool IsConsoleMenuItemEnabled(ConsoleWindowRef wind, short menu, short item) {
    if (!wind)
        return false;
    if (item == 0) {
        auto it = wind->menus.find(menu);
        return it != wind->menus.end() && it->second->isEnabled();
    }
    auto it = wind->items.find({menu, item});
    return it != wind->items.end() && it->second->isEnabled();
}

OSStatus TXNInitTextension(short fontNumber, short pointSize) {
    // Font 4 is the fixed-pitch font; anything else takes the general one.
    gFont = QFontDatabase::systemFont(fontNumber == 4 ? QFontDatabase::FixedFont
                                                      : QFontDatabase::GeneralFont);
    // A size of 0 or less keeps the system font's own size.
    if (pointSize > 0)
        gFont.setPointSize(pointSize);
    return noErr;
}

OSStatus TXNCreateObject(ConsoleWindowRef wind, const Rect* frame, UInt32 frameOptions,
                         TXNObject* object) {
    if (!object)
        return paramErr;
    *object = nullptr;
    if (!wind)
        return paramErr;
    auto* obj = new TXNObjectRecord;
    obj->edit = new QPlainTextEdit;
    obj->edit->setReadOnly(true);
    obj->edit->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                       Qt::TextSelectableByKeyboard);
    obj->edit->setFont(gFont);
    obj->edit->setAcceptDrops(false);
    // Bit 0x0008 of frameOptions keeps the vertical scroll bar always shown; without it the bar is
    // never shown.
    obj->edit->setVerticalScrollBarPolicy((frameOptions & 0x0008) ? Qt::ScrollBarAlwaysOn
                                                                   : Qt::ScrollBarAlwaysOff);
    obj->framed = frame != nullptr;
    if (frame)
        obj->edit->setGeometry(frame->left, frame->top, frame->right - frame->left,
                               frame->bottom - frame->top);
    *object = obj;
    return noErr;
}

OSStatus TXNAttachObjectToWindowRef(TXNObject object, ConsoleWindowRef wind) {
    if (!object || !wind)
        return paramErr;
    // Connected each time an object is attached; the callback takes no argument.
    if (ConsoleSelectionProc proc = wind->selectionProc)
        QObject::connect(object->edit, &QPlainTextEdit::selectionChanged, [proc] { proc(); });
    // A framed object becomes a child at its own geometry. Any other object becomes the central
    // widget, and so fills the window.
    if (object->framed) {
        object->edit->setParent(wind->window);
        object->edit->show();
    } else {
        wind->window->setCentralWidget(object->edit);
    }
    return noErr;
}

void TXNIdle(TXNObject) {}  // the caret and scrolling run on the toolkit's own events

Boolean TXNIsSelectionEmpty(TXNObject object) {
    // A null object counts as having an empty selection.
    return !object || !object->edit->textCursor().hasSelection();
}

ByteCount TXNDataSize(TXNObject object) {
    // characterCount includes the final paragraph separator, so 1 is taken off, and each character
    // is counted as 2 bytes. For example, "abc" gives (4 − 1) × 2 = 6.
    return object ? ByteCount(object->edit->document()->characterCount() - 1) * 2 : 0;
}

// The text is read-only, so Cut only copies.
OSStatus TXNCut(TXNObject object) { return TXNCopy(object); }

OSStatus TXNCopy(TXNObject object) {
    if (!object)
        return paramErr;
    object->edit->copy();
    return noErr;
}

// Nothing is pasted into read-only text; only a null object fails.
OSStatus TXNPaste(TXNObject object) { return object ? noErr : paramErr; }

// Both ends are clamped to the text's length. For example, with 10 characters, start 3 and end
// 0xFFFFFFFF select 3..10. A start beyond the end gives a backwards selection.
OSStatus TXNSetSelection(TXNObject object, UInt32 start, UInt32 end) {
    if (!object)
        return paramErr;
    int size = object->edit->document()->characterCount() - 1;
    QTextCursor c(object->edit->document());
    c.setPosition(int(std::min<UInt32>(start, UInt32(size))));
    c.setPosition(int(std::min<UInt32>(end, UInt32(size))), QTextCursor::KeepAnchor);
    object->edit->setTextCursor(c);
    return noErr;
}

OSStatus TXNAppendText(TXNObject object, CFStringRef text) {
    if (!object || !text)
        return paramErr;
    // A separate cursor appends at the end without moving the view's selection; the view then
    // scrolls to its last line.
    QTextCursor c(object->edit->document());
    c.movePosition(QTextCursor::End);
    c.insertText(fromCF(text));
    object->edit->verticalScrollBar()->setValue(object->edit->verticalScrollBar()->maximum());
    return noErr;
}

static QPrinter& printerOf(TXNObject object) {
    if (!object->printer)
        object->printer = std::make_unique<QPrinter>();
    return *object->printer;
}

OSStatus TXNPageSetup(TXNObject object) {
    if (!object)
        return paramErr;
    QPageSetupDialog dialog(&printerOf(object), object->edit->window());
    // Dismissing the dialog gives userCanceledErr.
    return dialog.exec() == QDialog::Accepted ? noErr : userCanceledErr;
}

OSStatus TXNPrint(TXNObject object) {
    if (!object)
        return paramErr;
    QPrintDialog dialog(&printerOf(object), object->edit->window());
    if (dialog.exec() != QDialog::Accepted)
        return userCanceledErr;
    object->edit->print(&printerOf(object));
    return noErr;
}

OSStatus TXNSave(TXNObject object, const std::string& path) {
    if (!object)
        return paramErr;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the existing file as it was. The text is saved as UTF-8.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ioErr;
    QByteArray text = object->edit->toPlainText().toUtf8();
    if (file.write(text) != text.size() || !file.commit())
        return ioErr;
    return noErr;
}

OSStatus NavPutFile(CFStringRef prompt, CFStringRef defaultName, const std::string& folder,
                    std::string* path) {
    if (!path)
        return paramErr;
    // An empty test answer acts as a cancel.
    if (gAnswerForTesting) {
        if (gAnswerPath.empty())
            return userCanceledErr;
        *path = gAnswerPath;
        return noErr;
    }
    QString start = QString::fromStdString(folder);
    QString name = fromCF(defaultName);
    // The dialog starts at folder/name, or at whichever of the two is given.
    if (!name.isEmpty())
        start = start.isEmpty() ? name : start + "/" + name;
    QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), fromCF(prompt),
                                                  start);
    if (chosen.isEmpty())
        return userCanceledErr;
    *path = chosen.toStdString();
    return noErr;
}

void setNavPutFileAnswerForTesting(bool enabled, const std::string& path) {
    gAnswerForTesting = enabled;
    gAnswerPath = path;
}

// close() goes through closeEvent, so the close callback runs and the window stays open.
void clickConsoleCloseBoxForTesting(ConsoleWindowRef wind) {
    if (wind)
        wind->window->close();
}
