#pragma once
// The Settings row of a desktop that binds the hotkeys itself (Wayland): the triggers the desktop
// made and a button to change them in its own dialog; or, where the desktop binds none for
// programs, that it does not and the command line to bind in its keyboard settings instead.
#include <QWidget>

class QLabel;
class QPushButton;

namespace talvoro {

class DesktopShortcuts;

class DesktopBinding : public QWidget {
    Q_OBJECT
public:
    // `shortcuts`: none where the desktop binds no shortcuts for programs. It must outlive the row.
    explicit DesktopBinding(DesktopShortcuts* shortcuts, QWidget* parent = nullptr);

    QLabel* text;
    QPushButton* change_btn = nullptr;  // only with the desktop's shortcuts

private:
    void _refresh();

    DesktopShortcuts* _shortcuts;
};

// What a desktop without shortcuts for programs is to run on the user's keys.
inline constexpr const char* COMMAND_LINE_HOTKEYS =
    "talvoro --toggle starts and stops a dictation; for push-to-talk bind talvoro --start to the key's press "
    "and talvoro --stop to its release.";

}  // namespace talvoro
