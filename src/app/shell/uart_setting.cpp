#include "app/shell/uart_setting.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/busy_cursor.h"
#include "app/style/widget_configs.h"
#include "session/connection_session.h"
#include "session/port_list.h"
#include "session/sequence_waiter.h"

namespace {

// The stable name a USB serial port gets, with a long serial number: the
// chooser is never narrower than this, so most boards' names show whole.
constexpr char kTypicalByIdName[] = "/dev/serial/by-id/usb-Vendrel_BKL52X_Controller_0D2802040000000000000000-if00";

constexpr char kRecentPortsKey[] = "ports/recentNetworkPorts";

bool keepsSettings()
{
    return !QCoreApplication::organizationName().isEmpty();
}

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
    // Queued to this thread (the read-data thread reports it). A network
    // port's loss is named: the server ended or the network dropped.
    connect(&m_session, &ConnectionSession::disconnectedInterrupt, this, [this] {
        if (isNetworkPort(m_connectedPort))
            emit updateLogs(LogLevel::Error, QStringLiteral("Connection to the network port %1 lost").arg(m_connectedPort));
        emit disconnectedInterrupt();
    });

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
    COM_cbox->addItems(recentNetworkPorts());
    COM_cbox->lineEdit()->setReadOnly(false);
    connect(COM_cbox, &QComboBox::editTextChanged, this, &UARTSetting::fitPortChooser);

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
    fitPortChooser();
}

QStringList UARTSetting::COM_ports()
{
    return m_session.comPorts();
}

QStringList UARTSetting::recentNetworkPorts()
{
    if (!keepsSettings())
        return {};
    QStringList ports;
    for (const QString& port : QSettings().value(QLatin1String(kRecentPortsKey)).toStringList())
        if (isNetworkPort(port) && networkPortAddressError(port).isEmpty() && !ports.contains(port) &&
            ports.size() < kRecentPorts)
            ports << port;
    return ports;
}

QString UARTSetting::connectedPort() const
{
    return m_session.isOpen() ? m_connectedPort : QString();
}

void UARTSetting::rememberNetworkPort(const QString& port)
{
    if (!keepsSettings())
        return;
    QStringList ports = recentNetworkPorts();
    ports.removeAll(port);
    ports.prepend(port);
    while (ports.size() > kRecentPorts)
        ports.removeLast();
    QSettings().setValue(QLatin1String(kRecentPortsKey), ports);
    listRecentNetworkPorts();
}

void UARTSetting::listRecentNetworkPorts()
{
    // The list changes under the chosen port: no selection is reported, and
    // the text stays as it is.
    const QString text = COM_cbox->currentText();
    const QSignalBlocker blocker(COM_cbox);
    for (int i = COM_cbox->count() - 1; i >= 0; --i)
        if (isNetworkPort(COM_cbox->itemText(i)))
            COM_cbox->removeItem(i);
    COM_cbox->addItems(recentNetworkPorts());
    const int listed = COM_cbox->findText(text);
    if (listed >= 0)
        COM_cbox->setCurrentIndex(listed);
    else
        COM_cbox->setEditText(text);
    fitPortChooser();
}

void UARTSetting::presetPort(const QString& port)
{
    const int listed = COM_cbox->findText(port);
    if (listed >= 0)
        COM_cbox->setCurrentIndex(listed);
    else
        COM_cbox->setEditText(port);
    fitPortChooser();
}

void UARTSetting::fitPortChooser()
{
    ensurePolished(); // the style sheets' fonts: the chooser's and the caption's
    const QFontMetrics metrics(COM_cbox->lineEdit()->font());
    int textWidth = metrics.horizontalAdvance(QLatin1String(kTypicalByIdName));
    textWidth = std::max(textWidth, metrics.horizontalAdvance(COM_cbox->currentText()));
    for (int i = 0; i < COM_cbox->count(); ++i)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(COM_cbox->itemText(i)));

    // What the combo box keeps beside its edit field (drop-down arrow,
    // padding), as its style lays it out; the line edit keeps 2 pixels each
    // side and one for the cursor; a few to spare.
    QStyleOptionComboBox option;
    option.initFrom(COM_cbox);
    option.editable = true;
    option.rect = QRect(0, 0, 1000, COM_cbox->sizeHint().height());
    const QRect field =
        COM_cbox->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, COM_cbox);
    const int lineEditMargins = 2 * 2 + 1 + 8;
    int width = textWidth + (option.rect.width() - field.width()) + lineEditMargins;

    // A name wider than the screen scrolls in the line edit instead: the
    // dialog, caption and margins included, stays within the screen.
    if (const QScreen* screen = this->screen()) {
        int room = screen->availableGeometry().width() * 9 / 10;
        if (layout())
            room -= layout()->sizeHint().width() - COM_cbox->sizeHint().expandedTo(COM_cbox->minimumSize()).width();
        width = std::min(width, room);
    }
    COM_cbox->setMinimumWidth(width);
}

void UARTSetting::Curr_Port()
{
    m_settingsPortName = COM_cbox->currentText();
    emit updateLogs(LogLevel::Info, QStringLiteral("Port setting selection: ") + m_settingsPortName +
                                                QStringLiteral(" : ") + QString::number(m_settingsBaud));
}

void UARTSetting::DisplayConnectingMessage()
{
    emit updateLogs(LogLevel::Info, QStringLiteral("Connecting to Uart..."));
}

void UARTSetting::ConnectDevice()
{
    // The whole connect is one sequence, up to the identifier check that
    // closing the dialog runs.
    const SequenceWaiter::Scope sequence(m_session.sequenceWaiter());
    const QString port = COM_cbox->currentText();
    // An open link stays as it is (the session does nothing), and so does
    // the name of its port.
    const bool wasOpen = m_session.isOpen();
    bool opened = false;
    {
        const BusyCursor busy;
        opened = m_session.connectDevice(port);
    }
    if (!wasOpen) {
        m_connectedPort = opened ? port : QString();
        if (opened && isNetworkPort(port)) {
            emit updateLogs(LogLevel::Info, QStringLiteral("Connected to the network port %1").arg(port));
            rememberNetworkPort(port);
        }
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
