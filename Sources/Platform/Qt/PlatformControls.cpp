// Controls over Qt widgets.
#include "PlatformControls.h"
#include "PlatformQtInternal.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>

#include <QPointer>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Buttons show '&' as a mnemonic marker; titles here are plain text.
QString escapeTitle(const QString& s) {
    // Doubling each '&' makes the button show a literal ampersand instead of reading the next
    // character as a mnemonic, so "Save & Quit" is stored as "Save && Quit".
    return QString(s).replace('&', "&&");
}
// Undoes escapeTitle on text read back from a button or group box, so the caller gets back the
// title it set.
QString unescapeTitle(const QString& s) {
    return QString(s).replace("&&", "&");
}

// Only these four widget classes carry text for SetControlData and GetControlData; both return
// errDataNotSupported for any other widget.
bool hasText(QWidget* w) {
    return qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
           qobject_cast<QPlainTextEdit*>(w);
}

// The rich text editors give their plain text, so markup never reaches the caller; a widget of any
// other class yields an empty string.
QString textOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* e = qobject_cast<QTextEdit*>(w)) return e->toPlainText();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
    return {};
}

// The editors get plain text, so markup in s is shown literally rather than rendered; a widget of
// any other class is left unchanged.
void setTextOf(QWidget* w, const QString& s) {
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(s);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(s);
    else if (auto* e = qobject_cast<QTextEdit*>(w))
        e->setPlainText(s);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        e->setPlainText(s);
}

// Height of a label's text wrapped to its width, as the label lays it out.
SInt16 textHeight(QWidget* w) {
    // A widget that is not a label reports its preferred height from sizeHint.
    auto* l = qobject_cast<QLabel*>(w);
    if (!l) return SInt16(w->sizeHint().height());
    // An empty label reports 0 rather than whatever its size hint would give.
    if (l->text().isEmpty()) return 0;
    // heightForWidth gives the wrapped height at the label's current width; a label that does not
    // wrap, or a negative answer, falls back to the size hint.
    int h = l->wordWrap() ? l->heightForWidth(l->width()) : -1;
    if (h < 0) h = l->sizeHint().height();
    // Pinned to 32767 so the SInt16 cast cannot wrap a very tall text to a negative height.
    return SInt16(std::min(h, 32767));
}

// True for check boxes, radio buttons and any other checkable button; their range is fixed at 0 to
// 1, so the range setters leave them alone.
bool stateButton(QWidget* w) {
    auto* b = qobject_cast<QAbstractButton*>(w);
    return b && b->isCheckable();
}

// A radio group is a plain QWidget, told apart only by the "controlKind" property that
// CreateRadioGroupControl sets.
bool isRadioGroup(QWidget* w) {
    return w->property("controlKind").toString() == "rgrp";
}

// The radio buttons of a group, in the order they were embedded.
QList<QRadioButton*> radiosOf(QWidget* group) {
    // Direct children only, in child order, which follows the order EmbedControl reparented them;
    // a radio button nested one container deeper is not counted.
    return group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
}

// Turns `on` on (none for null) and every other radio button of the group off. An exclusive
// button refuses to be turned off while it is the one that is on, so each is let go first.
void turnOnOnly(QWidget* group, QRadioButton* on) {
    // Every button but `on` is unchecked here, and `on` is checked last, so at no point are two
    // buttons on.
    for (QRadioButton* r : radiosOf(group)) {
        if (r == on) continue;
        // Exclusivity is dropped only around setChecked(false) and restored at once, so the button
        // keeps its place in Qt's exclusive set for arrow keys and Tab.
        r->setAutoExclusive(false);
        r->setChecked(false);
        r->setAutoExclusive(true);
    }
    // With `on` null every button of the group ends up off.
    if (on) on->setChecked(true);
}

// The control each window gives the keyboard focus to when it is shown (SetKeyboardFocus).
std::map<QWidget*, QPointer<QWidget>> gKeyboardFocus;

// State kept for controls whose widget has no range of its own.
SInt32 prop32(QWidget* w, const char* name, SInt32 dflt) {
    // An unset property yields dflt, so a fresh control without its own range reads value, minimum
    // and maximum as 0.
    QVariant v = w->property(name);
    return v.isValid() ? SInt32(v.toInt()) : dflt;
}

} // namespace

