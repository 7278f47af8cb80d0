/*
 * Runs the port dialog, opens and closes the serial link, and runs the thread that feeds replies
 * to the register model. Connecting opens the port, starts the link's own reader, then this
 * thread, and only then requests register data. The thread wakes every kReadPass, takes at most
 * one item and ends on a stop request, a cleared read_loop, a lost link or an exception. The mutex
 * guards the stop request and the thread's decision to end, so a restart either keeps the running
 * thread or joins the finished one.
 */
#include "app/uart_setting.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <exception>
#include <pthread.h>
#include <iostream>

#include "app/register_class.h"
#include "app/widget_configs.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"

namespace {

// Shows the busy cursor while the GUI thread is blocked in a sequence.
class BusyCursor {
public:
    // Override cursors form a stack in Qt, so each set needs one restore. Doing it in the
    // destructor covers exceptions too, and copying is deleted because a copy would restore twice.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

Connect_Button::Connect_Button(QWidget* parent) : QPushButton(QStringLiteral("Connect"), parent)
{
    // The 30px radius in the style below is half of this height, giving round ends.
    setFixedSize(130, 60);
    setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 30px; "
        "border-color: beige; font: bold 20px 'Barlow ExtraBold'; color: #1185e0} QPushButton:hover { "
        "background-color: #f0f1fc}QPushButton:pressed { background-color: #e6e8ff; border-style: inset}"));
}

UARTSetting::UARTSetting(BKL52XSystem& system, RegisterClass& registers, QWidget* parent,
                         std::chrono::milliseconds disconnectWait)
    : QDialog(parent), m_system(system), m_registers(registers), m_disconnectWait(disconnectWait)
{
    COM_cbox = new Setting_Cbox(this);
    buttonBox = new QDialogButtonBox(this);
    Connect_Button_ = new Connect_Button(this);
    buttonBox->addButton(Connect_Button_, QDialogButtonBox::AcceptRole);
    // QDialogButtonBox emits clicked before accepted, so the "Connecting" line is logged before
    // ConnectDevice blocks the GUI thread.
    connect(buttonBox, &QDialogButtonBox::clicked, this, &UARTSetting::DisplayConnectingMessage);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &UARTSetting::ConnectDevice);

    COM_cbox->setEditable(true);
    // Connected before the list is filled: the first port becomes current and
    // is reported once during construction.
    connect(COM_cbox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UARTSetting::Curr_Port);
    COM_cbox->addItems(COM_ports());
    // Undoes the read-only line edit from Setting_Cbox, so a port that is not in the list can be
    // typed.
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
    // Combined, these two flags have the value of Qt::Tool, so Qt treats the dialog as a tool
    // window.
    setWindowFlags(Qt::Dialog | Qt::Popup);
    setWindowModality(Qt::ApplicationModal);
    setStyleSheet(QStringLiteral("background-color: #ffffff"));
}

UARTSetting::~UARTSetting()
{
    {
        // Set under the mutex so that the reader cannot miss it between checking its condition and
        // going to sleep. The join is needed because destroying a std::thread that is still
        // joinable ends the program.
        std::lock_guard<std::mutex> lk(m_waitMutex);
        m_stopRequested = true;
    }
    m_waitCv.notify_all();
    joinReadThread();
}

QStringList UARTSetting::COM_ports()
{
    QStringList ports;
    for (const std::string& name : m_system.system_module.SYS_MOD_COM_Ports(Tarvik_ID))
        ports << QString::fromStdString(name);
    return ports;
}

void UARTSetting::Curr_Port()
{
    m_settingsPortName = COM_cbox->currentText();
    // Reads for example "Port setting selection: /dev/ttyACM0 : 9600". The number comes from
    // m_settingsBaud and is used for this line only; ConnectDevice passes its own rate.
    emit updateLogs(QStringLiteral("INFO"), QStringLiteral("Port setting selection: ") + m_settingsPortName +
                                                QStringLiteral(" : ") + QString::number(m_settingsBaud));
}

void UARTSetting::DisplayConnectingMessage()
{
    emit updateLogs(QStringLiteral("INFO"), QStringLiteral("Connecting to Uart..."));
}

void UARTSetting::ConnectDevice()
{
    try {
        // With the port already open the whole sequence is skipped and the dialog just closes.
        if (!m_system.uart_open_flag) {
            BusyCursor busy;
            System_Mod& sys = m_system.system_module;
            // Takes the box's text at this moment, so a typed name counts as well as a listed one.
            sys.SYS_MOD_Settings({COM_cbox->currentText().toStdString(), "115200"});
            m_system.uart_open_flag = sys.SYS_MOD_Open();
            if (m_system.uart_open_flag) {
                // Must be true before Start_Read_Data, because the reader ends on its first pass
                // if it finds read_loop false.
                m_system.read_loop = true;
                sys.Start_SYS_MOD_Read_Thread_Function();
                Start_Read_Data();
                // The register reads come after both readers are started, so that replies are
                // already being collected and passed to m_registers.
                m_registers.read_MFDVID();
                m_registers.read_sw_version();
                m_registers.LoadAllRegisters();
            } else {
                emit updateLogs(QStringLiteral("ERROR"), QStringLiteral("Cannot establish connection with PORT."));
                emit statusUpdated(QStringLiteral("Error connecting to UART.."));
            }
        }
    } catch (const std::exception& e) {
        std::cout << "Error in connect sequence: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "Error in connect sequence" << std::endl;
    }
    close();
}

