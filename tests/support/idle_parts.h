#pragma once
// Controller parts that do nothing, for tests that need a controller but not its history or its
// hotkeys.
#include "collaborators.h"

namespace talvoro::test {

class NoHistory : public DictationHistory {
public:
    void add(const QString&) override {}
};

class IdleHotkey : public HotkeyHandle {
public:
    void start() override {}
    void stop() override {}
};

}  // namespace talvoro::test
