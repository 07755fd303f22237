// Delivery's rules against a recording synthesizer and clipboard: paste and type paths, the
// confirmed write, the restore worker's exact-match rule, the modifier wait and the paste
// shortcut the focused window asks for.
#include "fake_platform.h"
#include "output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace talvoro;
using Ops = std::vector<std::string>;

namespace {

const Ops CTRL_V = {"press 17", "press 86", "release 86", "release 17"};
const Ops CTRL_SHIFT_V = {"press 17", "press 16", "press 86", "release 86", "release 16", "release 17"};

// Short waits so the rules can be checked quickly; the real values are the defaults.
DeliveryTiming quick()
{
    DeliveryTiming t;
    t.modifier_timeout_ms = 100;
    t.modifier_poll_ms = 1;
    t.clipboard_interval_ms = 1;
    t.restore_delay_ms = 20;
    return t;
}

struct Rig {
    test::FakePlatform p;
    OutputFacilities out{p.kb, p.clip, p.keys};
    Rig()
    {
        p.keys->fallback = false;  // no key held
    }
    bool deliver(const char* text, const char* mode = "paste", bool restore = true, bool space = true)
    {
        return talvoro::deliver(out, QString::fromUtf8(text), QString::fromUtf8(mode), restore, space, quick());
    }
};

}  // namespace

TEST(Deliver, DefaultsAreTheDocumentedWaits)
{
    const DeliveryTiming t;
    EXPECT_EQ(t.modifier_timeout_ms, 1500);
    EXPECT_EQ(t.modifier_poll_ms, 20);
    EXPECT_EQ(t.clipboard_attempts, 12);
    EXPECT_EQ(t.clipboard_interval_ms, 30);
    EXPECT_EQ(t.restore_delay_ms, 1500);
}

TEST(Deliver, EmptyTextDoesNothingAtAll)
{
    Rig rig;
    rig.p.clip->text = "before";
    for (const char* mode : {"paste", "type"})
        rig.deliver("", mode);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong restore
    EXPECT_TRUE(rig.p.kb->ops().empty());
    EXPECT_TRUE(rig.p.clip->snapshot().empty());
    EXPECT_TRUE(rig.p.keys->queries.empty());
}

TEST(Deliver, TypeModeTypesAndLeavesTheClipboardAlone)
{
    Rig rig;
    rig.deliver("Hello, w\xC3\xB6rld\nbye", "type");
    rig.deliver("no space", "type", true, false);
    EXPECT_EQ(rig.p.kb->ops(), (Ops{"type Hello, w\xC3\xB6rld\nbye ", "type no space"}));
    EXPECT_TRUE(rig.p.clip->snapshot().empty());
}

TEST(Deliver, EveryOtherModePastesThenRestores)
{
    for (const char* mode : {"paste", "", "PASTE", "typed"}) {
        Rig rig;
        rig.p.clip->text = "old";
        rig.deliver("new", mode);
        EXPECT_EQ(rig.p.kb->ops(), CTRL_V) << mode;
        // previous read, confirmed write, then (after the delay) the restore's read and write
        ASSERT_TRUE(rig.p.clip->wait_ops(5)) << mode;
        EXPECT_EQ(rig.p.clip->snapshot(), (Ops{"read", "write new ", "read", "read", "write old"})) << mode;
    }
}

TEST(Deliver, WithoutRestoreTheDictatedTextStays)
{
    Rig rig;
    rig.p.clip->text = "old";
    rig.deliver("new", "paste", /*restore=*/false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong restore
    EXPECT_EQ(rig.p.clip->snapshot(), (Ops{"write new ", "read"}));
    EXPECT_EQ(rig.p.clip->text, "new ");
}

TEST(Deliver, RestoreLeavesANewerCopyAlone)
{
    test::FakeClipboard clip;
    clip.text = "the user's copy";
    _restore(clip, QStringLiteral("dictated "), QStringLiteral("old"), 0);
    EXPECT_EQ(clip.ops, (Ops{"read"}));
    EXPECT_EQ(clip.text, "the user's copy");

    // The exact match includes the trailing space: the text without it is someone else's.
    clip.text = "dictated";
    _restore(clip, QStringLiteral("dictated "), QStringLiteral("old"), 0);
    EXPECT_EQ(clip.text, "dictated");
}

TEST(Deliver, AClipboardThatCannotBeReadIsKeptAndTheTextTyped)
{
    // Pasting would leave nothing to put back: the user's clipboard would be lost.
    Rig rig;
    rig.p.clip->text = "unreadable";
    rig.p.clip->fail_next_reads = 1;
    rig.deliver("new");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong restore
    EXPECT_EQ(rig.p.clip->snapshot(), (Ops{"read"}));
    EXPECT_EQ(rig.p.clip->text, "unreadable");
    EXPECT_EQ(rig.p.kb->ops(), (Ops{"type new "}));
}

TEST(Deliver, RestoreFailuresAreSilent)
{
    test::FakeClipboard clip;
    clip.fail_read = true;
    testing::internal::CaptureStdout();
    _restore(clip, QStringLiteral("x"), std::nullopt, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Deliver, AClipboardHeldByAnotherProgramMeansTyping)
{
    Rig rig;
    rig.p.clip->hijack = "someone else's";
    rig.deliver("new");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong restore
    const Ops ops = rig.p.clip->snapshot();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "write new "), 12);
    EXPECT_EQ(ops.size(), 1u + 12u * 2u) << "one previous read, twelve write/read attempts, no restore";
    EXPECT_EQ(rig.p.kb->ops(), (Ops{"type new "}));
}

