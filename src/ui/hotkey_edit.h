#pragma once
// The hotkey field: records the chord the user presses and shows it by the names used in every
// window. A chord that cannot be a hotkey is not recorded; the field says why (refused). Enter
// and Esc on their own go to the window (Save, Cancel), as in any dialog.
#include <QKeySequence>
#include <QLineEdit>
#include <functional>

namespace talvoro {

class HotkeyEdit : public QLineEdit {
    Q_OBJECT
public:
    // Why a combo that is a hotkey by itself still cannot be this one (the other hotkey's), or "".
    using Check = std::function<QString(const QString& combo)>;

    explicit HotkeyEdit(const QString& combo, Check check = {}, QWidget* parent = nullptr);

    // The recorded combo, "" when the field was cleared.
    QString combo() const { return _combo; }
    void set_combo(const QString& combo);
    QKeySequence keySequence() const;
    void setKeySequence(const QKeySequence& seq);
    void clear();

    // What pressing `keys` records, or why it records nothing.
    struct Outcome {
        QString combo;
        QString refusal;
    };
    Outcome outcome_of(QKeyCombination keys) const;

signals:
    void recorded(const QString& combo);
    void refused(const QString& why);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void _show_held(Qt::KeyboardModifiers modifiers);

    QString _combo;
    Check _check;
    bool _chord_done = false;  // a key completed the chord since a modifier went down
};

// Whether the window, not the field, takes this key: Enter or Esc without a modifier.
bool is_dialog_key(const QKeyEvent& event);

}  // namespace talvoro
