// The hotkey manager's rules, driven through a listener the test controls and a key state it
// sets: parsing, key tokens, firing, auto-repeat, lost releases.
#include "hotkey_rig.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>

using namespace talvoro;
using namespace talvoro::test;

// ---- parsing ----

TEST(ParseCombo, SpellingsOfTheSameCombo)
{
    const TokenSet caw = tokens({"ctrl", "alt", "w"});
    for (const char* combo : {"Ctrl + Alt + W", "CTRL+alt+w", "control+option+w", "w+alt+ctrl", "ctrl+alt+w+ctrl",
                              "ctl+opt+w", "ctrl++alt+w", "+ctrl+alt+w+"})
        EXPECT_EQ(parse_combo(QString::fromUtf8(combo)), caw) << combo;
}

TEST(ParseCombo, AliasesAndEmptyCombos)
{
    struct Case {
        const char* combo;
        TokenSet want;
    };
    const Case cases[] = {
        {"", {}},
        {"+", {}},
        {"++ +", {}},
        {"windows+super+cmd+meta", tokens({"win"})},
        {"esc", tokens({"escape"})},
        {"Return+shift", tokens({"enter", "shift"})},
        {"ctrl+F5", tokens({"ctrl", "f5"})},
        {"ctrl+page_up", tokens({"ctrl", "page_up"})},
        // Other whitespace survives the space removal and is trimmed by normalisation.
        {"ctrl+\tw", tokens({"ctrl", "w"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_combo(QString::fromUtf8(c.combo)), c.want) << c.combo;
}

TEST(NormalizeToken, TrimsLowersAndReplacesAliases)
{
    EXPECT_EQ(normalize_token(QStringLiteral("  Meta ")), QStringLiteral("win"));
    EXPECT_EQ(normalize_token(QStringLiteral("OPTION")), QStringLiteral("alt"));
    EXPECT_EQ(normalize_token(QStringLiteral("\tReturn\n")), QStringLiteral("enter"));
    EXPECT_EQ(normalize_token(QStringLiteral("Home")), QStringLiteral("home"));
    EXPECT_EQ(normalize_token(QStringLiteral("PgUp")), QStringLiteral("page_up"));  // an editor's old name
    EXPECT_EQ(_ALIASES.size(), 18u);
}

// ---- key tokens ----

TEST(KeyToken, EveryModifierIdentity)
{
    const std::pair<Modifier, const char*> cases[] = {
        {Modifier::Ctrl, "ctrl"},   {Modifier::CtrlL, "ctrl"},   {Modifier::CtrlR, "ctrl"},
        {Modifier::Alt, "alt"},     {Modifier::AltL, "alt"},     {Modifier::AltR, "alt"},
        {Modifier::AltGr, "altgr"}, {Modifier::Shift, "shift"},  {Modifier::ShiftL, "shift"},
        {Modifier::ShiftR, "shift"}, {Modifier::Cmd, "win"},     {Modifier::CmdL, "win"},
        {Modifier::CmdR, "win"},
    };
    for (const auto& [m, want] : cases)
        EXPECT_EQ(_token(mod(m)), QString::fromUtf8(want)) << want;
}

TEST(KeyToken, NamedAndCharacterKeys)
{
    struct Case {
        KeyIdentity key;
        std::optional<QString> want;
        const char* what;
    };
    const Case cases[] = {
        {named("escape"), QStringLiteral("escape"), "named key"},
        {named("F5"), QStringLiteral("f5"), "named key, lower-cased"},
        {named(""), std::nullopt, "named key without a name"},
        // With Ctrl held the W key reports the control character 0x17; the code still says w.
        {KeyIdentity::of_character(0x57, "\x17"), QStringLiteral("w"), "letter under Ctrl"},
        {KeyIdentity::of_character(0x30, ")"), QStringLiteral("0"), "top-row digit"},
        {KeyIdentity::of_character(0x65, "5"), QStringLiteral("5"), "keypad 5"},
        {KeyIdentity::of_character(0x60, ""), QStringLiteral("0"), "keypad 0 without a character"},
        {KeyIdentity::of_character(0xBA, ";"), QStringLiteral(";"), "punctuation by its character"},
        {KeyIdentity::of_character(std::nullopt, "\xC3\x89"), QStringLiteral("\u00e9"), "É lower-cased"},
        {KeyIdentity::of_character(0xE5, ""), std::nullopt, "a key with neither"},
        {KeyIdentity::of_character(std::nullopt, ""), std::nullopt, "nothing at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_token(c.key), c.want) << c.what;
}

TEST(KeyToken, VirtualKeyCodesOfTokens)
{
    struct Case {
        const char* token;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"ctrl", {17}}, {"alt", {18}}, {"shift", {16}}, {"win", {91, 92}}, {"space", {32}},
        {"escape", {27}}, {"enter", {13}}, {"tab", {9}}, {"a", {65}}, {"z", {90}}, {"0", {48}},
        {"9", {57}}, {"f", {70}}, {"f1", {112}}, {"f24", {135}}, {"f01", {112}}, {"f25", {}},
        {"f0", {}}, {"f1x", {}}, {"f99999999999999999999", {}}, {"home", {}}, {";", {}},
        {"\xC3\xA9", {}}, {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_vks_for(QString::fromUtf8(c.token)), c.want) << c.token;
}

TEST(KeyToken, PhysicalStateOfATokenWithTwoCodes)
{
    test::FakeKeyState keys;
    EXPECT_EQ(_physically_down(QStringLiteral("home"), keys), std::nullopt) << "no code: undetermined";
    keys.set(91, false);
    keys.set(92, true);
    EXPECT_EQ(_physically_down(QStringLiteral("win"), keys), true) << "either code down counts";
    keys.set(92, false);
    EXPECT_EQ(_physically_down(QStringLiteral("win"), keys), false);
    keys.set(92, std::nullopt);
    EXPECT_EQ(_physically_down(QStringLiteral("win"), keys), std::nullopt) << "a failed query is undetermined";
}

// ---- firing ----

TEST(HotkeyManager, FiresOnceInAnyOrderAndNotOnAutoRepeat)
{
    std::vector<KeyIdentity> keys = {CTRL, ALT, W};
    std::sort(keys.begin(), keys.end(), [](const KeyIdentity& a, const KeyIdentity& b) { return *_token(a) < *_token(b); });
    int orders = 0;
    do {
        Rig rig("ctrl+alt+w");
        for (const auto& k : keys)
            rig.press(k);
        for (int i = 0; i < 5; ++i)
            rig.press(keys.back());  // auto-repeat of the last key
        rig.press(CTRL);            // and of another
        rig.release(W);
        EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"})) << "order " << orders;
        ++orders;
    } while (std::next_permutation(keys.begin(), keys.end(),
                                   [](const KeyIdentity& a, const KeyIdentity& b) { return *_token(a) < *_token(b); }));
    EXPECT_EQ(orders, 6);
}

TEST(HotkeyManager, PressingTheLastKeyAgainFiresAgain)
{
    Rig rig("ctrl+alt+w");
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    rig.release(W);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(3), (std::vector<std::string>{"A", "D", "A"}));
}

TEST(HotkeyManager, ExtraHeldKeysDoNotPreventTheCombo)
{
    Rig rig("ctrl+alt+w");
    rig.press(CTRL);
    rig.press(SHIFT);
    rig.press(ALT);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(1), (std::vector<std::string>{"A"}));
}

TEST(HotkeyManager, AnyControlIdentityAndKeypadDigits)
{
    Rig rig("ctrl+alt+5");
    rig.press(mod(Modifier::CtrlR));
    rig.press(mod(Modifier::AltR));
    rig.press(KeyIdentity::of_character(0x65, "5"));  // keypad 5
    rig.release(mod(Modifier::Ctrl));                 // the generic identity releases it
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"}));
}

TEST(HotkeyManager, AChordMadeWithAltGrIsNoAltChord)
{
    // AltGr+W types the layout's character (| on a Czech keyboard); with Ctrl held as well it
    // is still not Ctrl+Alt+W.
    for (const char* combo : {"alt+w", "ctrl+alt+w"}) {
        Rig rig(combo);
        rig.press(mod(Modifier::CtrlL));
        rig.press(mod(Modifier::AltGr));
        rig.press(W);
        rig.release(W);
        rig.release(mod(Modifier::AltGr));
        EXPECT_TRUE(rig.calls.quiet().empty()) << combo;
        rig.press(mod(Modifier::AltL));
        rig.press(W);  // Alt itself (with Ctrl for the second combo) fires
        EXPECT_EQ(rig.calls.wait(1), (std::vector<std::string>{"A"})) << combo;
    }
}

TEST(HotkeyManager, ReleasesOutsideTheComboOrOfUntrackedKeysChangeNothing)
{
    Rig rig("ctrl+alt+w");
    rig.release(W);  // never pressed
    rig.press(SHIFT);
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    rig.release(SHIFT);  // not required: the combo stays active
    rig.press(W);        // so this repeat does not fire
    rig.release(ALT);
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"}));
}

TEST(HotkeyManager, ToggleModeQueuesNoDeactivate)
{
    Rig rig("ctrl+alt+w", /*with_deactivate=*/false);
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    rig.release(W);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "A"}));
}

