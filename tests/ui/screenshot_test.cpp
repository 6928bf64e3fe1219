// Pictures of the windows a user sees during an update, in every language the bundle has,
// saved under <build>/screenshots/<language>/ so anyone can look at them, and a check of each
// that nothing is clipped or overlaps.
#include "uiFixture.h"

#include "showMessage.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <string>

namespace {

// Signatures passed to getControlByID: kShMs finds controls in the message windows, kPrMs finds
// them in the progress window.
constexpr OSType kShMs = fourCC("ShMs");
constexpr OSType kPrMs = fourCC("PrMs");

// SetUp sets this and TearDown resets it to "en". It names the folder a picture is saved in, and
// it starts every failure message so a failure shows which language broke.
std::string gLanguage = "en"; // the language of the windows being checked

// Returns a copy that the caller must CFRelease. The key is also passed as the value, so a key
// with no translation comes back as the key itself rather than null.
CFStringRef text(const char* key) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR(key), CFSTR(key), nullptr);
}

// Every shown control lies inside the window, shows all of its text, and overlaps no other.
void expectTidy(WindowRef window, const std::string& name) {
    // A WindowRef is the window's QWidget, so Qt can walk its child widgets and measure them
    // directly.
    auto* w = reinterpret_cast<QWidget*>(window);
    QList<QWidget*> shown;
    for (QWidget* c : w->findChildren<QWidget*>()) {
        // Only the controls that belong to this window are checked. Widgets inside a sheet or
        // another top-level window, widgets hidden from this window, and internal widgets without
        // a controlId property are skipped.
        if (c->window() != w || !c->isVisibleTo(w) || !c->property("controlId").isValid()) continue;
        // Without this, a text that has collapsed to zero height would be counted and compared
        // against its neighbours.
        if (c->height() == 0) continue; // a collapsed, empty text
        shown << c;
        // The child's rectangle is mapped into window coordinates so it can be compared with the
        // window's own rect.
        EXPECT_TRUE(w->rect().contains(QRect(c->mapTo(w, QPoint(0, 0)), c->size())))
            << gLanguage << " " << name << ": " << c->objectName().toStdString();
        if (auto* l = qobject_cast<QLabel*>(c)) {
            // A wrapping label needs the height its text takes at its current width. A single-line
            // label needs only its size hint's height.
            int need = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
            EXPECT_LE(need, l->height()) << gLanguage << " " << name << ": "
                                         << l->objectName().toStdString() << " is clipped";
            // Wrapping breaks lines only where a line may break: a longer piece (a sum, a
            // path) runs past the edge.
            QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, l->text());
            // toNextBoundary returns -1 once the text is exhausted, which ends the loop. Each
            // piece between two break positions, trimmed of its spaces, must fit the label's
            // width, because wrapping cannot split it.
            for (qsizetype from = 0, to = breaks.toNextBoundary(); to >= 0;
                 from = to, to = breaks.toNextBoundary()) {
                QString piece = l->text().mid(from, to - from).trimmed();
                EXPECT_LE(l->fontMetrics().horizontalAdvance(piece), l->width())
                    << gLanguage << " " << name << ": '" << piece.toStdString() << "' is cut";
            }
        }
        // A button narrower than its size hint would cut or elide its title.
        if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            EXPECT_LE(b->sizeHint().width(), b->width())
                << gLanguage << " " << name << ": " << b->objectName().toStdString();
        }
    }
    // Controls inside others (the choices in their group) are compared in the window's
    // coordinates, and never with the control that holds them.
    auto place = [w](QWidget* c) { return QRect(c->mapTo(w, QPoint(0, 0)), c->size()); };
    // Every pair of shown controls is tested exactly once. A pair where one control holds the
    // other is exempt, since a group always overlaps the choices inside it.
    for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype j = i + 1; j < shown.size(); ++j)
            EXPECT_TRUE(shown[i]->isAncestorOf(shown[j]) || shown[j]->isAncestorOf(shown[i]) ||
                        !place(shown[i]).intersects(place(shown[j])))
                << gLanguage << " " << name << ": " << shown[i]->objectName().toStdString()
                << " overlaps " << shown[j]->objectName().toStdString();
}

