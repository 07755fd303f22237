#pragma once
// The loaded Whisper model and the whisper states its decodes run on.
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace talvoro {

// A loaded model: the whisper context (weights only) and what it was loaded with. Shared by the
// recognizer and running transcriptions.
//
// Each decode runs on a state that decodes as a new one would. A used state as the engine leaves
// it would give other text for the same audio: the engine's beam search draws its candidates
// from random generators, the first beam's seeded only when a state is made, and the encoder
// reads the rows of its caches past a shorter window, which a wider one wrote. Where the engine
// can put a used state back as new, used states are kept and taken again: their buffers stay in
// place, so a decode finds its pages present instead of faulting in fresh ones (making a state
// and first touching its buffers cost tens of milliseconds, and freed buffers either go back to
// the system or fragment the heap). Otherwise one unused state is kept ready, and used ones are
// freed and the next one made on a helper thread, after the text is out. Two transcriptions at
// once each get a state: the second makes its own, freed after use.
struct LoadedModel {
    LoadedModel() = default;
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;
    ~LoadedModel();  // waits for the helper, then frees the states and the context

    whisper_context* ctx = nullptr;
    QString path;
    QString device;
    QString compute;
    std::optional<QString> vad_path;

    // States kept to be taken again, at most. A dictation's work ahead and its press seldom decode
    // at once, and a second kept state costs about 230 MiB with small.en (bench/memory_bench: 773
    // MiB instead of 539 after the dictation that made it): the second one is freed.
    static constexpr std::size_t KEPT_STATES = 1;

    // Used states are put back as new and kept (the engine can do it).
    static bool reuses_states();

    // A state that decodes as a new one: a ready one (`was_ready` set), or a new one (null when
    // the engine cannot make one).
    whisper_state* take_state(bool* was_ready = nullptr) const;
    // Hands a used state back: kept to be taken again, or freed and the next ready state made on
    // the helper thread.
    void retire_state(whisper_state* used) const;
    // Has a ready state made now (after a load), unless there is one.
    void prepare_state() const;
    // A ready state is waiting (for tests).
    bool state_ready() const;
    // Waits until the helper has nothing left to do (for tests and benchmarks).
    void settle() const;

    // The vocabulary hint as the tokens a decode is given (_hint_tokens), made once for each new
    // hint: every part of every dictation asks for it, and a long one took tens of milliseconds.
    std::vector<int> hint_tokens(const QString& hint) const;

private:
    bool _start_helper() const;
    void _helper_loop() const;

    mutable std::mutex _states_lock;
    mutable std::condition_variable _states_changed;
    mutable std::vector<whisper_state*> _ready;  // new, or used and seeded again
    mutable std::vector<whisper_state*> _used;
    mutable bool _want_ready = false;
    mutable bool _busy = false;
    mutable bool _stopping = false;
    mutable std::thread _helper;

    mutable std::mutex _hint_lock;
    mutable QString _hint;
    mutable std::vector<int> _hint_cut;
};

}  // namespace talvoro
