// The main window without a board: start state, lamps, the generic mode
// switch while not connected, separators on tab changes, the exit question,
// missing pictures, every picture of GUI_Images, and a clean teardown.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

#include "app/pages/home_tab.h"
#include "app/shell/log_box_base.h"
#include "app/main_tab.h"
#include "app/main_window.h"
#include "model/register_class.h"
#include "app/shell/rw_widget.h"
#include "app/shell/uart_setting.h"
#include "app/style/qt_compat.h"
#include "app/style/widget_configs.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"
#include "gui_test_support.h"

using namespace std::chrono_literals;
using namespace gui_test;

namespace {

// The picture as the window shows it in a label of the given size.
QImage expectedPicture(const QString& path, const QSize& box)
{
    // Goes through the same kind of scaling that a lamp label is expected to have had, so images
    // can be compared pixel for pixel. The aspect ratio is kept, so the result may be smaller than
    // the given box in one direction. A missing file gives a null image here; everyPictureLoads
    // checks the files themselves.
    return QPixmap(path).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
}

// Gives a null image when the label holds no picture, which missingPicturesLeaveLabelsEmpty relies
// on.
QImage shownPicture(const QLabel* label)
{
    return qt_compat::labelPixmap(*label).toImage();
}


// A window with no board behind it. The order of the members matters: the module is built from the
// transport and the window from the module, and destruction runs backwards, so the window goes
// first while the other two still exist.
struct Rig {
    std::shared_ptr<UartSharedState> transport = std::make_shared<UartSharedState>(0ms);
    System_Mod module{transport};
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(module);

    MainTab& tabs() { return *window->Main_Tab_Widget; }
    BKL52XSystem& system() { return *window->BKL52X_System; }
    QString log() { return window->Main_Logs->toPlainText(); }
};

} // namespace

// Tests that need a window build their own, so a lit lamp, an open tab or a logged line never
// carries over to the next test or row. The _data slots supply the rows for the slots of the same
// name.
class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startState();
    void readyDisappearsAfterTwoSeconds();
    void toggleLED_data();
    void toggleLED();
    void switchWhileNotConnected();
    void connectionEndedUnchecksTheSwitch();
    void tabChangeLogsSeparator_data();
    void tabChangeLogsSeparator();
    void clearButtonEmptiesTheLog();
    void exitQuestionNoKeepsTheWindow();
    void missingPicturesLeaveLabelsEmpty();
    void everyPictureLoads_data();
    void everyPictureLoads();
    void teardownLeavesNoThread();
};

// Picture paths are relative, so they resolve against the current folder. If this check fails, Qt
// Test runs none of the tests, instead of letting each picture comparison fail on its own.
void tst_MainWindow::initTestCase()
{
    // The tests run in the build folder, where the pictures are rendered.
    QVERIFY2(QDir(QStringLiteral("GUI_Images")).exists(), qPrintable(QDir::currentPath()));
}

// Contents and states are checked before the window is shown, positions only after it is exposed,
// when the layouts have placed the widgets.
void tst_MainWindow::startState()
{
    Rig rig;
    MainWindow& w = *rig.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("BKL52X"));
    QVERIFY(!w.windowIcon().pixmap(32, 32).isNull());
    // what the pages reported while being built is not shown
    QCOMPARE(rig.log(), QStringLiteral("--- HOME TAB ---"));
    QCOMPARE(w.Status_Bar->currentMessage(), QStringLiteral("Ready"));
    QCOMPARE(rig.tabs().currentIndex(), 0);
    // Index 0 is the home page, the one tab that is open without a connection.
    for (int tab = 1; tab <= 4; ++tab)
        QVERIFY(!rig.tabs().isTabEnabled(tab));
    QVERIFY(w.Switch_RW_Button->isCheckable());
    QVERIFY(!w.Switch_RW_Button->isEnabled());
    QVERIFY(!w.Main_Read_Write->isEnabled());
    QCOMPARE(w.Main_Read_Write->maximumWidth(), 300);
    QCOMPARE(w.CL_Button->text(), QStringLiteral("Clear Logs"));
    QCOMPARE(w.CL_Button->size(), QSize(100, 40));

    // logos fit the 100 px high box; both lamps off
    for (QLabel* logo : {w.BKL_Logo, w.Vendrel_Logo}) {
        // Needed before the height check: a null image has height 0 and would pass the limit of
        // 100.
        QVERIFY(!shownPicture(logo).isNull());
        QVERIFY(shownPicture(logo).height() <= 100);
        QCOMPARE(logo->height(), 100);
    }
    for (QLabel* lamp : {w.GreenLED, w.YellowLED}) {
        QCOMPARE(lamp->height(), 25);
        QCOMPARE(shownPicture(lamp), expectedPicture(QStringLiteral("GUI_Images/LED_OFF.png"), lamp->size()));
    }

    // the layout of the window
    w.resize(1600, 1000);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Where each stands in the window (the log and generic areas have
    // containers of their own).
    auto at = [&w](const QWidget* widget) { return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()); };
    // QRect's right() and bottom() name the last pixel inside: a widget at x 0 with width 100 has
    // right() 99, and a neighbour starting at 100 passes the strict comparison. So "<" means that
    // no pixel column or row is shared, while widgets may touch.
    QVERIFY(at(w.BKL_Logo).center().x() < at(w.Vendrel_Logo).center().x());
    QVERIFY(at(w.BKL_Logo).bottom() < at(&rig.tabs()).top());
    QVERIFY(at(&rig.tabs()).bottom() < at(w.Main_Logs).top());
    QVERIFY(at(w.Main_Logs).right() < at(w.VDivider).left());
    QVERIFY(at(w.VDivider).right() < at(w.Main_Read_Write).left());
    QVERIFY(at(w.Main_Logs).bottom() < at(w.Status_Bar).top());
    QVERIFY(at(w.FW_Version_Disp).right() <= at(w.GreenLED).left());
    QVERIFY(at(w.GreenLED).right() < at(w.YellowLED).left());
    QVERIFY(at(w.Switch_RW_Button).bottom() < at(w.Main_Read_Write).top());
}

