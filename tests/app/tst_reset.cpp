// Reset of all settings against the simulated board: every step moves a
// control and the page's own handler writes, in the order of the steps; a
// control already at its start value writes nothing; a board lost half-way
// does not stop the reset, and the loss is reported once, after it.

#include <QSignalSpy>
#include <QStatusBar>

#include "rig/connection_rig.h"

using namespace rig;

namespace {

struct Access {
    QString reg;
    int access;
    bool operator==(const Access& o) const { return reg == o.reg && access == o.access; }
};

} // namespace

class tst_Reset : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> m_rig;

    MainTab& tabs() { return m_rig->tabs(); }

    // What the board received after mark, once every frame before a marker
    // read has arrived (frames arrive in the order they were sent).
    QVector<Access> framesSince(std::size_t mark)
    {
        const std::size_t markerAt = m_rig->sim.received().size();
        m_rig->registers().read_PH1LEVL();
        const int marker = codeOf(QStringLiteral("PH1LEVL"));
        QVector<Access> out;
        bool seen = false;
        for (int tries = 0; tries < 300 && !seen; ++tries) {
            const auto all = m_rig->sim.received();
            for (std::size_t i = std::max(mark, markerAt); i < all.size(); ++i)
                seen = seen || all[i].frame[2] == marker;
            if (!seen)
                QTest::qWait(10);
        }
        const auto all = m_rig->sim.received();
        for (std::size_t i = mark; i < all.size(); ++i) {
            if (all[i].frame[2] == marker)
                break;
            out.push_back({registerNameOf(all[i].frame[2]), all[i].frame[4]});
        }
        return out;
    }

    // A mark after every frame sent so far has reached the board.
    std::size_t quietMark()
    {
        const std::size_t before = m_rig->sim.received().size();
        framesSince(before);
        return m_rig->sim.received().size();
    }

    void reset()
    {
        Home_Tab& home = *tabs().Home_Widget;
        QVERIFY(home.Reset_button->isEnabled());
        emit home.Reset_button->pressed();
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
        connectToBoard(*m_rig);
    }

    void cleanup() { m_rig.reset(); }

    // One control changed on every page: each writes its register once, in
    // the order of the reset's steps, and nothing else goes out.
    void resetWritesEachChangedControlOnceInStepOrder()
    {
        tabs().Backlight_Widget->Day_bright_slider->setValue(500);
        tabs().Backlight_Widget->Dim_timeout_slider->setValue(5);
        tabs().Sink_Widget->Sink_Fade_In->setCurrentIndex(1);
        tabs().Interrupt_Widget->OVP_Button->setChecked(true);
        tabs().ALS_Widget->L2_Threshold->setValue(500);
        QVERIFY(m_rig->registers().BLMX1() != 0);

        const std::size_t mark = quietMark();
        QSignalSpy tabLogs(&tabs(), &MainTab::updateLogs);
        QSignalSpy tabStatus(&tabs(), &MainTab::statusUpdated);
        QElapsedTimer clock;
        clock.start();
        reset();
        const qint64 took = clock.elapsed();

        const QVector<Access> expected = {{"BLMX1", WRITE}, {"BLDIM", WRITE}, {"ISCF", WRITE},
                                          {"INTR_EN", WRITE}, {"L2_TRP", WRITE}, {"CFGR", READ}};
        QCOMPARE(framesSince(mark), expected);
        QCOMPARE(m_rig->sim.registerValue("BLMX1"), 0);
        QCOMPARE(m_rig->sim.registerValue("BLDIM"), 0);
        QCOMPARE(m_rig->sim.registerValue("L2_TRP"), 0);
        QCOMPARE(m_rig->sim.registerValue("INTR_EN"), m_rig->registers().INTR_EN());
        QVERIFY(!tabs().Interrupt_Widget->OVP_Button->isChecked());
        QCOMPARE(tabs().Backlight_Widget->Day_bright_edit->text(), QStringLiteral("0.0mA"));
        // 46 pauses of 0.1 s: the reset takes its time, as the board expects
        QVERIFY2(took >= 4500, qPrintable(QString::number(took)));
        QCOMPARE(tabLogs.last(), (QVariantList{QVariant::fromValue(LogLevel::Debug), "\nRESET DONE"}));
        QCOMPARE(tabStatus.last(), (QVariantList{"RESET Successful"}));

        // right after a reset everything is at its start value: nothing is
        // written (no INTR_EN either), and the reset still reports its end
        const std::size_t again = quietMark();
        tabLogs.clear();
        tabStatus.clear();
        reset();
        QCOMPARE(m_rig->window->Status_Bar->currentMessage(), QStringLiteral("RESET Successful"));
        QCOMPARE(framesSince(again), QVector<Access>{});
        QCOMPARE(tabLogs.size(), 1);
        QCOMPARE(tabLogs.last(), (QVariantList{QVariant::fromValue(LogLevel::Debug), "\nRESET DONE"}));
        QCOMPARE(tabStatus.size(), 1);
    }

    // A sink that is on is switched off first; its sliders then move only
    // its read-outs.
    void resetTurnsASinkOffBeforeItsSliders()
    {
        Sink_Setting_Tab& sink = *tabs().Sink_Widget;
        sink.S3_button->setChecked(true);
        sink.S3_Current_slider->setValue(1000);
        sink.S3_Timeout_Slider->setValue(2);
        const std::size_t mark = quietMark();
        reset();
        const QVector<Access> expected = {{"BLSEN", WRITE}, {"ISCC", WRITE}};
        const QVector<Access> got = framesSince(mark);
        QStringList names;
        for (const Access& a : got)
            names << a.reg;
        QVERIFY2(got == expected, qPrintable(names.join(' ')));
        QVERIFY(!sink.S3_button->isChecked());
        QCOMPARE(sink.S3_Current_slider->value(), 0);
        QCOMPARE(m_rig->sim.registerValue("ISCC") & 0x04, 0);
    }

    // The reset ends in the comparator 1 state from whichever state the
    // ambient-light page was in; comparator 2 is turned off by its own
    // handler first, so INTR_EN never enables both comparators.
    void resetEndsWithComparator1Only_data()
    {
        QTest::addColumn<QStringList>("clicks"); // ambient-light buttons clicked before the reset
        QTest::addColumn<QStringList>("writes"); // "REG=value" the reset sends

        QTest::newRow("comparator 1 selected") << QStringList{} << QStringList{};
        QTest::newRow("none selected") << QStringList{"COMP1_Button"}
                                       << QStringList{"INTR_EN=0x01", "CFGR=0x00"};
        QTest::newRow("comparator 2 selected")
            << QStringList{"COMP1_Button", "COMP2_Button"}
            << QStringList{"INTR_EN=0x00", "CFGR=0x00", "INTR_EN=0x01", "CFGR=0x00"};
        QTest::newRow("comparator 2 with both detectors on")
            << QStringList{"COMP1_Button", "COMP2_Button", "COMP2_L2_EN", "COMP2_L3_EN"}
            << QStringList{"CCFG2=0x02", "CCFG2=0x00", "INTR_EN=0x00", "CFGR=0x00", "INTR_EN=0x01", "CFGR=0x00"};
    }

    void resetEndsWithComparator1Only()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, writes);
        ALS_Setting_Tab& als = *tabs().ALS_Widget;
        for (const QString& name : clicks) {
            auto* button = als.findChild<QPushButton*>(name);
            QVERIFY2(button, qPrintable(name));
            QVERIFY2(button->isEnabled(), qPrintable(name));
            button->click();
        }
        const std::size_t mark = quietMark();
        reset();
        const QVector<Access> got = framesSince(mark);
        const auto all = m_rig->sim.received();
        QStringList sent;
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].access, WRITE);
            const int value = all[mark + std::size_t(i)].frame[5];
            sent << got[i].reg + QStringLiteral("=0x") + QString::number(value, 16).rightJustified(2, '0');
            if (got[i].reg == "INTR_EN")
                QVERIFY2((value & 0x03) != 0x03, qPrintable(sent.join(' ')));
        }
        QCOMPARE(sent, writes);
        QVERIFY(als.COMP1_Button->isChecked());
        QVERIFY(als.COMP1_Button->isEnabled());
        QVERIFY(!als.COMP2_Button->isChecked());
        QVERIFY(!als.COMP2_Button->isEnabled());
        QVERIFY(!als.COMP2_L2_EN->isChecked());
        QVERIFY(!als.COMP2_L3_EN->isChecked());
        // comparator 2's interrupt is off on the chip and in the mirror
        QCOMPARE(m_rig->sim.registerValue("INTR_EN") & 0x02, 0);
        QCOMPARE(m_rig->registers().INTR_EN() & 0x02, 0);
    }

    void resetShowsTheBusyCursorAndHoldsInputBack()
    {
        tabs().Backlight_Widget->Dim_timeout_slider->setValue(3);
        bool busySeen = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
                busySeen = true;
        });
        probe.start(20);
        reset();
        probe.stop();
        QVERIFY(busySeen);
        QVERIFY(!QApplication::overrideCursor());
    }

    // The board is lost half-way: the reset goes on to its end, then the
    // lost connection is reported once.
    void boardLostDuringResetIsReportedOnceAfterIt()
    {
        tabs().Backlight_Widget->Day_bright_slider->setValue(800);
        bool resetReturned = false;
        bool boxAfterReset = false;
        BoxAnswerer answerer(QMessageBox::Ok, [&] { boxAfterReset = resetReturned; });
        QTimer::singleShot(700, [&] { m_rig->sim.hangUp(); });
        reset();
        resetReturned = true;
        QCOMPARE(m_rig->window->Status_Bar->currentMessage(), QStringLiteral("RESET Successful"));
        QVERIFY(m_rig->log().contains(QStringLiteral("RESET DONE")));
        QTRY_COMPARE(answerer.texts, QStringList{"Connection interrupted."});
        QVERIFY(boxAfterReset);
        QTest::qWait(300);
        QCOMPARE(answerer.texts.size(), 1);
        QCOMPARE(tabs().currentIndex(), 0);
        QVERIFY(!m_rig->system().uart_open_flag);
    }
};

QTEST_MAIN(tst_Reset)
#include "tst_reset.moc"
