#pragma once
// Reads and writes runs of registers through the register model while the
// connection's read-data thread decodes the replies, as it does for the
// pages: the requests take the model's 50 ms pause and its lock, and the
// values come from the replies the read-data thread decodes into the mirror.
// No thread of its own: the caller's thread sends, and waits for the replies
// with the model's wait function (the window keeps painting meanwhile).

#include <QObject>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "model/register_class.h"
#include "session/session_link.h"

class RegisterSweep : public QObject {
    Q_OBJECT
public:
    using Value = RegisterClass::Value;
    using Progress = std::function<void(int done, int total)>;
    static constexpr std::chrono::milliseconds kReplyWait = SessionLink::kReplyWait;

    explicit RegisterSweep(RegisterClass& registers, std::chrono::milliseconds replyWait = kReplyWait,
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
    struct Pending {
        int reg;
        bool write;
        int repliesLeft; // the write's reply comes first, then the read's
        std::optional<int> value; // of the last reply decoded
        bool sendFailed;          // the write did not go out
    };
    std::vector<std::optional<int>> run(const std::vector<Value>& regs, const std::vector<std::optional<int>>& writes,
                                        const Progress& progress, std::vector<bool>* sent = nullptr);
    void decoded(int reg, int value); // on the decoding thread

    RegisterClass& m_registers;
    std::chrono::milliseconds m_replyWait;
    std::mutex m_mutex; // guards m_pending
    std::vector<Pending> m_pending;
};
