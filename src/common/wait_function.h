#pragma once
// A wait that is part of the behaviour (the board's boot time after the port
// opens, the pause before each transaction). Layers below the user interface
// take it as a function, so that a window can keep painting while its own
// thread waits, and a plain program simply sleeps.

#include <chrono>
#include <functional>
#include <thread>

using WaitFunction = std::function<void(std::chrono::milliseconds)>;

inline void waitWith(const WaitFunction& wait, std::chrono::milliseconds d)
{
    if (d.count() <= 0)
        return;
    if (wait)
        wait(d);
    else
        std::this_thread::sleep_for(d);
}