// The window's descendants are searched at every depth, so controls embedded in a group or box are
// found too.
OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl) {
    if (!window || !id || !outControl) return paramErr;
    QWidget* w = qtb::widget(window);
    QString sig = qtb::fourCCString(id->signature);
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if (c->window() != w) continue; // a sheet's controls are its own
        QVariant s = c->property("signature"), n = c->property("controlId");
        // Both properties must be present, as SetControlID sets them; if two controls share an
        // address, the first in findChildren order wins.
        if (s.isValid() && n.isValid() && s.toString() == sig && n.toInt() == id->id) {
            *outControl = qtb::controlRef(c);
            return noErr;
        }
    }
    *outControl = nullptr;
    return errUnknownControl;
}

// Reverses SetControlID: the stored four-character string is turned back into the OSType
// signature.
OSStatus GetControlID(ControlRef control, ControlID* outId) {
    if (!control || !outId) return paramErr;
    QWidget* c = qtb::widget(control);
    QVariant s = c->property("signature"), n = c->property("controlId");
    if (!s.isValid() || !n.isValid()) return errUnknownControl;
    outId->signature = qtb::fourCCFromString(s.toString());
    outId->id = SInt32(n.toInt());
    return noErr;
}

WindowRef GetControlOwner(ControlRef control) {
    return control ? qtb::windowRef(qtb::ownerWindow(qtb::widget(control))) : nullptr;
}

// A "controlKind" property takes precedence; only when it gives no kind (k is 0) does the widget's
// class decide, tested in this order.
OSStatus GetControlKind(ControlRef control, ControlKind* outKind) {
    if (!control || !outKind) return paramErr;
    QWidget* c = qtb::widget(control);
    outKind->signature = kControlKindSignatureApple;
    OSType k = qtb::fourCCFromString(c->property("controlKind").toString());
    if (!k) {
        // A push button carrying a menu reports itself as a pop-up button, the same kind a combo
        // box reports.
        if (auto* pb = qobject_cast<QPushButton*>(c))
            k = pb->menu() ? kControlKindPopupButton : kControlKindPushButton;
        else if (qobject_cast<QCheckBox*>(c))
            k = kControlKindCheckBox;
        else if (qobject_cast<QRadioButton*>(c))
            k = kControlKindRadioButton;
        else if (qobject_cast<QToolButton*>(c))
            k = kControlKindPushIconButton;
        else if (qobject_cast<QLabel*>(c))
            k = kControlKindStaticText;
        else if (qobject_cast<QProgressBar*>(c))
            k = kControlKindProgressBar;
        else if (qobject_cast<QLineEdit*>(c) || qobject_cast<QTextEdit*>(c) ||
                 qobject_cast<QPlainTextEdit*>(c))
            k = kControlKindEditUnicodeText;
        else if (qobject_cast<QComboBox*>(c))
            k = kControlKindPopupButton;
        else if (qobject_cast<QAbstractSlider*>(c))
            k = kControlKindSlider;
        else if (qobject_cast<QGroupBox*>(c))
            k = kControlKindGroupBox;
        else
            k = kControlKindUserPane;
    }
    outKind->kind = k;
    return noErr;
}

// setVisible only sets the control's own flag; a control in a hidden window still stays off
// screen.
void ShowControl(ControlRef control) {
    if (control) qtb::widget(control)->setVisible(true);
}

void HideControl(ControlRef control) {
    if (control) qtb::widget(control)->setVisible(false);
}

// isHidden reads the control's own flag, so a control of a hidden window still counts as visible.
Boolean IsControlVisible(ControlRef control) {
    return control && !qtb::widget(control)->isHidden();
}

// Activation maps onto Qt's enabled state; a disabled ancestor still keeps the control unusable.
OSStatus ActivateControl(ControlRef control) {
    if (!control) return paramErr;
    qtb::widget(control)->setEnabled(true);
    return noErr;
}

OSStatus DeactivateControl(ControlRef control) {
    if (!control) return paramErr;
    qtb::widget(control)->setEnabled(false);
    return noErr;
}

// isEnabled is false whenever an ancestor is disabled, so this reports the effective state, unlike
// IsControlVisible.
Boolean IsControlActive(ControlRef control) {
    return control && qtb::widget(control)->isEnabled();
}

// On null input outRect is returned unfilled, so a caller must not read it then.
Rect* GetControlBounds(ControlRef control, Rect* outRect) {
    if (!control || !outRect) return outRect;
    QWidget* c = qtb::widget(control);
    // The position is mapped to the top-level window, so bounds stay window-local for embedded
    // controls: a button at (5,5) inside a group at (20,40) gets left 25, top 45.
    QWidget* win = c->window();
    *outRect = qtb::toRect(QRect(
        c->parentWidget() && c != win ? c->mapTo(win, QPoint(0, 0)) : QPoint(0, 0), c->size()));
    return outRect;
}

