// Waiting in a test for something that another process or thread brings
// about: asked again every 100 ms, never longer than a limit.
#pragma once

#include <chrono>
#include <thread>

namespace quill::test {

// Polls check every 100 ms for at most seconds; its last result.
template <typename Check>
bool eventually(Check check, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

}  // namespace quill::test