TEST(HotkeyManager, EmptyAndUnknownCombosNeverFire)
{
    for (const char* combo : {"", "+", "ctrl+bogus", "ctrl+\t"}) {
        Rig rig(combo);
        for (const auto& k : {CTRL, ALT, W, named("home"), SHIFT})
            rig.press(k);
        rig.release(CTRL);
        EXPECT_TRUE(rig.calls.quiet().empty()) << combo;
    }
    // An unknown token fires only when a key of that name exists (the names are the
    // listener's); the presses above queued nothing before it.
    Rig named_rig("ctrl+bogus");
    named_rig.press(CTRL);
    named_rig.press(ALT);
    named_rig.press(named("Bogus"));
    EXPECT_EQ(named_rig.calls.wait(1), (std::vector<std::string>{"A"}));
}

// ---- lost releases ----

TEST(HotkeyManager, LostReleasesHealOnTheNextPress)
{
    Rig rig("ctrl+alt+w");
    auto& keys = *rig.platform.keys;
    keys.set(17, true);
    keys.set(18, true);
    keys.set(87, true);
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    // The releases of alt and w are lost: the system says they are up, no event came.
    keys.set(18, false);
    keys.set(87, false);
    rig.press(CTRL);  // drops alt and w, clears the active flag, queues deactivate, does not fire
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"}));
    keys.set(18, true);
    keys.set(87, true);
    rig.press(ALT);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(3), (std::vector<std::string>{"A", "D", "A"}));
}

