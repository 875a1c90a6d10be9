// How tests here wait: for a condition, with a deadline, looking again every 10 ms; and
// the short pause between two looks or two steps of a scripted user. Needs the standard
// library alone.
#pragma once

#include <chrono>
#include <thread>

inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits up to timeoutMs for condition(); true once it holds, false when time ran out.
template <typename Condition> bool waitUntil(int timeoutMs, Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleepMs(10);
    }
    return true;
}
