#include "hotkey_edit.h"

#include "combo.h"
#include "display_combo.h"
#include "hotkey_keys.h"
#include "settings_choices.h"

#include <QKeyEvent>
#include <QStringList>

namespace talvoro {
namespace {

bool is_modifier_key(int key)
{
    switch (key) {
    case Qt::Key_Control: case Qt::Key_Shift: case Qt::Key_Alt: case Qt::Key_Meta: case Qt::Key_AltGr:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch: case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

constexpr Qt::KeyboardModifiers RECORDED = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier |
                                           Qt::MetaModifier | Qt::KeypadModifier;

}  // namespace

bool is_dialog_key(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    return mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape);
}

HotkeyEdit::HotkeyEdit(const QString& combo, Check check, QWidget* parent)
    : QLineEdit(parent), _check(std::move(check))
{
    setReadOnly(true);  // keeps the input method and the clipboard keys out; key events still come
    setPlaceholderText(QStringLiteral("Press a key combination"));
    set_combo(combo);
}

void HotkeyEdit::set_combo(const QString& combo)
{
    _combo = combo;
    setText(display_combo(combo));
}

QKeySequence HotkeyEdit::keySequence() const
{
    return _combo_to_seq(_combo);
}

void HotkeyEdit::setKeySequence(const QKeySequence& seq)
{
    set_combo(_seq_to_combo(seq));
}

void HotkeyEdit::clear()
{
    set_combo(QString());
}

HotkeyEdit::Outcome HotkeyEdit::outcome_of(QKeyCombination keys) const
{
    const QString combo = combo_of_keys(QKeyCombination(keys.keyboardModifiers() & RECORDED, keys.key()));
    if (combo.isEmpty())
        return {{}, QStringLiteral("that key cannot be a hotkey")};
    QString why = combo_refusal(combo);
    if (why.isEmpty() && _check)
        why = _check(combo);
    return why.isEmpty() ? Outcome{combo, {}} : Outcome{{}, why};
}

bool HotkeyEdit::event(QEvent* event)
{
    // Every chord is the field's while it has the focus, not a shortcut of the window's; Tab
    // alone still moves the focus, and Enter and Esc go to the window.
    if (event->type() == QEvent::ShortcutOverride) {
        if (!is_dialog_key(*static_cast<QKeyEvent*>(event)))
            event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void HotkeyEdit::keyPressEvent(QKeyEvent* event)
{
    if (is_dialog_key(*event)) {
        event->ignore();  // the window's: Enter saves what was recorded before it
        return;
    }
    if (is_modifier_key(event->key())) {
        _chord_done = false;
        _show_held(event->modifiers());
        return;
    }
    _chord_done = true;
    const Outcome outcome = outcome_of(QKeyCombination(event->modifiers(), static_cast<Qt::Key>(event->key())));
    if (outcome.combo.isEmpty()) {
        setText(display_combo(_combo));
        emit refused(outcome.refusal);
        return;
    }
    set_combo(outcome.combo);
    emit recorded(outcome.combo);
}

void HotkeyEdit::keyReleaseEvent(QKeyEvent* event)
{
    // Letting go of the modifiers after a chord leaves the chord's text shown.
    if (is_modifier_key(event->key()) && !_chord_done)
        _show_held(event->modifiers());
}

void HotkeyEdit::_show_held(Qt::KeyboardModifiers modifiers)
{
    // While modifiers are held, they show what the chord will start with.
    QStringList held;
    if (modifiers.testFlag(Qt::MetaModifier))
        held << display_token(QStringLiteral("win"));
    if (modifiers.testFlag(Qt::ControlModifier))
        held << display_token(QStringLiteral("ctrl"));
    if (modifiers.testFlag(Qt::AltModifier))
        held << display_token(QStringLiteral("alt"));
    if (modifiers.testFlag(Qt::ShiftModifier))
        held << display_token(QStringLiteral("shift"));
    setText(held.isEmpty() ? display_combo(_combo) : held.join(QLatin1Char('+')) + QStringLiteral("+"));
}

}  // namespace talvoro