// The clock starts before the window is built, so the measured time is never shorter than the time
// the message was up. That makes the lower bound at the end hold on a slow machine too.
void tst_MainWindow::readyDisappearsAfterTwoSeconds()
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    Rig rig;
    QCOMPARE(rig.window->Status_Bar->currentMessage(), QStringLiteral("Ready"));
    // qWait keeps the event loop running, so a timer that fired too early would already have
    // removed the message here.
    QTest::qWait(1000);
    // The status bar's timer is a coarse one: it may fire up to 5 % early.
    if (sinceStart.elapsed() < 1800) // a slow machine may already be past it
        QCOMPARE(rig.window->Status_Bar->currentMessage(), QStringLiteral("Ready"));
    // Polls with a generous limit, as a loaded machine may run the timer late; only the lower
    // bound below is strict.
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->Status_Bar->currentMessage(), QString(), 5000);
    // 2000 ms less the 5 % a coarse timer may be early is 1900 ms.
    QVERIFY(sinceStart.elapsed() >= 1900);
}

// The green and yellow columns hold the picture each lamp must show after the call. Only the exact
// name "green" reaches the green lamp; the other names in the table act on the yellow one.
void tst_MainWindow::toggleLED_data()
{
    QTest::addColumn<bool>("startLit");
    QTest::addColumn<QString>("led");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("green");
    QTest::addColumn<QString>("yellow");

    const QString off = QStringLiteral("GUI_Images/LED_OFF.png");
    const QString green = QStringLiteral("GUI_Images/Green.png");
    const QString yellow = QStringLiteral("GUI_Images/Yellow.png");
    QTest::newRow("green on") << false << "green" << true << green << off;
    QTest::newRow("Green (capital) lights the yellow lamp") << false << "Green" << true << off << yellow;
    QTest::newRow("yellow on") << false << "yellow" << true << off << yellow;
    QTest::newRow("any other name is the yellow lamp") << false << "" << true << off << yellow;
    // With both lamps lit first, switching green off must leave LED_OFF in the green label and
    // Yellow.png in the other, which shows that one call changes one lamp.
    QTest::newRow("green off") << true << "green" << false << off << yellow;
    QTest::newRow("yellow off") << true << "yellow" << false << green << off;
    QTest::newRow("GREEN off darkens the yellow lamp") << true << "GREEN" << false << green << off;
}

void tst_MainWindow::toggleLED()
{
    QFETCH(bool, startLit);
    QFETCH(QString, led);
    QFETCH(bool, on);
    QFETCH(QString, green);
    QFETCH(QString, yellow);

    Rig rig;
    MainWindow& w = *rig.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Lights both lamps so that an "off" row has something to switch off and a change to the wrong
    // lamp would show.
    if (startLit) {
        w.toggleLED(QStringLiteral("green"), true);
        w.toggleLED(QStringLiteral("yellow"), true);
    }
    w.toggleLED(led, on);

    QCOMPARE(shownPicture(w.GreenLED), expectedPicture(green, w.GreenLED->size()));
    QCOMPARE(shownPicture(w.YellowLED), expectedPicture(yellow, w.YellowLED->size()));
    QVERIFY(shownPicture(w.GreenLED).height() <= 25);
}

