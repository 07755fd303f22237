#pragma once
// The tray's balloons one after another: each stays for its time before the next shows (a
// "settings could not be read" is not replaced a moment later by "Model ready"), and the first
// waits until the tray icon has its place, so that it points at the icon rather than at the
// screen's top-left corner.
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

namespace talvoro {

struct BalloonText {
    QString text;
    QString icon_state;
    int msecs = 0;
};

class BalloonQueue : public QObject {
    Q_OBJECT
public:
    // Longest wait for the icon's place before the first balloon shows anyway.
    static constexpr int PLACE_WAIT_MS = 3000;
    static constexpr int PLACE_POLL_MS = 50;
    // More waiting balloons than this drop the oldest waiting one: a burst of failures must not
    // keep the newest out of sight for minutes.
    static constexpr std::size_t MAX_WAITING = 4;

    using Show = std::function<void(const BalloonText&)>;
    // `placed`: whether a balloon shown now points at the tray icon.
    BalloonQueue(Show show, std::function<bool()> placed, QObject* parent = nullptr);

    // Shows `balloon` once those before it have had their time; the text already showing or
    // waiting is not queued again.
    void add(const BalloonText& balloon);
    // The balloon on screen is done (the user clicked it): the next one shows now.
    void next();

    std::optional<BalloonText> showing() const { return _showing; }
    std::size_t waiting() const { return _waiting.size(); }

private:
    void _show_next();

    Show _show;
    std::function<bool()> _placed;
    std::deque<BalloonText> _waiting;
    std::optional<BalloonText> _showing;
    QTimer _timer;       // the showing balloon's time
    QTimer _place_poll;  // before the first balloon: until the icon has its place
    int _place_waited_ms = 0;
    bool _placed_once = false;
    bool _in_show = false;
    bool _again = false;
};

}  // namespace talvoro
