#pragma once
// The history window: recent dictations newest first, the full text of the selected one, and
// one click to put it back on the clipboard, so a paste that failed can be made again by hand.
#include "json_text.h"
#include "window_hooks.h"

#include <QWidget>
#include <vector>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace talvoro {

class History;

inline constexpr int PREVIEW_CHARS = 80;

// The list label of one entry: "[07 Mar 14:05]  text on one line", the text cut to
// PREVIEW_CHARS code points; "[--:--]" when the entry has no usable time.
QString _item_label(const Json& entry);

// The question before the history is cleared: "Clear all {count} dictations?".
QString _clear_question(int count);

class HistoryWindow : public QWidget, public RaisableWindow {
    Q_OBJECT
public:
    explicit HistoryWindow(History& history);

    void refresh();
    void show_and_raise() override;

    History& history;
    QListWidget* listing;
    QPlainTextEdit* preview;
    QPushButton* copy_btn;
    QLabel* status;
    QPushButton* clear_btn;
    QPushButton* close_btn;

    void _on_select(int row);
    void _copy_selected();
    void _clear();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<Json> _entries;
};

}  // namespace talvoro
