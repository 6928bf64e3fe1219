// The message window and the progress window.
#include "showMessage.h"

#include "PlatformApp.h"
#include "PlatformCarbonEvents.h"
#include "PlatformControls.h"
#include "PlatformWindows.h"
#include "miscSupport.h"
#include "windSupport.h"

#include <cstdint>

namespace {

// Creator codes for window properties and control IDs: kMsgSig marks the message window's controls
// and slots, and kProgSig marks the progress window's. The three tags name slots within a creator:
// the stored procedure, the last reply and the progress record hung on a parent.
constexpr OSType kMsgSig = fourCC("ShMs");
constexpr OSType kProgSig = fourCC("PrMs");
constexpr OSType kProcTag = fourCC("Proc");
constexpr OSType kReplyTag = fourCC("Rply");
constexpr OSType kParmTag = fourCC("Parm");

// Caps the units copied from a formatted text before splitting, so the stack buffer in
// getCFStringParts holds at most 2001 units with the terminator.
constexpr int kMaxSplitUnits = 2000;
// Size of every parts array; getCStringParts never writes past it, though it keeps counting
// separators.
constexpr int kPartSlots = 16;

IBNibRef gMessageNib = nullptr; // opened on the first message, kept for the process
// Opened on its own, though from the same "showMessage" nib as gMessageNib; a failed open leaves
// it null, so the next progMessage tries again.
IBNibRef gProgressNib = nullptr;
// The record of the parent-less progress window; windows with a parent get a heap record hung on
// the parent by progMessage.
ProgParms progParms = {};

// Null-tolerant, because split parts and optional texts are often null.
void release(CFStringRef s) {
    if (s) CFRelease(s);
}

// Window slots hold pointers, procedures and numbers alike, each stored as a pointer.
void setSlot(WindowRef w, OSType creator, OSType tag, void* value) {
    // Stores the pointer's own bytes, not what it points to, so reading back the same size gives
    // the same value; a reply id travels as an intptr_t cast to a pointer.
    SetWindowProperty(w, creator, tag, sizeof value, &value);
}

// Null when no procedure slot was set under this creator, which is what lets a modal message quit
// its loop instead of forwarding the event.
EventHandlerProcPtr storedProc(WindowRef w, OSType creator) {
    EventHandlerProcPtr proc = nullptr;
    if (GetWindowProperty(w, creator, kProcTag, sizeof proc, nullptr, &proc) != noErr)
        return nullptr;
    return proc;
}

// Stores the pressed control's ID number under the creator from that control's own ID, so a
// progress button (kProgSig) and a message button (kMsgSig) each fill their own window's reply
// slot.
void storeReply(ControlRef control) {
    OSType signature = 0;
    SInt32 id = 0;
    getIDByControl(control, &signature, &id);
    setSlot(GetControlOwner(control), signature, kReplyTag, reinterpret_cast<void*>(intptr_t(id)));
}

// Takes ownership of text: splits it, then releases it and the unused slots. Slots 0 and 1 go to
// _showMessage as message and hint, and slots 2 to 4 as button titles; _showMessage releases
// those. E.g. "Save?^Changes are lost^OK^Cancel" gives a message, a hint and buttons OK and
// Cancel, with slot 4 null.
long splitAndShow(WindowRef parent, long type, CFStringRef text) {
    CFStringRef parts[kPartSlots] = {};
    getCFStringParts(text, parts);
    release(text);
    for (int i = 5; i < kPartSlots; ++i)
        release(parts[i]); // parts after the fifth are ignored
    return _showMessage(parent, type, parts[0], parts[1], &parts[2]);
}

WindowRef procAsParent(EventHandlerProcPtr procPtr) {
    // The modeless forms pass the procedure in the parent's place; 0x200 tells them apart.
    return reinterpret_cast<WindowRef>(reinterpret_cast<void*>(procPtr));
}

} // namespace

// ---------------------------------------------------------------------------------------
// The five forms

long showMessageList(WindowRef wind, long type, CFStringRef fmt, PrtfArgList adx) {
    // Brings the parent forward first, so it is frontmost when the message sheet is put on it.
    if (wind) SelectWindow(wind);
    return splitAndShow(wind, type, _prtfu(fmt, adx));
}

