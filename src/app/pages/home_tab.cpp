/*
 * Starts and ends the link to the board and decides from the chip's identifier whether a
 * connection counts. A press on the round button either opens the serial dialog, without waiting
 * for it, or disconnects; finishing the dialog and disconnecting both lead to check_connected().
 * That calls CheckMFDVID(), which marks the session connected or closes the link, and only then
 * reads the session back to set the buttons, the feature tabs and the firmware text. The page
 * keeps no connected flag of its own, so the state comes from the session and the register model.
 */
#include "app/pages/home_tab.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QRegion>
#include <QTabBar>
#include <QTabWidget>

#include "model/page_defaults.h"
#include "model/chip_ids.h"
#include "session/connection_session.h"
#include "session/sequence_waiter.h"
#include "model/register_class.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#include "app/pages/page_index.h"
#include "app/style/picture_paths.h"

namespace {


// The 75-pixel radius is half the 150-pixel side set in makeRoundButton(); change them together or
// the button is no longer a circle.
const char* const kButtonStyle =
    "QLineEdit { border: none }QLineEdit:hover { background-color: #f0f1fc}QLineEdit:pressed { background-color: "
    "#e6e8ff}QPushButton { background-color: #f1f1f1; border-width: 2px; border-radius: 75px; border-color: beige; "
    "font: bold 14px;} QPushButton:hover { background-color: #f0f1fc}QPushButton:checked { background-color: "
    "#e6e8ff;}QPushButton:pressed { background-color: #e6e8ff;}";

const char* const kOneTabStyle =
    "QTabWidget:pane { border-top: 2px solid #C2C7CB; position: absolute; top: -1.5em;}QTabWidget:tab-bar { "
    "alignment: center;}QTabBar:tab { background: #ffffff ;border: 2px solid #C4C4C3; border-bottom-color: "
    "#C2C7CB;border-radius: 8px; padding-right: -15px; padding-left: 10px;}";

const char* const kDescription =
    "BKL52X LED Driver Test App Was developed to showcase the capability of BKL520 and BKL521 7-Channel LED Driver. "
    "It works by (a) sending commands to and (b) receiving responses from microcontroller. This is composed of four "
    "main tabs which is equivalent to four main functionality of BKL52X device.";

// Shows its picture at full size where there is room and scales it down
// (keeping its proportions) where there is not, so the window still fits a
// 900-pixel-high screen.
class DevicePictureLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setPicture(const QPixmap& picture)
    {
        m_picture = picture;
        updateGeometry();
        rescale();
    }

