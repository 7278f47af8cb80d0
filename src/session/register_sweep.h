#pragma once
// Reads and writes runs of registers through the register model's operations
// (the pages' 50 ms pause before each frame, the model's lock), one request
// every pause without waiting for each reply in turn; the replies, decoded by
// the connection's read-data thread into the mirror, are awaited through the
// session's frame exchange. No thread of its own: the caller's thread sends,
// and spends the wait with the model's wait function (the window keeps
// painting meanwhile).

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "model/register_class.h"
#include "session/frame_exchange.h"
#include "session/session_link.h"

class RegisterSweep : public QObject {
    Q_OBJECT
public:
    using Value = RegisterClass::Value;
    using Progress = std::function<void(int done, int total)>;
    static constexpr std::chrono::milliseconds kReplyWait = SessionLink::kReplyWait;

    RegisterSweep(RegisterClass& registers, FrameExchange& frames, std::chrono::milliseconds replyWait = kReplyWait,
                  QObject* parent = nullptr);

    // Reads each register once, one request every pause without waiting for
    // each reply in turn; returns what the replies carried, nullopt where no
    // reply came within replyWait after the last request.
    std::vector<std::optional<int>> readAll(const std::vector<Value>& regs, const Progress& progress = {});

    // Writes each value whole, every bit as given (RegisterClass::
    // writeWholeValue, which stores it in the mirror, register and fields,
    // once its frame went out), and reads it back; returns the read-back
    // values as readAll does, nullopt also where the write could not be sent
    // (then it is not read back, and the mirror keeps what it held). sent,
    // where given, tells for each value whether its write went out.
    std::vector<std::optional<int>> writeAndReadBack(const std::vector<std::pair<Value, int>>& values,
                                                     const Progress& progress = {}, std::vector<bool>* sent = nullptr);

private:
    std::vector<std::optional<int>> run(const std::vector<Value>& regs, const std::vector<std::optional<int>>& writes,
                                        const Progress& progress, std::vector<bool>* sent = nullptr);

    RegisterClass& m_registers;
    FrameExchange& m_frames;
    std::chrono::milliseconds m_replyWait;
};
