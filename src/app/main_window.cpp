#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QStatusBar>

#include <algorithm>
#include <climits>
#include <string>

#include "app/pages/als_tab.h"
#include "app/pages/backlight_tab.h"
#include "app/pages/interrupt_tab.h"
#include "app/pages/sink_tab.h"
#include "app/pages/home_tab.h"
#include "app/shell/log_box_base.h"
#include "app/shell/page_scroll_area.h"
#include "app/shell/recorder_window.h"
#include "app/shell/register_map_window.h"
#include "app/endpoint_serving.h"
#include "api/protocol_register_reader.h"
#include "app/main_tab.h"
#include "model/chip_ids.h"
#include "model/register_class.h"
#include "app/shell/rw_widget.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "session/comparator_poller.h"
#include "session/connection_session.h"
#include "session/port_list.h"
#include "session/sequence_waiter.h"
#include "session/session_link.h"
#include "app/style/picture_paths.h"
#include "app/style/qt_compat.h"

namespace {

static_assert(MainWindow::Waits{}.identifierWait == RegisterClass::DefaultIdentifierWait &&
                  MainWindow::Waits{}.disconnectWait == ConnectionSession::kDisconnectWait,
              "the window's default waits are the connection's own");

// The picture scaled into the label's current size, keeping its aspect ratio,
// at the screen's resolution (sharp where Qt scales the window). A missing or
// unreadable file leaves the label empty, silently.
void showPicture(QLabel* label, const QString& path)
{
    const QPixmap picture(picturePath(path));
    if (picture.isNull()) {
        label->clear();
        return;
    }
    label->setPixmap(scaledForScreen(picture, label->size(), label->devicePixelRatioF()));
}

} // namespace

Clear_Logs_Button::Clear_Logs_Button(QWidget* parent) : QPushButton(QStringLiteral("Clear Logs"), parent)
{
    setFixedSize(100, 40);
    setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 20px; "
        "border-color: beige; font: bold 16px 'Barlow ExtraBold'; color: #1185e0} QPushButton:hover { "
        "background-color: #f0f1fc}QPushButton:checked { background-color: #e6e8ff; border-style: "
        "inset}QPushButton:pressed { background-color: #e6e8ff; border-style: inset}QPushButton:disabled { "
        "color:#9f9f9f }"));
}

MainWindow::MainWindow(System_Mod& module, QWidget* parent) : MainWindow(module, Waits{}, parent) {}