long showMessageList(WindowRef wind, long type, const char* fmt, PrtfArgList adx) {
    if (wind) SelectWindow(wind);
    // The converted format is owned here and released once _prtfu has rendered the text; the
    // rendered text passes to splitAndShow, which releases it.
    CFStringRef f = prtfFormat(fmt);
    CFStringRef text = _prtfu(f, adx);
    CFRelease(f);
    return splitAndShow(wind, type, text);
}

long showMessageList(long type, const char* fmt, PrtfArgList adx) {
    CFStringRef f = prtfFormat(fmt);
    CFStringRef text = _prtfu(f, adx);
    CFRelease(f);
    // FrontWindow is read after formatting; whatever window is frontmost then becomes the sheet's
    // parent, and with none the message opens as a free window.
    return splitAndShow(FrontWindow(), type, text);
}

long showMessageList(EventHandlerProcPtr procPtr, long type, CFStringRef fmt, PrtfArgList adx) {
    // Bit 0x200 is forced on so layOutMessage reads the parent as the procedure and returns the
    // window instead of running a modal loop; a null procedure still gives a modeless window.
    return splitAndShow(procAsParent(procPtr), type | 0x200, _prtfu(fmt, adx));
}

long showMessageList(EventHandlerProcPtr procPtr, long type, const char* fmt, PrtfArgList adx) {
    CFStringRef f = prtfFormat(fmt);
    CFStringRef text = _prtfu(f, adx);
    CFRelease(f);
    return splitAndShow(procAsParent(procPtr), type | 0x200, text);
}

// ---------------------------------------------------------------------------------------
// Splitting

short getCFStringParts(const CFStringRef ref, CFStringRef* cfParts) {
    // One extra unit holds the zero terminator that getCStringParts stops at; a text over 2000
    // units is cut, and parts past the cut are lost.
    UniChar work[kMaxSplitUnits + 1];
    CFIndex n = CFStringGetLength(ref);
    if (n > kMaxSplitUnits) n = kMaxSplitUnits;
    CFStringGetCharacters(ref, CFRangeMake(0, n), work);
    work[n] = 0;
    return getCStringParts(work, cfParts);
}

// Both '^' and '\\' separate parts, and each separator moves on a slot even after an empty part,
// so parts keep their positions: "^Hint" leaves slot 0 null and puts "Hint" in slot 1. Slots that
// are not written keep what the caller put there, so callers zero the array first.
short getCStringParts(unsigned short* umsg, CFStringRef* cfParts) {
    int slot = 0;
    int separators = 0;
    int start = 0;
    int i = 0;
    for (; umsg[i] != 0; ++i) {
        if (umsg[i] != '^' && umsg[i] != '\\') continue;
        // i > start skips empty parts, and slot < kPartSlots keeps writes inside the array while
        // separators are still counted.
        if (i > start && slot < kPartSlots)
            cfParts[slot] =
                CFStringCreateWithCharacters(kCFAllocatorDefault, umsg + start, i - start);
        ++slot;
        ++separators;
        start = i + 1;
    }
    // The text after the last separator, or the whole text when there is none; a trailing
    // separator leaves its slot null.
    if (i > start && slot < kPartSlots)
        cfParts[slot] = CFStringCreateWithCharacters(kCFAllocatorDefault, umsg + start, i - start);
    // Counts empty and dropped parts too: "A^^B" returns 3, with "A" in slot 0, slot 1 null and
    // "B" in slot 2.
    return short(separators + 1);
}

// ---------------------------------------------------------------------------------------
// The message window

