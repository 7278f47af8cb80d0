#pragma once
// The port dialog: the port chooser and the Connect button. The connection
// itself (sequences, read-data thread) is the session's; the dialog forwards.

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include "model/log_level.h"

class ConnectionSession;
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
    UARTSetting(ConnectionSession& session, QWidget* parent = nullptr);

    QStringList COM_ports();
    // Chooses the port the dialog opens with (the --port option): a listed
    // port is selected, any other name is put in as if typed.
    void presetPort(const QString& port);
    void ConnectDevice();
    void Start_Read_Data();
    void DisconnectDevice();

    // The network ports (rfc2217://, socket://) connected to last, newest
    // first, at most kRecentPorts: kept in the program's settings where the
    // application has an organisation name (main() gives it one; a test
    // that builds the window keeps none unless it names one).
    static constexpr int kRecentPorts = 5;
    static QStringList recentNetworkPorts();
    // The port of the open link, as it was chosen; empty while none is open.
    QString connectedPort() const;

    // Stops the read-data thread and waits for it (clears read_loop).
    void stopReadData();
    bool readDataThreadRunning() const;
    int readDataThreadStarts() const;
    ConnectionSession& session() { return m_session; }

    Setting_Cbox* COM_cbox = nullptr;
    Connect_Button* Connect_Button_ = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void Curr_Port();
    void DisplayConnectingMessage();

signals:
    void statusUpdated(const QString& text);
    void updateLogs(LogLevel level, const QString& text);
    void disconnectedInterrupt();

private:
    // Widens the chooser so that a whole port name shows, whether listed,
    // preset or typed: /dev/serial/by-id/ names are long.
    void fitPortChooser();
    // Puts a network port that has just opened first among the remembered
    // ones and lists them after the machine's ports again.
    void rememberNetworkPort(const QString& port);
    void listRecentNetworkPorts();

    ConnectionSession& m_session;
    QString m_settingsPortName; // the never-opened port-settings object: name only
    QString m_connectedPort;
    int m_settingsBaud = 9600;
};
