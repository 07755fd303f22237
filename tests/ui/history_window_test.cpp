// The history window on a real history store: labels, selection, preview, copy and clear.
#include "history.h"
#include "history_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <ctime>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// Local time is UTC here, so the labels can be written down.
class UtcZone : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The C library picks up TZ when tzset() runs, so the variable has to be set first.
        // Without this pair the expected labels would hold only on a machine whose own zone is
        // UTC.
        qputenv("TZ", "UTC");
        tzset();
    }
};
// The pointer exists only so that its initialiser runs before main and registers the environment;
// googletest owns the object and deletes it.
const auto* const utc_zone = ::testing::AddGlobalTestEnvironment(new UtcZone);

constexpr double MAR_7_2025_14_05 = 1741356300.0;  // 2025-03-07 14:05:00 UTC

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before a widget is built, so this comes before anything
        // else. The folder is made here because path() points into it.
        ui_app();
        QDir().mkpath(appdata.settings_dir());
    }

    // A store whose clock hands out the given times in turn.
    History& store(std::vector<double> times = {})
    {
        // The store is built on the first call only. Times passed to a later call are ignored, and
        // a test that calls store() twice works on the same object both times.
        if (!_history) {
            // Held in a shared_ptr so that the list outlives this call and copies of the lambda
            // take from one common list.
            auto clock_times = std::make_shared<std::vector<double>>(std::move(times));
            _history = std::make_unique<History>(path(), [clock_times]() {
                // Each reading uses up one time. Once the list is empty, or if none was given, the
                // clock stands still at 14:05, so entries added then differ in their order but not
                // in their label.
                const double t = clock_times->empty() ? MAR_7_2025_14_05 : clock_times->front();
                if (!clock_times->empty())
                    clock_times->erase(clock_times->begin());
                return t;
            });
        }
        return *_history;
    }
    QString path() const { return QDir(appdata.settings_dir()).filePath("history.json"); }
    QStringList labels(const HistoryWindow& w)
    {
        QStringList out;
        for (int i = 0; i < w.listing->count(); ++i)
            out << w.listing->item(i)->text();
        return out;
    }

    // Declared before the store, so it is destroyed after it.
    TempAppData appdata;
    std::unique_ptr<History> _history;
};

