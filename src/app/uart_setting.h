#pragma once
// The port dialog and the owner of the connect/disconnect sequences and of the
// read-data thread that hands every parsed reply to the register model.

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class BKL52XSystem;
class RegisterClass;
class Setting_Cbox;
class QDialogButtonBox;

class Connect_Button : public QPushButton {
    Q_OBJECT
public:
    explicit Connect_Button(QWidget* parent = nullptr);
};

class UARTSetting : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Tarvik_ID = "USB VID:PID=0D28:0204";
    static constexpr std::chrono::milliseconds kReadPass{50};
    static constexpr std::chrono::milliseconds kDisconnectWait{2000};

    UARTSetting(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr,
                std::chrono::milliseconds disconnectWait = kDisconnectWait);
    ~UARTSetting() override;

    QStringList COM_ports();
    void ConnectDevice();
    void Start_Read_Data();
    void DisconnectDevice();

    // Stops the read-data thread and waits for it (clears read_loop).
    void stopReadData();
    bool readDataThreadRunning() const { return m_readThreadAlive.load(); }
    int readDataThreadStarts() const { return m_readThreadStarts.load(); }

    Setting_Cbox* COM_cbox = nullptr;
    Connect_Button* Connect_Button_ = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void Curr_Port();
    void DisplayConnectingMessage();

signals:
    void statusUpdated(const QString& text);
    void updateLogs(const QString& level, const QString& text);
    void disconnectedInterrupt();

private:
    void readDataLoop();
    void joinReadThread();

    BKL52XSystem& m_system;
    RegisterClass& m_registers;
    QString m_settingsPortName; // the never-opened port-settings object: name only
    int m_settingsBaud = 9600;

    std::thread m_readThread;
    std::atomic<bool> m_readThreadAlive{false};
    std::atomic<int> m_readThreadStarts{0};
    std::mutex m_waitMutex;
    std::condition_variable m_waitCv;
    bool m_stopRequested = false;
    std::chrono::milliseconds m_disconnectWait;
};