// The picture goes to <QUILLON_SCREENSHOT_DIR>/<language>/<name>.png, for example
// de/3-progress-34.png. mkpath creates any missing folders and also succeeds when they already
// exist.
void save(WindowRef w, const std::string& name) {
    std::string dir = std::string(QUILLON_SCREENSHOT_DIR) + "/" + gLanguage;
    QDir().mkpath(QString::fromStdString(dir));
    std::string path = dir + "/" + name + ".png";
    EXPECT_EQ(platformSaveWindowImage(w, path.c_str()), noErr) << path;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
}

// Passing a handler makes showMessage return its window at once. This handler only answers noErr,
// so the test itself must dispose the window.
OSStatus ignorePress(EventHandlerCallRef, EventRef, void*) {
    return noErr;
}

// Opens the top-level progress window with the translated message and hint, a bar of 1000 and the
// start and end notes. Its record is the one kept for nullptr, so each caller ends with
// progClose(nullptr).
WindowRef sessionWindow() {
    CFStringRef msg = text("msgUpdating"), hint = text("msgConnecting");
    WindowRef w = progMessage(nullptr, 0x105, msg, hint, nullptr);
    CFRelease(msg);
    CFRelease(hint);
    progSetMaximum(nullptr, 1000, 0);
    // These notes stay in English in every language; only the message and hint come from the
    // bundle.
    progSetNotes(nullptr, 0, CFSTR("Started 10:04 AM"), nullptr, CFSTR("Ends about 10:23 AM"));
    return w;
}

// Each window in each language of the bundle.
class Screenshots : public UiTest, public ::testing::WithParamInterface<const char*> {
  protected:
    // Switching the platform's languages makes text() return this parameter's translation.
    void SetUp() override {
        gLanguage = GetParam();
        platformSetLanguagesForTesting(GetParam());
    }
    // The fixture's own teardown runs first, while the test's language is still set. English is
    // then restored so later suites see it.
    void TearDown() override {
        UiTest::TearDown();
        platformSetLanguagesForTesting("en");
        gLanguage = "en";
    }
};

} // namespace

TEST_P(Screenshots, ThePrompt) {
    CFStringRef fmt = text("msgAboutThisUpdate");
    auto w = reinterpret_cast<WindowRef>(showMessage(ignorePress, 0x0A, fmt));
    CFRelease(fmt);
    ASSERT_NE(w, nullptr);
    settle();
    expectTidy(w, "prompt");
    save(w, "1-prompt");
    DisposeWindow(w);
}

TEST_P(Screenshots, TheDriverMessages) {
    // The device-access message names the group and the device through parameter texts.
    setParamText(4, reinterpret_cast<const unsigned char*>("\x07"
                                                           "dialout"));
    // As with parameter 4, the first byte counts the characters that follow: 0x0C is the 12
    // characters of /dev/ttyUSB0.
    setParamText(5, reinterpret_cast<const unsigned char*>("\x0C"
                                                           "/dev/ttyUSB0"));
    // For each key the check is queued before the modal call below. The lambda inspects and saves
    // the front window, then presses button 1, which ends that call with the reply 1.
    for (const char* key :
         {"msgWrongSerialDriver", "msgNoSerialDriver", "msgNoDeviceAccess", "msgNoFirmwareImage"}) {
        std::string name = std::string("2-") + key;
        whenRunning([name] {
            WindowRef w = FrontWindow();
            settle();
            expectTidy(w, name);
            save(w, name);
            press(w, kShMs, 1);
        });
        CFStringRef fmt = text(key);
        // Without a handler and with no parent, showMessage waits for a press and returns the
        // number of the button pressed.
        EXPECT_EQ(showMessage(WindowRef(nullptr), 10, fmt), 1);
        CFRelease(fmt);
    }
}