namespace {

constexpr SInt32 kChoiceGroupID = 20; // the radio group; its buttons follow from 21 on

// Under the texts, as wide as the message: a radio group with one button for each choice,
// stacked, `chosen` (from 1) on. The bottom of the group.
short addChoices(WindowRef wind, short top, const CFStringRef* choices, short count,
                 short chosen) {
    Rect m;
    // The message text control (id 11) gives the horizontal extent of the group and of every
    // button.
    getControlBounds(wind, kMsgSig, 11, &m);
    // The group starts with zero height at top and is stretched to the last button once the
    // buttons are placed.
    Rect g{top, m.left, top, m.right};
    ControlRef group = nullptr;
    // Without a group no choice is added and top comes back, so the buttons sit where they would
    // without choices.
    if (CreateRadioGroupControl(wind, &g, &group) != noErr) return top;
    ControlID gid{kMsgSig, kChoiceGroupID};
    SetControlID(group, &gid);
    short y = top;
    for (short i = 0; i < count; ++i) {
        Rect r{y, m.left, short(y + 20), m.right};
        ControlRef radio = nullptr;
        // A button that cannot be created is skipped, but its index still counts, so the others
        // keep the IDs kChoiceGroupID + 1 + i.
        if (CreateRadioButtonControl(wind, &r, choices[i], i + 1 == chosen, true, &radio) != noErr)
            continue;
        ControlID id{kMsgSig, kChoiceGroupID + 1 + i};
        SetControlID(radio, &id);
        // As tall as its title asks (a title may have two lines), never narrower than the text.
        Rect best;
        // Only the bottom of the best rect is taken, so a two-line title makes the button taller
        // while its width stays the message's.
        if (GetBestControlRect(radio, &best, nullptr) == noErr && best.bottom > r.bottom)
            r.bottom = best.bottom;
        SetControlBounds(radio, &r);
        EmbedControl(radio, group);
        // Buttons are 4 apart. E.g. three one-line buttons from top 100 sit at 100, 124 and 148,
        // and 172 is returned.
        y = short(r.bottom + 4);
    }
    g.bottom = y;
    SetControlBounds(group, &g);
    return y;
}

// Builds, lays out and shows the message window, with `count` choices under its texts; runs
// it unless it is modeless, and leaves the choice made in *chosen.
long layOutMessage(WindowRef parWind, long type, CFStringRef inMessage, CFStringRef inHint,
                   CFStringRef* buttons, const CFStringRef* choices, short count, short* chosen) {
    // For a modeless message the parent argument carries the handler procedure (see procAsParent).
    // It is taken back out, and the message then has no parent, so it opens as a free window.
    EventHandlerProcPtr proc = nullptr;
    if (type & 0x200) {
        proc = reinterpret_cast<EventHandlerProcPtr>(reinterpret_cast<void*>(parWind));
        parWind = nullptr;
    }
    // Used on the early failures; the normal path releases the same references after showing. The
    // strings are owned here on every path.
    auto releaseAll = [&] {
        release(inMessage);
        release(inHint);
        for (int i = 0; i < 3; ++i)
            release(buttons[i]);
    };

    WindowRef wind = nullptr;
    // The nib is opened once and kept; a failed open returns 0 with every string released.
    if (!gMessageNib && CreateNibReference(CFSTR("showMessage"), &gMessageNib) != noErr) {
        gMessageNib = nullptr; // tried again on the next message
        releaseAll();
        return 0;
    }
    if (CreateWindowFromNib(gMessageNib, CFSTR(parWind ? "ShowMessageS" : "ShowMessage"), &wind) !=
        noErr) {
        releaseAll();
        return 0;
    }

    if (type & 0x100) {
        SetWindowDefaultButton(wind, getControlByID(wind, kMsgSig, 2));
        SetWindowCancelButton(wind, getControlByID(wind, kMsgSig, 1));
    } else {
        // Return answers a message with its first button, the one a person reads as the
        // answer; which button does what stays as the caller made it.
        SetWindowDefaultButton(wind, getControlByID(wind, kMsgSig, 1));
    }
    // Buttons 1 to 3 and the icon (4) get handlers; messageButtonHandler stores the reply that the
    // modal path reads.
    for (SInt32 id = 1; id <= 3; ++id)
        installControlHandler(wind, kMsgSig, id, messageButtonHandler);
    installControlHandler(wind, kMsgSig, 4, messageIconHandler);
    // Only the modeless form stores a procedure; without one, a button press quits the modal loop.
    if (proc) SetWindowProperty(wind, kMsgSig, kProcTag, sizeof proc, &proc);

    CFStringRef title = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("msgTitle"),
                                                    CFSTR("msgTitle"), nullptr);
    SetWindowTitleWithCFString(wind, title);
    release(title);

    // r starts as the message control's nib bounds, and height starts at its nib height.
    Rect r;
    getControlBounds(wind, kMsgSig, 11, &r);
    short height = short(r.bottom - r.top);
    short vposn = 0;
    short textBottom = r.bottom; // the bottom of the last text shown

    // Without bit 0x10 the icon is hidden and the message keeps its nib place; with it, the
    // message moves to 10 below the icon, with zero height until it is measured.
    if (!(type & 0x10)) {
        showControl(wind, kMsgSig, 4, false);
    } else {
        Rect icon;
        getControlBounds(wind, kMsgSig, 4, &icon);
        vposn = short(icon.bottom + 10);
        r.top = r.bottom = vposn;
        setControlBounds(wind, kMsgSig, 11, &r);
    }