TEST(Deliver, AFailedWriteOrReadBackMeansTypingAtOnce)
{
    Rig rig;
    rig.p.clip->fail_write = true;
    rig.deliver("new", "paste", /*restore=*/false);
    EXPECT_EQ(rig.p.clip->snapshot(), (Ops{"write new "}));
    EXPECT_EQ(rig.p.kb->ops(), (Ops{"type new "}));

    Rig reads;
    reads.p.clip->fail_read = true;
    EXPECT_FALSE(_set_clipboard(*reads.p.clip, QStringLiteral("x"), 12, 1));
    EXPECT_EQ(reads.p.clip->snapshot(), (Ops{"write x", "read"}));
}

TEST(Deliver, SetClipboardConfirmsOnlyTheExactText)
{
    test::FakeClipboard clip;
    EXPECT_TRUE(_set_clipboard(clip, QStringLiteral("caf\u00e9 \u2713"), 12, 1));
    EXPECT_EQ(clip.ops.size(), 2u);
    clip.hijack = "caf\xC3\xA9 \xE2\x9C\x93 ";  // close is not enough
    clip.ops.clear();
    EXPECT_FALSE(_set_clipboard(clip, QStringLiteral("caf\u00e9 \u2713"), 3, 1));
    EXPECT_EQ(clip.ops.size(), 6u);
}

TEST(Deliver, WaitsForTheModifiersToBeReleased)
{
    Rig rig;
    // Control is held for the first three polls of the five modifier codes.
    rig.p.keys->answer = [](int vk, std::size_t i) -> std::optional<bool> { return vk == 17 && i < 15; };
    rig.deliver("x", "type");
    EXPECT_EQ(rig.p.keys->queries.size(), 20u);
    EXPECT_EQ(rig.p.keys->queries, (std::vector<int>{16, 17, 18, 91, 92, 16, 17, 18, 91, 92, 16, 17, 18, 91, 92,
                                                      16, 17, 18, 91, 92}));
    EXPECT_EQ(rig.p.kb->ops(), (Ops{"type x "}));
}

TEST(Deliver, KeepsWaitingPastTheTimeoutWhileAModifierIsHeld)
{
    Rig rig;
    // The Windows key is held for three times the timeout, then let go.
    const auto released = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    rig.p.keys->answer = [&](int vk, std::size_t) -> std::optional<bool> {
        return vk == 91 && std::chrono::steady_clock::now() < released;
    };
    int told = 0;
    talvoro::deliver(rig.out, QStringLiteral("x"), QStringLiteral("paste"), true, true, quick(), [&] { ++told; });
    EXPECT_GE(std::chrono::steady_clock::now(), released) << "Ctrl+V went out while the key was held";
    EXPECT_EQ(told, 1) << "the wait past the timeout is announced once";
    EXPECT_EQ(rig.p.kb->ops(), CTRL_V);
}

TEST(Deliver, AnUndeterminedKeyStateDoesNotWait)
{
    Rig rig;
    rig.p.keys->fallback = std::nullopt;
    rig.deliver("x", "type");
    EXPECT_EQ(rig.p.keys->queries.size(), 1u);
    EXPECT_EQ(rig.p.kb->ops(), (Ops{"type x "}));
}