TEST(ItemLabel, TimesAndTexts)
{
    // These two lengths sit on either side of the limit: 80 characters are shown whole, while 81
    // become 79 plus the ellipsis, which is 80 again.
    const QString eighty = QString(80, QLatin1Char('a'));
    const QString eighty_one = QString(81, QLatin1Char('b'));
    struct Case {
        Json entry;
        QString label;
    };
    // A time may be a number or a string that holds one; everything else, a JSON true included,
    // gives dashes instead of an error. The second row is 14:05:59.999, which rounding would turn
    // into 14:06. In the text, each run of white space becomes one space and the ends are trimmed,
    // and that covers the no-break space, the em space and the line separator too.
    const Case cases[] = {
        {{{"ts", MAR_7_2025_14_05}, {"text", "Hello."}}, "[07 Mar 14:05]  Hello."},
        {{{"ts", 1741356359.999}, {"text", "x"}}, "[07 Mar 14:05]  x"},           // seconds are dropped
        {{{"ts", 1704067200}, {"text", "new year"}}, "[01 Jan 00:00]  new year"},  // a whole number
        {{{"ts", "1741356300.5"}, {"text", "x"}}, "[07 Mar 14:05]  x"},          // a string with a number
        {{{"ts", " 1741356300 "}, {"text", "x"}}, "[07 Mar 14:05]  x"},
        {{{"text", "no time"}}, "[--:--]  no time"},
        {{{"ts", nullptr}, {"text", "x"}}, "[--:--]  x"},
        {{{"ts", "soon"}, {"text", "x"}}, "[--:--]  x"},
        {{{"ts", Json::array({1})}, {"text", "x"}}, "[--:--]  x"},
        {{{"ts", true}, {"text", "x"}}, "[--:--]  x"},
        {{{"ts", 1e300}, {"text", "x"}}, "[--:--]  x"},                          // beyond any calendar
        {{{"ts", "nan"}, {"text", "x"}}, "[--:--]  x"},
        {{{"ts", "inf"}, {"text", "x"}}, "[--:--]  x"},
        {{{"ts", 0}, {"text", "  line one\n\n  line\ttwo  \r\n"}}, "[01 Jan 00:00]  line one line two"},
        {{{"ts", 0}, {"text", "a\u00a0\u2003b\u2028c"}}, "[01 Jan 00:00]  a b c"},
        {{{"ts", 0}, {"text", eighty.toStdString()}}, "[01 Jan 00:00]  " + eighty},
        {{{"ts", 0}, {"text", eighty_one.toStdString()}},
         "[01 Jan 00:00]  " + QString(79, QLatin1Char('b')) + QChar(0x2026)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_item_label(c.entry), c.label) << c.entry.dump();
}

TEST(ItemLabel, CutCountsCodePointsNotUtf16Units)
{
    // 81 emoji, each two UTF-16 units: cut to 79 whole emoji and the ellipsis.
    QString text;
    for (int i = 0; i < 81; ++i)
        text += QString::fromUtf8("\U0001F600");
    const QString label = _item_label(Json{{"ts", 0}, {"text", text.toStdString()}});
    // Drops the 16 characters of time and spacing, so that only the shortened text is measured.
    const QString shown = label.mid(QStringLiteral("[01 Jan 00:00]  ").size());
    EXPECT_EQ(shown.toUcs4().size(), 80);
    // The 79 emoji take 158 UTF-16 units, and the ellipsis is one more. A cut made by units could
    // split a surrogate pair.
    EXPECT_EQ(shown.left(shown.size() - 1), text.left(79 * 2));
    EXPECT_EQ(shown.back(), QChar(0x2026));

    // 80 letters of two UTF-8 bytes each: 160 bytes, yet within the limit, so nothing may be cut.
    QString exactly;
    for (int i = 0; i < 80; ++i)
        exactly += QString::fromUtf8("\u00e9");
    EXPECT_TRUE(_item_label(Json{{"ts", 0}, {"text", exactly.toStdString()}}).endsWith(exactly));
}

TEST_F(HistoryWindowTest, BuiltHiddenWithItsLayout)
{
    HistoryWindow w(store());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Talvoro \u2014 Transcription history"));
    EXPECT_EQ(w.size(), QSize(560, 420));
    EXPECT_EQ(w.listing->count(), 0);  // the store is not read before the first refresh
    EXPECT_TRUE(w.preview->isReadOnly());
    EXPECT_EQ(w.preview->placeholderText(), QString::fromUtf8("Select an entry above to see the full text\u2026"));
    EXPECT_EQ(w.copy_btn->text(), "Copy to clipboard");
    EXPECT_EQ(w.clear_btn->text(), "Clear history");
    EXPECT_EQ(w.close_btn->text(), "Close");
    EXPECT_EQ(w.status->styleSheet(), "color:#16A34A;");
}

TEST_F(HistoryWindowTest, EmptyHistory)
{
    HistoryWindow w(store());
    w.show_and_raise();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.listing->count(), 0);
    EXPECT_EQ(w.preview->placeholderText(), QString::fromUtf8("No transcriptions yet \u2014 dictate something first."));
    // Puts a known text on the clipboard first, so that a click with nothing selected can be seen
    // to leave it alone.
    QApplication::clipboard()->setText("untouched");
    w.copy_btn->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    EXPECT_EQ(w.status->text(), "");
}

