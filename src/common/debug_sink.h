#pragma once
// Where the link's console lines go ("Frame sent: ...", "UART write: ...",
// "Parsed reply: ...", separator lines). Standard output by default, as the
// window program prints them; a command-line tool or a test sends them to
// standard error or switches them off. One per link (the transport state owns
// it), so two links in one test process do not share it.

#include <cstdio>
#include <mutex>
#include <string>

class DebugSink {
public:
    explicit DebugSink(std::FILE* out = stdout) : m_out(out) {}
    DebugSink(const DebugSink&) = delete;
    DebugSink& operator=(const DebugSink&) = delete;

    // nullptr switches the lines off.
    void setOutput(std::FILE* out)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_out = out;
    }

    // Writes text and a line break in one call, so that lines from several
    // threads never interleave.
    void line(const std::string& text)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (!m_out)
            return;
        std::fputs((text + '\n').c_str(), m_out);
        std::fflush(m_out);
    }

private:
    std::mutex m_mutex;
    std::FILE* m_out;
};
