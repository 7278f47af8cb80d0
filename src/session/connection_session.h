#pragma once
// The connection to the controller board as the user drives it: the port
// list, the connect and disconnect sequences and the read-data thread that
// hands every parsed reply to the register model. No widgets: the port dialog
// forwards to it, and a command-line tool can use it as it is.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/frame.h"
#include "common/worker_thread.h"
#include "model/log_level.h"

class BKL52XSystem;
class FrameExchange;
class RegisterClass;
class SequenceWaiter;

class ConnectionSession : public QObject {
    Q_OBJECT
public:
    // Hardware id prefix of the controller board's USB serial port.
    static constexpr const char* Tarvik_ID = "USB VID:PID=0D28:0204";
    static constexpr std::chrono::milliseconds kReadPass{50};
    static constexpr std::chrono::milliseconds kDisconnectWait{2000};

    ConnectionSession(BKL52XSystem& system, RegisterClass& registers,
                      std::chrono::milliseconds disconnectWait = kDisconnectWait, QObject* parent = nullptr);
    ~ConnectionSession() override;

    // Ports whose hardware id names the controller board.
    QStringList comPorts() const;

    // Opens the port at 115200 baud and, when it opened, starts the threads,
    // requests the identifier and the firmware version and writes every
    // register from the mirror. Does nothing while a port is open. Returns
    // whether the port is open afterwards.
    bool connectDevice(const QString& portName);

    // Stops the read-data thread, leaves the chip in standby, closes the port
    // and waits the disconnect wait. Emits connectionClosed() at its end.
    void disconnectDevice();

    // Opens the port at 115200 baud and starts the receive thread, nothing
    // more: no request, no register write, no read-data thread, so replies
    // stay in the system module's queue for the caller to take. For tools
    // that must not change the chip by connecting. Returns whether the port
    // opened; openFailure() then says why not.
    bool openLink(const QString& portName);
    QString openFailure() const;
    // Closes the port opened by openLink without writing anything first and
    // without the disconnect wait. Returns whether a port was open.
    bool closeLink();

    // Starts the read-data thread unless one is running (exactly one while
    // read_loop is set).
    void startReadData();
    // Clears read_loop, stops the read-data thread and waits for it.
    void stopReadData();
    // While on, the read-data thread decodes each reply as soon as it is
    // queued instead of on its next 50 ms pass (a client of the scripting
    // endpoint waits for it). What is sent and logged stays the same.
    void setPromptDecoding(bool on);

    // The window's waiter: the sequences' waits then keep the window alive,
    // and a sequence is marked while it runs. Without one, waits are sleeps.
    void setSequenceWaiter(SequenceWaiter* waiter) { m_waiter = waiter; }
    SequenceWaiter* sequenceWaiter() const { return m_waiter; }

    // The state of the link, for the pages and the command-line tool: the
    // port is open; a known chip answered on it; the read-data thread decodes
    // the replies (off in generic read/write mode and while disconnected).
    bool isOpen() const;
    bool isConnected() const;
    bool readDataOn() const;
    // The port is gone (the receive thread found it closed or lost).
    bool linkLost() const;
    // A known chip answered: the link counts as connected.
    void markConnected();
    // Generic read/write mode: the read-data thread leaves the replies in the
    // reply queue for the panel to take. Leaving it does not restart the
    // thread (startReadData does).
    void setGenericMode(bool on);

    // Switches the controller board's green lamp. Returns whether the frame
    // went out.
    bool setBoardLamp(bool on);

    // Takes the first queued reply with this reply code, waiting up to
    // timeout; other replies keep their places.
    std::optional<ParsedReply> takeReply(int replyCode, std::chrono::milliseconds timeout);
    // Empties the reply queue (replies to earlier requests); returns how many
    // it held.
    std::size_t discardReplies();

    // Command and reply codes by their names in the code table
    // ("BKL52X_MOD_CFGR", "BKL52X_MOD_CFGR_RSP", "RSP_Major").
    static std::optional<int> commandCode(const QString& name);
    static std::optional<int> replyCode(const QString& name);

    // The link's console lines.
    void debugLine(const std::string& text);

    // Where every frame whose reply someone waits for is sent.
    FrameExchange& frames() { return *m_frames; }

    bool readDataThreadRunning() const { return m_reader.running(); }
    int readDataThreadStarts() const { return m_reader.starts(); }

signals:
    void statusUpdated(const QString& text);
    void updateLogs(LogLevel level, const QString& text);
    // The read-data thread found the port lost with no reply left to decode.
    void disconnectedInterrupt();
    // The disconnect sequence has ended (the mirror is back to its reset state).
    void connectionClosed();

private:
    void readDataLoop();
    // Logs a WARNING for each reply the reply queue had no room for.
    void reportDroppedReplies();

    BKL52XSystem& m_system;
    RegisterClass& m_registers;
    std::chrono::milliseconds m_disconnectWait;
    WorkerThread m_reader{"read-data"};
    SequenceWaiter* m_waiter = nullptr;
    std::atomic<bool> m_promptDecoding{false};
    std::unique_ptr<FrameExchange> m_frames;
};
