// What checking a model file costs at a preparation: the first check hashes the whole file, a
// later one of the unchanged file only reads the remembered verdict, a repair hashes it again.
//   file_check_bench [model file] [runs]   (default: the trained small.en file of the tests)
// Pin it to the cores to measure on (taskset); the file is read from the page cache after the
// first run, as a file that was just downloaded or loaded is.
#include "file_checks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace talvoro;

namespace {

double median_ms(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double ms_of(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const QString source = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QDir::homePath() + QStringLiteral("/.cache/talvoro/test-whisper/ggml-small.en.bin");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s (fetch the trained models: tests/support/fetch_test_whisper.sh)\n",
                     qPrintable(source));
        return 1;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&in);
    const QString sum = QString::fromLatin1(hash.result().toHex());

    // The file as a blob of a cache named by its sum: a hard link where the folder allows one.
    QTemporaryDir cache(QFileInfo(source).absolutePath() + QStringLiteral("/file-check-bench-XXXXXX"));
    const QString blobs = cache.path() + QStringLiteral("/models--bench--model/blobs");
    QDir().mkpath(blobs);
    const QString blob = blobs + QLatin1Char('/') + sum;
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(blob).constData()) != 0 && !QFile::copy(source, blob)) {
        std::fprintf(stderr, "cannot place the file in %s\n", qPrintable(blobs));
        return 1;
    }
    const double mb = static_cast<double>(QFileInfo(blob).size()) / 1e6;
    std::vector<double> first, remembered, repair;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(cache.path() + QStringLiteral("/models--bench--model/checked"));
        first.push_back(ms_of([&] { hub::check_cached_file(blob); }));
        remembered.push_back(ms_of([&] { hub::check_cached_file(blob); }));
        repair.push_back(ms_of([&] { hub::check_cached_file(blob, true); }));
    }
    std::printf("file %s, %.1f MB, %d runs (median)\n", qPrintable(QFileInfo(source).fileName()), mb, runs);
    std::printf("first check (hash):     %8.1f ms  (%.0f MB/s)\n", median_ms(first), mb / median_ms(first) * 1000);
    std::printf("remembered verdict:     %8.3f ms\n", median_ms(remembered));
    std::printf("repair (hash again):    %8.1f ms\n", median_ms(repair));
    return 0;
}
