// A hotkey whose chord the keyboard layout turns into a character: the line that says so, and
// the combo it offers instead, against a layout whose AltGr characters are a table.
#include "layout_clash.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <utility>

using namespace talvoro;

namespace {

// Ctrl+Alt gives the characters of `altgr` (as Windows makes Ctrl+Alt AltGr); any other chord
// with Ctrl or Alt is a command. Records every key it is asked about.
class TableLayout : public KeyLayout {
public:
    explicit TableLayout(std::map<std::string, std::string> altgr, bool fails = false)
        : _altgr(std::move(altgr)), _fails(fails)
    {
    }
    std::string character_for(const std::vector<Modifier>& modifiers, const std::string& key) override
    {
        asked.push_back(key);
        if (_fails)
            throw std::runtime_error("no display");
        if (!holds(modifiers, Modifier::Ctrl) || !holds(modifiers, Modifier::Alt) || holds(modifiers, Modifier::Cmd))
            return {};
        const auto it = _altgr.find(key);
        return it == _altgr.end() ? std::string() : it->second;
    }
    std::vector<std::string> asked;

private:
    std::map<std::string, std::string> _altgr;
    bool _fails;
};

const std::map<std::string, std::string> CZECH = {{"w", "|"}, {"v", "@"}, {"q", "\\"}, {"d", "\xC4\x90"}, {",", "<"}};

}  // namespace

TEST(LayoutClash, NamesTheCharacterAndAComboThatTypesNothing)
{
    struct Case {
        const char* combo;
        const char* other;
        std::map<std::string, std::string> altgr;
        std::vector<const char*> said;  // empty: nothing to say
    };
    const Case cases[] = {
        {"ctrl+alt+w", "ctrl+alt+v", CZECH,
         {"Ctrl+Alt+W types \u201c|\u201d on this keyboard layout", "AltGr still types it",
          "Ctrl+Alt+J types nothing there."}},
        {"ctrl+alt+v", "ctrl+alt+w", CZECH, {"Ctrl+Alt+V types \u201c@\u201d", "Ctrl+Alt+J types nothing"}},
        {"ctrl+alt+w", "ctrl+alt+d", {{"w", "|"}}, {"Ctrl+Alt+Q types nothing there."}},  // D is the other hotkey
        {"ctrl+alt+comma", "", CZECH, {"Ctrl+Alt+, types \u201c<\u201d"}},
        {"ctrl+alt+shift+w", "", CZECH, {"Ctrl+Alt+Shift+W types \u201c|\u201d", "Ctrl+Alt+Shift+J types nothing"}},
        {"ctrl+alt+x", "", CZECH, {}},
        {"ctrl+w", "", CZECH, {}},
        {"win+w", "", CZECH, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo);
        TableLayout layout(c.altgr);
        const QString line = layout_clash(QString::fromLatin1(c.combo), layout, QString::fromLatin1(c.other));
        EXPECT_EQ(line.isEmpty(), c.said.empty()) << line.toStdString();
        for (const char* words : c.said)
            EXPECT_TRUE(line.contains(QString::fromUtf8(words))) << words << " in " << line.toStdString();
    }
}

TEST(LayoutClash, KeysThatTypeNothingAreNotAskedAndAFailingLayoutSaysNothing)
{
    TableLayout layout(CZECH);
    for (const char* combo : {"ctrl+alt+f5", "ctrl+alt+page_up", "ctrl+alt+space", "ctrl+alt", "", "ctrl+alt+w+v"})
        EXPECT_TRUE(layout_clash(QString::fromLatin1(combo), layout, {}).isEmpty()) << combo;
    EXPECT_TRUE(layout.asked.empty());
    TableLayout failing(CZECH, true);
    EXPECT_TRUE(layout_clash(QStringLiteral("ctrl+alt+w"), failing, {}).isEmpty());
    EXPECT_FALSE(failing.asked.empty());
}
