// The message window: splitting, layout, modal, modeless, sheet and sheet-on-sheet forms.
#include "uiFixture.h"

#include "showMessage.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>

#include <string>
#include <vector>

namespace {

// Signature under which every control of the message window is looked up. The ids used below are 1
// to 3 for the buttons, 4 for the icon, 11 and 12 for the message and the hint, 20 for the choice
// group and 21 onward for the choices.
constexpr OSType kShMs = fourCC("ShMs");

std::string str(CFStringRef s) {
    return s ? platformStringUTF8(s) : std::string("<none>");
}

// Controls are looked up as widgets, so the label's text is read straight from Qt.
std::string textOf(WindowRef w, SInt32 id) {
    return reinterpret_cast<QLabel*>(getControlByID(w, kShMs, id))->text().toStdString();
}

std::string titleOf(WindowRef w, SInt32 id) {
    return reinterpret_cast<QAbstractButton*>(getControlByID(w, kShMs, id))->text().toStdString();
}

// A modeless message without a procedure, laid out and left open for inspection.
template <class... A> WindowRef open(long type, const char* text, const A&... args) {
    // With no procedure the modeless form returns the window itself, laid out and shown. The
    // caller must dispose of it.
    return reinterpret_cast<WindowRef>(
        showMessage(EventHandlerProcPtr(nullptr), type, text, args...));
}

class Message : public UiTest {};

} // namespace

// Runs first: the interface file is opened on the first message and kept afterwards.
TEST_F(Message, AMissingInterfaceFileShowsNothingAndIsTriedAgain) {
    // A folder that does not exist, so the interface file cannot be opened. Because the file is
    // kept once opened, this only tests anything while no earlier message has loaded it.
    platformSetResourcesFolderForTesting("/nonexistent-folder");
    // The failure shows in the result: 0 from a message, null from a progress window, and no
    // window left in front.
    EXPECT_EQ(showMessage(WindowRef(nullptr), 9, "Nobody sees this^OK"), 0);
    EXPECT_EQ(progMessage(nullptr, 0x105, CFSTR("m"), CFSTR("h"), nullptr), nullptr);
    EXPECT_EQ(FrontWindow(), nullptr);
    // With the real folder back, the next message opens the file, so the earlier failure was not
    // remembered.
    platformSetResourcesFolderForTesting(QUILLON_RESOURCES_DIR);
    WindowRef w = open(0x201, "Now it opens");
    ASSERT_NE(w, nullptr);
    DisposeWindow(w);
}