TEST_P(Screenshots, ProgressAt34Percent) {
    WindowRef w = sessionWindow();
    progSetMsgHint(nullptr, 0, nullptr, CFSTR("Uploading firmware..."));
    // 340 of the bar's 1000 is the "34%" that the next check expects.
    progSetValue(nullptr, 340, 0);
    settle();
    EXPECT_EQ(reinterpret_cast<QLabel*>(getControlByID(w, kPrMs, 5))->text(), "34%");
    expectTidy(w, "progress");
    save(w, "3-progress-34");
    progClose(nullptr);
}

TEST_P(Screenshots, FinishedWithQuit) {
    WindowRef w = sessionWindow();
    // The stop button is disabled and then enabled again, the same sequence the session follows
    // before it offers Quit.
    enableControl(w, kPrMs, 1, false);
    enableControl(w, kPrMs, 1, true);
    // 1005 lies above the maximum, so the bar shows full while the record keeps 1005.
    progSetValue(nullptr, 1005, 0);
    progSetMsgHint(nullptr, 0x205, nullptr, CFSTR("Uploading finished"));
    progSetNotes(nullptr, 0, nullptr, CFSTR("%p bytes"), nullptr);
    progSetMaximum(nullptr, 1048576, 0);
    setControlText(w, kPrMs, 1, CFSTR("Quit"), nullptr);
    // Making Quit the default button is what the focus check below expects to see.
    SetWindowDefaultButton(w, getControlByID(w, kPrMs, 1));
    progSetValue(nullptr, 1048576, 0);
    settle();
    EXPECT_EQ(reinterpret_cast<QWidget*>(w)->focusWidget(),
              reinterpret_cast<QWidget*>(getControlByID(w, kPrMs, 1)))
        << "the finished window shows the focus on Quit";
    expectTidy(w, "finished");
    save(w, "4-finished");
    progClose(nullptr);
}

// Every byte is out and the enclosure stores them: a full bar, the storing hint, and no
// button that can be pressed.
TEST_P(Screenshots, StoringTheFirmware) {
    WindowRef w = sessionWindow();
    enableControl(w, kPrMs, 1, false);
    progSetValue(nullptr, 1000, 0);
    CFStringRef hint = text("msgStoring");
    progSetMsgHint(nullptr, 0, nullptr, hint);
    CFRelease(hint);
    settle();
    EXPECT_FALSE(IsControlActive(getControlByID(w, kPrMs, 1)));
    EXPECT_FALSE(IsControlVisible(getControlByID(w, kPrMs, 2)));
    expectTidy(w, "storing");
    save(w, "4-storing");
    progClose(nullptr);
}