    if (inMessage) {
        ControlRef msg = getControlByID(wind, kMsgSig, 11);
        // When setting the text fails, drawCFstring only measures it, since a height pointer means
        // no drawing, and the control is hidden; the layout still reserves the height.
        if (setControlText(msg, inMessage, &height) != noErr) {
            getControlBounds(msg, &r);
            drawCFstring(inMessage, &r, kThemeSystemFont, teFlushDefault, false, &height);
            showControl(msg, false);
        }
        getControlBounds(msg, &r);
        // The control gets its text's height plus 4. E.g. top 20 and height 32 give a bottom of
        // 56, and the hint's top becomes 72.
        r.bottom = short(r.top + height + 4);
        setControlBounds(msg, &r);
        vposn = short(r.bottom + 16);
        textBottom = r.bottom;
        Rect h;
        getControlBounds(wind, kMsgSig, 12, &h);
        h.top = h.bottom = vposn;
        setControlBounds(wind, kMsgSig, 12, &h);
    }

    if (inHint) {
        ControlRef hint = getControlByID(wind, kMsgSig, 12);
        Rect h;
        getControlBounds(hint, &h);
        // The same fallback as the message's, with the small system font.
        if (setControlText(hint, inHint, &height) != noErr) {
            drawCFstring(inHint, &h, kThemeSmallSystemFont, teFlushDefault, false, &height);
            showControl(hint, false);
        }
        h.bottom = short(h.top + height + 4);
        setControlBounds(hint, &h);
        // The gap before the buttons is 32 after a hint, against 16 after a message alone.
        vposn = short(h.bottom + 32);
        textBottom = h.bottom;
    }

    if (count > 0) {
        // A missing or out-of-range *chosen selects the first choice.
        short first = chosen && *chosen >= 1 && *chosen <= count ? *chosen : 1;
        // Choices start 12 below the last text, replacing the 16 or 32 gap, and the buttons go 16
        // below the group.
        vposn = short(addChoices(wind, short(textBottom + 12), choices, count, first) + 16);
        // The question is the choice: the keyboard starts there, and Return still answers
        // with the default button.
        SetKeyboardFocus(wind, getControlByID(wind, kMsgSig, kChoiceGroupID + first),
                         kControlFocusNextPart);
    }

    // hposn is the right edge the next titled button may reach; 1000 lets the first button keep
    // its nib position.
    short hposn = 1000;
    for (SInt32 id = 1; id <= 3; ++id) {
        ControlRef button = getControlByID(wind, kMsgSig, id);
        // Buttons beyond the count in bits 0x003 are hidden but still placed, because button 3's
        // bottom sets the window height.
        if (id > (type & 3)) showControl(button, false);
        Rect b;
        getControlBounds(button, &b);
        // Buttons only move down: a layout shorter than the nib keeps the nib positions.
        if (vposn - b.top > 0) OffsetRect(&b, 0, short(vposn - b.top));
        // A button reaching past hposn moves left, so it doesn't overlap the titled button to its
        // right.
        if (b.right - hposn > 0) OffsetRect(&b, short(hposn - b.right), 0);
        if (buttons[id - 1]) {
            short need = 0;
            setControlText(button, buttons[id - 1], &need);
            // A title wider than the button widens it to the left with the right edge fixed. E.g.
            // right 400 and need 90 give left 310, and the next button ends at 298 at most.
            if (need > b.right - b.left) b.left = short(b.right - need);
            hposn = short(b.left - 12);
        }
        setControlBounds(button, &b);
    }

    Rect frame, last;
    GetWindowBounds(wind, kWindowStructureRgn, &frame);
    getControlBounds(wind, kMsgSig, 3, &last);
    // The height becomes 16 below button 3, whether or not it is shown.
    SizeWindow(wind, short(frame.right - frame.left), short(last.bottom + 16), false);

    bool hidParent = false;
    WindowRef grandParent = nullptr;
    if (!parWind) {
        ShowWindow(wind);
    } else if (ShowSheetWindow(wind, parWind) != noErr) {
        // The parent is a sheet itself: put the message on the parent's parent instead.
        if (GetSheetWindowParent(parWind, &grandParent) == noErr && grandParent) {
            // The parent sheet stays hidden while the message is up and goes back on the
            // grandparent afterwards.
            HideSheetWindow(parWind);
            hidParent = true;
            if (ShowSheetWindow(wind, grandParent) != noErr) ShowWindow(wind);
        } else {
            ShowWindow(wind);
        }
    }

