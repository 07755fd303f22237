#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace talvoro {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double STOPBAND_DB = 80;
constexpr double PASS_EDGE = 0.86;  // of the lower rate's half: 6.9 kHz of 16 kHz's 8
constexpr long long MOST_TABLED_PHASES = 1024;  // 44.1 kHz to 16 kHz has 160

// The modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x)
{
    double sum = 1, term = 1;
    const double q = x * x / 4;
    for (int k = 1; k < 64 && term > sum * 1e-12; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

}  // namespace

Resampler::Resampler(int in_rate, int out_rate) : _in_rate(in_rate), _out_rate(out_rate)
{
    if (in_rate <= 0 || out_rate <= 0)
        throw std::invalid_argument("sample rates must be positive");
    const int g = std::gcd(in_rate, out_rate);
    _up = out_rate / g;
    _down = in_rate / g;
    // The low-pass: flat to PASS_EDGE of the lower half-rate, STOPBAND_DB down from that half on.
    const double nyquist = std::min(in_rate, out_rate) / 2.0;
    const double pass = PASS_EDGE * nyquist;
    _cutoff = (pass + nyquist) / 2 / in_rate;
    _beta = 0.1102 * (STOPBAND_DB - 8.7);
    const double transition = 2 * PI * (nyquist - pass) / in_rate;
    const int taps = static_cast<int>(std::ceil((STOPBAND_DB - 8) / (2.285 * transition)));
    _half = std::max(2, (taps + 1) / 2);

    _tabled = _up <= MOST_TABLED_PHASES;
    if (_tabled) {
        _table.resize(static_cast<std::size_t>(_up) * 2 * _half);
        for (int p = 0; p < _up; ++p) {
            float* row = &_table[static_cast<std::size_t>(p) * 2 * _half];
            for (int m = 0; m < 2 * _half; ++m)
                row[m] = _kernel_at(p, m);
        }
    }
    _history.assign(static_cast<std::size_t>(_half), 0.0f);  // silence before the first sample
    _history_start = -_half;
}

// Tap m of phase p: the filter at the distance between output place (frac p / up past an input
// sample i) and input sample i - half + 1 + m, scaled so that each phase passes a constant as is.
float Resampler::_kernel_at(int phase, int tap) const
{
    const auto at = [&](int m) {
        const double x = static_cast<double>(phase) / static_cast<double>(_up) + (_half - 1 - m);
        const double r = x / _half;
        const double window = std::abs(r) >= 1 ? 0 : bessel_i0(_beta * std::sqrt(1 - r * r)) / bessel_i0(_beta);
        const double arg = 2 * _cutoff * x;
        const double sinc = std::abs(arg) < 1e-12 ? 1 : std::sin(PI * arg) / (PI * arg);
        return 2 * _cutoff * sinc * window;
    };
    double sum = 0;
    for (int m = 0; m < 2 * _half; ++m)
        sum += at(m);
    return static_cast<float>(at(tap) / sum);
}

void Resampler::process(const float* in, std::size_t count, std::vector<float>& out)
{
    _history.insert(_history.end(), in, in + count);
    _produce(out, -1);
}

void Resampler::flush(std::vector<float>& out)
{
    // Every output whose place lies before the input's end, the silence after it filling in.
    const long long end = _history_start + static_cast<long long>(_history.size());
    const long long last = (end * _up + _down - 1) / _down;  // outputs with n * down / up < end
    _history.insert(_history.end(), static_cast<std::size_t>(_half) + 1, 0.0f);
    _produce(out, last);
}

void Resampler::_produce(std::vector<float>& out, long long limit)
{
    const long long end = _history_start + static_cast<long long>(_history.size());
    const int width = 2 * _half;
    std::vector<float> row;
    while (limit < 0 || _next_out < limit) {
        const long long place = _next_out * _down;
        const long long i0 = place / _up;
        if (i0 + _half >= end)
            break;
        const int phase = static_cast<int>(place % _up);
        const float* taps = nullptr;
        if (_tabled) {
            taps = &_table[static_cast<std::size_t>(phase) * width];
        } else {
            row.resize(static_cast<std::size_t>(width));
            for (int m = 0; m < width; ++m)
                row[static_cast<std::size_t>(m)] = _kernel_at(phase, m);
            taps = row.data();
        }
        const float* x = &_history[static_cast<std::size_t>(i0 - _half + 1 - _history_start)];
        double y = 0;
        for (int m = 0; m < width; ++m)
            y += static_cast<double>(x[m]) * taps[m];
        out.push_back(static_cast<float>(y));
        ++_next_out;
    }
    // Input that no output to come reaches any more.
    const long long needed = _next_out * _down / _up - _half + 1;
    const long long drop = std::clamp<long long>(needed - _history_start, 0, static_cast<long long>(_history.size()));
    _history.erase(_history.begin(), _history.begin() + drop);
    _history_start += drop;
}

}  // namespace talvoro