TEST_F(Message, TextsSplitAtCaretsAndBackslashesIntoSlots) {
    struct Case {
        const char* text;
        // The number of parts found. It can exceed the slots filled: an empty part counts but
        // leaves its slot null, as "Message^^Title" gives 3.
        short result;
        std::vector<std::string> parts; // slots 0 to 4
    };
    // A backslash separates like a caret ("Back\\slash^hint\\OK" gives 4 parts). An empty text
    // still counts as one part whose slot stays null.
    const Case cases[] = {
        {"Just a message", 1, {"Just a message", "<none>", "<none>", "<none>", "<none>"}},
        {"", 1, {"<none>", "<none>", "<none>", "<none>", "<none>"}},
        {"Message^^Title", 3, {"Message", "<none>", "Title", "<none>", "<none>"}},
        {"Message^^One^Two", 4, {"Message", "<none>", "One", "Two", "<none>"}},
        {"^Hint only^", 3, {"<none>", "Hint only", "<none>", "<none>", "<none>"}},
        {"Back\\slash^hint\\OK", 4, {"Back", "slash", "hint", "OK", "<none>"}},
        {"a^b^c^d^e^f^g", 7, {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Zeroed so that slots the splitter leaves alone read as null and the release loop skips
        // them.
        CFStringRef parts[16] = {};
        CFStringRef text = CFStringCreateWithCString(nullptr, c.text, kCFStringEncodingUTF8);
        EXPECT_EQ(getCFStringParts(text, parts), c.result);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(str(parts[i]), c.parts[std::size_t(i)]) << i;
        // Each filled slot holds a string the test must release.
        for (CFStringRef p : parts)
            if (p) CFRelease(p);
        CFRelease(text);
    }
}

TEST_F(Message, SplittingStopsAtSixteenSlotsAtAZeroUnitAndAfter2000Units) {
    CFStringRef parts[16] = {};
    std::string many;
    // Builds "p0^p1^...^p17", which has 18 parts for 16 slots.
    for (int i = 0; i < 18; ++i)
        many += (i ? "^p" : "p") + std::to_string(i);
    CFStringRef text = CFStringCreateWithCString(nullptr, many.c_str(), kCFStringEncodingUTF8);
    // Every part is still counted, so the result reports 18 even though the last two are dropped.
    EXPECT_EQ(getCFStringParts(text, parts), 18);
    EXPECT_EQ(str(parts[15]), "p15"); // p16 and p17 have no slot
    // Reset to null after releasing, so the next split starts from empty slots and the null checks
    // below are meaningful.
    for (CFStringRef& p : parts) {
        if (p) CFRelease(p);
        p = nullptr;
    }
    CFRelease(text);

    // A zero unit ends the text. Splitting stops after "b", so the "^c" behind it gives no third
    // part.
    unsigned short zero[] = {'a', '^', 'b', 0, '^', 'c', 0};
    EXPECT_EQ(getCStringParts(zero, parts), 2);
    EXPECT_EQ(str(parts[1]), "b");
    EXPECT_EQ(parts[2], nullptr);
    for (CFStringRef& p : parts) {
        if (p) CFRelease(p);
        p = nullptr;
    }

    // 1999 x's plus "y" make 2000 units, so the cut falls before "z^Title". The caret is never
    // reached, leaving one part of length 2000 and slot 1 null.
    std::u16string longText(1999, u'x');
    longText += u"yz^Title"; // the cut falls after the y
    CFStringRef big = platformStringCreate(longText);
    EXPECT_EQ(getCFStringParts(big, parts), 1);
    EXPECT_EQ(CFStringGetLength(parts[0]), 2000);
    EXPECT_EQ(parts[1], nullptr);
    CFRelease(parts[0]);
    CFRelease(big);
}

TEST_F(Message, ASeparatorInsideAnArgumentSplitsTheTextThere) {
    // The arguments are put in before splitting. The formatted text "Device A^hint from the
    // argument^Yes" gives the message, the hint and the first button's title.
    WindowRef w = open(0x202, "Device %s^%s", "A^hint from the argument", "Yes");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(textOf(w, 11), "Device A");
    EXPECT_EQ(textOf(w, 12), "hint from the argument");
    EXPECT_EQ(titleOf(w, 1), "Yes");
    DisposeWindow(w);
}

TEST_F(Message, LayoutStacksMessageHintAndButtonsWithTheirGaps) {
    // Message only: the hint collapses 16 below it, the buttons follow it, resource titles stay.
    WindowRef w = open(0x202, "A message without separators");
    // Type 0x202 shows two buttons and no icon, and the text gives no hint and no titles.
    Rect msg = boundsOf(w, kShMs, 11), hint = boundsOf(w, kShMs, 12), b1 = boundsOf(w, kShMs, 1);
    short textHeight = 0;
    getControlText(w, kShMs, 11, nullptr, &textHeight);
    EXPECT_EQ(msg.top, 16);
    // The message is as tall as its measured text plus 4.
    EXPECT_EQ(msg.bottom, msg.top + textHeight + 4);
    EXPECT_EQ(hint.top, msg.bottom + 16);
    EXPECT_EQ(hint.bottom, hint.top);
    // The buttons never sit higher than 72, even when the texts are short.
    EXPECT_EQ(b1.top, std::max<int>(hint.top, 72));
    EXPECT_EQ(titleOf(w, 1), "OK");
    EXPECT_TRUE(IsControlVisible(getControlByID(w, kShMs, 2)));
    Rect port;
    GetWindowPortBounds(w, &port);
    // The window ends 16 below the third button's bounds, even though with two buttons that button
    // is hidden.
    EXPECT_EQ(port.bottom, boundsOf(w, kShMs, 3).bottom + 16);
    EXPECT_EQ(port.right, 460); // the resource's width
    DisposeWindow(w);

    // Message and hint, with the icon above them: the buttons sit 32 below the hint.
    w = open(0x212, "Message^A hint long enough to wrap onto a second line of the window, so that "
                    "its height is more than one line^OK^Cancel");
    Rect icon = boundsOf(w, kShMs, 4);
    msg = boundsOf(w, kShMs, 11);
    hint = boundsOf(w, kShMs, 12);
    getControlText(w, kShMs, 12, nullptr, &textHeight);
    EXPECT_TRUE(IsControlVisible(getControlByID(w, kShMs, 4)));
    // Bit 0x10 shows the icon, and the message then starts 10 below it instead of at 16.
    EXPECT_EQ(msg.top, icon.bottom + 10);
    EXPECT_EQ(hint.top, msg.bottom + 16);
    EXPECT_EQ(hint.bottom, hint.top + textHeight + 4);
    // The hint's text must wrap, so the hint height checked above covers more than one line.
    EXPECT_GT(textHeight,
              reinterpret_cast<QLabel*>(getControlByID(w, kShMs, 12))->fontMetrics().height());
    // All three buttons share one top, the hidden third included.
    for (SInt32 id = 1; id <= 3; ++id)
        EXPECT_EQ(boundsOf(w, kShMs, id).top, hint.bottom + 32) << id;
    DisposeWindow(w);

    // Without the icon bit the icon is hidden.
    w = open(0x202, "Message");
    EXPECT_FALSE(IsControlVisible(getControlByID(w, kShMs, 4)));
    DisposeWindow(w);
}

TEST_F(Message, AWideTitleWidensItsButtonLeftAndTheNextKeepsA12PixelGap) {
    // The first title is too wide for the resource's button width of 96, so that button grows
    // leftward to its best width.
    WindowRef w = open(0x203, "Message^^Replace the Existing Firmware Now^No^Other");
    Rect b1 = boundsOf(w, kShMs, 1), b2 = boundsOf(w, kShMs, 2), b3 = boundsOf(w, kShMs, 3);
    Rect best;
    GetBestControlRect(getControlByID(w, kShMs, 1), &best, nullptr);
    // 440 is the first button's right edge in the resource, and it stays there.
    EXPECT_EQ(b1.right, 440); // the right edge stays
    EXPECT_EQ(b1.right - b1.left, best.right - best.left);
    EXPECT_GT(b1.right - b1.left, 96);
    EXPECT_EQ(b2.right, b1.left - 12);
    EXPECT_EQ(b2.right - b2.left, 96); // "No" fits the resource width
    EXPECT_EQ(b3.right, b2.left - 12);
    DisposeWindow(w);
}

TEST_F(Message, TheTypeShowsZeroToThreeButtons) {
    // The low two bits of the type give the number of buttons shown. 0x200 makes the message
    // modeless, so each window can be inspected.
    for (long count = 0; count <= 3; ++count) {
        WindowRef w = open(0x200 | count, "Message^Hint^One^Two^Three");
        for (SInt32 id = 1; id <= 3; ++id)
            EXPECT_EQ(bool(IsControlVisible(getControlByID(w, kShMs, id))), id <= count)
                << count << " " << id;
        DisposeWindow(w);
    }
}

TEST_F(Message, AModalMessageReturnsTheButtonPressedAndGoesAway) {
    WindowRef seen = nullptr;
    // The function runs inside the message's modal loop, so the open window can be checked and
    // answered before the call returns.
    whenRunning([&] {
        seen = FrontWindow();
        EXPECT_EQ(platformModalLoopDepth(), 1);
        CFStringRef title = CopyWindowTitleAsCFString(seen);
        EXPECT_EQ(str(title), "Quillon Updater");
        CFRelease(title);
        press(seen, kShMs, 2);
    });
    // The reply is the id of the button pressed, 2 for "No".
    EXPECT_EQ(showMessage(WindowRef(nullptr), 10, "Question?^Hint^Yes^No"), 2);
    ASSERT_NE(seen, nullptr);
    settle();
    EXPECT_EQ(FrontWindow(), nullptr);

    // The icon ends the loop without a reply.
    whenRunning([] { press(FrontWindow(), kShMs, 4); });
    // 0x11 sets the icon bit with one button. Pressing the icon ends the loop with a reply of 0.
    EXPECT_EQ(showMessage(WindowRef(nullptr), 0x11, "Click the icon^^OK"), 0);
}

namespace {

// Record what the procedure saw, because it is called from event dispatch and not from the test.
WindowRef gProcWindow = nullptr;
SInt32 gProcId = 0;
long gReplyAtCall = 0;
OSStatus promptProc(EventHandlerCallRef, EventRef event, void* user) {
    auto control = static_cast<ControlRef>(user);
    getIDByControl(control, nullptr, &gProcId);
    gProcWindow = GetControlOwner(control);
    // Reads the window's "Rply" property, which shows whether the reply was stored before the
    // procedure was called.
    gReplyAtCall =
        long(reinterpret_cast<intptr_t>(getWindowPropertyPtr(gProcWindow, kShMs, fourCC("Rply"))));
    EXPECT_EQ(GetEventKind(event), kEventControlHit);
    // The procedure disposes of the window itself, as the modeless form leaves closing it to the
    // procedure.
    DisposeWindow(gProcWindow);
    return noErr;
}

} // namespace

TEST_F(Message, AModelessMessageHandsEachPressToItsProcedureAfterStoringTheReply) {
    // A procedure is given, so the call returns the window at once. Type 0x0A shows two buttons,
    // so button 3 stays hidden.
    long result = showMessage(promptProc, 0x0A, "Update now?^It takes a while.^Update^Quit");
    auto w = reinterpret_cast<WindowRef>(result);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(platformModalLoopDepth(), 0); // returned at once
    EXPECT_TRUE(IsControlVisible(getControlByID(w, kShMs, 2)));
    EXPECT_FALSE(IsControlVisible(getControlByID(w, kShMs, 3)));
    ASSERT_TRUE(press(w, kShMs, 2));
    EXPECT_EQ(gProcWindow, w);
    EXPECT_EQ(gProcId, 2);
    EXPECT_EQ(gReplyAtCall, 2);
}

TEST_F(Message, AMessageWithAParentIsASheetOnIt) {
    WindowRef parent = progMessage(nullptr, 0x101, CFSTR("Working"), CFSTR("Hint"), nullptr);
    WindowRef sheetParent = nullptr;
    // The sheet's parent can only be read while the modal loop runs, so it is read here before the
    // answer.
    whenRunning([&] {
        WindowRef sheet = FrontWindow();
        GetSheetWindowParent(sheet, &sheetParent);
        press(sheet, kShMs, 1);
    });
    EXPECT_EQ(showMessage(parent, 9, "Stopped.^Run it again.^OK"), 1);
    EXPECT_EQ(sheetParent, parent);
    progClose(nullptr);
}

TEST_F(Message, AMessageOnASheetGoesOnTheSheetsParentAndTheSheetComesBack) {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReference(CFSTR("showMessage"), &nib), noErr);
    WindowRef top = nullptr, sheet = nullptr;
    // Both windows come straight from the interface file, so the message's parent is a real sheet
    // shown on a top window.
    CreateWindowFromNib(nib, CFSTR("ProgMessage"), &top);
    CreateWindowFromNib(nib, CFSTR("ProgMessageS"), &sheet);
    ShowWindow(top);
    ASSERT_EQ(ShowSheetWindow(sheet, top), noErr);

    WindowRef messageParent = nullptr;
    bool sheetVisibleMeanwhile = true;
    whenRunning([&] {
        WindowRef message = FrontWindow();
        GetSheetWindowParent(message, &messageParent);
        sheetVisibleMeanwhile = IsWindowVisible(sheet);
        press(message, kShMs, 1);
    });
    // The message goes on the sheet's parent. The sheet is hidden while the message is up and
    // shown again on the same parent afterwards.
    EXPECT_EQ(showMessage(sheet, 9, "On the sheet's parent^^OK"), 1);
    EXPECT_EQ(messageParent, top);
    EXPECT_FALSE(sheetVisibleMeanwhile);
    EXPECT_TRUE(IsWindowVisible(sheet));
    WindowRef sheetParent = nullptr;
    GetSheetWindowParent(sheet, &sheetParent);
    EXPECT_EQ(sheetParent, top);
    DisposeWindow(sheet);
    DisposeWindow(top);
    DisposeNibReference(nib);
}

TEST_F(Message, DefaultAndCancelButtonsAnswerReturnAndEscape) {
    // Type 0x102 sets a default and a cancel button. Return answers with the default (2, "OK") and
    // Escape with the cancel (1, "Cancel").
    for (auto [key, expected] : {std::pair{Qt::Key_Return, 2L}, std::pair{Qt::Key_Escape, 1L}}) {
        whenRunning([key = key] {
            QWidget* w = reinterpret_cast<QWidget*>(FrontWindow());
            // Only the key press is sent, to the window widget and not to the focused button.
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &down);
        });
        EXPECT_EQ(showMessage(WindowRef(nullptr), 0x102, "Keys^^Cancel^OK"), expected);
    }
}

