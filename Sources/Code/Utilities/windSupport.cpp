// Window and control helpers over the toolkit.
#include "windSupport.h"

#include "PlatformCarbonEvents.h"
#include "PlatformControls.h"
#include "PlatformMenus.h"
#include "PlatformWindows.h"

#include <cstring>

namespace {

// Creator and tag of the menu-item property that records a check mark. setItemCheck writes it
// beside each visible mark and getItemCheck reads only the property, so the two agree only while
// every check goes through setItemCheck.
constexpr OSType kCheckCreator = fourCC("APPL");
constexpr OSType kCheckTag = fourCC("Chek");

} // namespace

// Any lookup error gives null, and the window-and-ID overloads below pass that null straight on to
// the ControlRef form when no control carries the signature and ID.
ControlRef getControlByID(WindowRef wind, OSType signature, SInt32 id) {
    ControlID cid{signature, id};
    ControlRef control = nullptr;
    if (GetControlByID(wind, &cid, &control) != noErr) return nullptr;
    return control;
}

// Fills only the out-parameters that are non-null, and only on success. On failure they keep what
// the caller put there, and the toolkit's status is returned unchanged.
OSStatus getIDByControl(ControlRef control, OSType* signature, SInt32* id) {
    ControlID cid;
    OSStatus err = GetControlID(control, &cid);
    if (err == noErr) {
        if (signature) *signature = cid.signature;
        if (id) *id = cid.id;
    }
    return err;
}

void showControl(ControlRef control, Boolean show) {
    if (show)
        ShowControl(control);
    else
        HideControl(control);
}
// Each window-and-ID overload in this file resolves the control with getControlByID and forwards
// to the ControlRef form, so an ID with no control forwards null.
void showControl(WindowRef wind, OSType signature, SInt32 id, Boolean show) {
    showControl(getControlByID(wind, signature, id), show);
}

// Enabling maps to activation: true calls ActivateControl and false calls DeactivateControl.
void enableControl(ControlRef control, Boolean enable) {
    if (enable)
        ActivateControl(control);
    else
        DeactivateControl(control);
}
void enableControl(WindowRef wind, OSType signature, SInt32 id, Boolean enable) {
    enableControl(getControlByID(wind, signature, id), enable);
}

void enableMenuItem(MenuRef menu, MenuItemIndex index, Boolean enable) {
    if (enable)
        EnableMenuItem(menu, index);
    else
        DisableMenuItem(menu, index);
}
// Acts on the popup menu behind the control, as given by GetControlPopupMenuHandle.
void enableMenuItem(ControlRef control, MenuItemIndex index, Boolean enable) {
    enableMenuItem(GetControlPopupMenuHandle(control), index, enable);
}
void enableMenuItem(WindowRef wind, OSType signature, SInt32 id, MenuItemIndex index,
                    Boolean enable) {
    enableMenuItem(getControlByID(wind, signature, id), index, enable);
}

void getControlBounds(ControlRef control, Rect* rect) {
    GetControlBounds(control, rect);
}
void getControlBounds(WindowRef wind, OSType signature, SInt32 id, Rect* rect) {
    getControlBounds(getControlByID(wind, signature, id), rect);
}
void setControlBounds(ControlRef control, Rect* rect) {
    SetControlBounds(control, rect);
}
void setControlBounds(WindowRef wind, OSType signature, SInt32 id, Rect* rect) {
    setControlBounds(getControlByID(wind, signature, id), rect);
}