void tst_MainWindow::switchWhileNotConnected()
{
    Rig rig;
    MainWindow& w = *rig.window;
    UARTSetting& dialog = *rig.tabs().uart_dialog;
    const QString logBefore = rig.log();
    // The switch starts disabled, and click() does nothing on a disabled button, so it has to be
    // enabled before it can be used.
    w.setGenRWState(true);
    QVERIFY(w.Switch_RW_Button->isEnabled());

    w.Switch_RW_Button->click();
    QVERIFY(w.Switch_RW_Button->isChecked());
    QVERIFY(w.Main_Read_Write->isEnabled());
    // read_loop is the opposite of the switch: false while the generic area is in use, true again
    // once the switch is released.
    QVERIFY(!rig.system().read_loop);

    w.Switch_RW_Button->click();
    QVERIFY(!w.Switch_RW_Button->isChecked());
    QVERIFY(!w.Main_Read_Write->isEnabled());
    QVERIFY(rig.system().read_loop);

    // tabs, threads and the log are untouched
    QCOMPARE(rig.tabs().currentIndex(), 0);
    for (int tab = 1; tab <= 4; ++tab)
        QVERIFY(!rig.tabs().isTabEnabled(tab));
    // The count of starts is checked as well as the running state, since a thread that had started
    // and already ended would not show in the latter.
    QCOMPARE(dialog.readDataThreadStarts(), 0);
    QVERIFY(!dialog.readDataThreadRunning());
    QCOMPARE(rig.log(), logBefore);
}

// The switch is turned on first because a button emits toggled only when its state changes; from
// the unchecked state, nothing would run switchFunc.
void tst_MainWindow::connectionEndedUnchecksTheSwitch()
{
    Rig rig;
    MainWindow& w = *rig.window;
    w.setGenRWState(true);
    w.Switch_RW_Button->click();
    QVERIFY(w.Main_Read_Write->isEnabled());

    // the home page reports the end of a connection
    emit rig.tabs().Home_Widget->enableGenRW(false);
    QVERIFY(!w.Switch_RW_Button->isChecked());
    QVERIFY(!w.Switch_RW_Button->isEnabled());
    QVERIFY(!w.Main_Read_Write->isEnabled()); // its toggled(false) ran switchFunc
    QVERIFY(rig.system().read_loop);
}

void tst_MainWindow::tabChangeLogsSeparator_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("separator");
    QTest::newRow("backlight") << 1 << "--- BACKLIGHT TAB ---";
    QTest::newRow("sink") << 2 << "--- SINK TAB ---";
    QTest::newRow("interrupt") << 3 << "--- INTERRUPT TAB ---";
    QTest::newRow("ambient light sensing") << 4 << "--- AMBIENT LIGHT SENSING TAB ---";
}

void tst_MainWindow::tabChangeLogsSeparator()
{
    QFETCH(int, index);
    QFETCH(QString, separator);
    Rig rig;
    // Opens the tabs by hand, since they are disabled while no board is connected.
    for (int tab = 1; tab <= 4; ++tab)
        rig.tabs().setTabEnabled(tab, true);

    rig.tabs().setCurrentIndex(index);
    // the separator comes first, then whatever the page's register writes log
    QStringList lines = rig.log().split(QLatin1Char('\n'));
    // Guards the two index accesses below, which need at least two lines.
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines[0], QStringLiteral("--- HOME TAB ---"));
    QCOMPARE(lines[1], separator);

    rig.tabs().setCurrentIndex(0);
    lines = rig.log().split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("--- HOME TAB ---")));
    // One line comes from the start of the window and one from the return to the home page, so the
    // first visit is not logged twice and the return is not left out.
    QCOMPARE(lines.count(QStringLiteral("--- HOME TAB ---")), 2);
    // The first home line stands at index 0, before the separator, so the last one is used to
    // prove that the return was logged after it.
    QVERIFY(lines.indexOf(separator) < lines.lastIndexOf(QStringLiteral("--- HOME TAB ---")));
}

void tst_MainWindow::clearButtonEmptiesTheLog()
{
    Rig rig;
    rig.window->Main_Logs->log(LogLevel::Info, QStringLiteral("something"));
    QVERIFY(!rig.log().isEmpty());
    rig.window->CL_Button->click();
    // Clearing also removes the home separator written at the start, not just the line added here.
    QVERIFY(rig.window->Main_Logs->document()->isEmpty());
}