TEST_F(Message, MeasuringATextNeedsTextAndRectangle) {
    // Top 0, left 0, bottom 100, right 120: a measuring width of 120.
    Rect r{0, 0, 100, 120};
    short h = 0;
    // A null text or a null rectangle gives paramErr.
    EXPECT_EQ(drawCFstring(nullptr, &r, 0, 0, false, &h), paramErr);
    EXPECT_EQ(drawCFstring(CFSTR("x"), nullptr, 0, 0, false, &h), paramErr);
    EXPECT_EQ(drawCFstring(CFSTR("One line"), &r, 0, 0, false, &h), noErr);
    short one = h;
    EXPECT_EQ(drawCFstring(CFSTR("Several words that cannot fit on one line of 120 pixels"), &r, 0,
                           0, false, &h),
              noErr);
    // The long text wraps within 120 pixels, so its height exceeds that of one line.
    EXPECT_GT(h, one);
}

namespace {

// A key pressed and released where the keyboard focus is, as a user types it.
void type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    // ASSERT_NE in a void function only returns from it, so no key is sent when nothing has the
    // focus.
    ASSERT_NE(to, nullptr) << "nothing has the keyboard focus";
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(to, &up);
}

QWidget* control(WindowRef w, SInt32 id) {
    return reinterpret_cast<QWidget*>(getControlByID(w, kShMs, id));
}

