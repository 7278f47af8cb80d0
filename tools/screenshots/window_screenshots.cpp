// Draws the window connected to a simulated BKL520 at the screen sizes given
// and saves a picture of every page, offscreen: what a user sees on a laptop
// and on a large screen, for reviews and release notes. Besides, it draws the
// interrupt page (at the last size) after READ STATUS with two protection
// events raised on the board, and the register map window after "Read all
// from chip" with one register changed on the board behind its back, and the
// recorder: a recording started on the short-circuit flag (raised on the
// board after the pre-trigger samples), the flags in their lanes above
// BLMX1 in mA, and its "Curves" tab.
//
//   window_screenshots OUT_DIR WIDTHxHEIGHT [WIDTHxHEIGHT...]
//
// Run it in the build folder (its pictures and the fetched fonts are there),
// e.g. QT_QPA_PLATFORM=offscreen tools/screenshots/window_screenshots shots 1366x690 1920x1170
// Sizes are the window's, in Qt's logical pixels; QT_SCALE_FACTOR scales them.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/pages/home_tab.h"
#include "app/pages/interrupt_tab.h"
#include "app/shell/recorder_window.h"
#include "app/shell/register_map_window.h"
#include "app/shell/uart_setting.h"
#include "app/style/picture_paths.h"
#include "app/style/widget_configs.h"
#include "board_sim.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

namespace {

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QTest::qWait(20);
}

