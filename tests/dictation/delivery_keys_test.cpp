// Delivery waits for every key of the hotkey, not only for the modifiers: a letter of the
// hotkey still held would take the first typed one. It never gives up into a wrong chord, and
// a key held for good ends the delivery with a failure.
#include "fake_platform.h"
#include "output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace talvoro;
using Ops = std::vector<std::string>;

namespace {

DeliveryTiming quick()
{
    DeliveryTiming t;
    t.modifier_timeout_ms = 50;
    t.modifier_poll_ms = 1;
    t.clipboard_interval_ms = 1;
    t.restore_delay_ms = 20;
    t.release_limit_ms = 300;
    return t;
}

}  // namespace

TEST(DeliveryKeys, TypingWaitsForTheHotkeysOwnKey)
{
    for (const char* mode : {"type", "paste"}) {
        test::FakePlatform p;
        p.keys->fallback = false;
        // W of Ctrl+Alt+W is let go a while after the modifiers.
        const auto released = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        p.keys->answer = [&](int vk, std::size_t) -> std::optional<bool> {
            return vk == 0x57 && std::chrono::steady_clock::now() < released;
        };
        OutputFacilities out{p.kb, p.clip, p.keys, [] { return std::vector<int>{17, 18, 0x57}; }};
        deliver(out, QStringLiteral("new"), QString::fromLatin1(mode), false, false, quick());
        EXPECT_GE(std::chrono::steady_clock::now(), released) << mode << ": sent while W was held";
        EXPECT_FALSE(p.kb->ops().empty()) << mode;
    }
}

TEST(DeliveryKeys, AKeyHeldForGoodFailsTheDeliveryInsteadOfSendingAChord)
{
    test::FakePlatform p;
    p.keys->fallback = false;
    p.keys->answer = [](int vk, std::size_t) -> std::optional<bool> { return vk == 18; };
    OutputFacilities out{p.kb, p.clip, p.keys};
    int told = 0;
    EXPECT_THROW(deliver(out, QStringLiteral("x"), QStringLiteral("paste"), true, true, quick(), [&] { ++told; }),
                 std::runtime_error);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(p.kb->ops(), Ops{}) << "no key may go out while Alt is held";
}

TEST(DeliveryKeys, AClipboardTooLargeToKeepIsNotRestored)
{
    // A clipboard whose formats together pass the bound: it is not read into memory, and the
    // paste leaves the dictated text there rather than an empty clipboard.
    struct Huge : test::FakeClipboard {
        std::optional<ClipboardContents> read_all(std::size_t limit) override
        {
            limit_asked = limit;
            return std::nullopt;
        }
        std::size_t limit_asked = 0;
    };
    test::FakePlatform p;
    p.keys->fallback = false;
    auto clip = std::make_shared<Huge>();
    OutputFacilities out{p.kb, clip, p.keys};
    deliver(out, QStringLiteral("dictated"), QStringLiteral("paste"), true, false, quick());
    EXPECT_EQ(clip->limit_asked, std::size_t{64} << 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the restore delay of 20 ms
    EXPECT_EQ(clip->snapshot(), (Ops{"write dictated", "read"})) << "nothing may be written back";
    EXPECT_EQ(clip->text, "dictated");
}
