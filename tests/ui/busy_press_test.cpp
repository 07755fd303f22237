// A hotkey press while the last dictation's text is still being made: the microphone stays
// closed, so the error cue sounds and the pill says so, in both record modes and both busy
// states; and a delivery that waits for the user's keys says what it waits for.
#include "controller_fixture.h"
#include "overlay.h"
#include "test_support.h"
#include "ui_support.h"

#include <QDir>
#include <gtest/gtest.h>

#include <map>

using namespace talvoro;
using namespace talvoro::test;

namespace {

struct Rig {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::mutex m;
    std::vector<Cue> cues;
    std::map<QString, std::function<void()>> activate, deactivate;
    std::function<void()> keys_held_during_delivery;  // set: delivery reports held keys
    Config* config = nullptr;
    Controller* controller = nullptr;
    ListeningOverlay overlay;

    Rig(const TempAppData& appdata, const char* mode)
    {
        QDir().mkpath(appdata.settings_dir());
        config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
        config->update(Json{{"record_mode", mode}, {"ai_format", true}});
        ControllerParts parts = scripted_parts(script);
        parts.make_hotkey = [this](const QString& combo, std::function<void()> on, std::function<void()> off) {
            activate[combo] = std::move(on);
            deactivate[combo] = std::move(off);
            return std::make_unique<IdleHotkey>();
        };
        parts.play_cue = [this](Cue c) {
            std::lock_guard lock(m);
            cues.push_back(c);
        };
        parts.deliver = [](const QString&, const QString&, bool, bool, const std::function<void()>& keys_held,
                           const std::function<bool()>&) {
            keys_held();
            return true;
        };
        controller = leak(std::make_unique<Controller>(*config, std::move(parts)));
        QObject::connect(controller, &Controller::statusChanged, &overlay, &ListeningOverlay::on_status);
        QObject::connect(controller, &Controller::notice, &overlay, &ListeningOverlay::on_notice);
        controller->preload_model();
    }
    std::size_t error_cues()
    {
        std::lock_guard lock(m);
        return static_cast<std::size_t>(std::count(cues.begin(), cues.end(), Cue::Error));
    }
    void press()
    {
        activate.at(QStringLiteral("ctrl+alt+w"))();
        if (deactivate.at(QStringLiteral("ctrl+alt+w")))
            deactivate.at(QStringLiteral("ctrl+alt+w"))();
    }
};

}  // namespace

TEST(BusyPress, APressWhileTheTextIsMadeSoundsTheErrorCueAndTheOverlaySaysSo)
{
    ui_app();
    for (const char* mode : {"toggle", "push_to_talk"}) {
        SCOPED_TRACE(mode);
        TempAppData appdata;
        Rig rig(appdata, mode);
        ASSERT_TRUE(pump_until([&] { return rig.controller->model_ready(); }));
        rig.script->transcribe_gate = std::make_shared<Gate>();
        rig.script->enhance_gate = std::make_shared<Gate>();
        if (std::string(mode) == "toggle") {
            rig.activate.at(QStringLiteral("ctrl+alt+w"))();
            rig.activate.at(QStringLiteral("ctrl+alt+w"))();
        } else {
            rig.press();
        }
        ASSERT_TRUE(pump_until([&] { return rig.overlay.state() == "transcribing"; }));
        EXPECT_EQ(rig.error_cues(), 0u);
        rig.press();
        EXPECT_EQ(rig.controller->state(), "transcribing") << "the press must not start a recording";
        EXPECT_EQ(rig.error_cues(), 1u);
        EXPECT_EQ(rig.overlay.notice(), QStringLiteral("Still transcribing\u2026"));

        rig.script->transcribe_gate->open();
        ASSERT_TRUE(pump_until([&] { return rig.overlay.state() == "enhancing"; }));
        EXPECT_TRUE(rig.overlay.notice().isEmpty()) << "a new state shows its own label";
        rig.press();
        EXPECT_EQ(rig.error_cues(), 2u);
        EXPECT_EQ(rig.overlay.notice(), QStringLiteral("Still transcribing\u2026"));

        // The delivery that follows waits for held keys, and the pill asks to let them go.
        std::vector<QString> notices;
        QObject::connect(rig.controller, &Controller::notice, &rig.overlay,
                         [&](const QString& t) { notices.push_back(t); });
        rig.script->enhance_gate->open();
        ASSERT_TRUE(pump_until([&] { return rig.controller->state() == "idle" && !notices.empty(); }));
        EXPECT_EQ(notices, (std::vector<QString>{QStringLiteral("Release the keys to insert")}));
        EXPECT_EQ(rig.error_cues(), 2u);
    }
}
