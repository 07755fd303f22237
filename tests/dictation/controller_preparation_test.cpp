// Model preparation, driven through recording stand-ins for the recognizer and the downloads, so
// every signal and its order is visible.
#include "controller_journal.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// Runs each outcome of a preparation on a new controller and compares the complete list of model,
// progress and info signals, so an extra or misplaced signal fails as well as a lacking one.
TEST_F(ControllerTest, PreparationSignalSequences)
{
    struct Case {
        const char* name;
        std::function<void(Script&)> arrange;
        // The trailing underscore avoids Qt's signals macro.
        QStringList signals_;
        bool ready;
    };
    const Case cases[] = {
        {"cached, loads", [](Script&) {},
         L({"model:loading", "model:ready", "info:Model 'small.en' ready (cpu)."}), true},
        {"cached, load fails", [](Script& s) { s.load_fails = true; },
         L({"model:loading", "model:error", "info:Model load failed: bad model file"}), false},
        {"downloads and loads", [](Script& s) { s.cached = false; s.device = "cuda"; },
         L({"model:downloading", "progress:Downloading small.en...", "model:loading", "model:ready",
            "info:Model 'small.en' ready (cuda)."}), true},
        {"download fails", [](Script& s) { s.cached = false; s.download_fails = true; },
         L({"model:downloading", "progress:Downloading small.en...", "model:error",
            "info:Model download failed: connection refused"}), false},
        {"downloads, load fails", [](Script& s) { s.cached = false; s.load_fails = true; },
         L({"model:downloading", "progress:Downloading small.en...", "model:loading", "model:error",
            "info:Model load failed: bad model file"}), false},
        {"no device reported", [](Script& s) { s.device.reset(); },
         L({"model:loading", "model:ready", "info:Model 'small.en' ready (cpu)."}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s = Script{};
        c.arrange(s);
        j.clear();
        make();
        // Drops whatever building the controller recorded, so that the list starts with the
        // preparation.
        j.clear();
        controller->preload_model();
        // The last expected signal ends the preparation, so the journal is complete when it is
        // read below.
        ASSERT_TRUE(j.wait_for(c.signals_.last()));
        QStringList got;
        for (const QString& e : j.entries())
            if (e.startsWith("model:") || e.startsWith("progress:") || e.startsWith("info:"))
                got << e;
        EXPECT_EQ(got, c.signals_);
        EXPECT_EQ(controller->model_ready(), c.ready);
    }
}

TEST_F(ControllerTest, DownloadProgressIsReportedOncePerWholePercent)
{
    s.cached = false;
    // The percentage is cut, not rounded, and a line appears when it differs from the one before.
    // 5 and 9 of 1000 are still 0% and stay silent, 10 gives 1%. A total of 0 gives the text
    // without numbers. 999 of 2000 is 49.95%, shown as 49% although 99% came before, so a fall is
    // reported too. 123456789 of 483546902 is 25% and 117 of 461 MB in units of 1048576 bytes; one
    // byte more changes nothing.
    s.progress = {{0, 1000}, {5, 1000}, {9, 1000}, {10, 1000}, {500, 0}, {999, 1000},
                  {999, 2000}, {123456789, 483546902}, {123456790, 483546902}};
    make();
    j.clear();
    controller->preload_model();
    ASSERT_TRUE(j.wait_for("info:Model 'small.en' ready (cpu)."));
    QStringList got;
    for (const QString& e : j.entries())
        if (e.startsWith("progress:"))
            got << e;
    EXPECT_EQ(got, L({"progress:Downloading small.en...", "progress:Downloading small.en... 0% (0/0 MB)",
                      "progress:Downloading small.en... 1% (0/0 MB)", "progress:Downloading small.en...",
                      "progress:Downloading small.en... 99% (0/0 MB)", "progress:Downloading small.en... 49% (0/0 MB)",
                      "progress:Downloading small.en... 25% (117/461 MB)"}));
}

TEST_F(ControllerTest, PreparationsRunOneAfterAnother)
{
    make();
    j.clear();
    controller->preload_model();
    controller->preload_model();
    // Each preparation ends with this line, so both are over once it has come twice.
    ASSERT_TRUE(j.wait_for("info:Model 'small.en' ready (cpu).", 2));
    QStringList got;
    for (const QString& e : j.entries())
        if (e.startsWith("model:") || e == "recognizer.load")
            got << e;
    // The second request loads again although the model is ready, and its "model:loading" comes
    // only after the first "model:ready". Overlapping runs would mix the two groups of three.
    EXPECT_EQ(got, L({"model:loading", "recognizer.load", "model:ready", "model:loading", "recognizer.load", "model:ready"}));
}

}  // namespace
