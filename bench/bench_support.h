#pragma once
// What every benchmark prints and measures with: the machine, the model, wall-clock timing,
// medians and the process's memory high-water mark; and model files laid into a cache.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>
#include <sys/resource.h>

#include "cache_link.h"

namespace talvoro::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A file of the test models that tests/support/make_test_models.sh makes (TALVORO_TEST_MODELS, by
// default the build's folder of them), or empty.
inline QString test_model(const QString& name)
{
    QString dir = qEnvironmentVariable("TALVORO_TEST_MODELS");
    if (dir.isEmpty())
        dir = QStringLiteral(TALVORO_BENCH_MODELS);
    const QString path = dir + QLatin1Char('/') + name;
    return QFileInfo(path).isFile() ? QFileInfo(path).absoluteFilePath() : QString();
}

// The trained weights the speech tests fetch ("tiny.en", "base": tests/support/fetch_test_whisper.sh),
// or empty.
inline QString trained_weights(const QString& size)
{
    const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR", QDir::homePath() + "/.cache/talvoro/test-whisper");
    const QString path = dir + "/ggml-" + size + ".bin";
    return QFileInfo(path).isFile() ? path : QString();
}

// Processor time the process has used, user and system, in seconds.
inline double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Page faults the process has taken that the system served without reading a file (fresh or
// shared pages), so far.
inline long minor_faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// A file of the engine build's test data (jfk.wav), or empty.
inline QString test_data(const QString& name)
{
    QString dir = qEnvironmentVariable("TALVORO_TEST_DATA");
    if (dir.isEmpty())
        dir = QStringLiteral(TALVORO_BENCH_DATA);
    const QString path = dir + QLatin1Char('/') + name;
    return QFileInfo(path).isFile() ? path : QString();
}

// "--name value" from the command line, or the fallback.
inline QString option(const QStringList& args, const QString& name, const QString& fallback = {})
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// The test models have real shapes and no weights: the engine does the full work, the text is
// meaningless, and memory figures leave out the weights.
inline QString describe_model(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const QString note = name.startsWith(QLatin1String("for-tests-ggml-")) ? QStringLiteral(" (real shapes, no weights)") : QString();
    return QStringLiteral("%1%2, %3 bytes").arg(path, note).arg(QFileInfo(path).size());
}

inline void print_machine()
{
    std::printf("machine: %u logical cores\n", std::thread::hardware_concurrency());
}

// A size line of a process's status ("VmHWM:" the peak resident set, "VmRSS:" the resident set
// now), in MiB; -1 when unknown.
inline double status_mib(const char* field, long long pid = 0)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto width = static_cast<qsizetype>(std::strlen(field));
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(width).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// VmHWM of a process (peak resident set), in MiB; -1 when unknown.
inline double peak_rss_mib(long long pid = 0)
{
    return status_mib("VmHWM:", pid);
}

using test::link_into_cache;

}  // namespace talvoro::bench
