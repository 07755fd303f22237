#include "wheel_needs_focus.h"

#include <QEvent>
#include <QObject>

namespace talvoro {
namespace {

class WheelFilter : public QObject {
public:
    explicit WheelFilter(QWidget& box) : QObject(&box), _box(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &_box && event->type() == QEvent::Wheel && !_box.hasFocus()) {
            // Ignored and filtered: the application hands it on to the parent widgets.
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& _box;
};

}  // namespace

void wheel_needs_focus(QWidget& box)
{
    box.setFocusPolicy(Qt::StrongFocus);
    box.installEventFilter(new WheelFilter(box));
}

}  // namespace talvoro
