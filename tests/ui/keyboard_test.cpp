// The windows as a person at the keyboard and a screen reader meet them: which button Return
// and Escape press, where the focus starts, that no window can be resized out of shape, that
// a sheet sits on its parent, and what each control tells assistive technology.
#include "uiFixture.h"

#include "showMessage.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include <functional>
#include <ostream>
#include <string>

void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << "x" << s.height();
}

namespace {

constexpr OSType kShMs = fourCC("ShMs");
constexpr OSType kPrMs = fourCC("PrMs");

QWidget* widgetOf(WindowRef w) {
    return reinterpret_cast<QWidget*>(w);
}

QWidget* control(WindowRef w, OSType signature, SInt32 id) {
    return reinterpret_cast<QWidget*>(getControlByID(w, signature, id));
}

// A key typed as a person types it: to the widget that has the keyboard focus.
void typeKey(WindowRef w, Qt::Key key) {
    QWidget* target = widgetOf(w)->focusWidget();
    if (!target) target = widgetOf(w);
    QTest::keyClick(target, key);
}

// Types a key into a modal message; a key that presses nothing ends the loop without a
// reply a moment later, so the test fails instead of waiting for good.
void answerWith(WindowRef w, Qt::Key key) {
    typeKey(w, key);
    QPointer<QWidget> open = widgetOf(w);
    QTimer::singleShot(100, qApp, [open] {
        if (open) QuitAppModalLoopForWindow(reinterpret_cast<WindowRef>(open.data()));
    });
}

long pressed = 0;
OSStatus recordPress(EventHandlerCallRef, EventRef, void* inUserData) {
    SInt32 id = 0;
    getIDByControl(static_cast<ControlRef>(inUserData), nullptr, &id);
    pressed = id;
    return noErr;
}

// The update session's progress window, during the transfer: Stop shown and active.
WindowRef transferWindow() {
    WindowRef w = progMessage(nullptr, 0x105, CFSTR("Updating"), CFSTR("Uploading firmware..."),
                              nullptr);
    progSetMaximum(nullptr, 1000, 0);
    progSetValue(nullptr, 340, 0);
    settle();
    return w;
}

class Keyboard : public UiTest {};

} // namespace

