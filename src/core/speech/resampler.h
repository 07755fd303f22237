#pragma once
// A microphone that cannot record at 16 kHz is opened at its own rate and its blocks are brought
// to 16 kHz here, as they arrive: a windowed-sinc (Kaiser) low-pass evaluated at each output
// sample's place between the input samples, from a table of one filter per phase of the ratio.
// The filter is flat below 86 % of the lower rate's half (6.9 kHz for 16 kHz) and 80 dB down
// from that half on, so nothing folds back into the speech band. Each block continues where the
// last one stopped: the output does not depend on how the input was cut into blocks.
#include <cstddef>
#include <vector>

namespace talvoro {

class Resampler {
public:
    // Rates in Hz, both positive.
    Resampler(int in_rate, int out_rate);

    int in_rate() const { return _in_rate; }
    int out_rate() const { return _out_rate; }
    // The input samples after an output sample's place that it waits for (half the filter).
    int delay_samples() const { return _half; }

    // Appends to `out` every output sample that the input so far settles.
    void process(const float* in, std::size_t count, std::vector<float>& out);
    // The output samples that still wait for input after the end, as if silence followed.
    void flush(std::vector<float>& out);

private:
    float _kernel_at(int phase, int tap) const;
    // Outputs while the input reaches far enough, up to `limit` outputs in all (-1: no limit).
    void _produce(std::vector<float>& out, long long limit);

    int _in_rate;
    int _out_rate;
    long long _up = 1;    // output place n lies at n * _down / _up input samples
    long long _down = 1;
    int _half = 0;        // taps on each side of an output's place
    bool _tabled = false; // one row of 2 * _half taps per phase, else each kernel computed
    std::vector<float> _table;
    double _cutoff = 0;   // in cycles per input sample
    double _beta = 0;
    std::vector<float> _history;  // input not yet behind every output still to come
    long long _history_start = 0; // the input index of _history[0]; input before 0 is silence
    long long _next_out = 0;
};

}  // namespace talvoro