    release(inMessage);
    release(inHint);
    for (int i = 0; i < 3; ++i)
        release(buttons[i]);

    // Modeless: the window is returned at once, and nothing below runs for it, so it is not hidden
    // or disposed of here.
    if (type & 0x200) return reinterpret_cast<long>(wind);

    // Blocks until a button or the icon handler quits the loop.
    RunAppModalLoopForWindow(wind);
    long reply = long(reinterpret_cast<intptr_t>(getWindowPropertyPtr(wind, kMsgSig, kReplyTag)));
    if (count > 0 && chosen) {
        // The group's value; a value outside 1..count leaves *chosen unchanged.
        long value = getControlValue(wind, kMsgSig, kChoiceGroupID);
        if (value >= 1 && value <= count) *chosen = short(value);
    }
    if (parWind)
        HideSheetWindow(wind);
    else
        HideWindow(wind);
    DisposeWindow(wind);
    if (hidParent) ShowSheetWindow(parWind, grandParent);
    return reply;
}

} // namespace

long _showMessage(WindowRef parWind, long type, CFStringRef inMessage, CFStringRef inHint,
                  CFStringRef* buttons) {
    // A plain message: no choices, and a null chosen pointer.
    return layOutMessage(parWind, type, inMessage, inHint, buttons, nullptr, 0, nullptr);
}

long showChoiceMessage(long type, CFStringRef fmt, const CFStringRef* choices, short count,
                       short* chosen) {
    CFStringRef parts[kPartSlots] = {};
    // Rendered with no arguments; the text is owned here and released after the split.
    CFStringRef text = _prtfu(fmt, PrtfArgList{});
    getCFStringParts(text, parts);
    release(text);
    for (int i = 5; i < kPartSlots; ++i)
        release(parts[i]); // parts after the fifth are ignored
    // Bit 0x200 is cleared, so the window always runs modally without a parent; null choices count
    // as none.
    return layOutMessage(nullptr, type & ~0x200L, parts[0], parts[1], &parts[2], choices,
                         choices ? count : 0, chosen);
}

OSStatus messageButtonHandler(EventHandlerCallRef inCallRef, EventRef inEvent, void* inUserData) {
    // Only control-hit events set a reply; other events return noErr without doing anything.
    if (!inEvent || GetEventClass(inEvent) != kEventClassControl ||
        GetEventKind(inEvent) != kEventControlHit)
        return noErr;
    auto control = static_cast<ControlRef>(inUserData);
    // The reply is stored before any procedure runs, so the procedure can read which button was
    // pressed.
    storeReply(control);
    WindowRef w = GetControlOwner(control);
    if (EventHandlerProcPtr proc = storedProc(w, kMsgSig))
        return proc(inCallRef, inEvent, inUserData);
    QuitAppModalLoopForWindow(w);
    return noErr;
}

OSStatus messageIconHandler(EventHandlerCallRef inCallRef, EventRef inEvent, void* inUserData) {
    // The icon stores no reply; the event is still reported as not handled after the loop is quit,
    // so other handlers see it too.
    if (!inEvent) return eventNotHandledErr;
    WindowRef w = GetControlOwner(static_cast<ControlRef>(inUserData));
    if (EventHandlerProcPtr proc = storedProc(w, kMsgSig))
        return proc(inCallRef, inEvent, inUserData);
    QuitAppModalLoopForWindow(w);
    return eventNotHandledErr;
}

short drawCFstring(CFStringRef ref, Rect* rect, short font, short just, Boolean erase,
                   short* height) {
    if (!ref || !rect) return paramErr;
    // A height pointer switches to measuring: nothing is drawn, and the height of the text wrapped
    // at the rectangle's width is written out.
    if (height) {
        Point bounds;
        bounds.h = short(rect->right - rect->left);
        bounds.v = short(rect->bottom - rect->top);
        OSStatus err = GetThemeTextDimensions(ref, ThemeFontID(font), kThemeStateActive, true,
                                              &bounds, nullptr);
        *height = bounds.v;
        return short(err);
    }
    // Erases only when asked; the foreground color is set back to black after drawing.
    if (erase) EraseRect(rect);
    OSStatus err =
        DrawThemeTextBox(ref, ThemeFontID(font), kThemeStateActive, true, rect, just, nullptr);
    ForeColor(blackColor);
    return short(err);
}

