#pragma once
// The generic register read/write panel in the lower right of the main window:
// read or write any of the chip's 37 registers by name, bypassing the pages.
// While it is on, the read-data thread is stopped and the panel takes the
// answers to its own requests out of the reply queue itself, after dropping
// the replies queued before each request.

#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "model/log_level.h"

class ConnectionSession;
class RegisterClass;
class Setting_Label;
class Setting_Cbox;
class SettingTextInput;
class Frame_Divider;
class RWButton;

class RWWidget : public QWidget {
    Q_OBJECT
public:
    // How long the panel waits for the answer to its request.
    static constexpr std::chrono::milliseconds kReplyWait{100};

    RWWidget(RegisterClass& registers, ConnectionSession& session, QWidget* parent = nullptr);

    // Register name -> request code, in ascending code order.
    const std::vector<std::pair<QString, int>>& Register_List() const { return m_registerList; }

    Setting_Label* Reg_Addr_Label = nullptr;
    Setting_Cbox* Register_Cbox = nullptr;
    Setting_Label* WData_Label = nullptr;
    SettingTextInput* Write_Data_Text_Edit = nullptr;
    Setting_Label* RData_Label = nullptr;
    SettingTextInput* Read_Data_Label = nullptr;
    Frame_Divider* HDivider = nullptr;
    RWButton* Write_Button = nullptr;
    RWButton* Read_Button = nullptr;

public slots:
    void read_reg();
    void write_reg();

signals:
    void updateLogs(LogLevel level, const QString& text);
    // A write whose reply came back: the mirror holds what the chip holds
    // now (the register and its fields), and the pages should show it.
    void registerWrittenOutsidePages();

private:
    // Empties the reply queue before the panel's own request goes out.
    void discardEarlierReplies();
    // Takes the answer to the request for register name out of the reply
    // queue and decodes it; returns its value, or logs that none came.
    std::optional<int> takeAnswer(const QString& name, const QString& what);

    RegisterClass& m_registers;
    ConnectionSession& m_session;
    std::vector<std::pair<QString, int>> m_registerList;
};
