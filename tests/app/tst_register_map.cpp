// The register map window against the simulated board: reading every
// register and marking those the chip held differently, editing a field and
// the frame it writes, read-only rows, settings files exchanged with
// bkl52x-cli in both directions, the export for firmware, a profile of the
// other chip (also when the board goes while the user is asked about it),
// files that are no regular files, every bit of a written value, and the
// pages following what a load wrote.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QFileInfo>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/stat.h>

#include "app/shell/register_map_window.h"
#include "model/als_tables.h"
#include "model/led_current_tables.h"
#include "model/register_profile.h"
#include "rig/cli_run.h"
#include "rig/connection_rig.h"

using namespace rig;
using Value = RegisterClass::Value;

Q_DECLARE_METATYPE(Value)

namespace {

const QString kCli = QStringLiteral(BKL52X_CLI_PROGRAM);

using CliRun = clitest::Outcome;

// The tool run while the window serves the board: the window's event loop
// keeps running meanwhile.
CliRun runCliBesideWindow(const QStringList& args)
{
    QProcess p;
    p.start(kCli, args);
    CliRun r;
    if (!p.waitForStarted())
        return r;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 60000)
        QTest::qWait(10);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

CliRun runCli(const QStringList& args)
{
    return clitest::runProgram(kCli, args);
}

// The register values of a profile file, by name.
QMap<QString, int> profileValues(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QMap<QString, int> out;
    for (const QJsonValue v : QJsonDocument::fromJson(f.readAll()).object().value("registers").toArray())
        out.insert(v["name"].toString(), v["value"].toString().mid(2).toInt(nullptr, 16));
    return out;
}

} // namespace

