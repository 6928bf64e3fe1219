// Controls: the widgets of a window, found by their address (signature, id) and driven by
// value, range, bounds, title and data. Kinds: push buttons "push" (a button with a menu
// "popb"), check boxes "cbox", radio buttons "rdio", tool buttons "picn", labels "stxt",
// progress bars "prgb", edit fields "eutx", combo boxes "popb", sliders "sldr", group boxes
// "grpb", radio groups "rgrp", anything else "upan"; a control's "controlKind" property
// overrides its class (the message window's icon is an "icon").
//
// Bounds are window-local, top-left of the content area at (0, 0). A value set outside the
// control's range is pinned to it, as the classic toolkit does.
#pragma once

#include "PlatformToolbox.h"

// errUnknownControl when the window has no control with that address (outControl is then
// set to null); paramErr for null arguments.
OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl);
// errUnknownControl for a control without an address; paramErr for null arguments.
OSStatus GetControlID(ControlRef control, ControlID* outId);
WindowRef GetControlOwner(ControlRef control); // null for a null control
OSStatus GetControlKind(ControlRef control, ControlKind* outKind);

void ShowControl(ControlRef control);
void HideControl(ControlRef control);
Boolean IsControlVisible(ControlRef control); // shown itself (its window may be hidden)
OSStatus ActivateControl(ControlRef control);
OSStatus DeactivateControl(ControlRef control);
Boolean IsControlActive(ControlRef control);

Rect* GetControlBounds(ControlRef control, Rect* outRect);
void SetControlBounds(ControlRef control, const Rect* rect);

// 32-bit value and range. Buttons that hold a state (check boxes, radio buttons) have the
// range 0 to 1; a radio group's value is the position (from 1) of its button that is on, 0
// for none, and its range 0 to the number of its buttons; plain push buttons and texts keep
// what is set.
SInt32 GetControl32BitValue(ControlRef control);
void SetControl32BitValue(ControlRef control, SInt32 value);
SInt32 GetControl32BitMinimum(ControlRef control);
void SetControl32BitMinimum(ControlRef control, SInt32 value);
SInt32 GetControl32BitMaximum(ControlRef control);
void SetControl32BitMaximum(ControlRef control, SInt32 value);

// The title of a button or group box ('&' is shown as it is). noErr and nothing changes for
// a control without a title; paramErr for null arguments.
OSStatus SetControlTitleWithCFString(ControlRef control, CFStringRef title);
// A new string, or null for a control without a title.
CFStringRef CopyControlTitleAsCFString(ControlRef control);
// The control's bounds with the size its content asks for (for a button: its title).
OSStatus GetBestControlRect(ControlRef control, Rect* outRect, SInt16* outBaselineOffset);

// Control data of the texts (labels and edit fields): kControlStaticTextTextTag (Mac Roman
// bytes; get copies at most bufferSize, actualSize the whole length),
// kControlStaticTextCFStringTag (a CFStringRef: set copies the caller's string, get returns a
// new one for the caller to release), kControlStaticTextTextHeightTag (get: SInt16, the
// height of the text wrapped to the control's width). errDataNotSupported for another tag or
// kind of control, paramErr for null arguments or a buffer too small for the value.
OSErr SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size,
                     const void* data);
OSErr GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize,
                     void* buffer, Size* actualSize);

// Redraws every control of the window.
void DrawControls(WindowRef window);

// The menu of a pop-up button, or null.
MenuRef GetControlPopupMenuHandle(ControlRef control);

// Presses the control as the user would: a button's press is sent as its control hit. For an
// inactive, hidden or unpressable control nothing happens and outPart (may be null) is 0;
// else 1.
OSStatus HIViewSimulateClick(ControlRef control, ControlPartCode part, UInt32 modifiers,
                             ControlPartCode* outPart);

// Controls made at run time, for what an interface file cannot list in advance (one choice for
// each adapter found). Each is placed at `bounds` (window-local) and shown, and has no address
// until SetControlID gives it one; it goes with its window. paramErr for null arguments.
//
// A radio group holds the radio buttons embedded in it: one of them is on, the arrow keys move
// among them and turn on the one they reach, and Tab leaves the group (from the button that is
// on) for the next control, as in the desktop's own dialogs.
OSStatus CreateRadioGroupControl(WindowRef window, const Rect* bounds, ControlRef* outControl);
// A radio button titled `title` (plain text, also the name a screen reader reads), on when
// initialValue is 1. Pressing it turns it on and sends its control hit: these buttons always
// toggle, so autoToggle is accepted for the classic signature only.
OSStatus CreateRadioButtonControl(WindowRef window, const Rect* bounds, CFStringRef title,
                                  SInt32 initialValue, Boolean autoToggle, ControlRef* outControl);
// Moves `control` into `container` (a radio group, or any control that holds others), keeping
// its place in the window. errUnknownControl when they belong to different windows or the
// container is the control itself or inside it.
OSStatus EmbedControl(ControlRef control, ControlRef container);
// Gives the control its address (signature, id).
OSStatus SetControlID(ControlRef control, const ControlID* id);

// Puts the keyboard focus on `control` (kControlFocusNoPart: takes it away from the window's
// controls), at once where the window is shown and whenever it is shown again, in place of
// its default button. errUnknownControl for a control of another window; paramErr for a null
// window.
OSStatus SetKeyboardFocus(WindowRef window, ControlRef control, ControlFocusPart part);