    // Both hints come from the full-size picture, not from the scaled pixmap that QLabel holds;
    // otherwise a label once made small would ask for no more than that size and not grow back.
    QSize sizeHint() const override { return m_picture.isNull() ? QLabel::sizeHint() : m_picture.size(); }
    QSize minimumSizeHint() const override
    {
        // Lets the layout shrink the label below the picture's size: a 700 x 400 picture gives a
        // minimum of 140 x 80, the largest fit inside 140 x 100.
        return m_picture.isNull() ? QLabel::minimumSizeHint() : m_picture.size().scaled(140, 100, Qt::KeepAspectRatio);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        rescale();
    }

private:
    void rescale()
    {
        if (m_picture.isNull()) {
            clear();
            return;
        }
        // Scaling starts from m_picture each time, so repeated resizing does not add up losses. A
        // 600 x 300 picture in a 300 x 400 label gets room 300 x 300 and is drawn at 300 x 150; a
        // label larger than the picture does not enlarge it.
        const QSize room = size().boundedTo(m_picture.size());
        setPixmap(room == m_picture.size() ? m_picture
                                           : m_picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    QPixmap m_picture;
};

QPushButton* makeRoundButton(const QString& icon, QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setIcon(QIcon(picturePath(icon)));
    b->setFixedSize(150, 150);
    b->setIconSize(QSize(100, 100));
    b->setStyleSheet(QString::fromLatin1(kButtonStyle));
    return b;
}

QTabWidget* makeOneTabWidget(const QString& icon, const QString& name, QWidget* page, QWidget* parent)
{
    auto* t = new QTabWidget(parent);
    // The tab carries a picture and no text, so the name goes into the tool tip and the accessible
    // name. addTab() makes the tab widget the owner of the page, which is why pages may arrive
    // without a parent.
    t->addTab(page, QIcon(picturePath(icon)), QString());
    t->setTabToolTip(0, name);
#if QT_CONFIG(accessibility)
    t->tabBar()->setAccessibleTabName(0, name);
#endif
    t->setIconSize(QSize(100, 60));
    t->setStyleSheet(QString::fromLatin1(kOneTabStyle));
    return t;
}

} // namespace

Home_Tab::Home_Tab(UARTSetting& dialog, RegisterClass& registers, QWidget* parent)
    : QWidget(parent), m_dialog(dialog), m_registers(registers)
{
    Activate_button = makeRoundButton(QStringLiteral("GUI_Images/activater.png"), this);
    Activate_button->setCheckable(true);
    Activate_button->setMask(QRegion(0, 0, 150, 150, QRegion::Ellipse));
    Activate_button->setToolTip(QStringLiteral("Connect"));
    describeControl(Activate_button, QStringLiteral("Connect"));

    Reset_button = makeRoundButton(QStringLiteral("GUI_Images/reset.png"), this);
    Reset_button->setEnabled(false);
    Reset_button->setToolTip(QStringLiteral("Reset"));
    describeControl(Reset_button, QStringLiteral("Reset"));

    Title_label = new QLabel(this);
    Title_label->setFixedHeight(40);
    const QPixmap title(picturePath(QStringLiteral("GUI_Images/home_label.png")));
    if (!title.isNull())
        Title_label->setPixmap(scaledForScreen(title, Title_label->size(), Title_label->devicePixelRatioF()));

    auto* devicePage = new QWidget;
    auto* deviceLayout = new QVBoxLayout(devicePage);
    Dev_img = new DevicePictureLabel(devicePage);
    Dev_img->setAlignment(Qt::AlignCenter);
    deviceLayout->addWidget(Dev_img);
    showDevicePicture(QStringLiteral("GUI_Images/NO_device.png"));
    Device_page = makeOneTabWidget(QStringLiteral("GUI_Images/hardware.png"), QStringLiteral("Device"), devicePage, this);

    auto* aboutPage = new QWidget;
    auto* aboutLayout = new QVBoxLayout(aboutPage);
    Description = new Setting_Label(QString::fromLatin1(kDescription), aboutPage);
    Description->setWordWrap(true);
    Description->setAlignment(Qt::AlignCenter);
    Description->setStyleSheet(QStringLiteral("font: 23px 'Barlow ExtraBold'; color: #4dcfe0"));
    aboutLayout->addWidget(Description);
    About_page = makeOneTabWidget(QStringLiteral("GUI_Images/info.png"), QStringLiteral("About"), aboutPage, this);
    About_page->setMaximumWidth(900);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(40);
    buttons->addWidget(Activate_button);
    buttons->addWidget(Reset_button);

    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(50);
    grid->addWidget(Title_label, 0, 0, 1, 2, Qt::AlignTop | Qt::AlignRight);
    grid->addLayout(buttons, 1, 0, 2, 2, Qt::AlignCenter);
    grid->addWidget(Device_page, 3, 0, 10, 1);
    grid->addWidget(About_page, 3, 1, 10, 1);

    // The signal also arrives when the dialog is cancelled, and the check then puts the button,
    // which the click had left checked, back to the real state.
    connect(&m_dialog, &QDialog::finished, this, &Home_Tab::check_connected);
    connect(Activate_button, &QPushButton::clicked, this, &Home_Tab::ConfigureUart);
}

void Home_Tab::showDevicePicture(const QString& path)
{
    m_devicePicture = path;
    // The cast holds because the constructor puts a DevicePictureLabel into Dev_img; that class is
    // local to this source file, so the header knows it as a QLabel.
    static_cast<DevicePictureLabel*>(Dev_img)->setPicture(QPixmap(picturePath(path)));
}

void Home_Tab::ConfigureUart()
{
    // The click has already toggled the checkable button, so checked here means that a connection
    // is being asked for and unchecked that it is being ended. check_connected() changes the state
    // with setChecked(), which emits no clicked signal and so does not come back here.
    if (Activate_button->isChecked()) {
        m_dialog.show();
        emit updateLogs(LogLevel::Info, QStringLiteral("UART Setting opened."));
    } else {
        Disconnect();
    }
}

void Home_Tab::Disconnect()
{
    const SequenceWaiter::Scope sequence(m_dialog.session().sequenceWaiter());
    // The lamp is switched off before the device is disconnected, as the command needs the link to
    // reach the board.
    m_dialog.session().setBoardLamp(false);
    m_dialog.DisconnectDevice();
    check_connected();
    emit updateLogs(LogLevel::Debug, QStringLiteral("UART Disconnected"));
}

void Home_Tab::CheckMFDVID()
{
    // The identifier reply is normally decoded long before this point (the
    // version reads and the bulk write follow it); a board or a PC that is
    // slow to answer gets up to one second more before it counts as no chip.
    if (m_dialog.session().isOpen()) {
        SequenceWaiter* waiter = m_dialog.session().sequenceWaiter();
        // The loop ends as soon as the identifier is answered; 100 steps of 10 ms set the limit. A
        // closed link skips the wait, since no reply could come.
        for (int step = 0; step < 100 && !m_registers.identifierAnswered(); ++step)
            SequenceWaiter::waitOn(waiter, std::chrono::milliseconds(10));
    }
    const int id = m_registers.MFDVID();
    if (isKnownChip(id)) {
        showDevicePicture(id == MFDVID_BKL520 ? QStringLiteral("GUI_Images/BKL520_device.png")
                                        : QStringLiteral("GUI_Images/BKL521_device.png"));
        emit updateLogs(LogLevel::Info, QStringLiteral("BKL52X ID detected"));
        emit statusUpdated(id == MFDVID_BKL520 ? QStringLiteral("BKL520 is activated") : QStringLiteral("BKL521 is activated"));
        emit updateLogs(LogLevel::Debug, QStringLiteral("Connected Successfully"));
        m_dialog.session().markConnected();
    } else {
        showDevicePicture(QStringLiteral("GUI_Images/NO_device.png"));
        emit statusUpdated(QStringLiteral("No device connected"));
        emit updateLogs(LogLevel::Info, QStringLiteral("NO BKL52X Device detected"));
        m_dialog.session().closeLink();
    }
}

void Home_Tab::check_connected()
{
    CheckMFDVID();
    const bool enabled = m_dialog.session().isConnected() && m_dialog.session().isOpen();
    const bool alsAllowed = chipHasAmbientLightSensor(m_registers.MFDVID());
    Reset_button->setEnabled(enabled);
    Activate_button->setChecked(enabled);
    // With a connected chip that lacks the sensor, tabs 1 to 3 are enabled and tab 4 is disabled;
    // without a connection all four are disabled.
    for (PageIndex feature : kFeaturePages)
        emit enableTab(tabOf(feature), enabled && (feature != PageIndex::AmbientLight || alsAllowed));
    emit enableGenRW(enabled);
    emit toggleLED(QStringLiteral("green"), enabled);
    if (enabled) {
        emit fwVersionDisplay(m_registers.SWVER());
        m_dialog.session().setBoardLamp(true);
    }
    const QString action = Activate_button->isChecked() ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    Activate_button->setToolTip(action);
    Activate_button->setAccessibleName(action);
}

void Home_Tab::load_init()
{
    writeBacklightDefaults(m_registers);
}