// Keys the system refuses leave the text on the clipboard for the user to paste ("copied"), with
// no synthetic Control left down and the user's clipboard not put back over the text.
TEST(Deliver, SynthesizerFailuresLeaveTheTextOnTheClipboardAndNeverControlDown)
{
    Rig typing;
    typing.p.clip->text = "before";
    typing.p.kb->fail_typing = true;
    EXPECT_FALSE(typing.deliver("x", "type"));
    EXPECT_EQ(typing.p.clip->text, "x ");

    Rig pasting;
    pasting.p.clip->text = "before";
    pasting.p.kb->fail_on_press = 0x56;
    EXPECT_FALSE(pasting.deliver("x", "paste", true));
    EXPECT_EQ(pasting.p.kb->ops(), (Ops{"press 17", "press 86", "release 17"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the restore delay of quick()
    EXPECT_EQ(pasting.p.clip->text, "x ");
}

TEST(Deliver, PastesWithTheShortcutOfTheFocusedWindowAndStillRestores)
{
    struct Case {
        PasteChord chord;
        Ops keys;
    };
    for (const Case& c : {Case{PasteChord::CtrlV, CTRL_V}, Case{PasteChord::CtrlShiftV, CTRL_SHIFT_V}}) {
        Rig rig;
        rig.p.clip->text = "old";
        rig.p.kb->chord = c.chord;
        // Control is still held for the first poll; the focused window must not be asked before
        // the user has let go.
        int asked_while_held = 0;
        rig.p.keys->answer = [&](int vk, std::size_t i) -> std::optional<bool> {
            asked_while_held += rig.p.kb->chord_queries;
            return vk == 17 && i < 5;
        };
        rig.deliver("new");
        EXPECT_EQ(rig.p.kb->ops(), c.keys);
        EXPECT_EQ(rig.p.kb->chord_queries, 1);
        EXPECT_EQ(asked_while_held, 0);
        // The exact-match restore works as with Ctrl+V.
        ASSERT_TRUE(rig.p.clip->wait_ops(5));
        EXPECT_EQ(rig.p.clip->snapshot(), (Ops{"read", "write new ", "read", "read", "write old"}));
    }
}

TEST(Deliver, TypingNeverAsksForThePasteShortcut)
{
    Rig typing;
    typing.p.kb->chord = PasteChord::CtrlShiftV;
    typing.deliver("x", "type");
    EXPECT_EQ(typing.p.kb->chord_queries, 0);

    Rig unconfirmed;
    unconfirmed.p.kb->chord = PasteChord::CtrlShiftV;
    unconfirmed.p.clip->hijack = "someone else's";
    unconfirmed.deliver("x");
    EXPECT_EQ(unconfirmed.p.kb->ops(), (Ops{"type x "}));
    EXPECT_EQ(unconfirmed.p.kb->chord_queries, 0);
}

TEST(Deliver, AFailedShortcutReleasesEveryModifierItPressed)
{
    struct Case {
        const char* what;
        int fail_press, fail_release;
        Ops ops;
    };
    const Case cases[] = {
        {"Shift refused", 16, -1, {"press 17", "press 16", "release 17"}},
        {"V refused", 0x56, -1, {"press 17", "press 16", "press 86", "release 16", "release 17"}},
        {"V stuck", -1, 0x56, {"press 17", "press 16", "press 86", "release 86", "release 16", "release 17"}},
        // Shift's release failed: Control still goes up, and Shift is not sent twice.
        {"Shift stuck", -1, 16, {"press 17", "press 16", "press 86", "release 86", "release 16", "release 17"}},
    };
    for (const Case& c : cases) {
        test::RecordingSynthesizer kb;
        kb.fail_on_press = c.fail_press;
        kb.fail_on_release = c.fail_release;
        EXPECT_THROW(_send_ctrl_v(kb, PasteChord::CtrlShiftV), std::runtime_error) << c.what;
        EXPECT_EQ(kb.ops(), c.ops) << c.what;
    }
}

TEST(Deliver, QuickPastesRestoreTheClipboardFromBeforeTheFirst)
{
    struct Case {
        const char* what;
        std::vector<const char*> texts;
        const char* copied_between;  // the user copies this after the first paste; none: nothing
        const char* restored;
    };
    const Case cases[] = {
        {"two pastes", {"one", "two"}, nullptr, "original"},
        {"three pastes", {"one", "two", "three"}, nullptr, "original"},
        // What the user copied in between is theirs now, and what the second paste puts back.
        {"a copy in between", {"one", "two"}, "copied", "copied"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.p.clip->text = "original";
        DeliveryTiming t = quick();
        t.restore_delay_ms = 300;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            if (i == 1 && c.copied_between)
                rig.p.clip->text = c.copied_between;
            deliver(rig.out, QString::fromUtf8(c.texts[i]), QStringLiteral("paste"), true, true, t);
        }
        EXPECT_EQ(rig.p.clip->text, std::string(c.texts.back()) + " ") << c.what;
        // Only the last paste's worker restores, whichever wakes first.
        const std::size_t writes_before = rig.p.clip->snapshot().size();
        ASSERT_TRUE(rig.p.clip->wait_ops(writes_before + 2)) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // room for a wrong extra write
        const Ops ops = rig.p.clip->snapshot();
        EXPECT_EQ(Ops(ops.begin() + static_cast<std::ptrdiff_t>(writes_before), ops.end()),
                  (Ops{"read", "write " + std::string(c.restored)}))
            << c.what;
        EXPECT_EQ(rig.p.clip->text, c.restored) << c.what;
    }
}

TEST(Deliver, AtTheEndAWaitingRestoreHappensAtOnceAndOnlyOnce)
{
    Rig rig;
    rig.p.clip->text = "original";
    DeliveryTiming t = quick();
    t.restore_delay_ms = 300;
    deliver(rig.out, QStringLiteral("dictated"), QStringLiteral("paste"), true, true, t);
    restore_clipboard_now();
    EXPECT_EQ(rig.p.clip->text, "original");
    // The user copies the dictated text again before the worker wakes: it is the user's now.
    rig.p.clip->text = "dictated ";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(rig.p.clip->text, "dictated ");
    restore_clipboard_now();  // nothing left to do
    EXPECT_EQ(rig.p.clip->text, "dictated ");
}

TEST(Deliver, ASupersededRestoreWorkerDoesNothing)
{
    test::FakeClipboard clip;
    clip.text = "dictated ";
    _restore(clip, QStringLiteral("dictated "), QStringLiteral("old"), 0, [] { return true; });
    EXPECT_TRUE(clip.ops.empty());
    _restore(clip, QStringLiteral("dictated "), QStringLiteral("old"), 0, [] { return false; });
    EXPECT_EQ(clip.text, "old");
}

TEST(Deliver, TextForAWindowThatLostTheFocusIsLeftOnTheClipboard)
{
    struct Case {
        const char* mode;
        std::optional<std::string> hijack;  // another program keeps the clipboard
        bool thrown;
    };
    const Case cases[] = {
        {"paste", std::nullopt, false},
        {"type", std::nullopt, false},
        // Typing was the plan; what is left must still be on the clipboard, or the user is told why not.
        {"paste", std::string("someone else's"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig rig;
        rig.p.clip->text = "old";
        rig.p.clip->hijack = c.hijack;
        // Still held at first: the focus is asked for only once the keys are let go.
        rig.p.keys->answer = [](int vk, std::size_t i) -> std::optional<bool> { return vk == 17 && i < 5; };
        int asked = 0;
        std::size_t queries_when_asked = 0;
        const StillTarget moved = [&] {
            ++asked;
            queries_when_asked = rig.p.keys->queries.size();
            return false;
        };
        bool inserted = true;
        const auto run = [&] {
            inserted = talvoro::deliver(rig.out, QStringLiteral("new"), QString::fromUtf8(c.mode), true, true, quick(),
                                        {}, moved);
        };
        if (c.thrown) {
            EXPECT_THROW(run(), std::runtime_error);
        } else {
            run();
            EXPECT_FALSE(inserted);
            EXPECT_EQ(rig.p.clip->text, "new ");
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(queries_when_asked, 10u) << "asked before the keys were let go";
        EXPECT_TRUE(rig.p.kb->ops().empty()) << "neither pasted nor typed";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong restore
        if (!c.thrown) {
            EXPECT_EQ(rig.p.clip->text, "new ") << "put back although nothing was pasted";
        }
    }

    // Still focused: pasted as ever.
    Rig rig;
    EXPECT_TRUE(talvoro::deliver(rig.out, QStringLiteral("new"), QStringLiteral("paste"), false, true, quick(), {},
                                 [] { return true; }));
    EXPECT_EQ(rig.p.kb->ops(), CTRL_V);
}

// Where no keys can be sent at all, every mode leaves the text on the clipboard (confirmed) and
// says it was not inserted; nothing is put back over it later.
TEST(Deliver, WithoutKeystrokesTheTextIsLeftOnTheClipboard)
{
    for (const char* mode : {"paste", "type"}) {
        SCOPED_TRACE(mode);
        Rig rig;
        rig.p.kb->sends_keys = false;
        rig.p.clip->text = "old";
        EXPECT_FALSE(talvoro::deliver(rig.out, QStringLiteral("new"), QString::fromUtf8(mode), true, true, quick()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong restore
        EXPECT_TRUE(rig.p.kb->ops().empty());
        EXPECT_EQ(rig.p.clip->text, "new ");
        EXPECT_EQ(rig.p.clip->snapshot(), (Ops{"write new ", "read"}));
    }
}
