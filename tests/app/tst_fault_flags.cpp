// The chip's protection flags on the interrupt page, against the simulated
// board: a fault raised on the board shows, after "READ STATUS", as a red
// ring on its event's button and a WARNING line naming it; CLEAR INTERRUPT
// clears the display and the chip's flags.

#include "rig/connection_rig.h"

using namespace rig;

// addColumn and QFETCH look the type of a column up in the meta-type system, so the list of faults
// has to be declared there.
Q_DECLARE_METATYPE(QList<SimFault>)

class tst_FaultFlags : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> m_rig;

    // Usable only between initTestCase and cleanupTestCase, while the rig exists.
    Interrupt_Setting_Tab& page() { return *m_rig->tabs().Interrupt_Widget; }

    // The names always come in the order short, ovp, tsd. QCOMPARE on lists is order-sensitive, so
    // the "shown" column has to list them the same way.
    QStringList ringed()
    {
        QStringList out;
        if (page().shortPending())
            out << "short";
        if (page().ovpPending())
            out << "ovp";
        if (page().tsdPending())
            out << "tsd";
        return out;
    }

    // Reads the status and waits until its reply has been decoded and shown.
    void readStatus()
    {
        // The log keeps the lines of earlier reads, so only a rise in the count proves a new
        // answer. The phrase occurs both in the "No protection interrupt pending" line and in each
        // WARNING line, so the wait ends whether or not a fault is pending.
        const int before = m_rig->log().count(QStringLiteral("interrupt pending"));
        page().Read_Status_Button->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->log().count(QStringLiteral("interrupt pending")) > before, 5000);
    }