// The first and third choices have two lines each, a name and a path. The second has only a path.
const CFStringRef kChoices[] = {CFSTR("FT232R USB UART, serial number A1\n/dev/ttyUSB2"),
                                CFSTR("/dev/ttyUSB10"), CFSTR("Dual RS232\n/dev/ttyUSB11")};

} // namespace

// The choices lie between the texts and the buttons; the keyboard starts on the one offered,
// the arrow keys move the choice, Tab leaves the group for the buttons and Return answers.
// A screen reader reads each choice with its path.
TEST_F(Message, AChoiceIsMadeWithTheKeyboardAndReadWithItsPath) {
    whenRunning([] {
        WindowRef w = FrontWindow();
        settle();
        const char* paths[] = {"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyUSB11"};
        for (SInt32 i = 0; i < 3; ++i) {
            // Choice controls are numbered from 21 in the order of the array.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control(w, 21 + i));
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(a->text(QAccessible::Name).contains(paths[i]))
                << a->text(QAccessible::Name).toStdString();
        }
        EXPECT_LT(boundsOf(w, kShMs, 12).bottom, boundsOf(w, kShMs, 20).top);
        EXPECT_LT(boundsOf(w, kShMs, 20).bottom, boundsOf(w, kShMs, 1).top);
        EXPECT_GT(boundsOf(w, kShMs, 21).bottom - boundsOf(w, kShMs, 21).top,
                  boundsOf(w, kShMs, 22).bottom - boundsOf(w, kShMs, 22).top)
            << "a title of two lines is as tall as they are";
        // chosen starts at 2, one-based, so the second choice (id 22) gets the focus.
        EXPECT_EQ(QApplication::focusWidget(), control(w, 22))
            << "the choice offered has the focus";
        // Down moves the choice to 3, which the group (id 20) reports as its value.
        type(Qt::Key_Down);
        EXPECT_EQ(getControlValue(w, kShMs, 20), 3);
        EXPECT_TRUE(qobject_cast<QRadioButton*>(control(w, 23))->isChecked());
        EXPECT_FALSE(qobject_cast<QRadioButton*>(control(w, 22))->isChecked());
        type(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), control(w, 1)) << "Tab leaves the choices";
        type(Qt::Key_Return);
    });
    short chosen = 2;
    CFStringRef text = CFSTR("Which one?^Choose.^Continue^Quit");
    // Return on button 1 answers with 1 and writes the final choice, 3, back through the pointer.
    EXPECT_EQ(showChoiceMessage(10, text, kChoices, 3, &chosen), 1);
    EXPECT_EQ(chosen, 3);
}

TEST_F(Message, AChoiceStartsAtTheOneOfferedOrTheFirst) {
    // An offer outside 1 to 3 (0 or 7) starts the choice at the first entry.
    for (auto [offered, shown] : {std::pair<short, long>{2, 2}, {0, 1}, {7, 1}}) {
        SCOPED_TRACE(offered);
        whenRunning([shown = shown] {
            WindowRef w = FrontWindow();
            EXPECT_EQ(getControlValue(w, kShMs, 20), shown);
            // Pressing button 2 ("Quit") still writes the shown choice back.
            press(w, kShMs, 2);
        });
        short chosen = offered;
        EXPECT_EQ(showChoiceMessage(10, CFSTR("Which one?^^Continue^Quit"), kChoices, 3, &chosen),
                  2);
        EXPECT_EQ(chosen, shown) << "Quit leaves the choice as it was shown";
    }
}