// Inverse of GetControlBounds: the window-local rectangle is mapped into the parent's coordinates,
// so rect left 25, top 45 in a group at (20,40) moves the button to (5,5).
void SetControlBounds(ControlRef control, const Rect* rect) {
    if (!control || !rect) return;
    QWidget* c = qtb::widget(control);
    QWidget* win = c->window();
    QPoint topLeft(rect->left, rect->top);
    if (c->parentWidget() && c->parentWidget() != win)
        topLeft = c->parentWidget()->mapFrom(win, topLeft);
    // A rectangle whose right or bottom lies before its left or top gives a width or height of 0.
    c->setGeometry(topLeft.x(), topLeft.y(), std::max(0, rect->right - rect->left),
                   std::max(0, rect->bottom - rect->top));
}

SInt32 GetControl32BitValue(ControlRef control) {
    if (!control) return 0;
    QWidget* c = qtb::widget(control);
    // A progress bar with no value set holds minimum - 1 in Qt; that reads as the minimum here.
    if (auto* p = qobject_cast<QProgressBar*>(c))
        return p->value() < p->minimum() ? p->minimum() : p->value();
    if (auto* s = qobject_cast<QAbstractSlider*>(c)) return s->value();
    // Checkable buttons read 1 or 0; a plain push button falls through to the stored "value32".
    if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->isCheckable())
        return b->isChecked() ? 1 : 0;
    // Combo items count from 1 like classic menu items: index 0 reads 1, and no selection (-1)
    // reads 0.
    if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->currentIndex() + 1;
    // The group's value is the 1-based position of its checked button, so the second of three on
    // reads 2.
    if (isRadioGroup(c)) {
        QList<QRadioButton*> radios = radiosOf(c);
        for (qsizetype i = 0; i < radios.size(); ++i)
            if (radios[i]->isChecked()) return SInt32(i + 1);
        return 0;
    }
    return prop32(c, "value32", 0);
}

void SetControl32BitValue(ControlRef control, SInt32 value) {
    if (!control) return;
    QWidget* c = qtb::widget(control);
    if (auto* p = qobject_cast<QProgressBar*>(c)) {
        // Pinned to the bar's range, so 150 on a 0..100 bar sets 100.
        p->setValue(std::clamp(value, SInt32(p->minimum()), SInt32(p->maximum())));
    } else if (auto* s = qobject_cast<QAbstractSlider*>(c)) {
        s->setValue(value);
    } else if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->isCheckable()) {
        b->setChecked(value != 0);
    } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
        // Pinned to 1..count, then made 0-based: 9 with three items selects index 2, and 0 selects
        // index 0.
        cb->setCurrentIndex(std::clamp(value, SInt32(1), SInt32(std::max(1, cb->count()))) - 1);
    } else if (isRadioGroup(c)) {
        QList<QRadioButton*> radios = radiosOf(c);
        // A value outside 1..count, such as 0 or 5 in a three-button group, turns every button
        // off.
        turnOnOnly(c, value >= 1 && value <= radios.size() ? radios[value - 1] : nullptr);
    } else {
        // Other controls keep their range in properties; a maximum below the minimum is treated as
        // the minimum, so min 10, max 5, value 7 stores 10.
        SInt32 lo = prop32(c, "min32", 0), hi = prop32(c, "max32", 0);
        c->setProperty("value32", std::clamp(value, lo, std::max(lo, hi)));
    }
}

SInt32 GetControl32BitMinimum(ControlRef control) {
    if (!control) return 0;
    QWidget* c = qtb::widget(control);
    if (auto* p = qobject_cast<QProgressBar*>(c)) return p->minimum();
    if (auto* s = qobject_cast<QAbstractSlider*>(c)) return s->minimum();
    // A combo box's minimum is 1 when it has items and 0 when empty, matching the 1-based values.
    if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->count() ? 1 : 0;
    if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->isCheckable()) return 0;
    if (isRadioGroup(c)) return 0;
    return prop32(c, "min32", 0);
}

