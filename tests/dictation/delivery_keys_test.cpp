// Delivery waits for every key of the hotkey, not only for the modifiers: a letter of the
// hotkey still held would take the first typed one. It never gives up into a wrong chord, and
// a key held for good ends the delivery with a failure.
#include "fake_platform.h"
#include "output.h"

#include <gtest/gtest.h>

#include <chrono>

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