// The endings that are not a success: the closing text, Quit, and Try Again beside it (held
// while the enclosure may still store the firmware), as the session shows them.
TEST_P(Screenshots, EndingsWithTryAgain) {
    CFStringRef pointerFormat = text("msgSeeHistory");
    CFStringRef pointer =
        _cfprintf(pointerFormat, CFSTR("~/.local/state/quillon-updater/history.jsonl"));
    CFRelease(pointerFormat);
    // A failure's text ends with the pointer to the update's record.
    auto withPointer = [pointer](CFStringRef closing) {
        CFStringRef both = _cfprintf("%@\n%@", closing, pointer);
        CFRelease(closing);
        return both;
    };
    // b may be nullptr when the format has only one argument, as msgToolNotStarted does here.
    auto formatted = [](const char* key, CFStringRef a, CFStringRef b) {
        CFStringRef format = text(key);
        CFStringRef out = _cfprintf(format, a, b);
        CFRelease(format);
        return out;
    };
    CFStringRef incomplete = text("msgUpdateIncomplete");
    CFStringRef cutOff = _cfprintf(incomplete, "Transfer 524288 Bytes  49%");
    CFRelease(incomplete);
    // Each closing text is owned by its entry and released in the loop once the hint has taken it.
    struct Ending {
        const char* name;
        CFStringRef closing;
        bool tryAgainReady;
        // The default of 340 applies only to entries that do not set their own bar value.
        long bar = 340;  // full once every byte was out
    };
    const Ending endings[] = {
        {"5-failed-try-again",
         _cfprintf("%s\n%s\n%@", "Download Firmware Fail, ret = -1",
                   "Tarvo_Download: cannot write to /dev/ttyUSB0: Input/output error; check the "
                   "cable and try again",
                   pointer),
         true},
        {"5-cut-off", withPointer(cutOff), true},
        {"5-count-mismatch",
         withPointer(formatted("msgCountMismatch", CFSTR("1048000"), CFSTR("1048576"))), true,
         1000},
        {"5-not-started",
         withPointer(formatted("msgToolNotStarted", CFSTR("No such file or directory"), nullptr)),
         true, 0},  // nothing was sent
        {"5-wait-cut-short", text("msgWaitCutShort"), false, 1000},
    };
    // The pointer can be released only here, after every closing that uses it has been built.
    CFRelease(pointer);
    for (const Ending& e : endings) {
        WindowRef w = sessionWindow();
        progSetValue(nullptr, e.bar, 0);
        progSetMsgHint(nullptr, 0x205, nullptr, e.closing);
        CFRelease(e.closing);
        progSetNotes(nullptr, 0, nullptr, CFSTR("%p bytes"), nullptr);
        setControlText(w, kPrMs, 1, CFSTR("Quit"), nullptr);
        // As the session offers it: beside Quit, as wide as its title needs.
        CFStringRef again = text("msgTryAgain");
        // setControlText reports through width how wide the title needs the button to be.
        short width = 0;
        setControlText(w, kPrMs, 2, again, &width);
        CFRelease(again);
        Rect r = boundsOf(w, kPrMs, 2);
        // The button grows to the left and keeps its right edge beside Quit. For example, bounds
        // from 200 to 280 with a title that needs 100 give a new left edge of 180.
        if (width > r.right - r.left) {
            r.left = short(r.right - width);
            setControlBounds(w, kPrMs, 2, &r);
        }
        showControl(w, kPrMs, 2, true);
        // Only the wait-cut-short ending shows Try Again disabled.
        enableControl(w, kPrMs, 2, e.tryAgainReady);
        SetWindowDefaultButton(w, getControlByID(w, kPrMs, 1));
        settle();
        expectTidy(w, e.name);
        save(w, e.name);
        progClose(nullptr);
    }
}

TEST_P(Screenshots, FailedWithALongReason) {
    WindowRef w = sessionWindow();
    progSetValue(nullptr, 340, 0);
    // One unbroken hint of several lines makes the window grow, and expectTidy checks that nothing
    // overlaps after it has grown.
    progSetMsgHint(nullptr, 0x205, nullptr,
                   CFSTR("Tarvo_Download: cannot open /dev/ttyUSB0: the device is in use by "
                         "another program (close any terminal or modem program using it, then "
                         "start the update again)"));
    settle();
    expectTidy(w, "failed");
    save(w, "4-failed-long-reason");
    progClose(nullptr);
}

TEST_P(Screenshots, AbortedSheet) {
    WindowRef w = sessionWindow();
    progSetValue(nullptr, 340, 0);
    progSetMsgHint(nullptr, 0x205, nullptr, CFSTR("Aborted by user..."));
    // The check runs while the sheet is up. It lays out and checks the sheet, but the picture is
    // taken of the progress window w that holds it.
    whenRunning([w] {
        WindowRef sheet = FrontWindow();
        settle();
        expectTidy(sheet, "aborted sheet");
        save(w, "5-aborted-sheet");
        press(sheet, kShMs, 1);
    });
    CFStringRef fmt = text("msgAbortedUpload");
    // With w as the parent the message comes up as a sheet on the progress window. It returns 1
    // after the lambda presses button 1.
    EXPECT_EQ(showMessage(w, 9, fmt), 1);
    CFRelease(fmt);
    progClose(nullptr);
}

