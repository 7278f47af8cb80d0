#include "app/shell/uart_setting.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/style/widget_configs.h"
#include "session/connection_session.h"

namespace {

// Shows the busy cursor while the GUI thread is blocked in a sequence.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

Connect_Button::Connect_Button(QWidget* parent) : QPushButton(QStringLiteral("Connect"), parent)
{
    setFixedSize(130, 60);
    setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 30px; "
        "border-color: beige; font: bold 20px 'Barlow ExtraBold'; color: #1185e0} QPushButton:hover { "
        "background-color: #f0f1fc}QPushButton:pressed { background-color: #e6e8ff; border-style: inset}"));
}

UARTSetting::UARTSetting(ConnectionSession& session, QWidget* parent) : QDialog(parent), m_session(session)
{
    connect(&m_session, &ConnectionSession::statusUpdated, this, &UARTSetting::statusUpdated);
    connect(&m_session, &ConnectionSession::updateLogs, this, &UARTSetting::updateLogs);
    connect(&m_session, &ConnectionSession::disconnectedInterrupt, this, &UARTSetting::disconnectedInterrupt);

    COM_cbox = new Setting_Cbox(this);
    buttonBox = new QDialogButtonBox(this);
    Connect_Button_ = new Connect_Button(this);
    buttonBox->addButton(Connect_Button_, QDialogButtonBox::AcceptRole);
    connect(buttonBox, &QDialogButtonBox::clicked, this, &UARTSetting::DisplayConnectingMessage);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &UARTSetting::ConnectDevice);

    COM_cbox->setEditable(true);
    // Connected before the list is filled: the first port becomes current and
    // is reported once during construction.
    connect(COM_cbox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UARTSetting::Curr_Port);
    COM_cbox->addItems(COM_ports());
    COM_cbox->lineEdit()->setReadOnly(false);

    auto* portRow = new QHBoxLayout;
    portRow->addWidget(new Setting_Label(QStringLiteral("Serial Port: "), this));
    portRow->addWidget(COM_cbox);
    buttonBox->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addLayout(portRow);
    layout->addWidget(buttonBox);

    setWindowTitle(QStringLiteral("PORT Setting"));
    setWindowFlags(Qt::Dialog | Qt::Popup);
    setWindowModality(Qt::ApplicationModal);
    setStyleSheet(QStringLiteral("background-color: #ffffff"));
}

QStringList UARTSetting::COM_ports()
{
    return m_session.comPorts();
}

void UARTSetting::Curr_Port()
{
    m_settingsPortName = COM_cbox->currentText();
    emit updateLogs(QStringLiteral("INFO"), QStringLiteral("Port setting selection: ") + m_settingsPortName +
                                                QStringLiteral(" : ") + QString::number(m_settingsBaud));
}

void UARTSetting::DisplayConnectingMessage()
{
    emit updateLogs(QStringLiteral("INFO"), QStringLiteral("Connecting to Uart..."));
}

void UARTSetting::ConnectDevice()
{
    {
        BusyCursor busy;
        m_session.connectDevice(COM_cbox->currentText());
    }
    close();
}

void UARTSetting::Start_Read_Data()
{
    m_session.startReadData();
}

void UARTSetting::stopReadData()
{
    m_session.stopReadData();
}

bool UARTSetting::readDataThreadRunning() const
{
    return m_session.readDataThreadRunning();
}

int UARTSetting::readDataThreadStarts() const
{
    return m_session.readDataThreadStarts();
}

void UARTSetting::DisconnectDevice()
{
    BusyCursor busy;
    m_session.disconnectDevice();
}