MainWindow::MainWindow(System_Mod& module, Waits waits, QWidget* parent)
    : QMainWindow(parent),
      BKL52X_System(SessionLink::makeSystem(module)),
      Registers(std::make_unique<RegisterClass>(*BKL52X_System, nullptr, RegisterClass::DefaultTransactionPause,
                                                waits.identifierWait)),
      Session(std::make_unique<ConnectionSession>(*BKL52X_System, *Registers, waits.disconnectWait)),
      Comparator_Poller(std::make_unique<ComparatorPoller>(*Registers)),
      Waiter(std::make_unique<SequenceWaiter>())
{
    qt_compat::useDesktopFontOffscreen();
    // Every wait on the GUI thread keeps the window painting; user input
    // waits until the sequence is over.
    module.setWaitFunction(Waiter->function());
    Registers->setWaitFunction(Waiter->function());
    Session->setSequenceWaiter(Waiter.get());

    setWindowTitle(QStringLiteral("BKL52X"));

    BKL_Logo = new QLabel(this);
    Vendrel_Logo = new QLabel(this);
    Main_Tab_Widget = new MainTab(*Registers, *Session, *Comparator_Poller, this);
    Status_Bar = new QStatusBar(this);
    Main_Logs = new LogBoxBase(this);
    Main_Read_Write = new RWWidget(*Registers, *Session, this);
    CL_Button = new Clear_Logs_Button(this);
    FW_Version_Disp = new QLabel(this);
    VDivider = new Frame_Divider(QStringLiteral("Vertical"), this);
    Switch_RW_Button = new RWButton(QStringLiteral("Switch"), this);
    GreenLED = new QLabel(this);
    YellowLED = new QLabel(this);
    Register_Map_Button = new QPushButton(QStringLiteral("MAP"), this);
    Register_Map = new RegisterMapWindow(*Registers, *Session, this);
    Recorder_Button = new QPushButton(QStringLiteral("Recorder"), this);
    Recorder = new RecorderWindow(*Registers, *Session, this);
    Recorder->setPortName([this] { return Main_Tab_Widget->uart_dialog->COM_cbox->currentText(); });
    Endpoint = new WindowEndpoint(*Registers, *Session, this);
    // The recorder's samples take their turn with the scripts' requests.
    Recorder->setReader(std::make_unique<ProtocolRegisterReader>(Endpoint->protocol()));
    Script_Clients = new QLabel(this);
    Remote_Port = new QLabel(this);
    Main_Layout = new QGridLayout;
    Title_Layout = new QGridLayout;
    Bottom_Layout = new QGridLayout;
    Logs_Layout = new QGridLayout;
    RW_Layout = new QGridLayout;
    Status_Layout = new QGridLayout;

    setWindowIcon(QIcon(picturePath(QStringLiteral("GUI_Images/Window_Logo.png"))));
    Main_Logs->append(QString::fromLatin1(kPages[0].separator));
    // Said once, where the user looks first; the window is drawn all the same.
    if (const QString missing = missingPicturesMessage(); !missing.isEmpty()) {
        Main_Logs->log(LogLevel::Warning, missing);
        qWarning("%s", qPrintable(missing));
    }

    // Scaled now, before the first layout pass: the box is the labels'
    // default width by their fixed height.
    BKL_Logo->setFixedHeight(100);
    showPicture(BKL_Logo, QStringLiteral("GUI_Images/BKL52X_logo.png"));
    Vendrel_Logo->setFixedHeight(100);
    showPicture(Vendrel_Logo, QStringLiteral("GUI_Images/Vendrel_Logo.png"));
    for (QLabel* lamp : {GreenLED, YellowLED}) {
        lamp->setFixedHeight(25);
        lamp->setAlignment(Qt::AlignCenter);
        showPicture(lamp, QStringLiteral("GUI_Images/LED_OFF.png"));
    }

    Status_Bar->showMessage(QStringLiteral("Ready"), 2000);

    // Made only now that every page exists: what the pages reported while
    // they were being built is not shown.
    connectSignals();
    Switch_RW_Button->setCheckable(true);
    Switch_RW_Button->setEnabled(false);
    Main_Read_Write->setEnabled(false);
    updateRegisterMapAccess();

    buildLayout();
}

MainWindow::~MainWindow()
{
    Main_Tab_Widget->stopThreads();
    // The recorder's sampler reads through the endpoint's protocol: stopped
    // and gone first.
    delete Recorder;
    Recorder = nullptr;
    // Its threads use the register model and the session; the read-data
    // thread, which calls it, has stopped.
    delete Endpoint;
    Endpoint = nullptr;
    // The map follows the register model's signals: it goes before the model.
    delete Register_Map;
    Register_Map = nullptr;
    // The system module outlives the window; its waits become sleeps again.
    BKL52X_System->system_module.setWaitFunction({});
    Registers->setWaitFunction({});
    // The pages, the dialog and the generic panel refer to the register model
    // and the system object: they go first.
    delete takeCentralWidget();
}