TEST_P(Screenshots, TheNoResponseNotice) {
    CFStringRef fmt = text("msgNoResponce");
    // Like the prompt, this window is returned at once and disposed by the test.
    auto w = reinterpret_cast<WindowRef>(showMessage(ignorePress, 0x20A, fmt));
    CFRelease(fmt);
    ASSERT_NE(w, nullptr);
    settle();
    expectTidy(w, "no response");
    save(w, "6-no-response");
    DisposeWindow(w);
}

// The checks before an update: the question which adapter, and the messages that stop an
// update before it starts.
TEST_P(Screenshots, TheAdapterChooser) {
    CFStringRef serial = text("msgAdapterSerial");
    // The same translated format is filled in for each adapter's serial number. The third choice
    // is a bare path with no second line.
    CFStringRef first = _cfprintf(serial, CFSTR("A10K2J3B"));
    CFStringRef second = _cfprintf(serial, CFSTR("FT4XZ9QA"));
    CFStringRef choices[] = {_cfprintf("FT232R USB UART, %@\n/dev/ttyUSB2", first),
                             _cfprintf("Dual RS232-HS, %@\n/dev/ttyUSB10", second),
                             CFSTR("/dev/ttyUSB11")};
    CFRelease(first);
    CFRelease(second);
    CFRelease(serial);
    whenRunning([] {
        WindowRef w = FrontWindow();
        settle();
        expectTidy(w, "chooser");
        save(w, "2-msgChooseAdapter");
        // Pressing button 2 is expected to make showChoiceMessage answer 2.
        press(w, kShMs, 2);
    });
    CFStringRef fmt = text("msgChooseAdapter");
    // chosen is passed by address along with the three choices.
    short chosen = 2;
    EXPECT_EQ(showChoiceMessage(10, fmt, choices, 3, &chosen), 2);
    CFRelease(fmt);
    for (CFStringRef c : choices)
        CFRelease(c);
}

TEST_P(Screenshots, TheChecksMessages) {
    // 0x27 is the 39 characters of the text that follows.
    setParamText(4, reinterpret_cast<const unsigned char*>(
                        "\x27"
                        "FT232R USB UART, serial number A10K2J3B"));
    setParamText(5, reinterpret_cast<const unsigned char*>("\x0C"
                                                           "/dev/ttyUSB0"));
    CFStringRef mismatch = text("msgImageSumMismatch");
    // Two long sums, each in space-separated groups, test that the wrapped detail fits the window,
    // group by group.
    CFStringRef detail =
        _cfprintf(mismatch,
                  CFSTR("9f86d081 884c7d65 9a2feaa0 c55ad015 a3bf4f1b 2b0b822c d15d6c15 b0f00a08"),
                  CFSTR("60303ae2 2b998861 bce3b28f 33eec1be 758a213c 86c93c07 6dbe9f55 8c11c752"));
    CFRelease(mismatch);
    struct Shot {
        const char* key;
        CFStringRef argument;
    };
    for (Shot shot : {Shot{"msgAdapterWithoutPortBrltty", nullptr},
                      Shot{"msgAdapterWithoutPortDriver", nullptr},
                      Shot{"msgNoDeviceAccessRoot", nullptr}, Shot{"msgImageDamaged", detail}}) {
        std::string name = std::string("2-") + shot.key;
        whenRunning([name] {
            WindowRef w = FrontWindow();
            settle();
            expectTidy(w, name);
            save(w, name);
            press(w, kShMs, 1);
        });
        CFStringRef fmt = text(shot.key);
        // Only msgImageDamaged gets an argument, and it is shown with 9 instead of 10.
        EXPECT_EQ(shot.argument ? showMessage(WindowRef(nullptr), 9, fmt, shot.argument)
                                : showMessage(WindowRef(nullptr), 10, fmt),
                  1);
        CFRelease(fmt);
    }
    CFRelease(detail);
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots,
                         ::testing::Values("en", "de", "fr", "es", "ja", "zh-Hans"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // gtest allows only letters, digits and underscores in parameter
                             // names, so "zh-Hans" becomes "zhHans".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });
