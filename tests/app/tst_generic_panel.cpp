// The generic register read/write panel against the simulated board: what it
// sends, what it shows, and that it shows only the answer to its own request.

#include <QSignalSpy>
#include <QStatusBar>

#include <QTreeWidget>

#include "app/shell/register_map_window.h"
#include "app/shell/rw_widget.h"
#include "model/register_profile.h"
#include "rig/connection_rig.h"

using namespace rig;

class tst_GenericPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> m_rig;

    RWWidget& panel() { return *m_rig->window->Main_Read_Write; }

    // The selector's text cannot be typed: the user picks an item.
    void select(const QString& reg)
    {
        const int i = panel().Register_Cbox->findText(reg);
        QVERIFY(i >= 0);
        panel().Register_Cbox->setCurrentIndex(i);
    }

    // Frames the board received since the mark, once the reply to the last
    // one is back (the link is quiet).
    std::vector<SimFrameRecord> framesSince(std::size_t mark)
    {
        QTest::qWait(150);
        auto all = m_rig->sim.received();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }

    // The same as "write X 0x.." / "read X" lines.
    QStringList frameLines(std::size_t mark)
    {
        QStringList out;
        for (const SimFrameRecord& r : framesSince(mark)) {
            QString reg = QStringLiteral("code %1").arg(r.frame[2]);
            for (const QString& name : RegisterClass::registerNames())
                if (codeOf(name) == r.frame[2])
                    reg = name;
            out << (r.frame[4] == READ ? QStringLiteral("read %1").arg(reg)
                                       : QStringLiteral("write %1 %2").arg(reg, profile::hexByte(r.frame[5])));
        }
        return out;
    }

    // No frame reaches the board for 300 ms. (A reply dropped on purpose
    // earlier leaves the board one answer short for good: the rig's
    // linkSettled never holds after it.)
    bool quiet()
    {
        QElapsedTimer total;
        total.start();
        QElapsedTimer still;
        still.start();
        std::size_t last = m_rig->sim.received().size();
        while (total.elapsed() < 10000) {
            QTest::qWait(20);
            const std::size_t now = m_rig->sim.received().size();
            if (now != last) {
                last = now;
                still.restart();
            } else if (still.elapsed() >= 300) {
                return true;
            }
        }
        return false;
    }

    void setGenericMode(bool on)
    {
        if (m_rig->window->Switch_RW_Button->isChecked() != on)
            m_rig->window->Switch_RW_Button->click();
        QTRY_COMPARE(m_rig->dialog().readDataThreadRunning(), !on);
    }

