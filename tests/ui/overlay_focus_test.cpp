// On a real X server: showing the listening pill leaves the keyboard focus with the application
// the user is typing in. A window manager is started when one is installed, since it is the WM
// that would hand a newly mapped window the focus; a plain window shown the same way shows that
// it really does.
#include "overlay.h"
#include "ui_support.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>
// Xlib last: its macros (None, Bool, ...) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using talvoro::ListeningOverlay;
using namespace talvoro::test;

namespace {

// The widgets of the fixture need the application before they are made.
const auto* const APP = ::testing::AddGlobalTestEnvironment(new UiAppEnvironment);

class X11Focus {
public:
    X11Focus() : _dpy(XOpenDisplay(nullptr)) {}
    ~X11Focus()
    {
        if (_dpy)
            XCloseDisplay(_dpy);
    }
    bool ok() const { return _dpy != nullptr; }
    // Whether a window manager has taken the screen: it announces itself on the root window.
    bool managed() const
    {
        const Atom check = XInternAtom(_dpy, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(_dpy, DefaultRootWindow(_dpy), check, 0, 1, False, AnyPropertyType, &type,
                                              &format, &items, &left, &data) == Success &&
                           type != 0 && items > 0;
        if (data)
            XFree(data);
        return found;
    }
    Window focus() const
    {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(_dpy, &w, &revert);
        return w;
    }
    bool viewable(Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(_dpy, w, &a) && a.map_state == IsViewable;
    }
    // The WM_HINTS input field: false tells a window manager never to give the window the focus.
    std::optional<bool> input_hint(Window w) const
    {
        XWMHints* hints = XGetWMHints(_dpy, w);
        if (!hints)
            return std::nullopt;
        std::optional<bool> input;
        if (hints->flags & InputHint)
            input = hints->input != 0;
        XFree(hints);
        return input;
    }
    // The top-level window that holds `w` (the focus may sit on a child or a frame's client).
    bool is_or_inside(Window w, Window top) const
    {
        while (w && w != PointerRoot) {
            if (w == top)
                return true;
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(_dpy, w, &root, &parent, &children, &n))
                return false;
            if (children)
                XFree(children);
            if (parent == root)
                return false;
            w = parent;
        }
        return false;
    }

private:
    Display* _dpy;
};

class OverlayFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run through tests/support/desktop.sh)";
        if (!x.ok())
            GTEST_SKIP() << "cannot open the X display";
    }

    // A window with a text field that holds the X input focus.
    void focus_target()
    {
        target.resize(400, 120);
        auto* layout = new QVBoxLayout(&target);
        layout->addWidget(field);
        target.show();
        ASSERT_TRUE(pump_until([&] { return x.viewable(static_cast<Window>(target.winId())); }));
        target.activateWindow();
        field->setFocus();
        ASSERT_TRUE(pump_until([&] {
            return x.is_or_inside(x.focus(), static_cast<Window>(target.winId())) && field->hasFocus();
        })) << "the target window never got the focus";
    }

    X11Focus x;
    // Once it runs, it has taken the screen before the test goes on.
    TestWindowManager wm{false, [this] { return x.ok() && x.managed(); }};
    QWidget target;
    QLineEdit* field = new QLineEdit;
};

TEST_F(OverlayFocusTest, ShowingThePillLeavesTheFocusWhereItWas)
{
    focus_target();
    const Window before = x.focus();

    ListeningOverlay overlay;
    overlay.on_status("recording");
    const auto pill = static_cast<Window>(overlay.winId());
    ASSERT_TRUE(pump_until([&] { return x.viewable(pill); }));
    pump_for(500);  // time for a window manager to act on the new window

    EXPECT_EQ(x.focus(), before);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(overlay.isActiveWindow());
    EXPECT_EQ(x.input_hint(pill), std::optional<bool>(false));

    // Placed anew and shown again at the next recording: still no focus change.
    overlay.on_status("idle");
    ASSERT_TRUE(pump_until([&] { return overlay.state() == "hidden"; }));
    overlay.on_status("recording");
    ASSERT_TRUE(pump_until([&] { return x.viewable(pill); }));
    pump_for(300);
    EXPECT_EQ(x.focus(), before);
}

TEST_F(OverlayFocusTest, APlainWindowShownTheSameWayTakesTheFocus)
{
    if (!wm.running())
        GTEST_SKIP() << "no window manager installed (matchbox-window-manager): nothing moves the focus";
    focus_target();
    const Window before = x.focus();
    QWidget plain;
    plain.resize(290, 60);
    plain.show();
    ASSERT_TRUE(pump_until([&] { return x.viewable(static_cast<Window>(plain.winId())); }));
    ASSERT_TRUE(pump_until([&] { return x.focus() != before; }))
        << "the window manager does not focus new windows, so the pill's test shows nothing";
}

}  // namespace