class tst_RegisterMap : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> m_rig;
    QTemporaryDir m_dir;
    QTemporaryDir m_runtime; // where the window serves its board

    RegisterMapWindow& map() { return *m_rig->window->Register_Map; }
    QString port() { return QString::fromStdString(m_rig->sim.slavePath()); }

    void connectWindow()
    {
        connectToBoard(*m_rig);
        QVERIFY(linkSettled(*m_rig));
    }

    // The frames the board received from index first on, as "read X" /
    // "write X 0x.." lines.
    QStringList framesSince(std::size_t first)
    {
        QStringList out;
        const auto frames = m_rig->sim.received();
        for (std::size_t i = first; i < frames.size(); ++i) {
            const Frame& f = frames[i].frame;
            const QString reg = registerNameOf(f[2]);
            out << (f[4] == READ ? QStringLiteral("read %1").arg(reg)
                                 : QStringLiteral("write %1 %2").arg(reg, profile::hexByte(f[5])));
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
        connectWindow();
    }

    void cleanupTestCase() { m_rig.reset(); }

    void buttonOpensTheMapBesideTheGenericHeading()
    {
        QPushButton* b = m_rig->window->Register_Map_Button;
        QCOMPARE(b->accessibleName(), QStringLiteral("Register map"));
        QVERIFY(!b->toolTip().isEmpty());
        QVERIFY(!map().isVisible());
        b->click();
        QVERIFY(map().isVisible());
        QVERIFY(map().isWindow());
        QVERIFY(!map().isModal());
        QCOMPARE(map().Register_Tree->topLevelItemCount(), 37);
        QCOMPARE(map().registerItem(Value::CFGR)->childCount(), 5);
        QCOMPARE(map().fieldItem(Value::BLV)->text(RegisterMapWindow::CodeColumn), QStringLiteral("4-3"));
    }

    // While the generic panel takes the replies, or with no board, the map's
    // buttons and editing are out of reach and say why; they come back with
    // the link. A request made all the same is refused without a frame.
    void mapIsOutOfReachInGenericModeAndWhileNotConnected()
    {
        Rig& rig = *m_rig;
        QPushButton* switchButton = rig.window->Switch_RW_Button;
        const auto expectAllowed = [this](bool allowed, const QString& why) {
            for (QPushButton* b : {map().Read_All_Button, map().Save_Button, map().Load_Button}) {
                QCOMPARE(b->isEnabled(), allowed);
                QVERIFY2(allowed ? b->toolTip().isEmpty() : b->toolTip().contains(why), qPrintable(b->toolTip()));
            }
            QCOMPARE(map().Register_Tree->editTriggers() == QAbstractItemView::NoEditTriggers, !allowed);
            const QString valueTip = map().registerItem(Value::CFGR)->toolTip(RegisterMapWindow::ValueColumn);
            QVERIFY2(allowed ? valueTip.startsWith("Double-click") : valueTip.contains(why), qPrintable(valueTip));
        };
        expectAllowed(true, {});

        switchButton->click();
        QVERIFY(switchButton->isChecked());
        expectAllowed(false, QStringLiteral("generic read/write mode"));
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QVERIFY(!map().readAllFromChip());
        QVERIFY(!map().writeRegister(Value::BLOFF, 3));
        QVERIFY(rig.log().contains(QStringLiteral("Read all: turn the generic read/write mode off first")));
        QTest::qWait(100);
        QCOMPARE(rig.sim.received().size(), before);
        switchButton->click();
        expectAllowed(true, {});

        rig.home().Disconnect();
        expectAllowed(false, QStringLiteral("Not connected"));
        QVERIFY(!map().readAllFromChip());
        connectWindow();
        expectAllowed(true, {});
    }

    // What a value means, in the chip's units and names.
    void meaningColumnGivesUnitsAndNames_data()
    {
        QTest::addColumn<Value>("reg");
        QTest::addColumn<int>("value");
        QTest::addColumn<Value>("field"); // the register itself where it is reg
        QTest::addColumn<QString>("meaning");
        QTest::newRow("off time-out") << Value::BLOFF << 5 << Value::BLOFF << "5 s";
        QTest::newRow("dim time-out") << Value::BLDIM << 127 << Value::BLDIM << "127 s";
        QTest::newRow("fade-out") << Value::BLFR << 0xB2 << Value::BL_FO << "3.5 s";
        QTest::newRow("fade-in") << Value::BLFR << 0xB2 << Value::BL_FI << "0.6 s";
        QTest::newRow("level") << Value::CFGR << 0x10 << Value::BLV << "Dark";
        QTest::newRow("law") << Value::CFGR << 0x06 << Value::Law << "Square 11";
        QTest::newRow("sink on-time") << Value::ISCT1 << 0x40 << Value::SCON << "0.6 s";
        QTest::newRow("filter") << Value::CCFG2 << 0x80 << Value::FILT2 << "1280 ms";
        QTest::newRow("L3 threshold") << Value::L3_TRP << 10 << Value::L3_TRP << alsCurrentText(L3_List(), 10);
    }

    void meaningColumnGivesUnitsAndNames()
    {
        QFETCH(Value, reg);
        QFETCH(int, value);
        QFETCH(Value, field);
        QFETCH(QString, meaning);
        map().showRegister(static_cast<int>(reg), value);
        QTreeWidgetItem* item = field == reg ? map().registerItem(reg) : map().fieldItem(field);
        QCOMPARE(item->text(RegisterMapWindow::MeaningColumn), meaning);
        map().showMirror();
    }

    void readAllMarksWhatTheChipHeldDifferently()
    {
        Rig& rig = *m_rig;
        // Changed behind the window's back.
        rig.sim.setRegisterValue("BLMX1", 0x33);
        rig.sim.setRegisterValue("L2_TRP", 0x80);
        const std::size_t before = rig.sim.received().size();
        QVERIFY(map().readAllFromChip());
        QVERIFY(linkSettled(rig));
        const QStringList frames = framesSince(before);
        QVERIFY2(frames.size() == 37, qPrintable(frames.join(", ")));
        for (const QString& f : frames)
            QVERIFY2(f.startsWith(QLatin1String("read ")), qPrintable(f));
        QCOMPARE(map().Read_Progress->value(), 37);
        QCOMPARE(map().differing(), (std::set<Value>{Value::BLMX1, Value::L2_TRP}));
        QCOMPARE(map().registerItem(Value::BLMX1)->text(RegisterMapWindow::ValueColumn), QStringLiteral("0x33"));
        QCOMPARE(map().registerItem(Value::BLMX1)->text(RegisterMapWindow::BinaryColumn), QStringLiteral("00110011"));
        QVERIFY(map().registerItem(Value::BLMX1)->background(0).color() != map().registerItem(Value::MDCR)->background(0).color());
        QCOMPARE(rig.registers().BLMX1(), 0x33);
        QVERIFY(rig.log().contains(QStringLiteral("2 of 37 registers differed")));

        // Read again: the mirror now holds what the chip holds.
        QVERIFY(map().readAllFromChip());
        QVERIFY(map().differing().empty());
    }

    void liveUpdateFollowsPageWrites()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(3);
        rig.tabs().Interrupt_Widget->OVP_Button->click();
        QVERIFY(linkSettled(rig));
        QTRY_COMPARE(map().registerItem(Value::INTR_EN)->text(RegisterMapWindow::ValueColumn), QStringLiteral("0x04"));
        QCOMPARE(map().fieldItem(Value::OVP_IEN)->text(RegisterMapWindow::ValueColumn), QStringLiteral("1"));
        rig.tabs().Interrupt_Widget->OVP_Button->click();
        QVERIFY(linkSettled(rig));
        QTRY_COMPARE(map().fieldItem(Value::OVP_IEN)->text(RegisterMapWindow::ValueColumn), QStringLiteral("0"));
    }

    void editingAFieldWritesItsRegisterAndReadsItBack_data()
    {
        QTest::addColumn<Value>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reg");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("bits");
        QTest::newRow("CFGR level Dark") << Value::BLV << "2" << "CFGR" << 0x18 << 0x10;
        QTest::newRow("ISCT1 on-time 1.2 s") << Value::SCON << "0x3" << "ISCT1" << 0xC0 << 0xC0;
        QTest::newRow("CCFG filter") << Value::FILT << "5" << "CCFG" << 0xE0 << 0xA0;
    }

    void editingAFieldWritesItsRegisterAndReadsItBack()
    {
        QFETCH(Value, field);
        QFETCH(QString, typed);
        QFETCH(QString, reg);
        QFETCH(int, mask);
        QFETCH(int, bits);
        Rig& rig = *m_rig;
        QVERIFY(linkSettled(rig));
        const int chipBefore = rig.sim.registerValue(reg.toStdString());
        const std::size_t before = rig.sim.received().size();
        // As the user types it into the value column.
        map().fieldItem(field)->setText(RegisterMapWindow::ValueColumn, typed);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.received().size() >= before + 2, 5000);
        QVERIFY(linkSettled(rig));
        const int expected = (chipBefore & ~mask & ~0x0C /* output bits go out as 0 */) | bits;
        const int sent = reg == "CCFG" ? expected : (chipBefore & ~mask) | bits;
        QCOMPARE(framesSince(before), (QStringList{QStringLiteral("write %1 %2").arg(reg, profile::hexByte(sent)),
                                                   QStringLiteral("read %1").arg(reg)}));
        QCOMPARE(rig.sim.registerValue(reg.toStdString()) & mask, bits);
        QTRY_VERIFY(rig.log().contains(QStringLiteral("%1 written %2, verified").arg(reg, profile::hexByte(sent))));
    }

    void readOnlyRowsAreNotEditable()
    {
        Rig& rig = *m_rig;
        for (Value reg : {Value::MFDVID, Value::PH1LEVL, Value::PH2LEVH})
            QVERIFY(!map().registerItem(reg)->data(RegisterMapWindow::ValueColumn, Qt::UserRole + 4).toBool());
        for (Value field : {Value::L3_OUT, Value::L2_OUT2, Value::SHORT_INT})
            QVERIFY(!map().fieldItem(field)->data(RegisterMapWindow::ValueColumn, Qt::UserRole + 4).toBool());
        QVERIFY(map().registerItem(Value::CFGR)->data(RegisterMapWindow::ValueColumn, Qt::UserRole + 4).toBool());
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QVERIFY(!map().writeRegister(Value::MFDVID, 1));
        QVERIFY(!map().writeField(Value::L3_OUT, 1));
        QVERIFY(linkSettled(rig));
        QCOMPARE(rig.sim.received().size(), before);
    }

    // The window saves, bkl52x-cli loads; bkl52x-cli saves, the window
    // loads and the pages show what it wrote.
    void settingsFilesGoBothWaysWithTheCommandLineTool()
    {
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(0);
        QVERIFY(linkSettled(rig));
        QVERIFY(map().writeRegister(Value::BLMX2, 0x5A));
        QVERIFY(map().writeRegister(Value::INTR_EN, 0x14));
        const QString fromWindow = m_dir.filePath("window.json");
        QVERIFY(map().saveSettings(fromWindow));
        const auto saved = profileValues(fromWindow);
        QCOMPARE(saved.size(), 32);
        QCOMPARE(saved.value("BLMX2"), 0x5A);
        QCOMPARE(saved.value("INTR_EN"), 0x14);

        rig.home().Disconnect(); // the port is the window's while connected
        // Values the window's save must bring back.
        for (const auto& [reg, value] : {std::pair<const char*, int>{"BLMX2", 0}, {"INTR_EN", 0}, {"BLOFF", 0}})
            rig.sim.setRegisterValue(reg, value);
        const CliRun load = runCli({"--port", port(), "load", fromWindow});
        QCOMPARE(load.exitCode, 0);
        QVERIFY2(load.out.contains("loaded 32 registers"), qPrintable(load.out + load.err));
        QCOMPARE(rig.sim.registerValue("BLMX2"), 0x5A);
        QCOMPARE(rig.sim.registerValue("INTR_EN"), 0x14);

        // Now the tool saves a chip set up otherwise.
        rig.sim.setRegisterValue("INTR_EN", 0x18); // short circuit and thermal shutdown
        rig.sim.setRegisterValue("ISC3", 0x21);
        const QString fromCli = m_dir.filePath("cli.json");
        const CliRun save = runCli({"--port", port(), "save", fromCli});
        QCOMPARE(save.exitCode, 0);

        connectWindow(); // writes the reset mirror: the chip is all zeros again
        QCOMPARE(rig.sim.registerValue("ISC3"), 0);
        const bool shortBefore = rig.tabs().Interrupt_Widget->Short_Button->isChecked();
        const std::size_t before = rig.sim.received().size();
        QVERIFY(map().loadSettings(fromCli));
        QVERIFY(linkSettled(rig));
        const auto cli = profileValues(fromCli);
        for (auto it = cli.cbegin(); it != cli.cend(); ++it)
            if (it.key() != "MDCR2") // its 1s clear flags; it reads back what the chip holds
                QCOMPARE(rig.sim.registerValue(it.key().toStdString()), it.value());
        // Each register written and read back, nothing else sent: the pages
        // followed without writing.
        const QStringList frames = framesSince(before);
        QCOMPARE(frames.size(), 64);
        QVERIFY(rig.log().contains(QStringLiteral("Loaded 32 registers from %1, all verified").arg(fromCli)));
        QVERIFY(!shortBefore);
        QVERIFY(rig.tabs().Interrupt_Widget->Short_Button->isChecked());
        QVERIFY(rig.tabs().Interrupt_Widget->TSD_Button->isChecked());
        QVERIFY(!rig.tabs().Interrupt_Widget->OVP_Button->isChecked());
        QCOMPARE(rig.registers().ISC3(), 0x21);
    }

    // "Export for firmware...": the chip's values, read as a save reads
    // them, as C or JSON; a place that is no regular file is left alone.
    void exportForFirmwareWritesWhatTheChipHolds()
    {
        Rig& rig = *m_rig;
        QVERIFY(linkSettled(rig));
        QCOMPARE(map().Export_Button->text(), QStringLiteral("Export for firmware..."));
        QVERIFY(map().Export_Button->isEnabled());
        QVERIFY(map().writeRegister(Value::BLMX2, 0x5B));
        rig.sim.setRegisterValue("L2_TRP", 0x66); // known to the chip only

        const QString c = m_dir.filePath("settings.h");
        QVERIFY(map().exportForFirmware(c, false));
        QFile cFile(c);
        QVERIFY(cFile.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(cFile.readAll());
        QVERIFY2(text.startsWith(QLatin1String("/* BKL520 register settings")), qPrintable(text.left(100)));
        QVERIFY(text.contains(QLatin1String("    {0x1B, 0x5B}, /* BLMX2 */\n")));
        QVERIFY(text.contains(QLatin1String("    {0x3F, 0x66}, /* L2_TRP */\n")));
        QCOMPARE(text.count(QRegularExpression(QStringLiteral("\n    \\{0x"))), 32);

        const QString json = m_dir.filePath("settings.json");
        QVERIFY(map().exportForFirmware(json, true));
        QFile jsonFile(json);
        QVERIFY(jsonFile.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(jsonFile.readAll()).object();
        QCOMPARE(doc.value("chip").toString(), QStringLiteral("BKL520"));
        const QJsonArray regs = doc.value("registers").toArray();
        QCOMPARE(regs.size(), 32);
        QCOMPARE(regs.at(9).toObject().value("name").toString(), QStringLiteral("BLMX2"));
        QCOMPARE(regs.at(9).toObject().value("value").toInt(), 0x5B);

        const QString fifo = m_dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QVERIFY(!map().exportForFirmware(fifo, false));
        QVERIFY(rig.log().contains(QStringLiteral("Nothing exported: %1 is not a regular file").arg(fifo)));
        QVERIFY(linkSettled(rig));
        QCOMPARE(rig.sim.received().size(), before);
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }

    // bkl52x-cli beside the connected window goes through the window's
    // endpoint: its reads see the chip, its writes show in the map; in
    // generic mode it is turned away as by a port in use.
    void commandLineToolGoesThroughTheConnectedWindow()
    {
        Rig& rig = *m_rig;
        QVERIFY(linkSettled(rig));
        rig.sim.setRegisterValue("ISC5", 0x2C); // known to the chip only
        CliRun r = runCliBesideWindow({"--port", port(), "read", "ISC5"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("ISC5 0x2C\n"));

        r = runCliBesideWindow({"--port", port(), "write", "BLMX2=0x44"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("BLMX2 0x44\n"));
        QCOMPARE(rig.sim.registerValue("BLMX2"), 0x44);
        QTRY_COMPARE(map().registerItem(Value::BLMX2)->text(RegisterMapWindow::ValueColumn), QStringLiteral("0x44"));

        r = runCliBesideWindow({"ports"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral("%1  [served by the window at ").arg(port())), qPrintable(r.out));

        rig.window->Switch_RW_Button->click();
        QVERIFY(rig.window->Switch_RW_Button->isChecked());
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        r = runCliBesideWindow({"--port", port(), "read", "CFGR"});
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(QStringLiteral("the program that serves the port refuses requests")), qPrintable(r.err));
        QCOMPARE(rig.sim.received().size(), before);
        rig.window->Switch_RW_Button->click();
        QVERIFY(!rig.window->Switch_RW_Button->isChecked());
        QVERIFY(linkSettled(rig));
    }

    // A load changes what the pages show, with their signals blocked: the
    // board receives the load's own frames and nothing more.
    void pagesFollowALoad()
    {
        Rig& rig = *m_rig;
        const QString path = m_dir.filePath("pages.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"chip": "BKL520", "registers": [
                {"name": "CFGR", "value": "0x12"}, {"name": "BLOFF", "value": 5}, {"name": "BLFR", "value": "0x21"},
                {"name": "BLMX3", "value": "0x40"}, {"name": "ISCFR", "value": 0}, {"name": "ISCC", "value": "0x04"},
                {"name": "ISC3", "value": "0x21"}, {"name": "ISCT1", "value": "0xC0"},
                {"name": "INTR_EN", "value": "0x04"}]})");
        }
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QVERIFY(map().loadSettings(path));
        QVERIFY(linkSettled(rig));
        QCOMPARE(framesSince(before).size(), 18);

        Backlight_Setting_Tab& bl = *rig.tabs().Backlight_Widget;
        QVERIFY(bl.Level_dark_button->isChecked()); // BLV 2
        QVERIFY(!bl.Level_daylight_button->isChecked());
        QCOMPARE(bl.Law_cbox->currentIndex(), 1);
        QCOMPARE(bl.Off_timeout_slider->value(), 5);
        QCOMPARE(bl.Fade_out_slider->value(), Backlight_Setting_Tab::FOVR_List[2]);
        QCOMPARE(bl.Fade_in_slider->value(), Backlight_Setting_Tab::FOVR_List[1]);
        QCOMPARE(bl.Dark_bright_edit->text(), ledCurrentText(Law_Square_list(), 0x40));
        Sink_Setting_Tab& sink = *rig.tabs().Sink_Widget;
        QVERIFY(sink.S3_button->isChecked());
        QVERIFY(!sink.S1_button->isChecked());
        QCOMPARE(sink.Sink_Law_Cbox->currentIndex(), 0);
        QCOMPARE(sink.Sink_On_Time_Cbox->currentIndex(), 3);
        Interrupt_Setting_Tab& intr = *rig.tabs().Interrupt_Widget;
        QVERIFY(intr.OVP_Button->isChecked());
        QVERIFY(!intr.Short_Button->isChecked());
    }

    // The ambient-light page after a load: comparator choice from CFGR, filters
    // and detector enables from CCFG / CCFG2, the shared sliders and their
    // read-outs from the threshold and hysteresis codes. Only the load's frames
    // go out, and the page's next write composes its register from what the
    // chip holds.
    void alsPageFollowsALoad_data()
    {
        QTest::addColumn<int>("cfgr");
        QTest::addColumn<int>("ccfg");
        QTest::addColumn<int>("ccfg2");
        QTest::addColumn<QList<int>>("levels"); // L2_TRP, L2_HYS, L3_TRP, L3_HYS
        QTest::addColumn<int>("comparator");    // 1, 2, or 0 for none
        QTest::newRow("comparator 2, both detectors") << 0x60 << 0x40 << 0xA3 << QList<int>{0x10, 0x02, 0x80, 0xFF} << 2;
        QTest::newRow("comparator 1, level 2 only") << 0x00 << 0x61 << 0x02 << QList<int>{0x40, 0x01, 0x07, 0x00} << 1;
        QTest::newRow("comparator 1, level 3 only") << 0x02 << 0xE2 << 0x00 << QList<int>{0x00, 0x00, 0x33, 0x05} << 1;
        QTest::newRow("none selected") << 0x40 << 0x20 << 0x40 << QList<int>{0x21, 0x22, 0x23, 0x24} << 0;
    }

    void alsPageFollowsALoad()
    {
        QFETCH(int, cfgr);
        QFETCH(int, ccfg);
        QFETCH(int, ccfg2);
        QFETCH(QList<int>, levels);
        QFETCH(int, comparator);
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(0); // the comparator poller stays off
        const QString path = m_dir.filePath("als.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral(R"({"chip": "BKL520", "registers": [
                {"name": "CFGR", "value": %1}, {"name": "BLMX1", "value": 32}, {"name": "BLMX3", "value": 96},
                {"name": "CCFG", "value": %2}, {"name": "CCFG2", "value": %3},
                {"name": "L2_TRP", "value": %4}, {"name": "L2_HYS", "value": %5},
                {"name": "L3_TRP", "value": %6}, {"name": "L3_HYS", "value": %7}]})")
                        .arg(cfgr).arg(ccfg).arg(ccfg2).arg(levels[0]).arg(levels[1]).arg(levels[2]).arg(levels[3])
                        .toUtf8());
        }
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QVERIFY(map().loadSettings(path));
        QVERIFY(linkSettled(rig));
        QCOMPARE(framesSince(before).size(), 18);

        ALS_Setting_Tab& als = *rig.tabs().ALS_Widget;
        QCOMPARE(als.COMP1_Button->isChecked(), comparator == 1);
        QCOMPARE(als.COMP2_Button->isChecked(), comparator == 2);
        QCOMPARE(als.COMP1_Button->isEnabled(), comparator != 2);
        QCOMPARE(als.COMP2_Button->isEnabled(), comparator != 1);
        QCOMPARE(als.COMP1_Filter->isEnabled(), comparator == 1);
        QCOMPARE(als.COMP2_L3_EN->isEnabled(), comparator == 2);
        QCOMPARE(als.COMP1_Filter->currentIndex(), ccfg >> 5);
        QCOMPARE(als.COMP2_Filter->currentIndex(), ccfg2 >> 5);
        QCOMPARE(als.COMP1_L2_EN->isChecked(), (ccfg & 1) != 0);
        QCOMPARE(als.COMP1_L3_EN->isChecked(), (ccfg & 2) != 0);
        QCOMPARE(als.COMP2_L2_EN->isChecked(), (ccfg2 & 1) != 0);
        QCOMPARE(als.COMP2_L3_EN->isChecked(), (ccfg2 & 2) != 0);
        const int enables = comparator == 1 ? ccfg : comparator == 2 ? ccfg2 : 0;
        QCOMPARE(als.L2_Threshold->isEnabled(), (enables & 1) != 0);
        QCOMPARE(als.L2_Hysteresis->isEnabled(), (enables & 1) != 0);
        QCOMPARE(als.L3_Threshold->isEnabled(), (enables & 2) != 0);
        QCOMPARE(als.L3_Hysteresis->isEnabled(), (enables & 2) != 0);
        const struct {
            QSlider* slider;
            Setting_Text_Edit* readout;
            const AlsCodeTable& table;
            int (*codeFor)(int);
        } sliders[] = {{als.L2_Threshold, als.L2_Threshold_Edit, L2_List(), l2CodeForSliderPosition},
                       {als.L2_Hysteresis, als.L2_Hysteresis_Edit, L2_List(), l2CodeForSliderPosition},
                       {als.L3_Threshold, als.L3_Threshold_Edit, L3_List(), l3CodeForSliderPosition},
                       {als.L3_Hysteresis, als.L3_Hysteresis_Edit, L3_List(), l3CodeForSliderPosition}};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(sliders[i].readout->text(), alsCurrentText(sliders[i].table, levels[i]));
            // The slider stands where the page itself would put this code.
            QCOMPARE(sliders[i].codeFor(sliders[i].slider->value()), levels[i]);
        }
        const LedCurrentTable& law = ledCurrentTableForLaw((cfgr >> 1) & 3);
        QVERIFY2(als.Backlight_Values_Indicator->text().contains(ledCurrentText(law, 32)) &&
                     als.Backlight_Values_Indicator->text().contains(ledCurrentText(law, 96)),
                 qPrintable(als.Backlight_Values_Indicator->text()));

        // The page's next write starts from what the load put on the chip.
        if (comparator == 0)
            return;
        Setting_Cbox* filter = comparator == 1 ? als.COMP1_Filter : als.COMP2_Filter;
        const QString reg = comparator == 1 ? QStringLiteral("CCFG") : QStringLiteral("CCFG2");
        const int held = comparator == 1 ? ccfg : ccfg2;
        const int newFilter = ((held >> 5) + 1) % 8;
        const std::size_t beforeFilter = rig.sim.received().size();
        filter->setCurrentIndex(newFilter);
        QVERIFY(linkSettled(rig));
        QCOMPARE(framesSince(beforeFilter),
                 QStringList{QStringLiteral("write %1 %2").arg(reg, profile::hexByte((newFilter << 5) | (held & 0x03)))});
    }

    // A single edit in the map moves the one control it concerns.
    void alsPageFollowsAMapEdit()
    {
        Rig& rig = *m_rig;
        QVERIFY(linkSettled(rig));
        ALS_Setting_Tab& als = *rig.tabs().ALS_Widget;
        const std::size_t before = rig.sim.received().size();
        QVERIFY(map().writeRegister(Value::L3_TRP, 0x5B));
        QVERIFY(map().writeField(Value::FILT2, 6));
        QVERIFY(linkSettled(rig));
        QCOMPARE(framesSince(before).size(), 4);
        QCOMPARE(als.L3_Threshold_Edit->text(), alsCurrentText(L3_List(), 0x5B));
        QCOMPARE(l3CodeForSliderPosition(als.L3_Threshold->value()), 0x5B);
        QCOMPARE(als.COMP2_Filter->currentIndex(), 6);
    }

    void profileOfTheOtherChipNeedsConfirmation_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("refused") << false;
        QTest::newRow("confirmed") << true;
    }

    void profileOfTheOtherChipNeedsConfirmation()
    {
        QFETCH(bool, confirm);
        Rig& rig = *m_rig;
        const QString path = m_dir.filePath("other.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"format": "bkl52x-profile", "version": 1, "chip": "BKL521", "identifier": 64,
                        "registers": [{"name": "BLOFF", "value": "0x11"}]})");
        }
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        BoxAnswerer answer(confirm ? QMessageBox::Yes : QMessageBox::No);
        QCOMPARE(map().loadSettings(path), confirm);
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY(answer.texts.first().contains("BKL521"));
        QVERIFY(linkSettled(rig));
        if (confirm) {
            QCOMPARE(framesSince(before), (QStringList{"write BLOFF 0x11", "read BLOFF"}));
        } else {
            QCOMPARE(rig.sim.received().size(), before);
            QVERIFY(rig.log().contains("Nothing loaded: " + path + " is a profile of a BKL521"));
        }
    }

    // The BKL521 has no ambient-light page; its registers are all listed
    // and read all the same.
    void mapOfABkl521()
    {
        Rig other(SimChip::BKL521, Waits::Short);
        QVERIFY(other.sim.start());
        connectTo(other, QString::fromStdString(other.sim.slavePath()));
        expectConnected(other, false);
        QVERIFY(linkSettled(other));
        RegisterMapWindow& m = *other.window->Register_Map;
        QCOMPARE(m.Register_Tree->topLevelItemCount(), 37);
        other.sim.setRegisterValue("ISC5", 0x12);
        const std::size_t before = other.sim.received().size();
        QVERIFY(m.readAllFromChip());
        QVERIFY(linkSettled(other));
        QCOMPARE(other.sim.received().size(), before + 37);
        QCOMPARE(m.differing(), (std::set<Value>{Value::ISC5}));
        QCOMPARE(m.registerItem(Value::MFDVID)->text(RegisterMapWindow::MeaningColumn), QStringLiteral("BKL521"));

        // An edit makes the pages follow; the ambient-light page, out of
        // reach on this chip, follows too and sends nothing.
        const std::size_t beforeEdit = other.sim.received().size();
        QVERIFY(m.writeRegister(Value::CCFG, 0x41));
        QVERIFY(linkSettled(other));
        QCOMPARE(other.sim.received().size(), beforeEdit + 2);
        QVERIFY(!other.tabs().isTabEnabled(4));
        QCOMPARE(other.tabs().ALS_Widget->COMP1_Filter->currentIndex(), 2);
        other.home().Disconnect();
    }

    void brokenProfileSendsNothing()
    {
        Rig& rig = *m_rig;
        const QString path = m_dir.filePath("broken.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"registers": [{"name": "MFDVID", "value": 1}]})");
        }
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QVERIFY(!map().loadSettings(path));
        QVERIFY(rig.log().contains("MFDVID is read-only"));
        QCOMPARE(rig.sim.received().size(), before);
    }

    // Bits outside every named field go out as typed, from the map and from
    // a profile, and the log says what went out and what came back.
    void mapAndProfileWritesSendEveryBit_data()
    {
        QTest::addColumn<Value>("reg");
        QTest::addColumn<int>("value");
        QTest::newRow("MDCR bits 7 and 3") << Value::MDCR << 0x88;
        QTest::newRow("INTR_EN bits 7 to 5") << Value::INTR_EN << 0xE0;
        QTest::newRow("CFGR bit 7") << Value::CFGR << 0x80;
        QTest::newRow("ISCC bit 7") << Value::ISCC << 0x80;
        QTest::newRow("CCFG bit 4") << Value::CCFG << 0x10;
        QTest::newRow("CCFG2 bit 4") << Value::CCFG2 << 0x10;
    }

    void mapAndProfileWritesSendEveryBit()
    {
        QFETCH(Value, reg);
        QFETCH(int, value);
        Rig& rig = *m_rig;
        rig.tabs().setCurrentIndex(0); // the comparator poller stays off
        const QString name = RegisterClass::valueName(reg);
        const QString hex = profile::hexByte(value);
        QVERIFY(linkSettled(rig));
        std::size_t before = rig.sim.received().size();
        QVERIFY(map().writeRegister(reg, 0));
        QVERIFY(map().writeRegister(reg, value));
        QVERIFY(linkSettled(rig));
        QCOMPARE(framesSince(before + 2), (QStringList{"write " + name + " " + hex, "read " + name}));
        QCOMPARE(rig.sim.registerValue(name.toStdString()), value);
        QVERIFY(rig.log().contains(QStringLiteral("%1 written %2, verified").arg(name, hex)));
        QCOMPARE(rig.registers().value(reg), value);

        const QString path = m_dir.filePath("bits.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral(R"({"chip": "BKL520", "registers": [{"name": "%1", "value": "%2"}]})")
                        .arg(name, hex)
                        .toUtf8());
        }
        QVERIFY(map().writeRegister(reg, 0));
        QVERIFY(linkSettled(rig));
        before = rig.sim.received().size();
        QVERIFY(map().loadSettings(path));
        QVERIFY(linkSettled(rig));
        QCOMPARE(framesSince(before), (QStringList{"write " + name + " " + hex, "read " + name}));
        QVERIFY(rig.log().contains(QStringLiteral("Loaded 1 registers from %1, all verified").arg(path)));
        QVERIFY(map().writeRegister(reg, 0));
    }

    // An edit made while "Read all" runs is not written, and the log says so.
    void editDuringReadAllIsRefusedWithALogLine()
    {
        Rig& rig = *m_rig;
        QVERIFY(linkSettled(rig));
        const int held = rig.registers().BLOFF();
        const QString typed = profile::hexByte((held + 1) & 0x7F);
        QTreeWidgetItem* item = map().registerItem(Value::BLOFF);
        bool edited = false;
        // Typed in as the sweep's first request has gone out.
        const auto typing = connect(&rig.registers(), &RegisterClass::statusUpdated, this, [&](const QString& text) {
            if (edited || text != QLatin1String("MFDVID is Read"))
                return;
            edited = true;
            item->setText(RegisterMapWindow::ValueColumn, typed);
        });
        const std::size_t before = rig.sim.received().size();
        QVERIFY(map().readAllFromChip());
        disconnect(typing);
        QVERIFY(edited);
        QVERIFY(linkSettled(rig));
        QTRY_VERIFY(rig.log().contains(QStringLiteral("Write BLOFF: refused, Read all is still running")));
        for (const QString& f : framesSince(before))
            QVERIFY2(f.startsWith(QLatin1String("read ")), qPrintable(f));
        QCOMPARE(item->text(RegisterMapWindow::ValueColumn), profile::hexByte(rig.registers().BLOFF()));
        QCOMPARE(rig.registers().BLOFF(), held);
    }

    // A chip the profile names must be a known one; the identifier must
    // agree with it. Nothing is sent for a profile that fails.
    void badChipInAProfileSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("why");
        QTest::newRow("chip as a number") << QByteArray(R"("chip": 521,)") << R"("chip" must be "BKL520" or "BKL521", not 521)";
        QTest::newRow("chip null") << QByteArray(R"("chip": null,)") << R"("chip" must be "BKL520" or "BKL521", not null)";
        QTest::newRow("chip empty") << QByteArray(R"("chip": "",)") << R"("chip" must be "BKL520" or "BKL521", not "")";
        QTest::newRow("identifier of the other chip")
            << QByteArray(R"("chip": "BKL520", "identifier": 64,)") << R"("identifier" 64 is a BKL521, but "chip" says BKL520)";
    }

    void badChipInAProfileSendsNothing()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, why);
        Rig& rig = *m_rig;
        const QString path = m_dir.filePath("chip.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{" + header + R"("registers": [{"name": "BLOFF", "value": "0x11"}]})");
        }
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        BoxAnswerer answer(QMessageBox::No);
        QVERIFY(!map().loadSettings(path));
        QVERIFY(answer.texts.isEmpty());
        QVERIFY2(rig.log().contains(QStringLiteral("Nothing loaded: profile %1: %2").arg(path, why)), qPrintable(rig.log().right(400)));
        QVERIFY(linkSettled(rig));
        QCOMPARE(rig.sim.received().size(), before);
    }

    // "Save settings..." writes a new file and renames it over the old one:
    // it must never put a regular file in the place of a FIFO or a device.
    // A link is saved through to its target.
    void saveOnlyOverRegularFiles_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("saved");
        QTest::newRow("a FIFO") << "fifo" << false;
        QTest::newRow("a link to a FIFO") << "link to fifo" << false;
        QTest::newRow("a link to a regular file") << "link to file" << true;
    }

    void saveOnlyOverRegularFiles()
    {
        QFETCH(QString, target);
        QFETCH(bool, saved);
        Rig& rig = *m_rig;
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString file = dir.filePath("file.json");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QString path = fifo;
        if (target != "fifo") {
            path = dir.filePath("link.json");
            QVERIFY(QFile::link(target == "link to fifo" ? fifo : file, path));
        }
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QCOMPARE(map().saveSettings(path), saved);
        QVERIFY(linkSettled(rig));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        if (target != "fifo")
            QVERIFY(QFileInfo(path).isSymLink());
        if (saved) {
            QCOMPARE(profileValues(file).size(), 32);
        } else {
            QVERIFY(rig.log().contains(QStringLiteral("Nothing saved: cannot write %1 (not a regular file").arg(path)));
            QCOMPARE(rig.sim.received().size(), before); // refused before anything was read
        }
    }

    // Save and export read the whole chip before the new file is renamed
    // over the target: a FIFO put at the name while the chip is read is
    // neither opened nor replaced.
    void fileTakenWhileTheChipIsReadIsLeftAlone_data()
    {
        QTest::addColumn<bool>("exporting");
        QTest::addColumn<QString>("refusal"); // %1: the path
        QTest::newRow("save") << false << "Nothing saved: cannot write %1 (not a regular file";
        QTest::newRow("export") << true << "Nothing exported: %1 is not a regular file";
    }

    void fileTakenWhileTheChipIsReadIsLeftAlone()
    {
        QFETCH(bool, exporting);
        QFETCH(QString, refusal);
        Rig& rig = *m_rig;
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.out");
        auto* bar = map().findChild<QProgressBar*>(QStringLiteral("Read_Progress"));
        QVERIFY(bar);
        bar->setValue(0);
        bool taken = false;
        // The bar moves as the chip's answers come in.
        const QMetaObject::Connection c = connect(bar, &QProgressBar::valueChanged, this, [&](int done) {
            if (done > 0 && !taken)
                taken = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        });
        QVERIFY(linkSettled(rig));
        const std::size_t before = rig.sim.received().size();
        QVERIFY(!(exporting ? map().exportForFirmware(path, false) : map().saveSettings(path)));
        disconnect(c);
        QVERIFY(taken);
        QVERIFY(rig.sim.received().size() > before); // refused after the chip was read
        QVERIFY2(rig.log().contains(refusal.arg(path)), qPrintable(rig.log().right(400)));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        QVERIFY(linkSettled(rig));
    }

    // The board goes while the question about the other chip's profile is
    // open, and the user says Yes: nothing is written, nothing stays in the
    // mirror, and the next board connected gets none of the profile's values.
    void otherChipsProfileNeverReachesTheNextBoard()
    {
        Rig other(SimChip::BKL520, Waits::Short);
        QVERIFY(other.sim.start());
        connectToBoard(other);
        QVERIFY(linkSettled(other));
        RegisterMapWindow& m = *other.window->Register_Map;
        const QString path = m_dir.filePath("bkl521.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"chip": "BKL521", "identifier": 64,
                        "registers": [{"name": "BLMX1", "value": "0x5A"}, {"name": "BLOFF", "value": "0x11"}]})");
        }
        // Yes only once the window has ended the connection and said so.
        QStringList shown;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (box->text() == QLatin1String("Connection interrupted.")) {
                if (!shown.contains(box->text()))
                    shown << box->text();
                box->button(QMessageBox::Ok)->click();
            } else if (box->text().contains(QLatin1String("BKL521"))) {
                if (shown.isEmpty()) {
                    shown << box->text();
                    other.sim.hangUp();
                } else if (shown.size() == 2) {
                    box->button(QMessageBox::Yes)->click();
                }
            }
        });
        poll.start();
        QVERIFY(!m.loadSettings(path));
        poll.stop();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(1), QStringLiteral("Connection interrupted."));
        QCOMPARE(other.registers().BLMX1(), 0);
        QCOMPARE(other.registers().BLOFF(), 0);

        // A fresh board: the connect sequence writes the mirror as the
        // disconnect left it.
        QVERIFY(other.sim.start());
        other.sim.clearRecords();
        connectToBoard(other);
        QVERIFY(linkSettled(other));
        QStringList written;
        for (const auto& r : other.sim.received())
            if (r.frame[4] == WRITE && (registerNameOf(r.frame[2]) == "BLMX1" || registerNameOf(r.frame[2]) == "BLOFF"))
                written << QStringLiteral("%1 %2").arg(registerNameOf(r.frame[2]), profile::hexByte(r.frame[5]));
        QCOMPARE(written, (QStringList{"BLOFF 0x00", "BLMX1 0x00"}));
        QCOMPARE(other.sim.registerValue("BLMX1"), 0);
        // The answer came after the board had gone: the load stopped there.
        QVERIFY(other.log().contains(QStringLiteral("Load settings: not connected")));
        other.home().Disconnect();
    }
};

QTEST_MAIN(tst_RegisterMap)
#include "tst_register_map.moc"
