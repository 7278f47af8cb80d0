#pragma once
// Shared fixture of the whole-window tests: the main window on its own link,
// the simulated board on a pseudo-terminal, and small helpers to drive them.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/pages/als_tab.h"
#include "app/pages/backlight_tab.h"
#include "app/pages/interrupt_tab.h"
#include "app/pages/sink_tab.h"
#include "app/style/widget_configs.h"
#include "app/gui_test_support.h"
#include "window.h"

Q_DECLARE_METATYPE(SimChip)

namespace rig {

using namespace gui_test;

inline const QStringList kBulkOrder = {"MDCR",  "MDCR2", "INTR_EN", "CFGR",   "BLSEN",  "BLOFF",  "BLDIM",  "BLFR",
                                "BLMX1", "BLMX2", "BLMX3",   "BLDM1",  "BLDM2",  "BLDM3",  "ISCFR",  "ISCC",
                                "ISCT1", "ISCT2", "ISCF",    "ISC7",   "ISC6",   "ISC5",   "ISC4",   "ISC3",
                                "ISC2",  "ISC1",  "CCFG",    "CCFG2",  "L2_TRP", "L2_HYS", "L3_TRP", "L3_HYS"};

// A frame the board should receive: register, READ or WRITE, and the value
// written.
struct Expected {
    QString reg;
    int access;
    int value;
};

inline int codeOf(const QString& reg)
{
    return *commandCodeOf(("BKL52X_MOD_" + reg).toStdString());
}

// The register a frame's command code names ("CFGR"), or "code N" for a code
// that names none.
inline QString registerNameOf(int code)
{
    if (const auto name = commandNameOf(code))
        return QString::fromStdString(*name).remove(QStringLiteral("BKL52X_MOD_"));
    return QStringLiteral("code %1").arg(code);
}

// Frames the connect sequence sends: the identifier read, three version
// reads, the bulk write of the start values, then the lamp.
constexpr std::size_t kConnectFrames = 37;

// Presses the connect button of the home page, types the port into the
// dialog and presses Connect: the sequence runs before click() returns.
inline void connectTo(Rig& rig, const QString& port)
{
    rig.home().Activate_button->click();
    QVERIFY(rig.dialog().isVisible());
    rig.dialog().COM_cbox->setEditText(port);
    rig.dialog().Connect_Button_->click();
    QVERIFY(!rig.dialog().isVisible());
}

inline void expectConnected(Rig& rig, bool bkl520)
{
    QVERIFY(rig.system().connected_flag);
    QVERIFY(rig.system().uart_open_flag);
    QVERIFY(rig.system().read_loop);
    QVERIFY(rig.home().Activate_button->isChecked());
    for (int tab = 1; tab <= 3; ++tab)
        QVERIFY(rig.tabs().isTabEnabled(tab));
    QCOMPARE(rig.tabs().isTabEnabled(4), bkl520);
}

// Connects the window to its simulated board (already started) through the
// home page and waits until the board has received every frame of the
// connect sequence.
inline void connectToBoard(Rig& rig, bool bkl520 = true)
{
    connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
    expectConnected(rig, bkl520);
    QVERIFY(rig.sim.waitForReceived(kConnectFrames, std::chrono::milliseconds(3000)));
}

// The board has answered every frame it received and no reply is in flight:
// both hold for 200 ms on end (a loaded machine may take a while to move a
// reply from the port to the reply queue). Returns whether that happened
// within the deadline.
inline bool linkSettled(Rig& rig, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000))
{
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    std::size_t lastQueued = rig.module->middlewareQueue()._get_queues_size();
    while (total.elapsed() < deadline.count()) {
        const std::size_t queued = rig.module->middlewareQueue()._get_queues_size();
        const bool answered = rig.sim.sent().size() >= rig.sim.received().size();
        if (!answered || queued != lastQueued || rig.transport->transportQueue()._get_queues_size() != 0)
            quiet.restart();
        lastQueued = queued;
        if (quiet.elapsed() >= 200)
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace rig