// ---------------------------------------------------------------------------------------
// The progress window

namespace {

long replyOf(const ProgParms* p) {
    // The slot where storeReply puts a pressed progress button's id.
    return long(reinterpret_cast<intptr_t>(getWindowPropertyPtr(p->wind, kProgSig, kReplyTag)));
}

void clearReply(const ProgParms* p) {
    // After this, the reply reports only presses made later.
    setSlot(p->wind, kProgSig, kReplyTag, nullptr);
}

// Events may close the window (the session's watchdog does): look the record up again.
ProgParms* pump(WindowRef parWind) {
    // Callers must go on with the returned pointer, not the one they held: null means the events
    // closed the window or removed the record.
    runEventLoop();
    ProgParms* p = progParmsFor(parWind);
    return p && p->wind ? p : nullptr;
}

// The message and the hint take as many lines as their texts need (a long reason from the
// tool, a longer translation): a text that outgrows its control makes it taller, and the
// controls below it and the window's bottom move down as far. The window only grows, so a
// shorter text later leaves the layout as it is.
void fitTexts(WindowRef w) {
    // grow is how far the controls below have moved so far; the hint is first shifted by the
    // message's growth, then may grow itself.
    short grow = 0;
    for (SInt32 id : {11, 12}) {
        Rect r;
        getControlBounds(w, kProgSig, id, &r);
        OffsetRect(&r, 0, grow);
        short need = 0;
        // E.g. a 32-tall message needing 48 grows by 16, and a 20-tall hint needing 30 adds 10, so
        // the bar, the notes and the buttons move down 26 and the window grows 26.
        if (getControlText(w, kProgSig, id, nullptr, &need) == noErr && need > r.bottom - r.top) {
            grow = short(grow + need - (r.bottom - r.top));
            r.bottom = short(r.top + need);
        }
        setControlBounds(w, kProgSig, id, &r);
    }
    if (grow == 0) return;
    // The bar (3), the three notes (4 to 6) and the buttons (1, 2) all move by the total.
    for (SInt32 id : {3, 4, 5, 6, 1, 2}) {
        Rect r;
        getControlBounds(w, kProgSig, id, &r);
        OffsetRect(&r, 0, grow);
        setControlBounds(w, kProgSig, id, &r);
    }
    Rect content;
    GetWindowPortBounds(w, &content);
    SizeWindow(w, short(content.right - content.left), short(content.bottom - content.top + grow),
               false);
}

void setFormat(ProgParms* p, CFStringRef cmd) {
    // The new format is retained before the old one is released, so passing the current format
    // again keeps it alive.
    if (cmd) CFRetain(cmd);
    release(p->cmd);
    p->cmd = cmd;
}

} // namespace

ProgParms* progParmsFor(WindowRef parWind) {
    // A null parent always gets the static record, even after its window was closed; callers check
    // wind.
    if (!parWind) return &progParms;
    return static_cast<ProgParms*>(getWindowPropertyPtr(parWind, kProgSig, kParmTag));
}

