#pragma once
// The few types that every part of the program passes around: recorded audio and download
// progress.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace talvoro {

inline constexpr int SAMPLE_RATE = 16000;

// Mono 32-bit float samples at SAMPLE_RATE.
using AudioBuffer = std::vector<float>;

// (done, total) byte counts of a download; total is 0 while no size is known.
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// Thrown by a progress callback to end its download: the one thing a callback's failure does to
// a download (any other is ignored). What was fetched stays for the next download to resume.
class DownloadCanceled : public std::runtime_error {
public:
    DownloadCanceled() : std::runtime_error("the download was canceled") {}
};

}  // namespace talvoro
