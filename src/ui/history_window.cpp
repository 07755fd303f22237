/*
 * Keeps its own copy of the stored dictations and shows it as one-line labels above the full text
 * of the selected entry. refresh() reloads the copy and rebuilds the list row for row, so a list
 * row is also an index into _entries, which _on_select and _copy_selected depend on. Labels are
 * folded to one line and cut, while the preview and the clipboard get the whole text.
 */
#include "history_window.h"

#include "history.h"
#include "talvoro.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <optional>

namespace talvoro {
namespace {

// English month names whatever the system language, so the labels read the same everywhere.
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes the time as a JSON number or as text holding one, so " 1700000000.5 " is read too; a
// missing field, another type or unreadable text gives nullopt.
std::optional<double> seconds_of(const Json& entry)
{
    const auto ts = entry.find("ts");
    if (ts == entry.end())
        return std::nullopt;
    if (ts->is_number())
        return ts->get<double>();
    if (ts->is_string()) {
        bool ok = false;
        const double value = to_qstring(*ts).trimmed().toDouble(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

QString when_text(const Json& entry)
{
    const std::optional<double> secs = seconds_of(entry);
    // Times the calendar conversion cannot represent get the placeholder, never a wrong date.
    constexpr double LIMIT = 253402300799.0;  // 9999-12-31 23:59:59 UTC
    // Checked before the cast below: converting NaN, an infinity or a double too large for qint64
    // is undefined behaviour.
    if (!secs || !std::isfinite(*secs) || std::fabs(*secs) > LIMIT)
        return QStringLiteral("--:--");
    const QDateTime local =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(*secs)), Qt::LocalTime);
    // LIMIT is in UTC but the label is in local time, so the last hours of 9999 can land in year
    // 10000 east of Greenwich; this check catches them.
    if (!local.isValid() || local.date().year() < 1 || local.date().year() > 9999)
        return QStringLiteral("--:--");
    return QStringLiteral("%1 %2 %3:%4")
        .arg(local.date().day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(MONTHS[local.date().month() - 1]))
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

bool is_whitespace(char32_t c)
{
    // Unicode white space plus the information separators, which also split words in the texts.
    return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F);
}

// Every run of whitespace as one space, none at either end.
QString one_line(const QString& text)
{
    // A gap is written only when a visible character follows and something precedes it, which
    // drops whitespace at both ends: "  a\n\n b " becomes "a b".
    QString out;
    bool gap = false;
    for (char32_t c : text.toUcs4()) {
        if (is_whitespace(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty())
            out += QLatin1Char(' ');
        gap = false;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString cut_to_preview(const QString& text)
{
    const QList<uint> points = text.toUcs4();
    if (points.size() <= PREVIEW_CHARS)
        return text;
    // The ellipsis counts towards the limit: 80 code points pass unchanged, 81 become the first 79
    // plus the ellipsis. Cutting code points rather than QChars cannot split a surrogate pair.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), PREVIEW_CHARS - 1) +
           QChar(0x2026);
}

QString entry_text(const Json& entry)
{
    const auto text = entry.find("text");
    return text == entry.end() ? QString() : to_qstring(*text);
}

}  // namespace

QString _item_label(const Json& entry)
{
    // Folding comes before cutting so that runs of whitespace do not use up the preview's length.
    // The two-argument arg() fills both places in one pass, leaving a "%1" inside the dictated
    // text as it is.
    return QStringLiteral("[%1]  %2").arg(when_text(entry), cut_to_preview(one_line(entry_text(entry))));
}

// The history is held by reference and must outlive the window. Widgets are created without a
// parent; the layouts hand them to the window, which then deletes them.
HistoryWindow::HistoryWindow(History& history_) : QWidget(nullptr), history(history_)
{
    setWindowTitle(QStringLiteral("Talvoro \u2014 Transcription history"));
    resize(560, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 14, 16, 14);

    auto* hint = new QLabel(QStringLiteral("Recent dictations, newest first. Select one and press Copy (or "
                                           "double-click it) to put it back on the clipboard."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#555;"));
    layout->addWidget(hint);

    listing = new QListWidget;
    layout->addWidget(listing, 2);

    preview = new QPlainTextEdit;
    preview->setReadOnly(true);
    preview->setPlaceholderText(QStringLiteral("Select an entry above to see the full text\u2026"));
    layout->addWidget(preview, 1);

    auto* row = new QHBoxLayout;
    copy_btn = new QPushButton(QStringLiteral("Copy to clipboard"));
    status = new QLabel;
    status->setStyleSheet(QStringLiteral("color:#16A34A;"));
    clear_btn = new QPushButton(QStringLiteral("Clear history"));
    close_btn = new QPushButton(QStringLiteral("Close"));
    row->addWidget(copy_btn);
    row->addWidget(status, 1);
    row->addWidget(clear_btn);
    row->addWidget(close_btn);
    layout->addLayout(row);

    connect(listing, &QListWidget::currentRowChanged, this, &HistoryWindow::_on_select);
    connect(listing, &QListWidget::itemDoubleClicked, this, [this] { _copy_selected(); });
    connect(copy_btn, &QPushButton::clicked, this, &HistoryWindow::_copy_selected);
    connect(clear_btn, &QPushButton::clicked, this, &HistoryWindow::_clear);
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
}

void HistoryWindow::refresh()
{
    // _entries is replaced before the list changes, because the list's row signals call
    // _on_select, which reads it. Selecting row 0 at the end fills the preview through that same
    // signal.
    _entries = history.entries();
    listing->clear();
    for (const Json& entry : _entries)
        listing->addItem(_item_label(entry));
    preview->clear();
    status->setText(QString());
    if (!_entries.empty())
        listing->setCurrentRow(0);
    else
        preview->setPlaceholderText(QStringLiteral("No transcriptions yet \u2014 dictate something first."));
}

void HistoryWindow::show_and_raise()
{
    refresh();
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void HistoryWindow::_on_select(int row)
{
    // An emptied list reports row -1, so this check is part of normal use.
    if (row < 0 || row >= static_cast<int>(_entries.size()))
        return;
    preview->setPlainText(entry_text(_entries[static_cast<std::size_t>(row)]));
    status->setText(QString());
}

void HistoryWindow::_copy_selected()
{
    const int row = listing->currentRow();
    if (row < 0 || row >= static_cast<int>(_entries.size()))
        return;
    QApplication::clipboard()->setText(entry_text(_entries[static_cast<std::size_t>(row)]));
    status->setText(QStringLiteral("\u2713 Copied \u2014 press Ctrl+V where you need it."));
}

QString _clear_question(int count)
{
    return count == 1 ? QStringLiteral("Clear 1 dictation?") : QStringLiteral("Clear all %1 dictations?").arg(count);
}

void HistoryWindow::_clear()
{
    // The history is the only copy of a lost paste: clearing it is asked once, No by default.
    const int count = static_cast<int>(history.entries().size());
    // An empty history skips the question, but is still cleared and the list reloaded.
    if (count > 0 &&
        QMessageBox::question(this, QString::fromLatin1(APP_NAME), _clear_question(count),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    history.clear();
    refresh();
}

void HistoryWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace talvoro