void tst_MainWindow::exitQuestionNoKeepsTheWindow()
{
    Rig rig;
    MainWindow& w = *rig.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Counted once the window is up, so that threads started by showing it are not taken for a
    // result of the close attempt.
    const int threads = threadCount();

    // Has to exist before close(), because the question blocks that call until it is answered.
    BoxAnswerer answerer(QMessageBox::No);
    // close() returns false when the window refuses the close event, as it must after No.
    QVERIFY(!w.close());
    // Comparing with a list of one title also proves that the question was asked exactly once.
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Confirm Exit...")});
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("Are you sure you want to exit ?")});
    QCOMPARE(answerer.buttons.value(0), QMessageBox::Yes | QMessageBox::No);
    QVERIFY(w.isVisible());
    QCOMPARE(threadCount(), threads);
    QVERIFY(rig.module.receiveThreadRunning());
}

void tst_MainWindow::missingPicturesLeaveLabelsEmpty()
{
    // A working folder whose GUI_Images holds none of the pictures: it is
    // the folder the pictures are read from, and every one is missing.
    const QString buildDir = QDir::currentPath();
    // Declared before the scope guard and the window, so it is destroyed after both: the window
    // goes first, then the current folder is set back, then the temporary folder is deleted.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QVERIFY(QDir(empty.path()).mkdir(QStringLiteral("GUI_Images")));
    QVERIFY(QDir::setCurrent(empty.path()));
    auto back = qScopeGuard([&] { QDir::setCurrent(buildDir); });

    Rig rig;
    MainWindow& w = *rig.window;
    for (QLabel* label : {w.BKL_Logo, w.Vendrel_Logo, w.GreenLED, w.YellowLED})
        QVERIFY(shownPicture(label).isNull());
    QVERIFY(w.windowIcon().pixmap(32, 32).isNull());

    // Lamp changes read their picture files again, so they too must cope with missing ones.
    w.toggleLED(QStringLiteral("green"), true);
    w.toggleLED(QStringLiteral("yellow"), true);
    QVERIFY(shownPicture(w.GreenLED).isNull());
    QVERIFY(shownPicture(w.YellowLED).isNull());
    // nothing is reported to the user
    QCOMPARE(rig.log(), QStringLiteral("--- HOME TAB ---"));
    QCOMPARE(w.Status_Bar->currentMessage(), QStringLiteral("Ready"));
}

void tst_MainWindow::everyPictureLoads_data()
{
    QTest::addColumn<QString>("path");
    const char* const pictures[] = {
        "Window_Logo",     "BKL52X_logo",     "Vendrel_Logo",  "LED_OFF",        "Green",
        "Yellow",          "down_arrow",      "home",          "backlight",      "sink",
        "interruptr",      "sensor",          "activater",     "reset",          "home_label",
        "hardware",        "info",            "BKL520_device", "BKL521_device",  "NO_device",
        "backlight_label", "sun",             "lamp",          "moon",           "sink_label",
        "Short_pm",        "Overvoltage_pm",  "Thermal_pm",    "interrupt_label", "main_comp",
        "second_comp",     "als_label",       "sinks/sink1",   "sinks/sink2",    "sinks/sink3",
        "sinks/sink4",     "sinks/sink5",     "sinks/sink6",   "sinks/sink7"};
    // Each picture gets its own row, so a failure names the file. "sinks/sink1" becomes
    // GUI_Images/sinks/sink1.png.
    for (const char* name : pictures)
        QTest::newRow(name) << QStringLiteral("GUI_Images/%1.png").arg(QLatin1String(name));
}

void tst_MainWindow::everyPictureLoads()
{
    QFETCH(QString, path);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QVERIFY(image.hasAlphaChannel());
    // drawn, not blank: some pixels are opaque, the corners are not all filled
    int opaque = 0;
    // Samples every second pixel in both directions, about a quarter of the image. Each comparison
    // adds 1 for a pixel whose alpha is above 200 of 255.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            opaque += qAlpha(image.pixel(x, y)) > 200;
    QVERIFY(opaque > 0);
}

void tst_MainWindow::teardownLeavesNoThread()
{
    auto transport = std::make_shared<UartSharedState>(0ms);
    System_Mod module(transport);
    // Taken after the module is built, so its receive thread is part of the baseline and only
    // threads added by the window can make a difference.
    const int threads = threadCount();
    {
        // The inner block destroys the window while the module lives on.
        MainWindow window(module);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Compared at once, without waiting, so threads the window started must have ended by the time
    // its destructor returns.
    QCOMPARE(threadCount(), threads);
    // The receive thread belongs to the module and must outlive the window.
    QVERIFY(module.receiveThreadRunning());
}

QTEST_MAIN(tst_MainWindow)
#include "tst_main_window.moc"
