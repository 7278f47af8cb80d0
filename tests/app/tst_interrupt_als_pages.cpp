// The interrupt page and the ambient-light page against the simulated board:
// the frames each user action writes, the comparator selection, the level
// display driven by the simulated light, the comparator polling as pages are
// left and re-entered, the reload button, and the start state at disconnect.

#include <QSignalSpy>
#include <QSlider>

#include "rig/connection_rig.h"
#include "session/comparator_poller.h"

using namespace rig;

namespace {

// Frames as readable lines, so that a mismatch shows which frame differs.
QStringList lines(const QVector<Expected>& frames)
{
    // An expected {"INTR_EN", WRITE, 0x04} becomes "write INTR_EN 0x04". A read is printed without
    // its value, so the value given for an expected read is not compared.
    QStringList out;
    for (const Expected& e : frames)
        out << (e.access == READ ? QStringLiteral("read %1").arg(e.reg)
                                 : QStringLiteral("write %1 0x%2").arg(e.reg).arg(e.value, 2, 16, QLatin1Char('0')));
    return out;
}

// The poller's reads of the comparator registers come once a second whatever
// the test does; they are counted apart.
bool isComparatorPoll(const SimFrameRecord& r)
{
    // Only reads count as polls; a page's writes to CCFG and CCFG2 are still compared as its own
    // frames.
    return r.frame[4] == READ && (r.frame[2] == codeOf("CCFG") || r.frame[2] == codeOf("CCFG2"));
}

// The ambient-light controls whose enabled state makes up the comparator selection.
const QStringList kAlsControls = {"COMP1_Button", "COMP2_Button",  "COMP1_Filter", "COMP2_Filter",
                                  "COMP1_L2_EN",  "COMP1_L3_EN",   "COMP2_L2_EN",  "COMP2_L3_EN",
                                  "L2_Threshold", "L2_Hysteresis", "L3_Threshold", "L3_Hysteresis"};

} // namespace

// The "frames" column of the action table holds this type, and addColumn and QFETCH need it known
// to the meta-type system.
Q_DECLARE_METATYPE(QVector<Expected>)

class tst_InterruptAlsPages : public QObject {
    Q_OBJECT

    // One connection for the whole class: the rows run in order, each from
    // the state the previous one left.
    std::unique_ptr<Rig> m_rig;
    // Both snapshots are taken before the board is connected and compared again in the last test,
    // after the disconnect.
    QStringList m_interruptStart;
    QStringList m_alsStart;

    ALS_Setting_Tab& als() { return *m_rig->tabs().ALS_Widget; }
    Interrupt_Setting_Tab& interrupt() { return *m_rig->tabs().Interrupt_Widget; }

    // Every reply the board sent has been decoded and logged: nothing is on
    // the way in either direction.
    void waitQuiet()
    {
        Rig& rig = *m_rig;
        // Compares totals since the start of the connection, so it needs one logged response for
        // every frame the board ever received. A frame still on its way to the board is in neither
        // total; settle() closes that gap with its own read.
        QTRY_VERIFY_WITH_TIMEOUT(rig.log().count(QStringLiteral("RESPONSE: ")) == int(rig.sim.received().size()),
                                 5000);
    }

    // The test's own read of a register no page uses goes out after every
    // frame the page has written so far: once the board has it, it has them
    // all, and once its reply is decoded the link is quiet.
    void settle()
    {
        Rig& rig = *m_rig;
        // Marked before the read is sent, so that the search below cannot be satisfied by the read
        // of an earlier settle().
        const std::size_t before = rig.sim.received().size();
        rig.registers().read_PH1LEVL();
        auto sentinelArrived = [&] {
            const auto frames = rig.sim.received();
            for (std::size_t i = before; i < frames.size(); ++i)
                if (isSentinel(frames[i]))
                    return true;
            return false;
        };
        // Two waits in this order: first the read must reach the board, which puts every earlier
        // page frame there too, then all replies must be decoded.
        QTRY_VERIFY_WITH_TIMEOUT(sentinelArrived(), 5000);
        waitQuiet();
    }

