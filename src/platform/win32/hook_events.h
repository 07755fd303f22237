#pragma once
// The hook's events on their way from its callback to the handlers' thread: a ring of fixed size
// with one writer and one reader that neither locks nor allocates, so the callback never waits
// on the reader (a lock it held while preempted would make the callback late). Plain C++, so
// that it can be checked on any system.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace talvoro::win32 {

struct HookEvent {
    enum class Kind : std::uint8_t { Key, Reinstalled, MaskFailed };
    Kind kind = Kind::Key;
    bool press = false;
    int vk = 0;
    unsigned scan = 0;
    std::uintptr_t layout = 0;  // the keyboard layout of the focused window at the event
    bool altgr = false;         // the right Alt of AltGr, not Alt
};

// One thread pushes, one other thread pops. `Capacity` is a power of two.
template <typename T, std::size_t Capacity>
class EventRing {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    // False when the ring is full: the item is dropped and counted.
    bool push(const T& item)
    {
        const std::size_t tail = _tail.load(std::memory_order_relaxed);
        if (tail - _head.load(std::memory_order_acquire) == Capacity) {
            _dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        _items[tail % Capacity] = item;
        _tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    std::optional<T> pop()
    {
        const std::size_t head = _head.load(std::memory_order_relaxed);
        if (head == _tail.load(std::memory_order_acquire))
            return std::nullopt;
        T item = _items[head % Capacity];
        _head.store(head + 1, std::memory_order_release);
        return item;
    }

    // From the reader: whether items are waiting.
    bool empty() const { return _head.load(std::memory_order_acquire) == _tail.load(std::memory_order_acquire); }
    std::size_t dropped() const { return _dropped.load(std::memory_order_relaxed); }

private:
    std::array<T, Capacity> _items{};
    alignas(64) std::atomic<std::size_t> _head{0};  // next to pop; written by the reader
    alignas(64) std::atomic<std::size_t> _tail{0};  // next to push; written by the writer
    std::atomic<std::size_t> _dropped{0};
};

}  // namespace talvoro::win32