private slots:
    // One connection serves all tests of the class. The link settles once after connecting and
    // again after the change to the interrupt page, tab 3, so that frames of either step are not
    // mixed up with those of the first test.
    void initTestCase()
    {
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
        connectToBoard(*m_rig);
        QVERIFY(linkSettled(*m_rig));
        m_rig->tabs().setCurrentIndex(3);
        QVERIFY(linkSettled(*m_rig));
    }

    void cleanupTestCase() { m_rig.reset(); }

    void buttonsHaveNamesAndTips()
    {
        QCOMPARE(page().Read_Status_Button->text(), QStringLiteral("READ STATUS"));
        QVERIFY(!page().Read_Status_Button->toolTip().isEmpty());
    }

    void pendingFaultsShownAndCleared_data()
    {
        QTest::addColumn<QList<SimFault>>("faults");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("warnings");
        // The number in the warning is the whole register, not the bit of the named event; with a
        // single fault the two are the same.
        QTest::newRow("short circuit") << QList<SimFault>{SimFault::Short} << QStringList{"short"}
                                       << QStringList{"Short-circuit protection interrupt pending (MDCR2 0x10)"};
        QTest::newRow("over-voltage") << QList<SimFault>{SimFault::Overvoltage} << QStringList{"ovp"}
                                      << QStringList{"Overvoltage protection interrupt pending (MDCR2 0x04)"};
        QTest::newRow("thermal shutdown") << QList<SimFault>{SimFault::ThermalShutdown} << QStringList{"tsd"}
                                          << QStringList{"Thermal shutdown protection interrupt pending (MDCR2 0x08)"};
        // Each of the three lines carries the combined value: 0x10 + 0x04 + 0x08 = 0x1c.
        QTest::newRow("all three") << QList<SimFault>{SimFault::Short, SimFault::Overvoltage, SimFault::ThermalShutdown}
                                   << QStringList{"short", "ovp", "tsd"}
                                   << QStringList{"Short-circuit protection interrupt pending (MDCR2 0x1c)",
                                                  "Overvoltage protection interrupt pending (MDCR2 0x1c)",
                                                  "Thermal shutdown protection interrupt pending (MDCR2 0x1c)"};
    }

    // Every row begins by reading MDCR2 as 0x00, so each row depends on the one before having
    // cleared its faults at the end.
    void pendingFaultsShownAndCleared()
    {
        QFETCH(QList<SimFault>, faults);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, warnings);
        Rig& rig = *m_rig;

        // Nothing pending: nothing ringed, one INFO line.
        readStatus();
        QVERIFY(ringed().isEmpty());
        QVERIFY(rig.log().contains(QStringLiteral("No protection interrupt pending (MDCR2 0x00)")));

        for (SimFault f : faults)
            rig.sim.raiseFault(f);
        // Taken after the first read, so the difference below belongs to the second read alone.
        const int warningsBefore = rig.log().count(QStringLiteral("WARNING"));
        readStatus();
        QCOMPARE(ringed(), shown);
        for (const QString& w : warnings)
            QVERIFY2(rig.log().contains(QStringLiteral("WARNING  ") + w), qPrintable(w));
        // An exact difference also catches a warning for an event that was not raised: one line
        // for a single fault, three for "all three".
        QCOMPARE(rig.log().count(QStringLiteral("WARNING")) - warningsBefore, warnings.size());
        // The event buttons' enables are untouched: showing is not toggling.
        for (QPushButton* b : {(QPushButton*)page().Short_Button, (QPushButton*)page().OVP_Button,
                               (QPushButton*)page().TSD_Button})
            QVERIFY(!b->isChecked());

        page().Clear_Button->click();
        // Checked without waiting after the click: the rings go at once, not when the chip's reply
        // arrives.
        QVERIFY(ringed().isEmpty());
        QVERIFY(linkSettled(rig));
        QCOMPARE(rig.sim.registerValue("MDCR2"), 0);
        // With the link settled, the clear is the last frame. Byte 2 is the register code, byte 4
        // the access and byte 5 the data; 0x1F covers the three fault bits 0x10, 0x08 and 0x04.
        const auto frames = rig.sim.received();
        QCOMPARE(int(frames.back().frame[2]), codeOf("MDCR2"));
        QCOMPARE(int(frames.back().frame[4]), WRITE);
        QCOMPARE(int(frames.back().frame[5]), 0x1F);
    }

    // The replies to CLEAR INTERRUPT's writes carry MDCR2 too; only a
    // status read is shown.
    void writeRepliesAreNotTakenForStatus()
    {
        Rig& rig = *m_rig;
        rig.sim.raiseFault(SimFault::Short);
        const int before = rig.log().count(QStringLiteral("interrupt pending"));
        page().Clear_Button->click();
        QVERIFY(linkSettled(rig));
        // Had the reply been decoded as a status, it would have added a line with this phrase,
        // whatever value it carried.
        QCOMPARE(rig.log().count(QStringLiteral("interrupt pending")), before);
        QVERIFY(ringed().isEmpty());
    }

    void readStatusSendsOneReadOfMdcr2()
    {
        Rig& rig = *m_rig;
        // Anything still on its way from an earlier test would otherwise be counted as a frame of
        // this read.
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        readStatus();
        // Settling again gives a surplus second frame the time to arrive before the count is
        // compared.
        QVERIFY(linkSettled(rig));
        const auto frames = rig.sim.received();
        QCOMPARE(frames.size(), before + 1);
        QCOMPARE(int(frames.back().frame[2]), codeOf("MDCR2"));
        QCOMPARE(int(frames.back().frame[4]), READ);
    }

    // Has to stay the last slot: Qt Test runs them in the order of declaration, and the connection
    // ends here. That only "tsd" is ringed relies on the earlier tests having cleared their
    // faults.
    void disconnectClearsTheDisplay()
    {
        Rig& rig = *m_rig;
        rig.sim.raiseFault(SimFault::ThermalShutdown);
        readStatus();
        QCOMPARE(ringed(), QStringList{"tsd"});
        rig.home().Disconnect();
        QVERIFY(ringed().isEmpty());
    }
};

QTEST_MAIN(tst_FaultFlags)
#include "tst_fault_flags.moc"