    // Recognises the read that settle() sends. pageFramesSince() leaves these out, so the test's
    // own traffic never shows up as a page's.
    static bool isSentinel(const SimFrameRecord& r)
    {
        return r.frame[4] == READ && r.frame[2] == codeOf("PH1LEVL");
    }

    // Turns the frames from index first onwards into comparable entries, in the order received.
    // The reads of settle() are dropped, and comparator polls are left out and added to polls if
    // the caller passes a counter. Reads get the value 0, whatever their data byte holds.
    QVector<Expected> pageFramesSince(std::size_t first, int* polls = nullptr)
    {
        QVector<Expected> out;
        const auto frames = m_rig->sim.received();
        for (std::size_t i = first; i < frames.size(); ++i) {
            if (isSentinel(frames[i]))
                continue;
            if (isComparatorPoll(frames[i])) {
                if (polls)
                    ++*polls;
                continue;
            }
            const Frame& f = frames[i].frame;
            if (f[2] == 1) // a lamp of the board: D0 names it, D1 is on or off
                out.push_back({QStringLiteral("lamp %1").arg(f[4]), WRITE, f[5]});
            else
                out.push_back({registerNameOf(f[2]), f[4], f[4] == READ ? 0 : int(f[5])});
        }
        return out;
    }

    // Runs the same filter as the page frames, but keeps only its count of polls.
    int comparatorReadsSince(std::size_t first)
    {
        int polls = 0;
        pageFramesSince(first, &polls);
        return polls;
    }

    // Finds a control by its object name at any depth below the tabs. A misspelt name ends the
    // program with a message, as the callers use the pointer without checking it.
    QWidget* control(const QString& name)
    {
        auto* w = m_rig->tabs().findChild<QWidget*>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }

    // "tab 4", "click COMP1_Button", "set L2_Threshold 43", "index COMP1_Filter 3"
    void perform(const QString& step)
    {
        // The first word selects the action, the second the control or tab index, the third the
        // value. Tab 2 is the sink page, 3 the interrupt page and 4 the ambient-light page. As
        // usual in Qt, click() does nothing on a disabled button, while setValue() and
        // setCurrentIndex() work on a disabled control too, but signal nothing if the value stays
        // the same.
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("tab"))
            m_rig->tabs().setCurrentIndex(w[1].toInt());
        else if (w[0] == QLatin1String("click"))
            qobject_cast<QAbstractButton*>(control(w[1]))->click();
        else if (w[0] == QLatin1String("set"))
            qobject_cast<QSlider*>(control(w[1]))->setValue(w[2].toInt());
        else if (w[0] == QLatin1String("index"))
            qobject_cast<QComboBox*>(control(w[1]))->setCurrentIndex(w[2].toInt());
        else
            qFatal("unknown step %s", qPrintable(step));
    }

    // Asks for the state relative to the page, so a disabled page or tab widget around it does not
    // count. The result keeps the order of kAlsControls; startState() compares it unsorted and
    // relies on that.
    QStringList enabledAlsControls()
    {
        QStringList out;
        for (const QString& name : kAlsControls)
            if (control(name)->isEnabledTo(&als()))
                out << name;
        return out;
    }

    // What a user sees of a page's named controls.
    static QStringList snapshot(QWidget* page)
    {
        QStringList out;
        // One line for each named widget, with its enabled state and whatever a user can read off
        // its kind: a slider at 3000 gives "L2_Threshold enabled value=3000". Unnamed widgets and
        // Qt's internal children, whose names start with "qt_", are skipped.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            QString s = w->objectName() + (w->isEnabledTo(page) ? " enabled" : " disabled");
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                s += QStringLiteral(" checked=%1 text=%2").arg(b->isChecked()).arg(b->text());
            if (auto* sl = qobject_cast<QSlider*>(w))
                s += QStringLiteral(" value=%1").arg(sl->value());
            if (auto* c = qobject_cast<QComboBox*>(w))
                s += QStringLiteral(" index=%1").arg(c->currentIndex());
            if (auto* e = qobject_cast<QLineEdit*>(w))
                s += QStringLiteral(" text=%1").arg(e->text());
            if (auto* l = qobject_cast<QLabel*>(w))
                s += QStringLiteral(" text=%1").arg(l->text());
            out << s;
        }
        // Sorted so that two snapshots compare equal whatever the order of the child widgets.
        out.sort();
        return out;
    }

    // Selects comparator 1, 2 or none (0) the way a user must: through "none".
    void selectComparator(int n)
    {
        // The one that is on must go off first: while a comparator is selected the other's button
        // is disabled, and a click on it would do nothing. Going from 1 to 2 therefore clicks
        // COMP1_Button, then COMP2_Button. If n is already selected nothing is clicked.
        auto* c1 = qobject_cast<QAbstractButton*>(control("COMP1_Button"));
        auto* c2 = qobject_cast<QAbstractButton*>(control("COMP2_Button"));
        if (c1->isChecked() && n != 1)
            c1->click();
        if (c2->isChecked() && n != 2)
            c2->click();
        if (n == 1 && !c1->isChecked())
            c1->click();
        if (n == 2 && !c2->isChecked())
            c2->click();
    }

    // Clicks only where the state differs, so a detector that is already right causes no frame.
    // The comparator has to be selected first, as its detector buttons are disabled otherwise.
    void setDetectors(int comparator, bool l2, bool l3)
    {
        const QString prefix = QStringLiteral("COMP%1_").arg(comparator);
        for (const auto& [name, on] : {std::pair<QString, bool>{prefix + "L2_EN", l2}, {prefix + "L3_EN", l3}}) {
            auto* b = qobject_cast<QAbstractButton*>(control(name));
            if (b->isChecked() != on)
                b->click();
        }
    }