// The toolkit's values are 32-bit: a long is cut to its low 32 bits, as the record's are.
long getControlValue(ControlRef control) {
    return GetControl32BitValue(control);
}
long getControlValue(WindowRef wind, OSType signature, SInt32 id) {
    return getControlValue(getControlByID(wind, signature, id));
}
void setControlValue(ControlRef control, long value) {
    SetControl32BitValue(control, SInt32(value));
}
void setControlValue(WindowRef wind, OSType signature, SInt32 id, long value) {
    setControlValue(getControlByID(wind, signature, id), value);
}
long getControlMinimum(ControlRef control) {
    return GetControl32BitMinimum(control);
}
long getControlMinimum(WindowRef wind, OSType signature, SInt32 id) {
    return getControlMinimum(getControlByID(wind, signature, id));
}
void setControlMinimum(ControlRef control, long value) {
    SetControl32BitMinimum(control, SInt32(value));
}
void setControlMinimum(WindowRef wind, OSType signature, SInt32 id, long value) {
    setControlMinimum(getControlByID(wind, signature, id), value);
}
long getControlMaximum(ControlRef control) {
    return GetControl32BitMaximum(control);
}
long getControlMaximum(WindowRef wind, OSType signature, SInt32 id) {
    return getControlMaximum(getControlByID(wind, signature, id));
}
void setControlMaximum(ControlRef control, long value) {
    SetControl32BitMaximum(control, SInt32(value));
}
void setControlMaximum(WindowRef wind, OSType signature, SInt32 id, long value) {
    setControlMaximum(getControlByID(wind, signature, id), value);
}

// Reads up to 255 bytes of static text straight into text + 1, building a Pascal string, so text
// needs room for 256 bytes. A failed text read leaves an empty string. When height is also asked
// for, the status returned is that of the height read.
OSStatus getControlText(ControlRef control, unsigned char* text, short* height) {
    OSStatus err = noErr;
    if (text) {
        Size actual = 0;
        err = GetControlData(control, kControlEntireControl, kControlStaticTextTextTag, 255,
                             text + 1, &actual);
        // The length byte holds min(length, 255), not the length's low byte: a text of 300
        // bytes would otherwise read back as 44 bytes long while 255 of them were copied.
        text[0] = err == noErr ? UInt8(actual > 255 ? 255 : actual) : 0;
    }
    if (height)
        err = GetControlData(control, kControlEntireControl, kControlStaticTextTextHeightTag,
                             sizeof(SInt16), height, nullptr);
    return err;
}
OSStatus getControlText(WindowRef wind, OSType signature, SInt32 id, unsigned char* text,
                        short* height) {
    return getControlText(getControlByID(wind, signature, id), text, height);
}

// On success the caller owns the returned string and must release it. When the height read fails,
// the string is released here and null is returned.
CFStringRef getControlText(ControlRef control, short* height) {
    CFStringRef text = nullptr;
    if (GetControlData(control, kControlEntireControl, kControlStaticTextCFStringTag, sizeof text,
                       &text, nullptr) != noErr)
        return nullptr;
    if (height && GetControlData(control, kControlEntireControl, kControlStaticTextTextHeightTag,
                                 sizeof(SInt16), height, nullptr) != noErr) {
        CFRelease(text);
        return nullptr;
    }
    return text;
}
CFStringRef getControlText(WindowRef wind, OSType signature, SInt32 id, short* height) {
    return getControlText(getControlByID(wind, signature, id), height);
}

// Chooses by the control's kind. Push buttons, check boxes, icon push buttons and radio buttons
// get a new title, and static text gets new string data. Any other kind is left unchanged and
// gives noErr. The owner window's controls are redrawn in every case.
OSStatus setControlText(ControlRef control, CFStringRef text, short* height) {
    // Starts zeroed, so a failed GetControlKind falls to the default case and changes nothing.
    ControlKind kind{0, 0};
    GetControlKind(control, &kind);
    OSStatus err = noErr;
    switch (kind.kind) {
    case kControlKindPushButton:
    case kControlKindCheckBox:
    case kControlKindPushIconButton:
    case kControlKindRadioButton:
        err = SetControlTitleWithCFString(control, text);
        if (err == noErr && height) {
            Rect best;
            err = GetBestControlRect(control, &best, nullptr);
            if (err == noErr) *height = short(best.right - best.left);
        }
        break;
    case kControlKindStaticText:
        // The data is the CFStringRef itself, passed by address with the size of a pointer.
        err = SetControlData(control, kControlEntireControl, kControlStaticTextCFStringTag,
                             sizeof text, &text);
        if (err == noErr && height)
            err = GetControlData(control, kControlEntireControl, kControlStaticTextTextHeightTag,
                                 sizeof(SInt16), height, nullptr);
        break;
    default:
        break;
    }
    DrawControls(GetControlOwner(control));
    return err;
}
OSStatus setControlText(WindowRef wind, OSType signature, SInt32 id, CFStringRef text,
                        short* height) {
    return setControlText(getControlByID(wind, signature, id), text, height);
}
// Converts a Pascal string from Mac Roman. If creation fails, the null string is passed on to the
// CFString form. The temporary string is released after the call.
OSStatus setControlText(ControlRef control, const unsigned char* text, short* height) {
    CFStringRef s =
        CFStringCreateWithPascalString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
    OSStatus err = setControlText(control, s, height);
    if (s) CFRelease(s);
    return err;
}
OSStatus setControlText(WindowRef wind, OSType signature, SInt32 id, const unsigned char* text,
                        short* height) {
    return setControlText(getControlByID(wind, signature, id), text, height);
}

