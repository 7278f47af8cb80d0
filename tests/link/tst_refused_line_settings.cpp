// Line settings the port cannot take. A pseudo-terminal, like some USB serial
// drivers, has no parity and only 8 data bits; its driver drops the bits and
// reports success the first time. Such a setting is refused every time and
// changes nothing, on the open port and at the next open.

#include <QtTest>

#include "board_sim.h"
#include "link_fixtures.h"
#include "phy/controller_class.h"
#include "phy/io_control.h"
#include "phy/uart_class.h"

using namespace linktest;

Q_DECLARE_METATYPE(IOControlValue)

namespace {


QStringList settings(Controller_Class& ctrl)
{
    QStringList out;
    for (const auto& key : UART_Class::ioControlKeys())
        out << QString::fromStdString(key) + "=" + describe(ctrl.CTRL_Update_Settings({"GET", key}));
    return out;
}

// The transport on the simulated board's pseudo-terminal.
struct Board {
    BoardSim sim;
    std::shared_ptr<UartSharedState> state = std::make_shared<UartSharedState>(0ms);
    Controller_Class ctrl{DEV_PERIPH_UART, state};
    UART_Class& uart = *ctrl.peripheral();

    Board()
    {
        state->debugSink().setOutput(nullptr);
        if (sim.start()) {
            (void)ctrl.CTRL_Update_Settings({"SET", "PORT", sim.slavePath()});
            (void)ctrl.CTRL_Update_Settings({"SET", "BAUD", "115200"});
        }
    }
    // A command goes out and its reply comes back.
    bool exchangesFrames()
    {
        const std::size_t before = sim.received().size();
        const Frame f = buildFrame(*commandCodeOf("BKL52X_MOD_MFDVID"), LENGTH, READ, DONTCARE);
        if (!uart.UART_Writeline(std::vector<std::uint8_t>(f.begin(), f.end()), FRAME_SIZE))
            return false;
        if (!sim.waitForSent(before + 1, 3000ms))
            return false;
        return waitUntil([&] {
            const auto r = uart.UART_Read();
            const auto* cut = std::get_if<ReceivedFrame>(&r);
            return cut && cut->frame[2] == *replyCodeOf("BKL52X_MOD_MFDVID_RSP");
        });
    }
};

} // namespace

class tst_RefusedLineSettings : public QObject {
    Q_OBJECT
private slots:
    void refusedOnTheOpenPortEveryTime_data();
    void refusedOnTheOpenPortEveryTime();
    void refusedAtTheNextOpen_data();
    void refusedAtTheNextOpen();

private:
    void rows();
};

void tst_RefusedLineSettings::rows()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<IOControlValue>("value");
    QTest::newRow("even parity") << "PARITY" << IOControlValue("E");
    QTest::newRow("odd parity") << "PARITY" << IOControlValue("O");
    QTest::newRow("mark parity") << "PARITY" << IOControlValue("M");
    QTest::newRow("space parity") << "PARITY" << IOControlValue("S");
    QTest::newRow("7 data bits") << "BYTESIZE" << IOControlValue(7LL);
    QTest::newRow("5 data bits") << "BYTESIZE" << IOControlValue(5LL);
}

void tst_RefusedLineSettings::refusedOnTheOpenPortEveryTime_data()
{
    rows();
}

void tst_RefusedLineSettings::refusedOnTheOpenPortEveryTime()
{
    QFETCH(QString, key);
    QFETCH(IOControlValue, value);
    Board b;
    QVERIFY(b.sim.isRunning());
    QVERIFY(b.ctrl.CTRL_Open());
    const QStringList before = settings(b.ctrl);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const IOControlValue r = b.ctrl.CTRL_Update_Settings({"SET", key.toStdString(), value});
        QVERIFY2(isIoControlFailure(r), qPrintable(QString("attempt %1 gave %2").arg(attempt).arg(describe(r))));
        QCOMPARE(settings(b.ctrl), before);
    }
    QVERIFY(b.uart._get_isConnected());
    QVERIFY(b.exchangesFrames());
    QVERIFY(b.ctrl.CTRL_Close());
}

void tst_RefusedLineSettings::refusedAtTheNextOpen_data()
{
    rows();
}

void tst_RefusedLineSettings::refusedAtTheNextOpen()
{
    QFETCH(QString, key);
    QFETCH(IOControlValue, value);
    Board b;
    QVERIFY(b.sim.isRunning());
    // A closed port only stores the setting; the open finds the line cannot take it.
    QCOMPARE(describe(b.ctrl.CTRL_Update_Settings({"SET", key.toStdString(), value})), QString("true"));
    QVERIFY(!b.ctrl.CTRL_Open());
    QVERIFY(!b.uart._get_isConnected());
    QVERIFY2(b.uart.openFailure().rfind("settings refused", 0) == 0, b.uart.openFailure().c_str());

    // Back to 8N1 the same port opens and works.
    QCOMPARE(describe(b.ctrl.CTRL_Update_Settings({"SET", "PARITY", "N"})), QString("true"));
    QCOMPARE(describe(b.ctrl.CTRL_Update_Settings({"SET", "BYTESIZE", 8LL})), QString("true"));
    QVERIFY(b.ctrl.CTRL_Open());
    QVERIFY(b.exchangesFrames());
    QVERIFY(b.ctrl.CTRL_Close());
}

QTEST_GUILESS_MAIN(tst_RefusedLineSettings)
#include "tst_refused_line_settings.moc"
