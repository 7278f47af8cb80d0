// The register map window against the simulated board: reading every
// register and marking those the chip held differently, editing a field and
// the frame it writes, read-only rows, settings files exchanged with
// bkl52x-cli in both directions, a profile of the other chip, and the pages
// following what a load wrote.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/shell/register_map_window.h"
#include "model/led_current_tables.h"
#include "model/register_profile.h"
#include "connection_rig.h"

using namespace rig;
using Value = RegisterClass::Value;

Q_DECLARE_METATYPE(Value)

namespace {

const QString kCli = QStringLiteral(BKL52X_CLI_PROGRAM);

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CliRun runCli(const QStringList& args)
{
    QProcess p;
    p.start(kCli, args);
    CliRun r;
    if (!p.waitForStarted() || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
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
};

QTEST_MAIN(tst_RegisterMap)
#include "tst_register_map.moc"