bool save(QWidget& widget, const QString& file)
{
    if (!widget.grab().save(file)) {
        std::fprintf(stderr, "window_screenshots: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    enableHighDpiPictures();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: window_screenshots OUT_DIR WIDTHxHEIGHT [WIDTHxHEIGHT...]\n");
        return 2;
    }
    const QDir out(args[0]);
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "window_screenshots: cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    QList<QSize> sizes;
    const QRegularExpression sizeText(QStringLiteral("^(\\d+)x(\\d+)$"));
    for (const QString& arg : args.mid(1)) {
        const auto m = sizeText.match(arg);
        if (!m.hasMatch()) {
            std::fprintf(stderr, "window_screenshots: not a size: %s\n", qPrintable(arg));
            return 2;
        }
        sizes << QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    const QDir fonts(QStringLiteral("fonts"));
    for (const QString& face : fonts.entryList({QStringLiteral("*.ttf")}))
        QFontDatabase::addApplicationFont(fonts.filePath(face));

    BoardSim sim(BoardSimOptions{SimChip::BKL520, {}, nullptr});
    if (!sim.start()) {
        std::fprintf(stderr, "window_screenshots: simulated board: %s\n", sim.lastError().c_str());
        return 1;
    }
    auto transport = std::make_shared<UartSharedState>();
    transport->debugSink().setOutput(nullptr);
    System_Mod module(transport);
    MainWindow window(module);
    window.show();
    MainTab& tabs = *window.Main_Tab_Widget;
    tabs.Home_Widget->Activate_button->click();
    tabs.uart_dialog->COM_cbox->setEditText(QString::fromStdString(sim.slavePath()));
    tabs.uart_dialog->Connect_Button_->click();
    if (!window.BKL52X_System->connected_flag) {
        std::fprintf(stderr, "window_screenshots: the window did not connect\n");
        return 1;
    }
    const char* const pages[] = {"home", "backlight", "sink", "interrupt", "ambient-light"};
    for (const QSize& size : sizes) {
        window.resize(size);
        for (int tab = 0; tab < tabs.count(); ++tab) {
            tabs.setCurrentIndex(tab);
            settle(400);
            const QString file =
                out.filePath(QStringLiteral("%1x%2-%3.png").arg(size.width()).arg(size.height()).arg(pages[tab]));
            if (!save(window, file))
                return 1;
        }
    }

    // The last size, where the page shows all three events without
    // scrolling. Through the home page: it ends the ambient-light page's
    // polling, which entering the interrupt page again does not.
    const QSize faultSize = sizes.last();
    const QString prefix = QStringLiteral("%1x%2-").arg(faultSize.width()).arg(faultSize.height());
    window.resize(faultSize);
    tabs.setCurrentIndex(0);
    settle(400);
    // Short circuit and thermal shutdown pending, shown by READ STATUS.
    tabs.setCurrentIndex(3);
    settle(400);
    sim.raiseFault(SimFault::Short);
    sim.raiseFault(SimFault::ThermalShutdown);
    tabs.Interrupt_Widget->Read_Status_Button->click();
    settle(800);
    if (!save(window, out.filePath(prefix + QStringLiteral("interrupt-faults.png"))))
        return 1;
    tabs.Interrupt_Widget->Clear_Button->click();
    tabs.setCurrentIndex(0);
    settle(400);

    // The register map after a read of the whole chip: BLMX1 was changed on
    // the board, its row is marked; CFGR is opened on its fields.
    sim.setRegisterValue("BLMX1", 0x33);
    window.showRegisterMap();
    RegisterMapWindow& map = *window.Register_Map;
    map.resize(900, 800);
    if (!map.readAllFromChip() || map.differing().size() != 1) {
        std::fprintf(stderr, "window_screenshots: Read all from chip did not mark one register\n");
        return 1;
    }
    map.registerItem(RegisterClass::Value::CFGR)->setExpanded(true);
    map.Register_Tree->scrollToItem(map.registerItem(RegisterClass::Value::BLMX1));
    settle(200);
    if (!save(map, out.filePath(QStringLiteral("register-map.png"))))
        return 1;
    map.close();

    // The recorder waiting for the short-circuit flag with ten samples
    // before it; the board raises the flag after fifteen samples, and the
    // light falls to dark (the comparator's L3 output) a little later.
    window.Registers->storeRegisterValue(RegisterClass::Value::L3_TRP, 20);
    window.Registers->loadValue(RegisterClass::Value::L3_TRP);
    window.Registers->storeRegisterValue(RegisterClass::Value::CCFG, 0x03);
    window.Registers->loadValue(RegisterClass::Value::CCFG);
    sim.setLight(1000.0);
    RecorderWindow& recorder = *window.Recorder;
    window.Recorder_Button->click();
    recorder.resize(1200, 700);
    recorder.Interval_Box->setValue(100);
    recorder.Trigger_Input->setText(QStringLiteral("MDCR2.SHORT==1"));
    recorder.Pre_Box->setValue(10);
    recorder.Span_Box->setCurrentIndex(0); // 10 s
    // A backlight current beneath the flags' lanes, in mA.
    sim.setRegisterValue("BLMX1", 0x50);
    recorder.addSignal(QStringLiteral("BLMX1"));
    recorder.Milliamps_Box->setChecked(true);
    QTemporaryDir csvDir;
    if (!recorder.recordTo(csvDir.filePath(QStringLiteral("short.csv")))) {
        std::fprintf(stderr, "window_screenshots: the recorder did not start\n");
        return 1;
    }
    const auto waitForSamples = [&](std::size_t n) {
        QElapsedTimer t;
        t.start();
        while (recorder.store().size() < n && t.elapsed() < 30000)
            QTest::qWait(20);
        if (recorder.store().size() < n)
            std::fprintf(stderr, "window_screenshots: the recorder took %zu samples, not %zu\n", recorder.store().size(), n);
        return recorder.store().size() >= n;
    };
    if (!waitForSamples(15))
        return 1;
    sim.raiseFault(SimFault::Short);
    if (!waitForSamples(25))
        return 1;
    sim.setLight(0.0);
    sim.setRegisterValue("BLMX1", 0x18);
    if (!waitForSamples(40))
        return 1;
    recorder.stopSampling();
    recorder.Cursor_Label->setText(recorder.cursorText(recorder.store().lastTime().value_or(0)));
    settle(300);
    if (!save(recorder, out.filePath(QStringLiteral("recorder-short-trigger.png"))))
        return 1;
    recorder.Tabs->setCurrentIndex(1);
    settle(300);
    if (!save(recorder, out.filePath(QStringLiteral("recorder-curves.png"))))
        return 1;
    recorder.close();
    return 0;
}
