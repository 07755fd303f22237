#include "desktop_binding.h"

#include "desktop_shortcuts.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvoro {

DesktopBinding::DesktopBinding(DesktopShortcuts* shortcuts, QWidget* parent) : QWidget(parent), _shortcuts(shortcuts)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text = new QLabel;
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    if (!_shortcuts) {
        text->setText(QStringLiteral("This desktop binds no global shortcuts for programs, so the hotkey works in "
                                     "X11 windows only. Bind a shortcut in the desktop's keyboard settings instead: ") +
                      QLatin1String(COMMAND_LINE_HOTKEYS));
        return;
    }
    change_btn = new QPushButton(QStringLiteral("Change in the desktop\u2026"));
    layout->addWidget(change_btn, 0, Qt::AlignLeft);
    connect(change_btn, &QPushButton::clicked, this, [this] { _shortcuts->change(); });
    // The desktop's answer may come after this row is gone.
    _shortcuts->on_triggers_changed([row = QPointer<DesktopBinding>(this)] {
        if (row)
            row->_refresh();
    });
    _refresh();
}

void DesktopBinding::_refresh()
{
    const auto line = [this](const char* what, const char* id) {
        const QString trigger = QString::fromStdString(_shortcuts->trigger(id));
        return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                            trigger.isEmpty() ? QStringLiteral("not bound by the desktop") : trigger);
    };
    text->setText(QStringLiteral("The desktop binds the hotkeys.\n") + line("Dictation", "dictation") +
                  QLatin1Char('\n') + line("History", "history"));
}

}  // namespace talvoro