void SetControl32BitMinimum(ControlRef control, SInt32 value) {
    if (!control) return;
    QWidget* c = qtb::widget(control);
    if (auto* p = qobject_cast<QProgressBar*>(c))
        p->setMinimum(value);
    else if (auto* s = qobject_cast<QAbstractSlider*>(c))
        s->setMinimum(value);
    else if (!stateButton(c) && !qobject_cast<QComboBox*>(c) && !isRadioGroup(c)) {
        c->setProperty("min32", value);
        // The stored value is set again so it is pinned to the new range at once: value 3 with
        // minimum raised to 5 becomes 5.
        SetControl32BitValue(control, prop32(c, "value32", 0));
    }
}

SInt32 GetControl32BitMaximum(ControlRef control) {
    if (!control) return 0;
    QWidget* c = qtb::widget(control);
    if (auto* p = qobject_cast<QProgressBar*>(c)) return p->maximum();
    if (auto* s = qobject_cast<QAbstractSlider*>(c)) return s->maximum();
    if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->count();
    // A checkable button's range is always 0 to 1.
    if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->isCheckable()) return 1;
    // A radio group's maximum is its button count, so three buttons give 0 to 3.
    if (isRadioGroup(c)) return SInt32(radiosOf(c).size());
    return prop32(c, "max32", 0);
}

void SetControl32BitMaximum(ControlRef control, SInt32 value) {
    if (!control) return;
    QWidget* c = qtb::widget(control);
    if (auto* p = qobject_cast<QProgressBar*>(c)) {
        // A range of 0 to 0 would turn the bar into a busy indicator; keep it a bar.
        SInt32 v = p->value();
        // Maximum 0 with minimum 0 is stored as 1, which keeps the bar a bar and its value 0.
        p->setMaximum(value == p->minimum() && value == 0 ? 1 : value);
        if (value == 0 && p->minimum() == 0)
            p->setValue(0);
        else
            p->setValue(std::clamp(v, SInt32(p->minimum()), SInt32(p->maximum())));
    } else if (auto* s = qobject_cast<QAbstractSlider*>(c)) {
        s->setMaximum(value);
    } else if (!stateButton(c) && !qobject_cast<QComboBox*>(c) && !isRadioGroup(c)) {
        c->setProperty("max32", value);
        // The stored value is set again so it is pinned to the new maximum.
        SetControl32BitValue(control, prop32(c, "value32", 0));
    }
}

// For a control that is neither a button nor a group box nothing changes and noErr is returned.
OSStatus SetControlTitleWithCFString(ControlRef control, CFStringRef title) {
    if (!control || !title) return paramErr;
    QWidget* c = qtb::widget(control);
    if (auto* b = qobject_cast<QAbstractButton*>(c))
        b->setText(escapeTitle(qtb::toQString(title)));
    else if (auto* g = qobject_cast<QGroupBox*>(c))
        g->setTitle(escapeTitle(qtb::toQString(title)));
    return noErr;
}

CFStringRef CopyControlTitleAsCFString(ControlRef control) {
    if (!control) return nullptr;
    QWidget* c = qtb::widget(control);
    if (auto* b = qobject_cast<QAbstractButton*>(c))
        return qtb::fromQString(unescapeTitle(b->text()));
    if (auto* g = qobject_cast<QGroupBox*>(c)) return qtb::fromQString(unescapeTitle(g->title()));
    return nullptr;
}

// The top-left comes from the current bounds and the size from sizeHint; the baseline offset is
// the font's descent negated, measured up from the bottom.
OSStatus GetBestControlRect(ControlRef control, Rect* outRect, SInt16* outBaselineOffset) {
    if (!control || !outRect) return paramErr;
    QWidget* c = qtb::widget(control);
    Rect r;
    GetControlBounds(control, &r);
    QSize hint = c->sizeHint();
    r.right = SInt16(r.left + hint.width());
    r.bottom = SInt16(r.top + hint.height());
    *outRect = r;
    if (outBaselineOffset) *outBaselineOffset = SInt16(-c->fontMetrics().descent());
    return noErr;
}