WindowRef progMessage(WindowRef parWind, long type, CFStringRef inMessage, CFStringRef inHint,
                      CFStringRef*) {
    // Both failures return before an old window for this parent is closed, so it stays open.
    if (!gProgressNib && CreateNibReference(CFSTR("showMessage"), &gProgressNib) != noErr) {
        gProgressNib = nullptr;
        return nullptr;
    }
    WindowRef wind = nullptr;
    if (CreateWindowFromNib(gProgressNib, CFSTR(parWind ? "ProgMessageS" : "ProgMessage"), &wind) !=
        noErr)
        return nullptr;

    // One progress window per parent: an earlier one would otherwise stay on screen for good.
    if (ProgParms* old = progParmsFor(parWind); old && old->wind) progClose(parWind);

    ProgParms* p = &progParms;
    if (parWind) {
        // A fresh record for each parent, reachable through the parent's slot until progClose
        // deletes it.
        p = new ProgParms{};
        setSlot(parWind, kProgSig, kParmTag, p);
    }
    p->wind = wind;
    p->type = SInt32(type);
    // The range is 0 to 100 until progSetMinimum and progSetMaximum change it; minTime is now, so
    // elapsed time counts from creation.
    p->minVal = 0;
    p->curVal = 0;
    p->maxVal = 100;
    p->minTime = UInt32(getTicks());
    p->curTime = 0;
    p->maxTime = 0;
    // Drops any format an earlier window left on the static record.
    setFormat(p, nullptr);

    // The update session's window hides button 2, so Return presses nothing while it runs
    // and only Escape reaches its stop button.
    if (type & 0x100) {
        SetWindowDefaultButton(wind, getControlByID(wind, kProgSig, 2));
        SetWindowCancelButton(wind, getControlByID(wind, kProgSig, 1));
    }
    // messageButtonHandler stores the pressed id under kProgSig, where the progSet calls read the
    // reply.
    installControlHandler(wind, kProgSig, 1, messageButtonHandler);
    installControlHandler(wind, kProgSig, 2, messageButtonHandler);
    if (inMessage) setControlText(wind, kProgSig, 11, inMessage, nullptr);
    if (inHint) setControlText(wind, kProgSig, 12, inHint, nullptr);
    fitTexts(wind);
    // Bits 0x003 give the number of buttons kept.
    for (SInt32 id = 1; id <= 2; ++id)
        if (id > (type & 3)) showControl(wind, kProgSig, id, false);

    if (parWind)
        ShowSheetWindow(wind, parWind); // a parent that refuses keeps it hidden
    else
        ShowWindow(wind);
    return wind;
}

void progClose(WindowRef parWind) {
    // The record is unhooked from the parent first, so a later progParmsFor for it returns null.
    if (parWind) {
        ProgParms* p = progParmsFor(parWind);
        if (!p) return;
        RemoveWindowProperty(parWind, kProgSig, kParmTag);
        HideSheetWindow(p->wind);
        DisposeWindow(p->wind);
        release(p->cmd);
        delete p;
        return;
    }
    // The static record stays; clearing its window is what the progSet calls test.
    if (progParms.wind) {
        DisposeWindow(progParms.wind);
        progParms.wind = nullptr;
    }
}

long progSetMsgHint(WindowRef parWind, long type, CFStringRef inMessage, CFStringRef inHint) {
    ProgParms* p = progParmsFor(parWind);
    if (!p || !p->wind) return 0;
    // A zero type keeps the current one.
    if (type) p->type = SInt32(type);
    if (inMessage) setControlText(p->wind, kProgSig, 11, inMessage, nullptr);
    if (inHint) setControlText(p->wind, kProgSig, 12, inHint, nullptr);
    // Only a new text can change the layout.
    if (inMessage || inHint) fitTexts(p->wind);
    long reply = replyOf(p); // before the events: a press shows at the next call
    pump(parWind);
    return reply;
}

long progSetNotes(WindowRef parWind, long type, CFStringRef leftNote, CFStringRef middleNote,
                  CFStringRef rightNote) {
    ProgParms* p = progParmsFor(parWind);
    if (!p || !p->wind) return 0;
    if (type) p->type = SInt32(type);
    // The middle note becomes the format for computed notes (see updateNote), and is shown as
    // given only when no note is computed.
    setFormat(p, middleNote);
    if (leftNote) setControlText(p->wind, kProgSig, 4, leftNote, nullptr);
    if (rightNote) setControlText(p->wind, kProgSig, 6, rightNote, nullptr);
    if ((p->type & 0x300) == 0 && middleNote)
        setControlText(p->wind, kProgSig, 5, middleNote, nullptr);
    // Here the reply is read after the events, unlike progSetMsgHint; 0 when the window went away.
    p = pump(parWind);
    return p ? replyOf(p) : 0;
}

long progSetMinimum(WindowRef parWind, unsigned long value, unsigned long valtime) {
    ProgParms* p = progParmsFor(parWind);
    if (!p) return 0;
    p->minVal = SInt32(UInt32(value));
    // valtime is an offset from now: the time base becomes now plus valtime ticks.
    p->minTime = UInt32(valtime) + UInt32(getTicks());
    if (p->wind) {
        // The reply is cleared after the events run, so a press made during them is dropped too.
        if ((p = pump(parWind))) clearReply(p);
    }
    runEventLoop();
    return 0;
}

