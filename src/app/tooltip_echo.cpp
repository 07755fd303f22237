#include "tooltip_echo.h"

#include "console.h"
#include "controller.h"
#include "overlay.h"
#include "tray.h"

#include <memory>

namespace talvoro {
namespace {

QString one_line(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

}  // namespace

void install_tooltip_echo(TrayApp& tray, Controller& controller, ListeningOverlay* overlay)
{
    if (qEnvironmentVariable("TALVORO_ECHO_TOOLTIP") != QLatin1String("1"))
        return;
    auto last = std::make_shared<QString>();
    auto echo = [&tray, last] {
        const QString tip = tray.tray().toolTip();
        if (tip == *last)
            return;
        *last = tip;
        console_line("tooltip", one_line(tip));
    };
    // The tray connected its handlers first, so on every signal its refresh has already run
    // when these connections are served: both are queued from workers in connection order, and
    // called in that order on the UI thread.
    QObject::connect(&controller, &Controller::statusChanged, &tray, echo);
    QObject::connect(&controller, &Controller::modelStatusChanged, &tray, echo);
    QObject::connect(&controller, &Controller::modelProgress, &tray, echo);
    QObject::connect(&controller, &Controller::info, &tray, [echo](const QString& message) {
        console_line("info", one_line(message));
        echo();
    });
    tray.on_balloon = [](const QString& text) { console_line("balloon", one_line(text)); };
    if (overlay)
        QObject::connect(overlay, &ListeningOverlay::shownChanged, &tray,
                         [](const QString& text) { console_line("overlay", one_line(text)); });
    echo();
}

}  // namespace talvoro