TEST(HotkeyManager, TheKeyBeingPressedIsNeverDropped)
{
    Rig rig("ctrl+alt+w");
    rig.platform.keys->fallback = false;  // the system claims every key is up
    rig.press(CTRL);
    rig.press(ALT);                       // drops ctrl (up), keeps alt (being pressed)
    rig.platform.keys->set(18, true);     // alt really is held now
    rig.press(CTRL);
    rig.platform.keys->set(17, true);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(1), (std::vector<std::string>{"A"}));
}

TEST(HotkeyManager, KeysWithoutCodesAndUndeterminedKeysAreNeverDropped)
{
    // "home" has no code, so it stays tracked although the system claims every key is up.
    Rig rig("ctrl+home");
    rig.platform.keys->fallback = false;
    rig.press(named("home"));
    rig.press(CTRL);
    EXPECT_EQ(rig.calls.wait(1), (std::vector<std::string>{"A"}));

    // Undetermined state (the default of the fake, as on a system without the query): no key
    // is forgotten, and only release events end the combo.
    Rig blind("ctrl+alt+w");
    blind.press(CTRL);
    blind.press(ALT);
    blind.press(W);
    blind.press(CTRL);
    blind.press(W);
    blind.release(ALT);
    EXPECT_EQ(blind.calls.wait(2), (std::vector<std::string>{"A", "D"}));
}
