#pragma once
// What the tray asks of the windows it opens; the windows implement these.

namespace talvoro {

class RaisableWindow {
public:
    virtual ~RaisableWindow() = default;
    virtual void show_and_raise() = 0;
};

class HomeWindowHooks : public RaisableWindow {
public:
    virtual void open_settings() = 0;
};

}  // namespace talvoro