// Every message the application shows answers Return with its first button, as the types
// its callers pass make it; Escape answers where a cancel button is set.
TEST_F(Keyboard, ReturnPressesTheFirstButtonOfEveryModalMessage) {
    struct Case {
        const char* what;
        long type;
        const char* text;
        Qt::Key key;
        long expected;
    } cases[] = {
        {"driver message", 10, "No driver^Install it.^Go On^Quit", Qt::Key_Return, 1},
        {"one-button notice", 9, "No image^^OK", Qt::Key_Return, 1},
        {"notice, Enter", 9, "No image^^OK", Qt::Key_Enter, 1},
        {"default and cancel set", 0x102, "Keys^^Cancel^OK", Qt::Key_Return, 2},
        {"default and cancel set, Escape", 0x102, "Keys^^Cancel^OK", Qt::Key_Escape, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* focus = nullptr;
        whenRunning([&, key = c.key] {
            WindowRef w = FrontWindow();
            focus = widgetOf(w)->focusWidget();
            answerWith(w, key);
        });
        EXPECT_EQ(showMessage(WindowRef(nullptr), c.type, c.text), c.expected);
        ASSERT_NE(focus, nullptr) << "the window opens with the focus on a button";
        EXPECT_EQ(qobject_cast<QAbstractButton*>(focus)->text().toStdString(),
                  c.type & 0x100 ? "OK" : (c.type & 3) == 1 ? "OK" : "Go On");
    }
}

TEST_F(Keyboard, ReturnInAModelessMessageCallsItsProcedureWithTheFirstButton) {
    for (long type : {0x0AL, 0x209L}) {
        SCOPED_TRACE(type);
        pressed = 0;
        auto w = reinterpret_cast<WindowRef>(showMessage(recordPress, type, "Update?^^One^Two"));
        settle();
        EXPECT_EQ(widgetOf(w)->focusWidget(), control(w, kShMs, 1));
        typeKey(w, Qt::Key_Return);
        EXPECT_EQ(pressed, 1);
        DisposeWindow(w);
        settle();
    }
}

// During the transfer no button has the focus, so Return stops nothing (Escape does); once
// the stop button is retitled Quit and made the default, Return quits and the focus is on it.
TEST_F(Keyboard, ReturnNeverStopsTheTransferAndQuitsWhenFinished) {
    WindowRef w = transferWindow();
    EXPECT_EQ(qobject_cast<QPushButton*>(widgetOf(w)->focusWidget()), nullptr);
    typeKey(w, Qt::Key_Return);
    typeKey(w, Qt::Key_Enter);
    EXPECT_EQ(progSetValue(nullptr, 0, 0), 0) << "Return stopped the update";
    typeKey(w, Qt::Key_Escape);
    EXPECT_EQ(progSetValue(nullptr, 0, 0), 1);

    progSetMaximum(nullptr, 40960, 0);
    EXPECT_EQ(progSetValue(nullptr, 0, 0), 0);
    setControlText(w, kPrMs, 1, CFSTR("Quit"), nullptr);
    SetWindowDefaultButton(w, getControlByID(w, kPrMs, 1));
    settle();
    EXPECT_EQ(widgetOf(w)->focusWidget(), control(w, kPrMs, 1));
    typeKey(w, Qt::Key_Return);
    EXPECT_EQ(progSetValue(nullptr, 40960, 0), 1);
    progClose(nullptr);
}

namespace {

// The control id of the push button that has the keyboard focus in `w`; 0 when none has.
SInt32 focusedButton(WindowRef w) {
    QWidget* f = widgetOf(w)->focusWidget();
    if (!qobject_cast<QPushButton*>(f)) return 0;
    SInt32 id = 0;
    getIDByControl(reinterpret_cast<ControlRef>(f), nullptr, &id);
    return id;
}

QImage look(WindowRef w, OSType signature, SInt32 id) {
    return control(w, signature, id)->grab().toImage();
}

// What a person at the keyboard meets in a window with two buttons: where the focus is when
// it opens, where Tab takes it, and whether the buttons are drawn anew as it moves.
struct Tabbed {
    SInt32 atOpen = -1;
    SInt32 afterTab = -1;
    bool drawnAsMoved = false;
};

// Presses Tab once in `w`, then `key`.
Tabbed tabThen(WindowRef w, OSType signature, Qt::Key key) {
    settle();
    Tabbed t;
    t.atOpen = focusedButton(w);
    QImage first = look(w, signature, 1), second = look(w, signature, 2);
    typeKey(w, Qt::Key_Tab);
    settle();
    t.afterTab = focusedButton(w);
    t.drawnAsMoved = look(w, signature, 1) != first && look(w, signature, 2) != second;
    typeKey(w, key);
    return t;
}

CFStringRef localized(const char* key) {
    return platformCopyLocalizedString(CFSTR(key), CFSTR(key), nullptr);
}

// A modal message with the keys typed while its loop runs; a key that presses nothing ends
// the loop without a reply a moment later, so the test fails instead of waiting for good.
long modalTabThen(WindowRef parent, long type, const char* key, Qt::Key press, Tabbed* t) {
    whenRunning([=] {
        WindowRef w = FrontWindow();
        *t = tabThen(w, kShMs, press);
        QPointer<QWidget> open = widgetOf(w);
        QTimer::singleShot(100, qApp, [open] {
            if (open) QuitAppModalLoopForWindow(reinterpret_cast<WindowRef>(open.data()));
        });
    });
    CFStringRef text = localized(key);
    long reply = showMessage(parent, type, text);
    CFRelease(text);
    return reply;
}

} // namespace

// Tab moves the focus from the default button to the other one, and Return (or Enter) then
// presses the button with the focus, never the default behind it. Each window opens with the
// focus on its default button, and the buttons are drawn anew as the focus moves.
TEST_F(Keyboard, ReturnPressesTheButtonThatHasTheFocus) {
    struct Case {
        const char* what;
        std::function<long(Qt::Key, Tabbed*)> run; // the button pressed
        SInt32 byDefault, other;
        Qt::Key key;
    } cases[] = {
        {"update prompt",
         [](Qt::Key key, Tabbed* t) {
             pressed = 0;
             CFStringRef text = localized("msgAboutThisUpdate");
             auto w = reinterpret_cast<WindowRef>(showMessage(recordPress, 0x20A, text));
             CFRelease(text);
             *t = tabThen(w, kShMs, key);
             long reply = pressed;
             if (IsWindowVisible(w)) DisposeWindow(w);
             return reply;
         },
         1, 2, Qt::Key_Return},
        {"driver message",
         [](Qt::Key key, Tabbed* t) {
             return modalTabThen(nullptr, 10, "msgWrongSerialDriver", key, t);
         },
         1, 2, Qt::Key_Return},
        {"device message",
         [](Qt::Key key, Tabbed* t) {
             return modalTabThen(nullptr, 10, "msgNoSerialDriver", key, t);
         },
         1, 2, Qt::Key_Enter},
        {"access message",
         [](Qt::Key key, Tabbed* t) {
             return modalTabThen(nullptr, 10, "msgNoDeviceAccess", key, t);
         },
         1, 2, Qt::Key_Return},
        {"sheet on the progress window",
         [](Qt::Key key, Tabbed* t) {
             WindowRef parent = transferWindow();
             long reply = modalTabThen(parent, 10, "msgNoSerialDriver", key, t);
             progClose(nullptr);
             return reply;
         },
         1, 2, Qt::Key_Return},
        {"progress window with two buttons",
         [](Qt::Key key, Tabbed* t) {
             WindowRef w = progMessage(nullptr, 0x102, CFSTR("Updating"),
                                       CFSTR("The update failed."), nullptr);
             setControlText(w, kPrMs, 1, CFSTR("Quit"), nullptr);
             setControlText(w, kPrMs, 2, CFSTR("Try Again"), nullptr);
             *t = tabThen(w, kPrMs, key);
             long reply = progSetValue(nullptr, 0, 0);
             progClose(nullptr);
             return reply;
         },
         2, 1, Qt::Key_Return},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tabbed t;
        long reply = c.run(c.key, &t);
        EXPECT_EQ(t.atOpen, c.byDefault) << "the window opens with the focus on its default";
        EXPECT_EQ(t.afterTab, c.other) << "Tab moves the focus to the other button";
        EXPECT_TRUE(t.drawnAsMoved) << "both buttons look different once the focus moved";
        EXPECT_EQ(reply, c.other) << "the key pressed the button with the focus";
        settle();
    }
}

// Neither the window manager nor anything else can give a window another size than the
// one it is laid out for.
TEST_F(Keyboard, WindowsKeepTheirSize) {
    WindowRef progress = transferWindow();
    auto message = reinterpret_cast<WindowRef>(
        showMessage(EventHandlerProcPtr(nullptr), 0x20A, "A message^A hint^One^Two"));
    settle();
    for (WindowRef w : {progress, message}) {
        QWidget* q = widgetOf(w);
        QSize laidOut = q->size();
        EXPECT_EQ(q->minimumSize(), laidOut);
        EXPECT_EQ(q->maximumSize(), laidOut);
        for (QSize attempt : {QSize(120, 40), QSize(1400, 900)}) {
            q->resize(attempt);
            settle();
            EXPECT_EQ(q->size(), laidOut);
        }
    }
    EXPECT_EQ(widgetOf(progress)->size(), QSize(460, 168)) << "its interface file's size";
    DisposeWindow(message);
    progClose(nullptr);
}

// A sheet taller than its parent: the parent grows for it while it is shown, the sheet
// lies within the parent's width at the top of its content, and the parent goes back to
// its size afterwards.
TEST_F(Keyboard, ASheetSitsOnItsParentWhichGrowsForIt) {
    WindowRef parent = transferWindow();
    QWidget* p = widgetOf(parent);
    const QSize own = p->size();
    QRect sheetRect, parentRect;
    whenRunning([&] {
        WindowRef sheet = FrontWindow();
        settle();
        sheetRect = QRect(widgetOf(sheet)->mapToGlobal(QPoint(0, 0)), widgetOf(sheet)->size());
        parentRect = QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
        answerWith(sheet, Qt::Key_Return);
    });
    std::string longText = "The update was stopped.^";
    for (int i = 0; i < 12; ++i)
        longText += "The enclosure still runs its old firmware and can be updated again. ";
    longText += "^OK";
    EXPECT_EQ(showMessage(parent, 9, longText.c_str()), 1);
    EXPECT_GT(sheetRect.height(), own.height()) << "the case needs a sheet taller than the parent";
    EXPECT_TRUE(parentRect.contains(sheetRect)) << "sheet " << sheetRect.x() << ","
                                                << sheetRect.y() << " " << sheetRect.width()
                                                << "x" << sheetRect.height();
    EXPECT_EQ(sheetRect.top(), parentRect.top());
    EXPECT_EQ(sheetRect.center().x(), parentRect.center().x());
    settle();
    EXPECT_EQ(p->size(), own);
    progClose(nullptr);
}

// Each control a person sees has a role and a name a screen reader reads, and the bar
// tells its value.
TEST_F(Keyboard, EveryShownControlHasARoleAndAName) {
    WindowRef progress = transferWindow();
    auto message = reinterpret_cast<WindowRef>(showMessage(
        EventHandlerProcPtr(nullptr), 0x213, "A message^A hint^First^Second^Third"));
    settle();
    struct Case {
        WindowRef w;
        OSType signature;
        SInt32 id;
        QAccessible::Role role;
        const char* name; // null: any name that is not empty
    } cases[] = {
        {message, kShMs, 1, QAccessible::Button, "First"},
        {message, kShMs, 2, QAccessible::Button, "Second"},
        {message, kShMs, 3, QAccessible::Button, "Third"},
        {message, kShMs, 4, QAccessible::Button, nullptr},
        {message, kShMs, 11, QAccessible::StaticText, "A message"},
        {message, kShMs, 12, QAccessible::StaticText, "A hint"},
        {progress, kPrMs, 1, QAccessible::Button, "Stop"},
        {progress, kPrMs, 3, QAccessible::ProgressBar, nullptr},
        {progress, kPrMs, 5, QAccessible::StaticText, "34%"},
        {progress, kPrMs, 11, QAccessible::StaticText, "Updating"},
        {progress, kPrMs, 12, QAccessible::StaticText, "Uploading firmware..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* q = control(c.w, c.signature, c.id);
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(q->isVisibleTo(q->window()));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(q);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), c.role);
        QString name = a->text(QAccessible::Name);
        if (c.name)
            EXPECT_EQ(name.toStdString(), c.name);
        else
            EXPECT_FALSE(name.isEmpty());
    }
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(control(progress, kPrMs, 3));
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 340);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 1000);
    DisposeWindow(message);
    progClose(nullptr);
}
