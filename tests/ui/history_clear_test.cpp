// Clearing the history, the only copy of a paste that went wrong, is asked once.
#include "history.h"
#include "history_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

class HistoryClearTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_app();
        QDir().mkpath(appdata.settings_dir());
    }
    QString path() const { return QDir(appdata.settings_dir()).filePath("history.json"); }

    TempAppData appdata;
};

TEST_F(HistoryClearTest, NoKeepsEveryDictationAndYesClearsThemAll)
{
    History history(path());
    for (const char* text : {"one", "two", "three"})
        history.add(text);
    const QByteArray file = read_file(path());
    HistoryWindow w(history);
    w.show_and_raise();

    EXPECT_EQ(answer_message_box([&] { w.clear_btn->click(); }, QMessageBox::No), "Clear all 3 dictations?");
    EXPECT_EQ(w.listing->count(), 3);
    EXPECT_EQ(history.entries().size(), 3u);
    EXPECT_EQ(read_file(path()), file);

    EXPECT_EQ(answer_message_box([&] { w.clear_btn->click(); }, QMessageBox::Yes), "Clear all 3 dictations?");
    EXPECT_EQ(w.listing->count(), 0);
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(read_file(path()), "[]");
    EXPECT_TRUE(w.isVisible());
}

TEST_F(HistoryClearTest, TheQuestionCountsWhatTheStoreHoldsNow)
{
    // A dictation made while the window is open counts too: the store is asked, not the list.
    History history(path());
    history.add("one");
    HistoryWindow w(history);
    w.show_and_raise();
    history.add("two");
    EXPECT_EQ(answer_message_box([&] { w.clear_btn->click(); }, QMessageBox::No), "Clear all 2 dictations?");
    EXPECT_EQ(_clear_question(1), "Clear 1 dictation?");
    EXPECT_EQ(_clear_question(50), "Clear all 50 dictations?");
}

TEST_F(HistoryClearTest, AnEmptyHistoryAsksNothing)
{
    History history(path());
    HistoryWindow w(history);
    w.show_and_raise();
    bool returned = false;
    const std::optional<QString> asked = answer_message_box(
        [&] {
            w.clear_btn->click();
            returned = true;
        },
        QMessageBox::Yes);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(asked.has_value()) << asked.value_or("").toStdString();
    EXPECT_EQ(w.listing->count(), 0);
}

}  // namespace