long progSetValue(WindowRef parWind, unsigned long value, unsigned long valtime) {
    ProgParms* p = progParmsFor(parWind);
    if (!p) return 0;
    // A zero value keeps the current value. E.g. minVal 10 and value 35 give curVal 25; value 5
    // wraps to a negative number and gives 0.
    if (value) {
        SInt32 v = SInt32(UInt32(value) - UInt32(p->minVal));
        p->curVal = v < 0 ? 0 : v;
    }
    UInt32 vt = UInt32(valtime);
    // valtime is an absolute tick count, and a time before the base gives 0. E.g. minTime 1000 and
    // valtime 1300 give curTime 300.
    p->curTime = vt >= p->minTime ? vt - p->minTime : 0;
    if (!p->wind) {
        runEventLoop();
        return 0;
    }
    if (value || valtime) {
        // The bar shows value plus time, against a maximum of maxVal plus maxTime.
        setControlValue(p->wind, kProgSig, 3, long(SInt32(UInt32(p->curVal) + p->curTime)));
        updateNote(p);
    }
    p = pump(parWind);
    // The reply is read between two event runs and is returned only if the window survives both.
    long reply = p ? replyOf(p) : 0;
    p = pump(parWind);
    return p ? reply : 0;
}

long progSetMaximum(WindowRef parWind, unsigned long value, unsigned long valtime) {
    ProgParms* p = progParmsFor(parWind);
    if (!p) return 0;
    // A length in ticks, not an absolute time like progSetValue's valtime.
    p->maxTime = UInt32(valtime);
    // E.g. minVal 10 and value 110 give maxVal 100.
    p->maxVal = SInt32(UInt32(value) - UInt32(p->minVal));
    if (!p->wind) return 0;
    if (value || valtime) {
        setControlMaximum(p->wind, kProgSig, 3, long(SInt32(UInt32(p->maxVal) + p->maxTime)));
        if (p->curVal > p->maxVal) p->curVal = p->maxVal;
        if (p->curTime > p->maxTime) p->curTime = p->maxTime;
    }
    // The reply is cleared after the events, as in progSetMinimum.
    if ((p = pump(parWind))) clearReply(p);
    return 0;
}

void updateNote(ProgParms* parms) {
    unsigned char note[256] = {0}; // a Pascal string of up to 255 bytes: nothing can overrun it
    switch (parms->type & 0x300) {
    case 0x100: {
        UInt32 done = UInt32(parms->curVal) + parms->curTime;
        UInt32 total = UInt32(parms->maxVal) + parms->maxTime;
        // No maximum yet means nothing done yet, never a division by zero.
        UInt32 percent = total == 0 ? 0 : (done * 200u / total + 1) / 2;
        if (percent > 100) percent = 100;
        _pprintf(note, "%D%%", SInt32(percent));
        break;
    }
    case 0x200:
        // The value plus the time, counted together.
        _pprintf(note, "%,D", SInt32(UInt32(parms->curVal) + parms->curTime));
        break;
    case 0x300: {
        // Ticks become seconds at 60 a second, and hours appear from 3600 seconds on: 3725 s shows
        // "1:02:05", 125 s shows "2:05".
        UInt32 s = parms->curTime / 60;
        if (s > 3599)
            _pprintf(note, "%D:%02D:%02D", SInt32(s / 3600), SInt32((s / 60) % 60), SInt32(s % 60));
        else
            _pprintf(note, "%D:%02D", SInt32(s / 60), SInt32(s % 60));
        break;
    }
    // No computed note: the middle note stays what progSetNotes put there.
    default:
        return;
    }
    if (note[0] == 0) return;
    // The note goes where "%p" stands in the format; without a format it is shown alone.
    CFStringRef text = _cfprintf(parms->cmd ? parms->cmd : CFSTR("%p"), note);
    setControlText(parms->wind, kProgSig, 5, text, nullptr);
    CFRelease(text);
}

OSStatus progButtonHandler(EventHandlerCallRef inCallRef, EventRef inEvent, void* inUserData) {
    // Unlike messageButtonHandler, it stores a reply for any event kind, forwards to a procedure
    // stored under kProgSig, and never quits a modal loop.
    if (!inEvent) return noErr;
    auto control = static_cast<ControlRef>(inUserData);
    storeReply(control);
    if (EventHandlerProcPtr proc = storedProc(GetControlOwner(control), kProgSig))
        return proc(inCallRef, inEvent, inUserData);
    return noErr;
}
