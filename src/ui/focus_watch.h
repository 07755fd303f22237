#pragma once
// Tells when a widget gains and loses the keyboard focus.
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace talvoro {

class FocusWatch : public QObject {
    Q_OBJECT
public:
    // Watches `widget` for as long as it lives (it is the watch's parent).
    explicit FocusWatch(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }

signals:
    void focusChanged(bool focused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn)
            emit focusChanged(true);
        else if (event->type() == QEvent::FocusOut)
            emit focusChanged(false);
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace talvoro
