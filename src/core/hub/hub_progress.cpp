// The hub client's progress counters.
#include "hub_client.h"

#include <chrono>
#include <cstdio>

namespace talvoro::hub {

namespace {

std::int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class StderrSink : public TextSink {
public:
    std::size_t write(std::string_view text) override { return std::fwrite(text.data(), 1, text.size(), stderr); }
    void flush() override { std::fflush(stderr); }
};

}  // namespace

ProgressTracker::ProgressTracker(TrackerOptions options)
    : _options(std::move(options)), _n(_options.initial), _total(_options.total.value_or(-1))
{
    if (!_options.file)
        _options.file = std::make_shared<StderrSink>();
}

std::optional<std::int64_t> ProgressTracker::total() const
{
    // Only a negative value means unknown; a total of 0 is a known one and is displayed.
    if (_total < 0)
        return std::nullopt;
    return _total;
}

bool ProgressTracker::update(std::int64_t amount)
{
    // Counted before the display checks, so n() stays right for disabled trackers and between
    // refreshes.
    _n += amount;
    if (_options.disable)
        return false;
    const std::int64_t now = now_us();
    // Seconds to microseconds: 0.1 gives 100000, so updates less than a tenth of a second after
    // the last refresh draw nothing.
    const auto interval = static_cast<std::int64_t>(_options.mininterval * 1e6);
    if (now - _last_refresh_us.load() < interval)
        return false;
    _last_refresh_us = now;
    _refresh();
    return true;
}

void ProgressTracker::reset(std::int64_t n)
{
    // Nothing is redrawn here; the new count shows at the next refresh.
    _n = n;
}

void ProgressTracker::close()
{
    if (!_options.disable) {
        // Drawn whatever the interval, since the last updates may have been skipped; the newline
        // then keeps later output off this line.
        _refresh();
        _options.file->write("\n");
        _options.file->flush();
    }
}

void ProgressTracker::_refresh()
{
    // The carriage return makes each refresh overwrite the previous one, for example "a.bin:
    // 512/2048 B", or "a.bin: 512 B" without a total.
    QString line = QStringLiteral("\r%1: %2").arg(_options.desc).arg(n());
    if (_total >= 0)
        line += QStringLiteral("/%1").arg(_total);
    line += QLatin1Char(' ') + _options.unit;
    const QByteArray bytes = line.toUtf8();
    _options.file->write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    _options.file->flush();
}

}  // namespace talvoro::hub