OSErr SetControlData(ControlRef control, ControlPartCode, ResType tag, Size size,
                     const void* data) {
    // The part code is ignored, and a negative size counts as a bad argument.
    if (!control || !data || size < 0) return paramErr;
    QWidget* c = qtb::widget(control);
    if (!hasText(c)) return errDataNotSupported;
    // The data holds a CFStringRef value itself, copied out with memcpy, so size must fit at least
    // one pointer.
    if (tag == kControlStaticTextCFStringTag) {
        if (size < Size(sizeof(CFStringRef))) return paramErr;
        CFStringRef s;
        std::memcpy(&s, data, sizeof s);
        setTextOf(c, qtb::toQString(s));
        return noErr;
    }
    // Each byte maps to one Unicode character through the Mac Roman table; no terminator is
    // needed, and size 0 empties the text.
    if (tag == kControlStaticTextTextTag) {
        QString s;
        const auto* bytes = static_cast<const UInt8*>(data);
        for (Size i = 0; i < size; ++i)
            s += QChar(char16_t(macRomanToUnicode(bytes[i])));
        setTextOf(c, s);
        return noErr;
    }
    return errDataNotSupported;
}

OSErr GetControlData(ControlRef control, ControlPartCode, ResType tag, Size bufferSize,
                     void* buffer, Size* actualSize) {
    if (!control || bufferSize < 0) return paramErr;
    QWidget* c = qtb::widget(control);
    if (!hasText(c)) return errDataNotSupported;
    if (tag == kControlStaticTextCFStringTag) {
        // A null buffer is a size query: actualSize is filled and noErr returned with nothing
        // copied.
        if (actualSize) *actualSize = sizeof(CFStringRef);
        if (!buffer) return noErr;
        if (bufferSize < Size(sizeof(CFStringRef))) return paramErr;
        // The string written into the buffer is made by qtb::fromQString from the current text,
        // and the header has the caller release it.
        CFStringRef s = qtb::fromQString(textOf(c));
        std::memcpy(buffer, &s, sizeof s);
        return noErr;
    }
    if (tag == kControlStaticTextTextHeightTag) {
        if (actualSize) *actualSize = sizeof(SInt16);
        if (!buffer) return noErr;
        if (bufferSize < Size(sizeof(SInt16))) return paramErr;
        // The height follows the label's current width, so it can change after SetControlBounds.
        SInt16 h = textHeight(c);
        std::memcpy(buffer, &h, sizeof h);
        return noErr;
    }
    if (tag == kControlStaticTextTextTag) {
        QString s = textOf(c);
        // actualSize is the whole text's UTF-16 length even when bufferSize cuts the copy short,
        // and no terminator is written.
        if (actualSize) *actualSize = s.size();
        auto* out = static_cast<UInt8*>(buffer);
        for (qsizetype i = 0; out && i < s.size() && i < bufferSize; ++i) {
            // b starts as '?', the byte stored whenever unicodeToMacRoman leaves it unwritten.
            UInt8 b = '?';
            unicodeToMacRoman(s[i].unicode(), &b);
            out[i] = b;
        }
        return noErr;
    }
    return errDataNotSupported;
}

void DrawControls(WindowRef window) {
    // update only schedules a repaint of the window widget, which repaints its children with it.
    if (window) qtb::widget(window)->update();
}

MenuRef GetControlPopupMenuHandle(ControlRef control) {
    // Only a QPushButton can carry a menu here; a combo box, though it reports the pop-up kind,
    // gets null.
    if (auto* pb = qobject_cast<QPushButton*>(qtb::widget(control)))
        return qtb::menuRef(pb->menu());
    return nullptr;
}

OSStatus HIViewSimulateClick(ControlRef control, ControlPartCode, UInt32,
                             ControlPartCode* outPart) {
    if (!control) return paramErr;
    auto* b = qobject_cast<QAbstractButton*>(qtb::widget(control));
    // isVisible is false for a control of a hidden window, so such a control is not pressed.
    bool pressable = b && b->isEnabled() && b->isVisible();
    if (outPart) *outPart = pressable ? 1 : 0;
    // click() emits clicked, which for a radio button made by CreateRadioButtonControl sends its
    // control hit.
    if (pressable) b->click();
    return noErr;
}

namespace {

// A new control's widget, placed in the window and shown.
void placeNew(QWidget* c, const Rect* bounds) {
    c->setGeometry(bounds->left, bounds->top, std::max(0, bounds->right - bounds->left),
                   std::max(0, bounds->bottom - bounds->top));
    c->show();
}

} // namespace

OSStatus CreateRadioGroupControl(WindowRef window, const Rect* bounds, ControlRef* outControl) {
    if (!window || !bounds || !outControl) return paramErr;
    // The group is a plain QWidget child of the window, marked by its "controlKind" property so
    // the value and range code treats it as a group.
    auto* group = new QWidget(qtb::widget(window));
    group->setProperty("controlKind", "rgrp");
    // The group itself takes no focus: its buttons do, and Qt's own rule for exclusive
    // buttons that share a parent gives the arrow keys and Tab their meaning.
    group->setFocusPolicy(Qt::NoFocus);
    placeNew(group, bounds);
    *outControl = qtb::controlRef(group);
    return noErr;
}