void UARTSetting::Start_Read_Data()
{
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        // A thread that has not yet decided to end sees read_loop set again
        // and keeps going: leave it in place so exactly one runs.
        if (m_readThreadAlive)
            return;
        m_stopRequested = false;
    }
    // A thread that has ended stays joinable, and assigning a new one over it would end the
    // program. This join reaps it first.
    joinReadThread();
    // Set before the thread exists: set afterwards, it could overwrite the false written by a
    // thread that ended at once.
    m_readThreadAlive = true;
    ++m_readThreadStarts;
    m_readThread = std::thread(&UARTSetting::readDataLoop, this);
    pthread_setname_np(m_readThread.native_handle(), "read-data");
}

void UARTSetting::readDataLoop()
{
    System_Mod& sys = m_system.system_module;
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(m_waitMutex);
                // Sleeps 50 ms on each pass unless a stop request wakes it. With one item per
                // pass, ten waiting replies take about half a second to handle.
                m_waitCv.wait_for(lk, kReadPass, [this] { return m_stopRequested; });
                // Decided under the mutex together with clearing the alive flag, so
                // Start_Read_Data sees either a thread that will go on or one that has given up.
                if (m_stopRequested || !m_system.read_loop) {
                    m_readThreadAlive = false;
                    return;
                }
            }
            if (sys.SYS_MOD_Is_Data_Available()) {
                auto item = sys.SYS_MOD_Data_Read();
                // Items of other kinds are taken from the queue and dropped.
                if (const ParsedReply* reply = std::get_if<ParsedReply>(&item)) {
                    m_registers.setResponse_Byte(*reply);
                    m_registers.UpdateRegisterTable();
                }
            } else if (sys.SYS_MOD_Disconnected_flg()) {
                m_system.connected_flag = false;
                {
                    std::lock_guard<std::mutex> lk(m_waitMutex);
                    m_readThreadAlive = false;
                }
                // Emitted after the alive flag is cleared and outside the lock, so a receiver may
                // call Start_Read_Data without being turned away or blocked.
                emit disconnectedInterrupt();
                return;
            }
        }
    } catch (const std::exception& e) {
        std::cout << "Read-data thread: " << e.what() << std::endl;
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        m_readThreadAlive = false;
    }
    emit statusUpdated(QStringLiteral("Error has occurred in My_Prompt:"));
}

void UARTSetting::joinReadThread()
{
    // A thread cannot join itself. If a slot runs directly on the reader thread and gets here, the
    // join is left to a later call.
    if (m_readThread.joinable() && m_readThread.get_id() != std::this_thread::get_id())
        m_readThread.join();
}

void UARTSetting::stopReadData()
{
    m_system.read_loop = false;
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        m_stopRequested = true;
    }
    // The mutex is released before the join, since the reader needs it to see the request.
    m_waitCv.notify_all();
    joinReadThread();
}

void UARTSetting::DisconnectDevice()
{
    try {
        BusyCursor busy;
        System_Mod& sys = m_system.system_module;
        // Leave the chip in standby: the reset mirror's mode register (0x00)
        // goes out while the port is still open.
        m_registers.ResetRegisterTable();
        // The mode register is sent only over a port that is open and still attached.
        if (m_system.uart_open_flag && !sys.SYS_MOD_Disconnected_flg())
            m_registers.load_MDCR();
        // For a moment the flag holds the result of closing, where true means success. It is
        // cleared below in both cases so that ConnectDevice will open the port again.
        m_system.uart_open_flag = sys.SYS_MOD_Close();
        if (m_system.uart_open_flag) {
            emit statusUpdated(QStringLiteral("Successfully Disconnected.."));
            std::this_thread::sleep_for(m_disconnectWait);
        } else {
            emit statusUpdated(QStringLiteral("Error connecting to UART.."));
        }
        m_system.uart_open_flag = false;
        m_system.connected_flag = false;
    } catch (const std::exception& e) {
        std::cout << "Error in disconnect sequence: " << e.what() << std::endl;
        close();
    } catch (...) {
        close();
    }
    // Reached after a failure too. The reader is not joined here and ends on its next pass; if
    // ConnectDevice sets read_loop again before that, the same thread carries on.
    m_system.read_loop = false;
}