private slots:
    void initTestCase()
    {
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
        connectToBoard(*m_rig);
        m_rig->window->Switch_RW_Button->click();
        QVERIFY(panel().isEnabled());
        QTRY_VERIFY(!m_rig->dialog().readDataThreadRunning());
    }

    void cleanupTestCase() { m_rig.reset(); }

    void selectorListsEveryRegisterWithItsRequestCode()
    {
        const QStringList expected = {"MFDVID", "MDCR",  "MDCR2",   "INTR_EN", "CFGR",    "BLSEN",   "BLOFF",  "BLDIM",
                                      "BLFR",   "BLMX1", "BLDM1",   "BLMX2",   "BLDM2",   "BLMX3",   "BLDM3",  "ISCFR",
                                      "ISCC",   "ISCT1", "ISCT2",   "ISCF",    "ISC7",    "ISC6",    "ISC5",   "ISC4",
                                      "ISC3",   "ISC2",  "ISC1",    "CCFG",    "CCFG2",   "L2_TRP",  "L2_HYS", "L3_TRP",
                                      "L3_HYS", "PH1LEVL", "PH1LEVH", "PH2LEVL", "PH2LEVH"};
        QCOMPARE(panel().Register_Cbox->count(), expected.size());
        QCOMPARE(int(panel().Register_List().size()), expected.size());
        int previous = -1;
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(panel().Register_Cbox->itemText(i), expected[i]);
            QCOMPARE(panel().Register_List()[std::size_t(i)].first, expected[i]);
            QCOMPARE(panel().Register_List()[std::size_t(i)].second, codeOf(expected[i]));
            QVERIFY(panel().Register_List()[std::size_t(i)].second > previous);
            previous = panel().Register_List()[std::size_t(i)].second;
        }
        QCOMPARE(panel().Register_Cbox->itemText(0), QStringLiteral("MFDVID"));
    }

    void readAndWrite_data()
    {
        QTest::addColumn<QString>("reg");
        QTest::addColumn<QString>("action");     // "read" or "write"
        QTest::addColumn<QString>("field");      // write field text
        QTest::addColumn<int>("boardValue");     // value on the board before (read) or after (write); -1 nothing sent
        QTest::addColumn<QString>("shown");      // read field afterwards
        QTest::addColumn<QString>("logLine");

        QTest::newRow("read CFGR") << "CFGR" << "read" << "" << 0x21 << "0x21" << "Reading CFGR";
        QTest::newRow("read one digit") << "BLOFF" << "read" << "" << 0x7 << "0x7" << "Reading BLOFF";
        QTest::newRow("read zero") << "BLDIM" << "read" << "" << 0 << "0x0" << "Reading BLDIM";
        QTest::newRow("write 0xFF") << "BLMX1" << "write" << "0xFF" << 255 << "" << "Loading BLMX1: 0xff";
        QTest::newRow("write 0xA") << "BLMX2" << "write" << "0xA" << 10 << "" << "Loading BLMX2: 0xa";
        QTest::newRow("write empty field") << "BLMX3" << "write" << "" << 0 << "" << "Loading BLMX3: 0x0";
        QTest::newRow("write 0x alone") << "BLDM1" << "write" << "0x" << -1 << "" << "";
    }

    void readAndWrite()
    {
        QFETCH(QString, reg);
        QFETCH(QString, action);
        QFETCH(QString, field);
        QFETCH(int, boardValue);
        QFETCH(QString, shown);
        QFETCH(QString, logLine);

        RWWidget& p = panel();
        select(reg);
        QCOMPARE(p.Register_Cbox->currentText(), reg);
        QSignalSpy logs(&p, &RWWidget::updateLogs);
        const QString shownBefore = p.Read_Data_Label->text();
        const std::size_t mark = m_rig->sim.received().size();

        if (action == "read") {
            m_rig->sim.setRegisterValue(reg.toStdString(), boardValue);
            p.Read_Button->click();
        } else {
            m_rig->sim.setRegisterValue(reg.toStdString(), 0x5A);
            p.Write_Data_Text_Edit->setText(field);
            p.Write_Button->click();
        }

        const auto frames = framesSince(mark);
        if (boardValue < 0) {
            QVERIFY(frames.empty());
            QCOMPARE(logs.count(), 0);
            QCOMPARE(m_rig->sim.registerValue(reg.toStdString()), 0x5A);
            return;
        }
        QCOMPARE(int(frames.size()), 1);
        QCOMPARE(int(frames[0].frame[2]), codeOf(reg));
        QCOMPARE(int(frames[0].frame[4]), action == "read" ? READ : WRITE);
        QVERIFY(logs.count() >= 1);
        QCOMPARE(logs.first().at(0).toString(), QStringLiteral("DEBUG"));
        QCOMPARE(logs.first().at(1).toString(), logLine);
        for (const auto& l : logs)
            QVERIFY2(l.at(0).toString() != "ERROR", qPrintable(l.at(1).toString()));
        if (action == "read") {
            QCOMPARE(p.Read_Data_Label->text(), shown);
            QCOMPARE(m_rig->window->Status_Bar->currentMessage(), reg + " is Read");
            QCOMPARE(m_rig->registers().value(reg), boardValue);
        } else {
            QCOMPARE(int(frames[0].frame[5]), boardValue);
            QCOMPARE(m_rig->sim.registerValue(reg.toStdString()), boardValue);
            QCOMPARE(p.Read_Data_Label->text(), shownBefore);
            if (field.isEmpty())
                QCOMPARE(p.Write_Data_Text_Edit->text(), QStringLiteral("0x0"));
        }
        // the replies queued before the request were dropped and the answer
        // was taken out of the reply queue: nothing decodes either later
        QCOMPARE(m_rig->module->middlewareQueue()._get_queues_size(), std::size_t(0));
    }

    // Replies queued before the panel's request (the home page's writes when
    // generic mode starts, the comparator poller's last read, or so many that
    // the queue is full) are not taken for the answer to it.
    void panelShowsOnlyTheAnswerToItsOwnRequest_data()
    {
        QTest::addColumn<QString>("foreign");  // requests made before the panel's
        QTest::addColumn<QString>("reg");
        QTest::addColumn<QString>("action");   // "read" or "write"
        QTest::addColumn<int>("value");        // on the board when read, or written

        QTest::newRow("read MDCR after the home page's writes") << "home page" << "MDCR" << "read" << 0x07;
        QTest::newRow("write CFGR after the home page's writes") << "home page" << "CFGR" << "write" << 0x15;
        QTest::newRow("read CCFG after the poller's read") << "poller" << "CCFG" << "read" << 0x40;
        QTest::newRow("write BLMX1 after a write of it") << "BLMX1 write" << "BLMX1" << "write" << 0x22;
        QTest::newRow("read BLOFF with the reply queue full") << "eleven reads" << "BLOFF" << "read" << 0x33;
        QTest::newRow("write BLDIM with the reply queue full") << "eleven reads" << "BLDIM" << "write" << 0x2C;
    }

    void panelShowsOnlyTheAnswerToItsOwnRequest()
    {
        QFETCH(QString, foreign);
        QFETCH(QString, reg);
        QFETCH(QString, action);
        QFETCH(int, value);

        RWWidget& p = panel();
        RegisterClass& registers = m_rig->registers();
        m_rig->sim.setRegisterValue("CCFG", 0x20);
        if (foreign == "home page") {
            m_rig->tabs().Home_Widget->load_init();
        } else if (foreign == "poller") {
            registers.read_CCFG();
        } else if (foreign == "BLMX1 write") {
            registers.setBLMX1(0x10);
            registers.load_BLMX1();
        } else {
            for (int i = 0; i < 11; ++i)
                registers.read_PH1LEVL();
        }
        QVERIFY(linkSettled(*m_rig));
        QVERIFY(m_rig->module->middlewareQueue()._get_queues_size() > 0);

        select(reg);
        QSignalSpy logs(&p, &RWWidget::updateLogs);
        if (action == "read") {
            m_rig->sim.setRegisterValue(reg.toStdString(), value);
            p.Read_Button->click();
            QCOMPARE(p.Read_Data_Label->text(), QStringLiteral("0x") + QString::number(value, 16));
        } else {
            p.Write_Data_Text_Edit->setText(QStringLiteral("0x") + QString::number(value, 16));
            p.Write_Button->click();
        }
        for (const auto& l : logs)
            QVERIFY2(l.at(0).toString() != "ERROR", qPrintable(l.at(1).toString()));
        QCOMPARE(registers.value(reg), value);
        // Nothing left that the read-data thread would decode later.
        QVERIFY(linkSettled(*m_rig));
        QCOMPARE(int(m_rig->module->middlewareQueue()._get_queues_size()), 0);
        QCOMPARE(m_rig->sim.registerValue(reg.toStdString()), value);
    }

    // A read whose answer never comes shows nothing new and says so, instead
    // of passing the previous reply off as this register's value.
    void readWithoutAnswerShowsNoStaleValue()
    {
        RWWidget& p = panel();
        m_rig->sim.setRegisterValue("CFGR", 0x33);
        select(QStringLiteral("CFGR"));
        p.Read_Button->click();
        QCOMPARE(p.Read_Data_Label->text(), QStringLiteral("0x33"));

        m_rig->sim.setRegisterValue("L2_TRP", 0x44);
        m_rig->sim.dropNextReplies(1);
        select(QStringLiteral("L2_TRP"));
        QSignalSpy logs(&p, &RWWidget::updateLogs);
        p.Read_Button->click();
        QCOMPARE(p.Read_Data_Label->text(), QStringLiteral("0x33"));
        int errors = 0;
        for (const auto& l : logs) {
            if (l.at(0).toString() == "ERROR") {
                ++errors;
                QCOMPARE(l.at(1).toString(), QStringLiteral("No reply to the read of L2_TRP"));
            }
        }
        QCOMPARE(errors, 1);
        QVERIFY(m_rig->registers().value(QStringLiteral("L2_TRP")) != 0x44);
    }

    // Replies the panel took are not decoded a second time when the
    // read-data thread starts again.
    void switchingOffDecodesNothingTwice()
    {
        RWWidget& p = panel();
        select(QStringLiteral("BLSEN"));
        p.Read_Button->click();
        // replies that were still queued when the mode was switched on (the
        // lamp's, say) are decoded now, once; the panel's own are not
        const int queued = int(m_rig->module->middlewareQueue()._get_queues_size());
        const int before = m_rig->log().count(QStringLiteral("RESPONSE: Success"));
        m_rig->window->Switch_RW_Button->click();
        QVERIFY(m_rig->dialog().readDataThreadRunning());
        QTRY_VERIFY(m_rig->module->middlewareQueue()._get_queues_size() == 0);
        QTest::qWait(300);
        QCOMPARE(m_rig->log().count(QStringLiteral("RESPONSE: Success")), before + queued);
        m_rig->window->Switch_RW_Button->click();
        QTRY_VERIFY(!m_rig->dialog().readDataThreadRunning());
    }

    // A write whose reply came back leaves in the mirror what the chip holds,
    // register and fields: the pages show it, and the next write of a page
    // composes its register from it. The panel's own frame is all it sends.
    void pagesFollowAGenericWrite_data()
    {
        QTest::addColumn<QString>("reg");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("pageWrite"); // the page's next frame of that register
        QTest::newRow("CFGR: level Dark, law Square") << "CFGR" << 0x12 << "write CFGR 0x14";
        QTest::newRow("ISCC: sinks 1 and 3") << "ISCC" << 0x05 << "write ISCC 0x07";
        QTest::newRow("INTR_EN: short circuit") << "INTR_EN" << 0x10 << "write INTR_EN 0x14";
        QTest::newRow("CCFG: filter 640ms, L2 on") << "CCFG" << 0x61 << "write CCFG 0x81";
    }

    void pagesFollowAGenericWrite()
    {
        QFETCH(QString, reg);
        QFETCH(int, value);
        QFETCH(QString, pageWrite);
        Rig& rig = *m_rig;
        setGenericMode(true);
        QVERIFY(quiet());
        const std::size_t mark = rig.sim.received().size();
        select(reg);
        panel().Write_Data_Text_Edit->setText(profile::hexByte(value));
        panel().Write_Button->click();
        QCOMPARE(frameLines(mark), QStringList{QStringLiteral("write %1 %2").arg(reg, profile::hexByte(value))});
        // What the chip holds after it (CCFG's comparator outputs are the chip's own).
        const int held = rig.sim.registerValue(reg.toStdString());
        const int chipOwn = reg == "CCFG" ? 0x0C : 0;
        QCOMPARE(held & ~chipOwn, value & ~chipOwn);
        QCOMPARE(rig.registers().value(reg), held);
        // The map shows it too.
        RegisterMapWindow& map = *rig.window->Register_Map;
        QTRY_COMPARE(map.registerItem(*RegisterClass::valueId(reg))->text(RegisterMapWindow::ValueColumn),
                     profile::hexByte(held));

        setGenericMode(false);
        QVERIFY(quiet());
        QCOMPARE(int(rig.sim.received().size()), int(mark + 1));

        MainTab& tabs = rig.tabs();
        const std::size_t beforePage = rig.sim.received().size();
        if (reg == "CFGR") {
            QVERIFY(tabs.Backlight_Widget->Level_dark_button->isChecked());
            QVERIFY(!tabs.Backlight_Widget->Level_daylight_button->isChecked());
            QCOMPARE(tabs.Backlight_Widget->Law_cbox->currentIndex(), 1);
            tabs.Backlight_Widget->Law_cbox->setCurrentIndex(2);
        } else if (reg == "ISCC") {
            Sink_Setting_Tab& sink = *tabs.Sink_Widget;
            QVERIFY(sink.S1_button->isChecked());
            QVERIFY(!sink.S2_button->isChecked());
            QVERIFY(sink.S3_button->isChecked());
            sink.S2_button->click();
        } else if (reg == "INTR_EN") {
            QVERIFY(tabs.Interrupt_Widget->Short_Button->isChecked());
            QVERIFY(!tabs.Interrupt_Widget->OVP_Button->isChecked());
            tabs.Interrupt_Widget->OVP_Button->click();
        } else {
            QCOMPARE(tabs.ALS_Widget->COMP1_Filter->currentIndex(), 3);
            QVERIFY(tabs.ALS_Widget->COMP1_L2_EN->isChecked());
            QVERIFY(!tabs.ALS_Widget->COMP1_L3_EN->isChecked());
            tabs.ALS_Widget->COMP1_Filter->setCurrentIndex(4);
        }
        QVERIFY(quiet());
        const QStringList pageFrames = frameLines(beforePage);
        const QString written = QStringLiteral("write %1 ").arg(reg);
        QStringList ofRegister;
        for (const QString& f : pageFrames)
            if (f.startsWith(written))
                ofRegister << f;
        QVERIFY2(!ofRegister.isEmpty(), qPrintable(pageFrames.join(", ")));
        QCOMPARE(ofRegister.first(), pageWrite);
        setGenericMode(true);
    }

    // No reply: the chip may or may not hold the value, so the mirror keeps
    // what it had and the pages do not move.
    void writeWithoutReplyChangesNothing()
    {
        Rig& rig = *m_rig;
        setGenericMode(true);
        QVERIFY(quiet());
        RegisterClass& registers = rig.registers();
        const int cfgr = registers.CFGR();
        const int level = registers.BLV();
        const int law = registers.Law();
        const bool darkShown = rig.tabs().Backlight_Widget->Level_dark_button->isChecked();
        const int lawShown = rig.tabs().Backlight_Widget->Law_cbox->currentIndex();
        const int newValue = (cfgr ^ 0x1E) & 0x7F; // another level and law
        select(QStringLiteral("CFGR"));
        rig.sim.dropNextReplies(1);
        QSignalSpy logs(&panel(), &RWWidget::updateLogs);
        panel().Write_Data_Text_Edit->setText(profile::hexByte(newValue));
        panel().Write_Button->click();
        QCOMPARE(logs.last().at(1).toString(), QStringLiteral("No reply to the write of CFGR"));
        QCOMPARE(registers.CFGR(), cfgr);
        QCOMPARE(registers.BLV(), level);
        QCOMPARE(registers.Law(), law);
        setGenericMode(false);
        QCOMPARE(rig.tabs().Backlight_Widget->Level_dark_button->isChecked(), darkShown);
        QCOMPARE(rig.tabs().Backlight_Widget->Law_cbox->currentIndex(), lawShown);
        setGenericMode(true);
    }
};

QTEST_MAIN(tst_GenericPanel)
#include "tst_generic_panel.moc"