TEST_F(HistoryWindowTest, NewestFirstWithTheNewestSelectedAndPreviewedWhole)
{
    // One time for each add below, a minute apart, so that the labels prove which entry got which
    // row.
    History& h = store({MAR_7_2025_14_05, MAR_7_2025_14_05 + 60, MAR_7_2025_14_05 + 120});
    h.add("first");
    h.add("second  line\nwith   spaces");
    h.add("third");
    HistoryWindow w(h);
    w.show_and_raise();
    EXPECT_EQ(labels(w), (QStringList{"[07 Mar 14:07]  third", "[07 Mar 14:06]  second line with spaces",
                                      "[07 Mar 14:05]  first"}));
    EXPECT_EQ(w.listing->currentRow(), 0);
    EXPECT_EQ(w.preview->toPlainText(), "third");

    // Changing the row is enough to fill the preview. It shows the stored text with its line break
    // and double spaces, which the label of the same entry has collapsed.
    w.listing->setCurrentRow(1);
    EXPECT_EQ(w.preview->toPlainText(), "second  line\nwith   spaces");
}

TEST_F(HistoryWindowTest, CopyPutsTheWholeTextOnTheClipboardAndSelectingClearsTheStatus)
{
    History& h = store();
    h.add("keep\n\nthese  breaks");
    h.add("other");
    HistoryWindow w(h);
    w.show_and_raise();
    // The newest entry is row 0, so row 1 is the one added first.
    w.listing->setCurrentRow(1);
    w.copy_btn->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "keep\n\nthese  breaks");
    EXPECT_EQ(w.status->text(), QString::fromUtf8("\u2713 Copied \u2014 press Ctrl+V where you need it."));
    w.listing->setCurrentRow(0);
    EXPECT_EQ(w.status->text(), "");

    // A double-click copies the item it lands on.
    emit w.listing->itemDoubleClicked(w.listing->item(0));
    EXPECT_EQ(QApplication::clipboard()->text(), "other");
}

TEST_F(HistoryWindowTest, ListsTheSnapshotOfTheLastRefresh)
{
    History& h = store();
    h.add("one");
    HistoryWindow w(h);
    w.show_and_raise();
    // Added behind the window's back: the list stays at one row until show_and_raise() reads the
    // store again.
    h.add("two");
    EXPECT_EQ(w.listing->count(), 1);
    w.listing->setCurrentRow(0);
    w.copy_btn->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "one");  // the shown entry, not the store's newest
    w.show_and_raise();
    EXPECT_EQ(w.listing->count(), 2);
    EXPECT_EQ(w.preview->toPlainText(), "two");
}

TEST_F(HistoryWindowTest, ClearEmptiesListAndFileOnceConfirmed)
{
    History& h = store();
    h.add("secret");
    HistoryWindow w(h);
    w.show_and_raise();
    // The click is passed in as a lambda so that the helper runs it and answers the confirmation
    // with Yes. If that fails, the test stops here, since the checks below assume a confirmed
    // clear.
    ASSERT_TRUE(answer_message_box([&] { w.clear_btn->click(); }, QMessageBox::Yes));
    EXPECT_EQ(w.listing->count(), 0);
    EXPECT_EQ(w.preview->toPlainText(), "");
    // The file stays and holds an empty JSON array; it is not deleted.
    EXPECT_EQ(read_file(path()), "[]");
    EXPECT_TRUE(h.entries().empty());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(HistoryWindowTest, CloseHidesAndShowRestoresAMinimisedWindow)
{
    store().add("x");
    HistoryWindow w(store());
    w.show_and_raise();
    w.close_btn->click();
    EXPECT_FALSE(w.isVisible());
    // Both flags are set while the window is hidden. Showing it must take away the minimised one
    // alone, so that a maximised window comes back maximised.
    w.setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    w.show_and_raise();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.windowState().testFlag(Qt::WindowMinimized));
    EXPECT_TRUE(w.windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(HistoryWindowTest, EntriesFromTheFileWithoutUsableTimes)
{
    // Written before the first store() call, so the store is built with this file already in
    // place.
    write_file(path(), R"([{"text": "old one", "ts": "yesterday"}, {"ts": 1741356300, "text": "fine"}])");
    HistoryWindow w(store());
    w.show_and_raise();
    // Rows keep the order of the file. An entry whose time can't be read is neither dropped nor
    // moved.
    EXPECT_EQ(labels(w), (QStringList{"[--:--]  old one", "[07 Mar 14:05]  fine"}));
}

}  // namespace
