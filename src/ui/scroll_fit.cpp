#include "scroll_fit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace talvoro {
namespace {

// Room for the title bar and borders that the window system adds around the window.
constexpr int FRAME_ALLOWANCE = 60;

}  // namespace

QScrollArea* scroll_area_for(QWidget* content)
{
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control; the area itself is no stop (it scrolls to the control).
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

void fit_to_screen(QWidget& window, const QWidget& content, const QScrollArea& scroll, int below)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QMargins m = window.layout() ? window.layout()->contentsMargins() : QMargins();
    const int bar = scroll.verticalScrollBar()->sizeHint().width();
    const int width = std::max(window.minimumWidth(), content.minimumSizeHint().width() + bar + m.left() + m.right());
    const int content_width = width - m.left() - m.right();
    const int content_height =
        content.hasHeightForWidth() ? content.heightForWidth(content_width) : content.sizeHint().height();
    int height = std::max(content_height, content.sizeHint().height()) + below + m.top() + m.bottom();
    if (screen) {
        const QRect area = screen->availableGeometry();
        height = std::min(height, area.height() - FRAME_ALLOWANCE);
    }
    window.resize(width, height);
}

}  // namespace talvoro