namespace {

// Shared installer: finds the control, then installs the handler on the control's event target for
// the given kinds. The control is the user data, so the handler gets the ControlRef as its third
// argument. A lookup failure returns that error and installs nothing.
OSStatus installOn(WindowRef wind, OSType signature, SInt32 id, EventHandlerProcPtr theHandler,
                   const EventTypeSpec* kinds, UInt32 count) {
    ControlID cid{signature, id};
    ControlRef control = nullptr;
    OSStatus err = GetControlByID(wind, &cid, &control);
    if (err != noErr) return err;
    return InstallEventHandler(GetControlEventTarget(control), NewEventHandlerUPP(theHandler),
                               count, kinds, control, nullptr);
}

} // namespace

OSStatus installControlHandler(WindowRef wind, OSType signature, SInt32 id,
                               EventHandlerProcPtr theHandler) {
    static const EventTypeSpec kinds[] = {{kEventClassControl, kEventControlHit},
                                          {kEventClassKeyboard, kEventRawKeyUp}};
    // The count must equal the length of kinds; adding a kind means changing both.
    return installOn(wind, signature, id, theHandler, kinds, 2);
}

OSStatus installControlHandlerU(WindowRef wind, OSType signature, SInt32 id,
                                EventHandlerProcPtr theHandler) {
    static const EventTypeSpec kinds[] = {{kEventClassCommand, kEventCommandProcess},
                                          {kEventClassControl, kEventControlDraw},
                                          {kEventClassControl, kEventControlHit},
                                          {kEventClassControl, kEventControlActivate},
                                          {kEventClassControl, kEventControlDeactivate}};
    // The count must equal the five entries of kinds.
    return installOn(wind, signature, id, theHandler, kinds, 5);
}

// Calls the handler directly, with null for the event call reference and the event. The control is
// passed as user data, just as an installed handler receives it. The handler must therefore accept
// null in its first two arguments.
OSStatus callControlHandler(WindowRef wind, OSType signature, SInt32 id,
                            EventHandlerProcPtr theHandler) {
    ControlID cid{signature, id};
    ControlRef control = nullptr;
    OSStatus err = GetControlByID(wind, &cid, &control);
    if (err != noErr) return err;
    theHandler(nullptr, nullptr, control); // its result is not the caller's concern
    return noErr;
}

// Gives null both when the property is absent and when it holds a null or zero value, so callers
// cannot tell these apart.
void* getWindowPropertyPtr(WindowRef wind, OSType creator, OSType tag) {
    // The slot holds a record pointer, a procedure or a number; on this platform it is as wide
    // as a pointer, so every value is stored and read as one.
    void* value = nullptr;
    if (GetWindowProperty(wind, creator, tag, sizeof value, nullptr, &value) != noErr)
        return nullptr;
    return value;
}

OSStatus installWindowHandler(WindowRef wind, EventHandlerProcPtr theHandler) {
    static const EventTypeSpec kinds[] = {{kEventClassCommand, kEventCommandProcess},
                                          {kEventClassCommand, kEventCommandUpdateStatus},
                                          {kEventClassWindow, kEventWindowUpdate},
                                          {kEventClassWindow, kEventWindowActivated},
                                          {kEventClassWindow, kEventWindowDeactivated},
                                          {kEventClassWindow, kEventWindowDrawContent},
                                          {kEventClassWindow, kEventWindowBoundsChanged},
                                          {kEventClassWindow, kEventWindowCursorChange},
                                          {kEventClassKeyboard, kEventRawKeyDown},
                                          {kEventClassKeyboard, kEventRawKeyUp},
                                          {kEventClassMenu, kEventMenuBeginTracking},
                                          {kEventClassWindow, kEventWindowClose}};
    // The count 12 must equal the length of kinds. The window is the user data.
    return InstallEventHandler(GetWindowEventTarget(wind), NewEventHandlerUPP(theHandler), 12,
                               kinds, wind, nullptr);
}

