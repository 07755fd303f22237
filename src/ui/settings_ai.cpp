// The enhanced-writing group's two flows, download and test. Each runs on its own worker thread
// and reports through a relay that the worker shares, so a window replaced meanwhile simply
// stops receiving. Neither flow reads or writes a setting.
#include "enhancer.h"
#include "background_thread.h"
#include "settings_choices.h"
#include "settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <thread>

namespace talvoro {
namespace {

constexpr std::int64_t MB = 1048576;

// What to do after a failure, said after its technical reason.
constexpr const char* DOWNLOAD_RETRY = "Check your internet connection, then click Download again.";
constexpr const char* TEST_RETRY = "Pick another model, or click Download to fetch this one again.";

QString exc_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A failure's text followed by what the user can do about it, as a sentence of its own.
QString with_next_step(const QString& failure, const char* step)
{
    const QString text = failure.trimmed();
    const bool ended = text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?');
    return text + (ended ? QStringLiteral(" ") : QStringLiteral(". ")) + QLatin1String(step);
}

}  // namespace

std::optional<QString> DownloadPercent::next(std::int64_t done, std::int64_t total)
{
    if (total <= 0)
        return std::nullopt;
    const int pct = static_cast<int>(done * 100 / total);
    if (_last.exchange(pct) == pct)
        return std::nullopt;
    return QStringLiteral("Downloading %1... %2% (%3/%4 MB)")
        .arg(_label)
        .arg(pct)
        .arg(done / MB)
        .arg(total / MB);
}

void run_ai_download(AiRelay& relay, const QString& key)
{
    run_ai_download(relay, key, false);
}

void run_ai_download(AiRelay& relay, const QString& key, bool enabled)
{
    // With "Enable" ticked already, Save is all that is left to do.
    const QString next = enabled ? QStringLiteral("Click Save to use it.") : QStringLiteral("Tick Enable, then Save.");
    try {
        const enhancer::ModelSpec& spec = enhancer::resolve(key);
        if (enhancer::is_cached(spec)) {
            emit relay._sigAiStatus(QStringLiteral("%1 already downloaded. %2").arg(spec.label, next), true);
        } else {
            auto percent = std::make_shared<DownloadPercent>(spec.label);
            enhancer::download_model(spec, [&relay, percent](std::int64_t done, std::int64_t total) {
                if (const std::optional<QString> text = percent->next(done, total))
                    emit relay._sigAiStatus(*text, true);
            });
            emit relay._sigAiStatus(QStringLiteral("%1 is ready. %2").arg(spec.label, next), true);
        }
    } catch (const std::exception& e) {
        emit relay._sigAiStatus(with_next_step("Download failed: " + exc_text(e), DOWNLOAD_RETRY), false);
    } catch (...) {
        emit relay._sigAiStatus(with_next_step(QStringLiteral("Download failed: unknown failure"), DOWNLOAD_RETRY), false);
    }
    emit relay._sigAiDone();
}

void run_ai_test(AiRelay& relay, const QString& key)
{
    try {
        enhancer::LocalEnhancer enhancer(key);
        const auto [ready, message] = enhancer.available();
        if (!ready) {
            emit relay._sigAiStatus(message, false);
        } else {
            const QString out = enhancer.enhance(QString::fromLatin1(AI_TEST_SAMPLE));
            emit relay._sigAiStatus(QStringLiteral("OK - sample: %1").arg(out), true);
        }
    } catch (const std::exception& e) {
        emit relay._sigAiStatus(with_next_step("Failed: " + exc_text(e), TEST_RETRY), false);
    } catch (...) {
        emit relay._sigAiStatus(with_next_step(QStringLiteral("Failed: unknown failure"), TEST_RETRY), false);
    }
    emit relay._sigAiDone();
}

void SettingsWindow::_set_ai_busy(bool busy)
{
    ai_dl_btn->setEnabled(!busy);
    ai_test_btn->setEnabled(!busy);
}

void SettingsWindow::_on_ai_status(const QString& message, bool ok)
{
    ai_status->setStyleSheet(ok ? QStringLiteral("color:#16A34A;") : QStringLiteral("color:#DC2626;"));
    ai_status->setText(message);
}

void SettingsWindow::_on_ai_done()
{
    _set_ai_busy(false);
}

std::shared_ptr<AiRelay> SettingsWindow::_start_ai_flow(const QString& first_text)
{
    _set_ai_busy(true);
    ai_status->setStyleSheet(QStringLiteral("color:#555;"));
    ai_status->setText(first_text);
    // Deleted on the UI thread once the worker lets go of it.
    std::shared_ptr<AiRelay> relay(new AiRelay, [](AiRelay* r) { r->deleteLater(); });
    connect(relay.get(), &AiRelay::_sigAiStatus, this, &SettingsWindow::_on_ai_status);
    connect(relay.get(), &AiRelay::_sigAiDone, this, &SettingsWindow::_on_ai_done);
    return relay;
}

void SettingsWindow::_on_ai_download()
{
    const QString key = to_qstring(current_value(*ai_model_combo));
    const bool enabled = cb_ai->isChecked();
    auto relay = _start_ai_flow(QStringLiteral("Preparing download..."));
    start_background_thread([relay, key, enabled] { run_ai_download(*relay, key, enabled); });
}

void SettingsWindow::_on_ai_test()
{
    const QString key = to_qstring(current_value(*ai_model_combo));
    auto relay = _start_ai_flow(QStringLiteral("Testing..."));
    start_background_thread([relay, key] { run_ai_test(*relay, key); });
}

}  // namespace talvoro
