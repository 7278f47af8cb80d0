#pragma once
// The connection to the controller board as the user drives it: the port
// list, the connect and disconnect sequences and the read-data thread that
// hands every parsed reply to the register model. No widgets: the port dialog
// forwards to it, and a command-line tool can use it as it is.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

#include "common/worker_thread.h"
#include "model/log_level.h"

class BKL52XSystem;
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
    // The window's waiter: the sequences' waits then keep the window alive,
    // and a sequence is marked while it runs. Without one, waits are sleeps.
    void setSequenceWaiter(SequenceWaiter* waiter) { m_waiter = waiter; }
    SequenceWaiter* sequenceWaiter() const { return m_waiter; }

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
};