// Checks every menu ID from `from` through `to`, inclusive. For example, 128 to 130 checks 128,
// 129 and 130. Returns 0 for an empty range or no match, so 0 cannot be told from a real ID in the
// range. The loop counter is an int, so `to` at the top of the short range does not wrap.
MenuID getMenuIDbyMenu(MenuRef menu, short from, short to) {
    if (from > to) return 0;
    for (int id = from; id <= to; ++id)
        if (GetMenuHandle(MenuID(id)) == menu) return MenuID(id);
    return 0;
}

// When the item is not a control, or has no ID, cid stays {0, 0}. Both outputs are then set to
// zero and 0 is returned.
SInt32 getItemID(DialogPtr dlog, short item, OSType* signature, SInt32* id) {
    ControlRef control = nullptr;
    ControlID cid{0, 0};
    if (GetDialogItemAsControl(dlog, item, &control) == noErr) GetControlID(control, &cid);
    if (signature) *signature = cid.signature;
    if (id) *id = cid.id;
    return cid.id;
}
SInt32 getItemID(WindowRef wind, short item, OSType* signature, SInt32* id) {
    return getItemID(GetDialogFromWindow(wind), item, signature, id);
}

// Loads the icon family resource numbered `item`, turns it into an icon suite and plots it over
// the control's bounds. Nothing is drawn when the resource is missing or the conversion fails. The
// current port is left set to the owner window's port.
void drawIconSuite(ControlRef control, short item) {
    Handle family = GetResource(fourCC("icns"), item);
    if (!family) return;
    IconSuiteRef suite = nullptr;
    if (IconFamilyToIconSuite(family, kSelectorAllAvailableData, &suite) != noErr) return;
    Rect bounds;
    GetControlBounds(control, &bounds);
    SetPortWindowPort(GetControlOwner(control));
    PlotIconSuite(&bounds, kAlignNone, kTransformNone, suite);
    DisposeIconSuite(suite, false);
}

// With `only`, every item is first unchecked, in both its mark and its property, which gives a
// one-of-many choice. The chosen item is then set. Example: in a menu of three items, (2, true,
// true) clears 3, 2 and 1, then checks 2.
void setItemCheck(MenuRef theMenu, MenuItemIndex item, Boolean checked, Boolean only) {
    if (only) {
        Boolean off = false;
        // Counts down to 1, so an empty menu (count 0) runs no iteration.
        for (MenuItemIndex i = CountMenuItems(theMenu); i >= 1; --i) {
            CheckMenuItem(theMenu, i, false);
            SetMenuItemProperty(theMenu, i, kCheckCreator, kCheckTag, sizeof off, &off);
        }
    }
    // Stores exactly 0 or 1 whatever nonzero value `checked` had.
    Boolean on = checked ? 1 : 0;
    CheckMenuItem(theMenu, item, on);
    SetMenuItemProperty(theMenu, item, kCheckCreator, kCheckTag, sizeof on, &on);
}

// Acts on the first menu item carrying the command. When no item carries it, nothing happens.
void setItemCheck(MenuCommand inCommandID, Boolean checked, Boolean only) {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    if (GetIndMenuItemWithCommandID(nullptr, inCommandID, 1, &menu, &item) == noErr)
        setItemCheck(menu, item, checked, only);
}

// Reads the recorded property, not the visible mark. An item never set through setItemCheck, or a
// failed read, gives false.
Boolean getItemCheck(MenuRef theMenu, MenuItemIndex item) {
    Boolean checked = false;
    if (GetMenuItemProperty(theMenu, item, kCheckCreator, kCheckTag, sizeof checked, nullptr,
                            &checked) != noErr)
        return false;
    return checked;
}

// False when no menu item carries the command.
Boolean getItemCheck(MenuCommand inCommandID) {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    if (GetIndMenuItemWithCommandID(nullptr, inCommandID, 1, &menu, &item) != noErr) return false;
    return getItemCheck(menu, item);
}