OSStatus CreateRadioButtonControl(WindowRef window, const Rect* bounds, CFStringRef title,
                                  SInt32 initialValue, Boolean, ControlRef* outControl) {
    if (!window || !bounds || !outControl) return paramErr;
    auto* radio = new QRadioButton(qtb::widget(window));
    if (title) radio->setText(escapeTitle(qtb::toQString(title)));
    // Only 1 turns the button on; 2 or any other value leaves it off.
    radio->setChecked(initialValue == 1);
    // clicked fires on a user press or click() but not on setChecked, so SetControl32BitValue
    // sends no hit; the radio as context ends the connection with the button.
    QObject::connect(radio, &QAbstractButton::clicked, radio, [radio] {
        if (qtb::isToolboxWindow(qtb::ownerWindow(radio)))
            qtb::sendControlEvent(radio, kEventClassControl, kEventControlHit);
    });
    placeNew(radio, bounds);
    *outControl = qtb::controlRef(radio);
    return noErr;
}

OSStatus EmbedControl(ControlRef control, ControlRef container) {
    if (!control || !container) return paramErr;
    QWidget* c = qtb::widget(control);
    QWidget* into = qtb::widget(container);
    QWidget* win = c->window();
    // Rejects a container in another window, the control itself, or a container inside the
    // control, which would make a parent loop.
    if (into->window() != win || into == c || c->isAncestorOf(into)) return errUnknownControl;
    // The window-local position is taken before reparenting, because setParent leaves the widget
    // placed relative to its new parent.
    QPoint at = c->mapTo(win, QPoint(0, 0));
    // Qt hides a widget when it is reparented, so whether it was shown is recorded and restored
    // after the move.
    bool shown = !c->isHidden();
    bool on = false;
    auto* radio = qobject_cast<QRadioButton*>(c);
    // The checked state is read before the move so it can be made the group's one button on among
    // its new siblings.
    if (radio) on = radio->isChecked();
    c->setParent(into);
    c->move(into->mapFrom(win, at));
    // A button that is on joins the others that share its new parent: it stays the one on.
    if (radio && on) turnOnOnly(into, radio);
    if (shown) c->show();
    return noErr;
}

OSStatus SetControlID(ControlRef control, const ControlID* id) {
    if (!control || !id) return paramErr;
    QWidget* c = qtb::widget(control);
    // These are the properties GetControlByID and GetControlID read; setting an address again
    // replaces the old one.
    c->setProperty("signature", qtb::fourCCString(id->signature));
    c->setProperty("controlId", int(id->id));
    return noErr;
}

OSStatus SetKeyboardFocus(WindowRef window, ControlRef control, ControlFocusPart part) {
    if (!window) return paramErr;
    QWidget* w = qtb::widget(window);
    // Clearing forgets the remembered control and takes focus away only if the focus widget
    // belongs to this window.
    if (part == kControlFocusNoPart || !control) {
        gKeyboardFocus.erase(w);
        if (QWidget* f = w->focusWidget(); f && f->window() == w) f->clearFocus();
        return noErr;
    }
    QWidget* c = qtb::widget(control);
    if (c->window() != w) return errUnknownControl;
    // The destroyed hook is connected when the window has no entry, so the map keeps no key for a
    // window that is gone.
    if (!gKeyboardFocus.count(w))
        QObject::connect(w, &QObject::destroyed, [w] { gKeyboardFocus.erase(w); });
    // The QPointer turns null if the control is destroyed, which keyboardFocusOf checks.
    gKeyboardFocus[w] = c;
    // For a hidden window only the entry is kept; it is what keyboardFocusOf hands back.
    if (w->isVisible()) c->setFocus(Qt::OtherFocusReason);
    return noErr;
}

QWidget* qtb::keyboardFocusOf(QWidget* window) {
    auto it = gKeyboardFocus.find(window);
    if (it == gKeyboardFocus.end() || !it->second) return nullptr;
    QWidget* c = it->second.data();
    // Null when no control is remembered, it was destroyed, or it is hidden or disabled;
    // isVisibleTo judges against the window, so this works before the window is shown.
    return c->isVisibleTo(window) && c->isEnabled() ? c : nullptr;
}