private slots:
    void initTestCase()
    {
        // Taken before anything ran: what the pages must return to.
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        m_interruptStart = snapshot(&interrupt());
        m_alsStart = snapshot(&als());
        QVERIFY(m_rig->sim.start());
        connectToBoard(*m_rig);
        waitQuiet();
        // building the pages and connecting wrote nothing of theirs
        QCOMPARE(m_rig->sim.received().size(), std::size_t(37));
    }

    void cleanupTestCase()
    {
        m_rig.reset();
    }

    // Has to run before any test that touches the pages, since it checks the untouched state.
    void startState()
    {
        Interrupt_Setting_Tab& i = interrupt();
        for (QPushButton* b : {(QPushButton*)i.Short_Button, (QPushButton*)i.OVP_Button, (QPushButton*)i.TSD_Button}) {
            QVERIFY(b->isCheckable());
            QVERIFY(!b->isChecked());
        }
        QCOMPARE(i.Clear_Button->text(), QStringLiteral("CLEAR INTERRUPT"));
        QVERIFY(!i.Clear_Button->isCheckable());

        ALS_Setting_Tab& a = als();
        QVERIFY(a.COMP1_Button->isChecked());
        QVERIFY(!a.COMP2_Button->isChecked());
        // With comparator 1 selected, comparator 2's controls are disabled, its button included.
        // The threshold and hysteresis sliders stay disabled until a detector is switched on.
        QCOMPARE(enabledAlsControls(),
                 (QStringList{"COMP1_Button", "COMP1_Filter", "COMP1_L2_EN", "COMP1_L3_EN"}));
        QCOMPARE(a.COMP1_Filter->count(), 8);
        QCOMPARE(a.COMP1_Filter->itemText(7), QStringLiteral("10240ms"));
        QCOMPARE(a.COMP2_Filter->currentText(), QStringLiteral("80ms"));
        // The L2 sliders count tenths of a microampere, so 11060 is 1106 uA. The L3 sliders count
        // hundredths, so 13770 is 137.7 uA.
        QCOMPARE(a.L2_Threshold->maximum(), 11060);
        QCOMPARE(a.L3_Hysteresis->maximum(), 13770);
        QCOMPARE(a.L2_Threshold_Edit->text(), QStringLiteral("0uA"));
        QCOMPARE(a.L3_Hysteresis_Edit->text(), QStringLiteral("0uA"));
        // The start text is "OFF" in capitals; the poller shows "Off" when no detector is on, so
        // the two can be told apart.
        QCOMPARE(a.Level_Disp->text(), QStringLiteral("OFF"));
        QCOMPARE(a.Backlight_Values_Indicator->text(), QStringLiteral("Daylight:\t   0mA\nOffice:\t   0mA\nDark:\t   0mA"));
        QCOMPARE(a.Reload_Button->text(), QStringLiteral("Reload Settings"));
        QCOMPARE(m_rig->window->Comparator_Poller->selection(), ComparatorPoller::Comparator1);
    }

    // The rows form one sequence: each expected value builds on the registers and controls as the
    // row before left them. A row that is moved, removed or run alone changes what the following
    // ones must expect.
    void userActionWritesFrames_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QVector<Expected>>("frames");
        // ambient-light controls enabled afterwards; "*" leaves them unchecked
        QTest::addColumn<QStringList>("enabled");
        const QStringList any{"*"};
        const QStringList comp1{"COMP1_Button", "COMP1_Filter", "COMP1_L2_EN", "COMP1_L3_EN"};
        const QStringList comp2{"COMP2_Button", "COMP2_Filter", "COMP2_L2_EN", "COMP2_L3_EN"};
        const QStringList none{"COMP1_Button", "COMP2_Button"};
        const QStringList l2Sliders{"L2_Threshold", "L2_Hysteresis"};
        const QStringList l3Sliders{"L3_Threshold", "L3_Hysteresis"};
        const int W = WRITE;
        const int R = READ;

        QTest::newRow("over-voltage alone") << QStringList{"tab 3"} << QStringList{"click OVP_Button"}
                                            << QVector<Expected>{{"INTR_EN", W, 0x04}} << any;
        // Each click adds its own bit to what is already enabled: 0x04 + 0x10 = 0x14, then + 0x08
        // = 0x1C.
        QTest::newRow("short circuit and thermal shutdown too: all three")
            << QStringList{} << QStringList{"click Short_Button", "click TSD_Button"}
            << QVector<Expected>{{"INTR_EN", W, 0x14}, {"INTR_EN", W, 0x1C}} << any;
        // Taking 0x04 out of 0x1C leaves 0x18, and the second click puts it back.
        QTest::newRow("over-voltage off and on again writes twice")
            << QStringList{} << QStringList{"click OVP_Button", "click OVP_Button"}
            << QVector<Expected>{{"INTR_EN", W, 0x18}, {"INTR_EN", W, 0x1C}} << any;
        // The button keeps no state, so the second click writes the same value again.
        QTest::newRow("clear interrupt twice") << QStringList{} << QStringList{"click Clear_Button", "click Clear_Button"}
                                               << QVector<Expected>{{"MDCR2", W, 0x1F}, {"MDCR2", W, 0x1F}} << any;
        // From 0x1C, without 0x10 it is 0x0C, and without 0x04 it is 0x08. That last bit, thermal
        // shutdown, stays in INTR_EN through the comparator rows below.
        QTest::newRow("short circuit and over-voltage off, thermal shutdown stays")
            << QStringList{} << QStringList{"click Short_Button", "click OVP_Button"}
            << QVector<Expected>{{"INTR_EN", W, 0x0C}, {"INTR_EN", W, 0x08}} << any;

        QTest::newRow("comparator 1's L2 detector on")
            << QStringList{"tab 4"} << QStringList{"click COMP1_L2_EN"} << QVector<Expected>{{"CCFG", W, 0x01}}
            << comp1 + l2Sliders;
        // The order matters: the detector goes off first, then the interrupt enable, then CFGR.
        // INTR_EN is written as 0x08 because thermal shutdown is still enabled.
        QTest::newRow("comparator 1 off while its L2 EN is on")
            << QStringList{} << QStringList{"click COMP1_Button"}
            << QVector<Expected>{{"CCFG", W, 0x00}, {"INTR_EN", W, 0x08}, {"CFGR", W, 0x40}} << none;
        // Comparator 2 adds 0x02 to INTR_EN, 0x08 to 0x0A, and 0x20 to CFGR, 0x40 to 0x60.
        QTest::newRow("comparator 2 on from none") << QStringList{} << QStringList{"click COMP2_Button"}
                                                   << QVector<Expected>{{"INTR_EN", W, 0x0A}, {"CFGR", W, 0x60}} << comp2;
        // The filter index sits in the top three bits: 7 shifted left by 5 is 0xE0.
        QTest::newRow("comparator 2's filter") << QStringList{} << QStringList{"index COMP2_Filter 7"}
                                               << QVector<Expected>{{"CCFG2", W, 0xE0}} << comp2;
        // L2 is bit 0x01 and L3 bit 0x02, added to the filter's 0xE0. Each detector also enables
        // its own pair of sliders.
        QTest::newRow("comparator 2's detectors on")
            << QStringList{} << QStringList{"click COMP2_L2_EN", "click COMP2_L3_EN"}
            << QVector<Expected>{{"CCFG2", W, 0xE1}, {"CCFG2", W, 0xE3}} << comp2 + l2Sliders + l3Sliders;
        // The code is the current divided by a step of about 4.32 uA, rounded up: 300 / 4.32 is
        // 69.4, so 70. The read of CFGR follows each threshold or hysteresis write.
        QTest::newRow("L2 threshold to 300 uA: code 70, then CFGR read")
            << QStringList{} << QStringList{"set L2_Threshold 3000"}
            << QVector<Expected>{{"L2_TRP", W, 70}, {"CFGR", R, 0}} << any;
        QTest::newRow("L2 threshold to 4.3 uA: code 1")
            << QStringList{} << QStringList{"set L2_Threshold 43"} << QVector<Expected>{{"L2_TRP", W, 1}, {"CFGR", R, 0}}
            << any;
        // 4.2 uA still rounds up to code 1. The slider moved, but the register value did not
        // change.
        QTest::newRow("4.3 to 4.2 keeps code 1: no write, no CFGR read")
            << QStringList{} << QStringList{"set L2_Threshold 42"} << QVector<Expected>{} << any;
        // 4.4 uA is just above one step of 4.32 uA, so it rounds up to 2.
        QTest::newRow("L2 hysteresis to 4.4 uA: code 2")
            << QStringList{} << QStringList{"set L2_Hysteresis 44"} << QVector<Expected>{{"L2_HYS", W, 2}, {"CFGR", R, 0}}
            << any;
        // L3 has a finer step of 0.54 uA: 2.70 uA is exactly 5 steps, and 0.55 uA is just over
        // one, so 2.
        QTest::newRow("L3 threshold and hysteresis")
            << QStringList{} << QStringList{"set L3_Threshold 270", "set L3_Hysteresis 55"}
            << QVector<Expected>{{"L3_TRP", W, 5}, {"CFGR", R, 0}, {"L3_HYS", W, 2}, {"CFGR", R, 0}} << any;
        // The detectors go off one at a time, 0xE3 to 0xE2 to 0xE0, and the filter bits stay. Only
        // then does INTR_EN lose the 0x02 of comparator 2.
        QTest::newRow("comparator 2 off with both detectors on")
            << QStringList{} << QStringList{"click COMP2_Button"}
            << QVector<Expected>{{"CCFG2", W, 0xE2}, {"CCFG2", W, 0xE0}, {"INTR_EN", W, 0x08}, {"CFGR", W, 0x00}}
            << none;
        // Comparator 1's enable is bit 0x01, so the 0x08 of thermal shutdown becomes 0x09.
        QTest::newRow("comparator 1 on from none") << QStringList{} << QStringList{"click COMP1_Button"}
                                                   << QVector<Expected>{{"INTR_EN", W, 0x09}, {"CFGR", W, 0x00}} << comp1;
        // Same layout as CCFG2: index 3 shifted left by 5 is 0x60.
        QTest::newRow("comparator 1's filter") << QStringList{} << QStringList{"index COMP1_Filter 3"}
                                               << QVector<Expected>{{"CCFG", W, 0x60}} << comp1;
        // 0x09 holds thermal shutdown and comparator 1; over-voltage adds 0x04 to make 0x0D. A
        // handler composing the register from its own page's buttons alone would lose the 0x01.
        QTest::newRow("an interrupt toggle keeps the comparator enable as it stands")
            << QStringList{"tab 3"} << QStringList{"click OVP_Button"} << QVector<Expected>{{"INTR_EN", W, 0x0D}} << any;
    }

    void userActionWritesFrames()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, actions);
        QFETCH(QVector<Expected>, frames);
        QFETCH(QStringList, enabled);
        for (const QString& s : setup)
            perform(s);
        // The setup may write frames of its own, such as those of a page change. They have to
        // reach the board before the mark is taken, or they would count as the action's.
        settle();
        const std::size_t first = m_rig->sim.received().size();

        for (const QString& a : actions)
            perform(a);

        settle();
        QCOMPARE(lines(pageFramesSince(first)), lines(frames));
        if (enabled != QStringList{"*"}) {
            // The expected lists are put together from parts, as in comp2 + l2Sliders + l3Sliders,
            // so both sides are sorted before they are compared.
            enabled.sort();
            QStringList got = enabledAlsControls();
            got.sort();
            QCOMPARE(got, enabled);
        }
    }

    void clearInterruptClearsTheBoardsFaults()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(3);
        rig.sim.raiseFault(SimFault::Short);
        rig.sim.raiseFault(SimFault::ThermalShutdown);
        // Short circuit is 0x10 and thermal shutdown 0x08, together 0x18.
        QCOMPARE(rig.sim.registerValue("MDCR2"), 0x18);
        interrupt().Clear_Button->click();
        settle();
        QCOMPARE(rig.sim.registerValue("MDCR2"), 0);
        // the reply tells what the chip holds now
        QCOMPARE(rig.registers().MDCR2(), 0);
    }

    // Thresholds: L2 302.5 uA, L3 100.44 uA, no hysteresis.
    void levelDisplayFollowsTheLight_data()
    {
        QTest::addColumn<int>("comparator");
        QTest::addColumn<bool>("l2");
        QTest::addColumn<bool>("l3");
        QTest::addColumn<double>("light");
        QTest::addColumn<QString>("level");
        // The lights are chosen around the two thresholds: 500 uA is above both, 200 lies between
        // 100.44 and 302.5, and 50 is below both.
        QTest::newRow("comparator 1, bright") << 1 << true << true << 500.0 << "Daylight";
        QTest::newRow("comparator 1, below L2") << 1 << true << true << 200.0 << "Office";
        QTest::newRow("comparator 1, below L3") << 1 << true << true << 50.0 << "Dark";
        QTest::newRow("comparator 1, no detector on") << 1 << false << false << 50.0 << "Off";
        // Only the L2 detector is on here, which is enough to tell Office from Daylight.
        QTest::newRow("comparator 2, below L2") << 2 << true << false << 200.0 << "Office";
        QTest::newRow("comparator 2, below L3") << 2 << true << true << 50.0 << "Dark";
        QTest::newRow("comparator 2, bright") << 2 << true << true << 500.0 << "Daylight";
    }

    void levelDisplayFollowsTheLight()
    {
        QFETCH(int, comparator);
        QFETCH(bool, l2);
        QFETCH(bool, l3);
        QFETCH(double, light);
        QFETCH(QString, level);
        m_rig->tabs().setCurrentIndex(4);
        selectComparator(comparator);
        setDetectors(comparator, l2, l3);
        // 3000 is 300 uA, which rounds up to code 70, and 10000 is 100 uA, which rounds up to code
        // 186, or 186 x 0.54 = 100.44 uA. Zero hysteresis keeps the switching points at the
        // thresholds themselves.
        for (const char* step : {"set L2_Threshold 3000", "set L2_Hysteresis 0", "set L3_Threshold 10000",
                                 "set L3_Hysteresis 0"})
            perform(QString::fromLatin1(step));
        m_rig->sim.setLight(light);
        // The text changes only after a poll has been answered, and polls come once a second,
        // hence the long limit.
        QTRY_COMPARE_WITH_TIMEOUT(als().Level_Disp->text(), level, 5000);
    }

    void noComparatorReadsNothingAndKeepsTheText()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(4);
        selectComparator(1);
        setDetectors(1, true, true);
        rig.sim.setLight(200);
        QTRY_COMPARE_WITH_TIMEOUT(als().Level_Disp->text(), QStringLiteral("Office"), 5000);

        selectComparator(0);
        // This light would turn the text to Daylight if anything still read the comparator, so an
        // unchanged "Office" below means something.
        rig.sim.setLight(500);
        settle();
        const std::size_t first = rig.sim.received().size();
        // Long enough for two polling periods. The thread keeps running all the while; it just has
        // no comparator to read.
        QTest::qWait(2500);
        QVERIFY(als().comparatorThreadRunning());
        QCOMPARE(comparatorReadsSince(first), 0);
        QCOMPARE(als().Level_Disp->text(), QStringLiteral("Office"));
    }

    void leavingForTheSinkPageStopsPolling()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(4);
        selectComparator(1);
        const std::size_t entered = rig.sim.received().size();
        // Polling must be seen to run first, or its absence after leaving would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(comparatorReadsSince(entered) >= 1, 3000);

        const std::size_t left = rig.sim.received().size();
        rig.tabs().setCurrentIndex(2);
        // Checked right after the page change, before any wait: leaving the page clears the value
        // in the mirror at once.
        QCOMPARE(rig.registers().CMP_AUTOEN(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!als().comparatorThreadRunning(), 2500);
        QTest::qWait(1500);
        settle();
        // One read is allowed, as a poll may already have been under way when the page was left.
        // The wait above is longer than a period, so a poller still running would show more.
        QVERIFY(comparatorReadsSince(left) <= 1);
    }

    void quickReturnLeavesOnePoller()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(2);
        // Starts from a state with no poller, so that the page changes below account for every one
        // that runs.
        QTRY_VERIFY_WITH_TIMEOUT(!als().comparatorThreadRunning(), 2500);
        // Enter, leave and enter again without processing events in between, so the first visit's
        // poller may not have ended when the second begins.
        rig.tabs().setCurrentIndex(4);
        rig.tabs().setCurrentIndex(2);
        rig.tabs().setCurrentIndex(4);
        QVERIFY(als().comparatorThreadRunning());
        QCOMPARE(linkThreadCount(), 4);

        const std::size_t first = rig.sim.received().size();
        QTRY_VERIFY_WITH_TIMEOUT(comparatorReadsSince(first) >= 3, 6000);
        // Counted again after three polls, when a leftover thread would have had time to show.
        QCOMPARE(linkThreadCount(), 4);
        // one poller: its reads are a period apart (two would read twice a period)
        std::vector<std::chrono::steady_clock::time_point> reads;
        const auto frames = rig.sim.received();
        for (std::size_t i = first; i < frames.size(); ++i)
            if (isComparatorPoll(frames[i]))
                reads.push_back(frames[i].when);
        // The period is a second; 900 ms leaves room for jitter. Two pollers side by side would
        // bring some pair of reads closer together than that.
        for (std::size_t i = 1; i < reads.size(); ++i)
            QVERIFY(reads[i] - reads[i - 1] >= std::chrono::milliseconds(900));
    }

    void reloadWritesEveryRegisterUnderTheBusyCursor()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(4);
        settle();
        const std::size_t first = rig.sim.received().size();
        int busy = 0;
        int statuses = 0;
        // The slot looks at the cursor at the moment each register is reported, which a check
        // after the click could not do. Only texts ending in " Updated" are counted, so other
        // status messages do not disturb the numbers.
        const auto c = connect(&rig.registers(), &RegisterClass::statusUpdated, this, [&](const QString& text) {
            if (!text.endsWith(QLatin1String(" Updated")))
                return;
            ++statuses;
            const QCursor* cursor = QApplication::overrideCursor();
            if (cursor && cursor->shape() == Qt::WaitCursor)
                ++busy;
        });

        als().Reload_Button->click();
        // The lambda refers to local variables, so it must not outlive this function. The counts
        // are compared with no wait after the click, so the whole reload has to report from within
        // it.
        disconnect(c);

        QCOMPARE(statuses, 32);
        // Equal to the number of reports, so the wait cursor was up for every single one, the
        // first and the last included.
        QCOMPARE(busy, 32);
        QVERIFY(!QApplication::overrideCursor());
        settle();
        QStringList written;
        // Comparator polls are already filtered out here, so any read left among the frames is a
        // fault of the reload.
        for (const Expected& e : pageFramesSince(first)) {
            QCOMPARE(e.access, WRITE);
            written << e.reg;
        }
        QCOMPARE(written, kBulkOrder);
    }

    // Last: the connection ends here.
    void disconnectReturnsBothPagesToTheirStartState()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(3);
        // The settings from here on move both pages away from their start state: buttons,
        // comparator, filter and all four sliders.
        for (QAbstractButton* b : {(QAbstractButton*)interrupt().Short_Button, (QAbstractButton*)interrupt().TSD_Button})
            if (!b->isChecked())
                b->click();
        rig.tabs().setCurrentIndex(4);
        selectComparator(2);
        setDetectors(2, true, true);
        for (const char* step : {"index COMP2_Filter 5", "set L2_Threshold 1210", "set L2_Hysteresis 500",
                                 "set L3_Threshold 2700", "set L3_Hysteresis 13770"})
            perform(QString::fromLatin1(step));
        rig.sim.setLight(100); // between L3 (27 uA) and L2 (121 uA)
        QTRY_COMPARE_WITH_TIMEOUT(als().Level_Disp->text(), QStringLiteral("Office"), 5000);
        // Makes sure that there is something to reset; otherwise the equal snapshots after the
        // disconnect would prove nothing.
        QVERIFY(snapshot(&als()) != m_alsStart);
        QVERIFY(snapshot(&interrupt()) != m_interruptStart);
        // Writes still under way would otherwise be logged or received after the marks below and
        // be blamed on the disconnect.
        settle();
        // what the two pages' handlers write (the home page that the window
        // returns to writes its own defaults)
        const QRegularExpression pageWrites(QStringLiteral("Loading (INTR_EN|MDCR2|CCFG|CCFG2|L2_TRP|L2_HYS|L3_TRP|L3_HYS)\\b"));
        const int pageWriteLines = rig.log().count(pageWrites);
        const std::size_t first = rig.sim.received().size();

        rig.home().Activate_button->click(); // disconnect
        QVERIFY(!rig.system().connected_flag);

        // Compared straight after the click, so the pages are reset within the disconnect itself.
        QCOMPARE(snapshot(&interrupt()), m_interruptStart);
        QCOMPARE(snapshot(&als()), m_alsStart);
        QCOMPARE(als().Level_Disp->text(), QStringLiteral("OFF"));
        QCOMPARE(rig.window->Comparator_Poller->selection(), ComparatorPoller::Comparator1);
        // nothing but the disconnect's own frames: lamp off, standby
        const QStringList disconnectFrames{QStringLiteral("write lamp %1 0x00").arg(LED_GREEN), "write MDCR 0x00"};
        // The frames are sent from the link's side, so their arrival is waited for, unlike the
        // state of the pages.
        QTRY_COMPARE(lines(pageFramesSince(first)), disconnectFrames);
        // no handler ran: no write was even tried
        QCOMPARE(rig.log().count(pageWrites), pageWriteLines);
        // and no display step of an earlier poll overwrites the start text
        QTest::qWait(1500);
        QVERIFY(!als().comparatorThreadRunning());
        QCOMPARE(als().Level_Disp->text(), QStringLiteral("OFF"));
        // Compared a second time after more than a polling period, to catch a frame that comes
        // late.
        QCOMPARE(lines(pageFramesSince(first)), disconnectFrames);
    }
};

QTEST_MAIN(tst_InterruptAlsPages)
#include "tst_interrupt_als_pages.moc"