void MainWindow::connectSignals()
{
    auto toStatusBar = [this](const QString& text) { Status_Bar->showMessage(text); };
    connect(Registers.get(), &RegisterClass::statusUpdated, Status_Bar, toStatusBar);
    connect(Main_Tab_Widget, &MainTab::statusUpdated, Status_Bar, toStatusBar);
    connect(Main_Tab_Widget->uart_dialog, &UARTSetting::statusUpdated, Status_Bar, toStatusBar);
    connect(Main_Tab_Widget->Home_Widget, &Home_Tab::statusUpdated, Status_Bar, toStatusBar);
    for (FeatureTabBase* page : {static_cast<FeatureTabBase*>(Main_Tab_Widget->Backlight_Widget),
                                   static_cast<FeatureTabBase*>(Main_Tab_Widget->Sink_Widget),
                                   static_cast<FeatureTabBase*>(Main_Tab_Widget->Interrupt_Widget),
                                   static_cast<FeatureTabBase*>(Main_Tab_Widget->ALS_Widget)})
        connect(page, &FeatureTabBase::statusUpdated, Status_Bar, toStatusBar);

    Home_Tab* home = Main_Tab_Widget->Home_Widget;
    connect(home, &Home_Tab::fwVersionDisplay, FW_Version_Disp, &QLabel::setText);
    connect(home, &Home_Tab::toggleLED, this, &MainWindow::toggleLED);
    connect(home, &Home_Tab::enableGenRW, this, &MainWindow::setGenRWState);
    connect(Main_Tab_Widget, &QTabWidget::currentChanged, this, &MainWindow::tab_selected);
    connect(Switch_RW_Button, &QPushButton::toggled, this, &MainWindow::switchFunc);
    connect(CL_Button, &QPushButton::clicked, Main_Logs, &QTextEdit::clear);

    connect(Main_Tab_Widget, &MainTab::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(Registers.get(), &RegisterClass::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(home, &Home_Tab::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(Main_Tab_Widget->uart_dialog, &UARTSetting::updateLogs, Main_Logs, &LogBoxBase::log);
    for (FeatureTabBase* page : {static_cast<FeatureTabBase*>(Main_Tab_Widget->Backlight_Widget),
                                   static_cast<FeatureTabBase*>(Main_Tab_Widget->Sink_Widget),
                                   static_cast<FeatureTabBase*>(Main_Tab_Widget->Interrupt_Widget),
                                   static_cast<FeatureTabBase*>(Main_Tab_Widget->ALS_Widget)})
        connect(page, &FeatureTabBase::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(Main_Read_Write, &RWWidget::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(Register_Map, &RegisterMapWindow::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(Register_Map_Button, &QPushButton::clicked, this, &MainWindow::showRegisterMap);
    connect(Recorder, &RecorderWindow::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(Recorder_Button, &QPushButton::clicked, this, [this] {
        Recorder->show();
        Recorder->raise();
        Recorder->activateWindow();
    });
    connect(Register_Map, &RegisterMapWindow::registersWrittenOutsidePages, Main_Tab_Widget, &MainTab::followChip);
    connect(Main_Read_Write, &RWWidget::registerWrittenOutsidePages, Main_Tab_Widget, &MainTab::followChip);
    connect(Endpoint, &WindowEndpoint::registersWritten, Main_Tab_Widget, &MainTab::followChip);
    connect(Endpoint, &WindowEndpoint::updateLogs, Main_Logs, &LogBoxBase::log);
    connect(Endpoint, &WindowEndpoint::clientsChanged, this, [this](int clients) {
        // -1: not serving.
        Script_Clients->setVisible(clients >= 0);
        Script_Clients->setText(clients == 1 ? QStringLiteral("1 script attached")
                                             : QStringLiteral("%1 scripts attached").arg(qMax(clients, 0)));
    });

    connect(Main_Tab_Widget->uart_dialog, &UARTSetting::disconnectedInterrupt, this,
            &MainWindow::ConnectionInterrupted);
}

void MainWindow::buildLayout()
{
    Title_Layout->addWidget(BKL_Logo, 0, 0);
    Title_Layout->addWidget(Vendrel_Logo, 0, 1, Qt::AlignRight);

    // The map's button sits on the heading's row, which the switch makes
    // taller than it: the generic area keeps its height.
    Register_Map_Button->setObjectName(QStringLiteral("Register_Map_Button"));
    Register_Map_Button->setFixedSize(56, 30);
    Register_Map_Button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 15px; "
        "border-color: beige; font: bold 13px 'Barlow ExtraBold'; color: #1185e0} QPushButton:hover { "
        "background-color: #f0f1fc}QPushButton:pressed { background-color: #e6e8ff; border-style: inset}"));
    describeControl(Register_Map_Button, QStringLiteral("Register map"));
    Recorder_Button->setObjectName(QStringLiteral("Recorder_Button"));
    Recorder_Button->setFixedSize(90, 30);
    Recorder_Button->setStyleSheet(Register_Map_Button->styleSheet());
    describeControl(Recorder_Button, QStringLiteral("Recorder"));
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->addWidget(new Setting_Label(QStringLiteral("GENERIC R/W")));
    heading->addWidget(Register_Map_Button);
    heading->addWidget(Recorder_Button);
    heading->addStretch(1);
    RW_Layout->addLayout(heading, 0, 0);
    RW_Layout->addWidget(Switch_RW_Button, 0, 1);
    RW_Layout->addWidget(Main_Read_Write, 1, 0, 1, 2);

    Logs_Layout->addWidget(new Setting_Label(QStringLiteral("LOGS")), 0, 0);
    Logs_Layout->addWidget(CL_Button, 0, 1, Qt::AlignRight);
    Logs_Layout->addWidget(Main_Logs, 1, 0, 1, 2);

    // The generic area scrolls where the window leaves the bottom row less
    // than its height (a small screen with a feature page current). Nested
    // in the main grid (whose two spacings differ), the log and generic
    // layouts have always had no spacing; said outright now that the generic
    // area has a widget of its own.
    auto* genericArea = new QWidget;
    RW_Layout->setContentsMargins(0, 0, 0, 0);
    RW_Layout->setSpacing(0);
    Logs_Layout->setSpacing(0);
    genericArea->setLayout(RW_Layout);
    Generic_Scroll = new PageScrollArea(genericArea, Qt::Vertical);

    Bottom_Layout->addLayout(Logs_Layout, 0, 0, 1, 3);
    Bottom_Layout->addWidget(VDivider, 0, 3);
    Bottom_Layout->addWidget(Generic_Scroll, 0, 4);
    Bottom_Layout->setHorizontalSpacing(20);
    // Extra width goes to the log; the generic panel keeps its own width.
    for (int column = 0; column < 3; ++column)
        Bottom_Layout->setColumnStretch(column, 1);

    Status_Layout->addWidget(Status_Bar, 0, 0);
    Status_Bar->addPermanentWidget(Script_Clients);
    Script_Clients->setObjectName(QStringLiteral("Script_Clients"));
    Script_Clients->hide();
    Status_Bar->addPermanentWidget(Remote_Port);
    Remote_Port->setObjectName(QStringLiteral("Remote_Port"));
    Remote_Port->hide();
    Status_Layout->addWidget(FW_Version_Disp, 0, 1, Qt::AlignRight);
    Status_Layout->addWidget(GreenLED, 0, 2, Qt::AlignRight);
    Status_Layout->addWidget(YellowLED, 0, 3, Qt::AlignRight);

    Main_Logs->setMinimumHeight(kLogMinimumHeight);
    Bottom_Widget = new QWidget;
    Bottom_Layout->setContentsMargins(0, 0, 0, 0);
    Bottom_Layout->setVerticalSpacing(0);
    Bottom_Widget->setLayout(Bottom_Layout);

    Main_Layout->addLayout(Title_Layout, 0, 0);
    Main_Layout->addWidget(Main_Tab_Widget, 1, 0);
    Main_Layout->addWidget(Bottom_Widget, 2, 0);
    Main_Layout->addLayout(Status_Layout, 3, 0);
    Main_Layout->setVerticalSpacing(20);
    // The pages get most of the height; the log keeps a useful share.
    Main_Layout->setRowStretch(1, 2);
    Main_Layout->setRowStretch(2, 1);

    auto* central = new QWidget;
    central->setLayout(Main_Layout);
    setStyleSheet(QStringLiteral("background: white"));
    setCentralWidget(central);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitRows(event->size().height());
}

void MainWindow::fitRows(int height)
{
    // Where the window has room for every row's preferred height, the grid
    // shares it out as it always has. Where it has not, the current page
    // keeps its full height as long as the bottom row can give way (its
    // log shrinks and its generic area scrolls), and only then scrolls.
    int others = 0;
    for (QLayoutItem* row : {Main_Layout->itemAtPosition(0, 0), Main_Layout->itemAtPosition(3, 0)})
        others += row->sizeHint().height();
    const QMargins margins = Main_Layout->contentsMargins();
    others += margins.top() + margins.bottom() + 3 * Main_Layout->verticalSpacing();
    const int rows = height - others;

    int tabsMost = QWIDGETSIZE_MAX;
    int bottomMost = QWIDGETSIZE_MAX;
    if (rows < Main_Tab_Widget->sizeHint().height() + Bottom_Widget->sizeHint().height()) {
        tabsMost = qMax(Main_Tab_Widget->minimumSizeHint().height(), Main_Tab_Widget->currentPageHeight());
        bottomMost = qMax(Bottom_Widget->minimumSizeHint().height(), rows - tabsMost);
    }
    // Unchanged limits leave the layout alone (Qt ignores an equal value).
    Main_Tab_Widget->setMaximumHeight(tabsMost);
    Bottom_Widget->setMaximumHeight(bottomMost);
}

QList<QWidget*> MainWindow::focusStops() const
{
    const auto takesTab = [this](const QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isEnabled() &&
            w->isVisibleTo(this) && w->window() == this;
    };
    QList<QWidget*> stops;
    const auto add = [&](QWidget* w) {
        if (w && takesTab(w) && !stops.contains(w))
            stops << w;
    };
    // Within a page or the panel, the order of Qt's focus chain: the order
    // the controls were made in, a tab widget's tabs before its pages. A
    // control the chain does not lead to comes after the others.
    const QList<QWidget*> all = findChildren<QWidget*>();
    QHash<const QWidget*, int> chainIndex;
    int index = 0;
    for (QWidget* w = nextInFocusChain(); w && w != this && index <= all.size(); w = w->nextInFocusChain())
        chainIndex.insert(w, index++);
    const auto addWithin = [&](QWidget* part) {
        if (!part)
            return;
        QList<QWidget*> within = part->findChildren<QWidget*>();
        within.prepend(part);
        std::stable_sort(within.begin(), within.end(), [&](const QWidget* a, const QWidget* b) {
            return chainIndex.value(a, INT_MAX) < chainIndex.value(b, INT_MAX);
        });
        for (QWidget* w : within)
            add(w);
    };
    add(Main_Tab_Widget->tabBar());
    addWithin(Main_Tab_Widget->currentWidget());
    add(CL_Button);
    add(Main_Logs);
    add(Register_Map_Button);
    add(Recorder_Button);
    add(Switch_RW_Button);
    addWithin(Main_Read_Write);
    // Anything added to the window later is still reached, after the rest.
    for (QWidget* w : all)
        add(w);
    return stops;
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // Qt's own chain runs in the order the widgets were made and through
    // compound widgets (the tab container) in ways that can stay within one
    // page; the window's order is kept here instead.
    const QList<QWidget*> stops = focusStops();
    const QWidget* current = focusWidget();
    int at = -1;
    for (int i = 0; current && i < stops.size() && at < 0; ++i) {
        if (stops[i] == current || stops[i]->isAncestorOf(current))
            at = i;
    }
    if (at < 0)
        return QMainWindow::focusNextPrevChild(next);
    const int count = static_cast<int>(stops.size());
    QWidget* target = stops[(at + (next ? 1 : count - 1)) % count];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainWindow::setGenRWState(bool b_enable)
{
    Session->debugLine(std::string("Generic R/W enabled: ") + (b_enable ? "True" : "False"));
    if (!b_enable)
        Switch_RW_Button->setChecked(false);
    Switch_RW_Button->setEnabled(b_enable);
    updateRegisterMapAccess();
    showRemotePort(b_enable ? Main_Tab_Widget->uart_dialog->connectedPort() : QString());
    // Scripts reach the board while the window is connected to it.
    if (!Endpoint)
        return;
    if (b_enable && Session->isConnected() && Session->isOpen())
        Endpoint->start(Main_Tab_Widget->uart_dialog->COM_cbox->currentText());
    else
        Endpoint->stop();
}

void MainWindow::showRemotePort(const QString& port)
{
    if (!Remote_Port)
        return;
    if (!isNetworkPort(port)) {
        Remote_Port->hide();
        Remote_Port->clear();
        return;
    }
    // A long host name is elided: the status bar never widens the window.
    constexpr int kWidest = 320;
    const QString text = QStringLiteral("Remote port: %1").arg(port);
    Remote_Port->setText(Remote_Port->fontMetrics().elidedText(text, Qt::ElideMiddle, kWidest));
    Remote_Port->setToolTip(text);
    Remote_Port->setAccessibleName(text);
    Remote_Port->show();
}

void MainWindow::updateRegisterMapAccess()
{
    if (!Register_Map)
        return;
    QString whyNot;
    if (!Session->isConnected() || !Session->isOpen())
        whyNot = QStringLiteral("Not connected to a board");
    else if (Switch_RW_Button->isChecked())
        whyNot = QStringLiteral("Turn the generic read/write mode off first: "
                                "the generic panel takes the replies while it is on");
    Register_Map->setRequestsAllowed(whyNot.isEmpty(), whyNot);
    if (Recorder)
        Recorder->setSamplingAllowed(whyNot.isEmpty(), whyNot);
}

void MainWindow::switchFunc(bool checked)
{
    Main_Read_Write->setEnabled(checked);
    Session->setGenericMode(checked);
    if (Endpoint)
        Endpoint->setGenericMode(checked);
    updateRegisterMapAccess();
    if (!Session->isConnected())
        return;
    if (checked)
        Main_Tab_Widget->showPage(PageIndex::Home);
    else
        Main_Tab_Widget->uart_dialog->Start_Read_Data();
    // The ambient-light page exists on the BKL520 only; the home page keeps
    // it disabled for any other chip, and so does leaving generic mode.
    for (PageIndex feature : kFeaturePages)
        Main_Tab_Widget->enablePage(feature, !checked
                                                 && (feature != PageIndex::AmbientLight
                                                     || chipHasAmbientLightSensor(Registers->MFDVID())));
}

void MainWindow::tab_selected()
{
    fitRows(height());
    const int current = Main_Tab_Widget->currentIndex();
    if (current < 0 || current >= static_cast<int>(kPages.size()))
        return;
    const PageEntry& entry = kPages[static_cast<std::size_t>(current)];
    Main_Logs->append(QString::fromLatin1(entry.separator));
    Main_Tab_Widget->loadPage(entry.index);
}

void MainWindow::toggleLED(const QString& led, bool b_enable)
{
    const bool green = led == QLatin1String("green");
    QLabel* lamp = green ? GreenLED : YellowLED;
    if (!b_enable)
        showPicture(lamp, QStringLiteral("GUI_Images/LED_OFF.png"));
    else
        showPicture(lamp, green ? QStringLiteral("GUI_Images/Green.png") : QStringLiteral("GUI_Images/Yellow.png"));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A close from the desktop is no user input event: it reaches the window
    // inside a sequence's wait. Asking then would stop the sequence half-way
    // behind a modal question; the user can close again once it is done.
    if (Waiter->inSequence()) {
        event->ignore();
        return;
    }
    const auto answer = QMessageBox::question(this, QStringLiteral("Confirm Exit..."),
                                              QStringLiteral("Are you sure you want to exit ?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    exit_app();
    event->accept();
}

void MainWindow::ConnectionInterrupted()
{
    // Reported during a sequence's wait: acted on once the sequence is over.
    if (Waiter->inSequence()) {
        Waiter->whenIdle([this] { ConnectionInterrupted(); });
        return;
    }
    Main_Tab_Widget->showPage(PageIndex::Home);
    Main_Tab_Widget->Home_Widget->Disconnect();
    QMessageBox::critical(this, QStringLiteral("Notice"), QStringLiteral("Connection interrupted."));
}

void MainWindow::showRegisterMap()
{
    Register_Map->showMirror();
    Register_Map->show();
    Register_Map->raise();
    Register_Map->activateWindow();
}

void MainWindow::exit_app()
{
    Main_Tab_Widget->uart_dialog->DisconnectDevice();
    QApplication::quit();
}
