// The backlight page against the simulated board: what the chip receives for
// each user action (registers, values, order), the page's log lines, the
// slider-to-code mapping with the writes it sets off, and the page's return to
// its start state when the connection ends.

#include <QDeadlineTimer>
#include <QSignalSpy>

#include <functional>

#include "rig/connection_rig.h"
#include "model/led_current_tables.h"

using namespace rig;

using PageAction = std::function<void(Backlight_Setting_Tab&)>;
using PageCheck = std::function<void(Backlight_Setting_Tab&, RegisterClass&)>;
// The two function types travel through the data table as QVariants, so they must be metatypes,
// declared outside any namespace. The aliases are needed because the macro would split PageCheck's
// full type at the comma between its two parameters.
Q_DECLARE_METATYPE(PageAction)
Q_DECLARE_METATYPE(PageCheck)

namespace {

// These are the messages of INFO entries, which pageLogTexts() passes on without a prefix, so a
// row can list them as they stand in the order they must appear.
const QString kOff = QStringLiteral("Backlight set to Off");
const QString kDaylight = QStringLiteral("Backlight level set to Daylight");
const QString kOffice = QStringLiteral("Backlight level set to Office");
const QString kDark = QStringLiteral("Backlight level set to Dark");

// "CFGR=0x18" for a register write, "CFGR?" for a read, as the board got it.
QString describe(const Frame& f)
{
    // Byte 2 of a frame is the register address, byte 4 the direction and byte 5 the value. The
    // value is padded to two lower-case digits, so 5 becomes "0x05"; expected strings in the
    // tables must be spelt the same way.
    const QString reg = registerNameOf(f[2]);
    if (f[4] == WRITE)
        return reg + QStringLiteral("=0x") + QStringLiteral("%1").arg(int(f[5]), 2, 16, QLatin1Char('0'));
    return reg + QLatin1Char('?');
}

// Argument 0 of the signal is the severity and argument 1 the message. Other severities than INFO
// keep their name in front, so an unexpected warning cannot pass for an expected line with the
// same text.
QStringList pageLogTexts(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& args : spy) {
        if (args.at(0).toString() != QLatin1String("INFO"))
            out << QStringLiteral("[%1] ").arg(args.at(0).toString()) + args.at(1).toString();
        else
            out << args.at(1).toString();
    }
    return out;
}

// Index 0 daylight, 1 office, 2 dark: which level buttons are checked, as "day,office".
QString checkedLevels(Backlight_Setting_Tab& p)
{
    // The buttons do not exclude one another by themselves, so two checked ones would show as
    // "daylight,office" and fail a comparison. An empty result means that no level is checked,
    // which is the backlight switched off.
    QStringList on;
    if (p.Level_daylight_button->isChecked())
        on << QStringLiteral("daylight");
    if (p.Level_office_button->isChecked())
        on << QStringLiteral("office");
    if (p.Level_dark_button->isChecked())
        on << QStringLiteral("dark");
    return on.join(QLatin1Char(','));
}

// The order counts: the first six entries stand in the same order as currentReadouts(), and the
// disconnect test pairs them with BLMX1 to BLMX3 and BLDM1 to BLDM3 by index. The four time
// sliders come after them.
QList<QSlider*> allSliders(Backlight_Setting_Tab& p)
{
    return {p.Day_bright_slider, p.Office_bright_slider, p.Dark_bright_slider, p.Day_dim_slider,
            p.Office_dim_slider, p.Dark_dim_slider, p.Off_timeout_slider, p.Dim_timeout_slider,
            p.Fade_in_slider, p.Fade_out_slider};
}

QList<Setting_Text_Edit*> currentReadouts(Backlight_Setting_Tab& p)
{
    return {p.Day_bright_edit, p.Office_bright_edit, p.Dark_bright_edit,
            p.Day_dim_edit, p.Office_dim_edit, p.Dark_dim_edit};
}

// Kept apart from the currents because the start text differs: "0s" here, "0.0mA" there.
QList<Setting_Text_Edit*> timeReadouts(Backlight_Setting_Tab& p)
{
    return {p.Off_timeout_edit, p.Dim_timeout_edit, p.Fade_in_edit, p.Fade_out_edit};
}

// A failing QCOMPARE returns from this function only. The caller runs on, but the test is already
// marked as failed.
void expectStartState(Backlight_Setting_Tab& p)
{
    QCOMPARE(checkedLevels(p), QStringLiteral("daylight"));
    QCOMPARE(p.Law_cbox->currentIndex(), 0);
    QCOMPARE(p.Law_cbox->currentText(), QStringLiteral("Linear"));
    QCOMPARE(p.Backlight_Tab->currentIndex(), 0);
    QCOMPARE(p.Backlight_Tab->tabText(0), QStringLiteral("Bright"));
    for (QSlider* s : allSliders(p))
        QCOMPARE(s->value(), 0);
    for (Setting_Text_Edit* e : currentReadouts(p))
        QCOMPARE(e->text(), QStringLiteral("0.0mA"));
    for (Setting_Text_Edit* e : timeReadouts(p))
        QCOMPARE(e->text(), QStringLiteral("0s"));
}

// Moves a slider to `from` so that its read-out shows that position even
// when it is there already (a page at its start shows "0s" for a fade at 0).
void placeSlider(QSlider* s, int from)
{
    // A slider signals a change only when its value differs, so one that is already at `from` is
    // moved one step aside first. At the maximum the step goes down, because a value above it
    // would be clamped back and change nothing. For example 0 goes by way of 1, and 55 on a fade
    // slider by way of 54.
    if (s->value() == from)
        s->setValue(from == s->maximum() ? from - 1 : from + 1);
    s->setValue(from);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and they all use the one page. A
// new test belongs before the disconnect test, and must allow for the state that the tests above
// it leave behind.
class tst_BacklightPage : public QObject {
    Q_OBJECT

    // One connection for the class: the action table's rows run in order
    // and start where the previous row left the page.
    std::unique_ptr<Rig> m_rig;
    // The value of the last marker. It outlives each settle() call so that the next marker differs
    // from what the mirror already holds; with an equal value the wait would end before the reply
    // came.
    int m_token = 0;

    // Usable only between initTestCase() and cleanupTestCase(), since it goes through the rig.
    Backlight_Setting_Tab& page() { return *m_rig->tabs().Backlight_Widget; }

    // Sends a read request as a marker and waits until its reply has been
    // decoded: every frame written before it has reached the board, in order,
    // and every reply before it is in the mirror. Returns the frames before
    // the marker since the last clearRecords().
    bool settle(QStringList* frames = nullptr)
    {
        Rig& rig = *m_rig;
        // Runs from 1 to 250 and starts again: 0 gives 1, 249 gives 250, 250 gives 1. Two markers
        // in a row therefore differ, and each fits the single value byte of a frame.
        m_token = m_token % 250 + 1;
        // The board must hold the new value before the request goes out, or the reply could still
        // carry the old one and the loop below would run into its deadline.
        rig.sim.setRegisterValue("PH2LEVH", m_token);
        rig.registers().read_PH2LEVH();
        QDeadlineTimer deadline(10000);
        while (rig.registers().PH2LEVH() != m_token) {
            if (deadline.hasExpired())
                return false;
            // Waiting this way keeps the event loop running, so queued signals and timers are
            // handled between two looks at the mirror.
            QTest::qWait(5);
        }
        const auto got = rig.sim.received();
        // The marker has to be the last frame the board got. Had something else been sent after
        // it, the list would not end where the caller assumes, so this counts as a failure.
        if (got.empty() || got.back().frame[2] != codeOf("PH2LEVH") || got.back().frame[4] != READ)
            return false;
        if (frames) {
            frames->clear();
            // Stops one short of the end to leave the marker out. With only the marker received
            // the list stays empty, which is how a row states that nothing was written.
            for (std::size_t i = 0; i + 1 < got.size(); ++i)
                *frames << describe(got[i].frame);
        }
        return true;
    }

    // Used for the first connection and again after the disconnect. Settling at the end makes sure
    // that the page's default writes have reached the board before a test clears the records. The
    // QVERIFY ends only this function, not its caller.
    void connectAndOpenPage()
    {
        Rig& rig = *m_rig;
        rig.sim.clearRecords();
        connectToBoard(rig);
        rig.tabs().setCurrentIndex(1); // writes the page defaults
        QVERIFY(settle());
    }

private slots:
    void initTestCase()
    {
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
        connectAndOpenPage();
    }

    void cleanupTestCase()
    {
        // Ends the connection at a fixed point while the test framework is still running. This
        // slot is also called after a failed test, and resetting an empty pointer does no harm.
        m_rig.reset();
    }

    void constructionWritesNothingAndShowsTheStartState()
    {
        Rig& rig = *m_rig;
        // Frames still on their way from earlier work must arrive before the records are cleared,
        // or they would be counted as writes of the constructor below.
        QVERIFY(settle());
        rig.sim.clearRecords();
        // The second page is built on the registers of the live connection, so a write from its
        // constructor would reach the board and show up in `frames`.
        auto fresh = std::make_unique<Backlight_Setting_Tab>(rig.registers());
        QStringList frames;
        QVERIFY(settle(&frames));
        QCOMPARE(frames, QStringList());
        expectStartState(*fresh);
        QCOMPARE(fresh->Law_cbox->count(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(fresh->Law_cbox->itemText(i), fresh->LAW_List.at(i));
        QCOMPARE(fresh->LAW_List, (QStringList{"Linear", "Square", "Square 10", "Square 11"}));
        // Current sliders count in hundredths of a milliampere, so 3000 is 30.0 mA. Fade sliders
        // count in tenths of a second, so 55 is 5.5 s, and the two time-outs count in whole
        // seconds.
        QCOMPARE(fresh->Day_bright_slider->maximum(), 3000);
        QCOMPARE(fresh->Dark_dim_slider->maximum(), 3000);
        QCOMPARE(fresh->Off_timeout_slider->maximum(), 127);
        QCOMPARE(fresh->Dim_timeout_slider->maximum(), 127);
        QCOMPARE(fresh->Fade_in_slider->maximum(), 55);
        QCOMPARE(fresh->Fade_out_slider->orientation(), Qt::Horizontal);
        QCOMPARE(fresh->Backlight_Tab->count(), 3);
        QCOMPARE(fresh->Backlight_Tab->tabText(2), QStringLiteral("Fade Override"));
        // the level buttons are a radio group only by hand
        QVERIFY(!fresh->Level_daylight_button->autoExclusive());
        QCOMPARE(fresh->Level_office_button->toolTip(), QStringLiteral("Office"));
    }

    // The rows build on one another: several use `nothing` as preparation and rely on the level,
    // law or slider positions left by the row above. Moving, removing or running a row alone can
    // change the frames that the following ones see.
    void userActions_data()
    {
        QTest::addColumn<PageAction>("prepare");
        QTest::addColumn<PageAction>("act");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<QString>("levels"); // checked level buttons afterwards
        QTest::addColumn<int>("blv");
        QTest::addColumn<PageCheck>("check");

        const PageAction nothing = [](Backlight_Setting_Tab&) {};
        const PageCheck noCheck = [](Backlight_Setting_Tab&, RegisterClass&) {};
        // A click toggles the button, so on a checked level it unchecks it. The member pointer is
        // bound to a page only when the row runs.
        auto click = [](QPushButton* Backlight_Setting_Tab::*button) {
            return PageAction([button](Backlight_Setting_Tab& p) { (p.*button)->click(); });
        };
        // Unlike a click this does nothing when the button is checked already, which makes it fit
        // to set up a known level whatever the row before left.
        auto check = [](QPushButton* Backlight_Setting_Tab::*button) {
            return PageAction([button](Backlight_Setting_Tab& p) { (p.*button)->setChecked(true); });
        };
        const PageAction allOff = [](Backlight_Setting_Tab& p) {
            for (QPushButton* b : {p.Level_daylight_button, p.Level_office_button, p.Level_dark_button})
                b->setChecked(false);
        };
        // The text is captured by value because the check runs long after this function has
        // returned.
        auto readout = [](Setting_Text_Edit* Backlight_Setting_Tab::*edit, const QString& text) {
            return PageCheck([edit, text](Backlight_Setting_Tab& p, RegisterClass&) { QCOMPARE((p.*edit)->text(), text); });
        };
        using B = Backlight_Setting_Tab;

        // CFGR = BLV << 3 | Law << 1 | FOVR; MDCR 0x21 is awake with the
        // backlight on, 0x31 the same with dimming.
        QTest::newRow("daylight to office")
            << nothing << click(&B::Level_office_button)
            << QStringList{"CFGR=0x18", "MDCR=0x21", "CFGR=0x08", "MDCR=0x21"} << QStringList{kOff, kOffice}
            << "office" << 1 << noCheck;
        // Changing the level passes through off. Unchecking the old button writes BLV 3, which is
        // 3 << 3 = 0x18, then the new one writes 2 << 3 = 0x10. Each step is followed by MDCR and
        // has its own log line.
        QTest::newRow("office to dark")
            << nothing << click(&B::Level_dark_button)
            << QStringList{"CFGR=0x18", "MDCR=0x21", "CFGR=0x10", "MDCR=0x21"} << QStringList{kOff, kDark} << "dark"
            << 2 << noCheck;
        QTest::newRow("dark to daylight")
            << nothing << click(&B::Level_daylight_button)
            << QStringList{"CFGR=0x18", "MDCR=0x21", "CFGR=0x00", "MDCR=0x21"} << QStringList{kOff, kDaylight}
            << "daylight" << 0 << noCheck;
        QTest::newRow("office to daylight")
            << check(&B::Level_office_button) << click(&B::Level_daylight_button)
            << QStringList{"CFGR=0x18", "MDCR=0x21", "CFGR=0x00", "MDCR=0x21"} << QStringList{kOff, kDaylight}
            << "daylight" << 0 << noCheck;
        // The preparation makes sure that daylight is checked, so the click unchecks it. No other
        // level follows, and BLV stays at 3 with no button checked.
        QTest::newRow("unchecking the checked level switches the backlight off")
            << check(&B::Level_daylight_button) << click(&B::Level_daylight_button)
            << QStringList{"CFGR=0x18", "MDCR=0x21"} << QStringList{kOff} << "" << 3 << noCheck;
        // With no button checked there is nothing to uncheck, so the 0x18 step and its log line
        // are missing and the new level is written straight away.
        QTest::newRow("a level chosen while off switches nothing off first")
            << allOff << click(&B::Level_office_button) << QStringList{"CFGR=0x08", "MDCR=0x21"}
            << QStringList{kOffice} << "office" << 1 << noCheck;

        QTest::newRow("office bright slider takes the office level")
            << PageAction([](B& p) {
                   // The slider goes to 0 first so that moving to 100 is a real change, and
                   // daylight is checked afterwards because moving an office slider can itself
                   // take the office level. The asked 1.00 mA then becomes code 5, shown as 1.18
                   // mA.
                   p.Office_bright_slider->setValue(0);
                   p.Level_daylight_button->setChecked(true);
               })
            << PageAction([](B& p) { p.Office_bright_slider->setValue(100); })
            << QStringList{"BLMX2=0x05", "CFGR=0x18", "MDCR=0x21", "CFGR=0x08", "MDCR=0x21"}
            << QStringList{kOff, kOffice} << "office" << 1 << readout(&B::Office_bright_edit, "1.18mA");
        QTest::newRow("dark dim slider takes the dark level")
            << PageAction([](B& p) { p.Dark_dim_slider->setValue(0); })
            << PageAction([](B& p) { p.Dark_dim_slider->setValue(261); })
            << QStringList{"BLDM3=0x0c", "CFGR=0x18", "MDCR=0x21", "CFGR=0x10", "MDCR=0x21"}
            << QStringList{kOff, kDark} << "dark" << 2 << readout(&B::Dark_dim_edit, "2.84mA");
        QTest::newRow("day dim slider within the active level writes only its current")
            << PageAction([](B& p) {
                   // With daylight already active the slider has no level to switch, so the
                   // current is the only write: 0.50 mA becomes code 3, shown as 0.71 mA.
                   p.Day_dim_slider->setValue(0);
                   p.Level_daylight_button->setChecked(true);
               })
            << PageAction([](B& p) { p.Day_dim_slider->setValue(50); }) << QStringList{"BLDM1=0x03"} << QStringList{}
            << "daylight" << 0 << readout(&B::Day_dim_edit, "0.71mA");

        // Every slider is mapped again in the order day, day dim, office,
        // office dim, dark, dark dim, each checking its own level, and the
        // level active before comes back last.
        QTest::newRow("law change with the office level active")
            << PageAction([](B& p) {
                   // Office is checked last because moving the sliders takes their levels. Under
                   // law 1 the Law bit adds 0x02 to each CFGR value: 0x1a is off, 0x02 day, 0x0a
                   // office, 0x12 dark. Office dim at 0 and dark bright at 3000 keep their codes,
                   // so BLDM2 and BLMX3 are not written, though the dark level is still taken in
                   // passing.
                   p.Law_cbox->setCurrentIndex(0);
                   p.Day_bright_slider->setValue(100);
                   p.Day_dim_slider->setValue(50);
                   p.Office_bright_slider->setValue(200);
                   p.Office_dim_slider->setValue(0);
                   p.Dark_bright_slider->setValue(3000);
                   p.Dark_dim_slider->setValue(261);
                   p.Level_office_button->setChecked(true);
               })
            << PageAction([](B& p) { p.Law_cbox->setCurrentIndex(1); })
            << QStringList{"CFGR=0x0a",
                           "BLMX1=0x18", "CFGR=0x1a", "MDCR=0x21", "CFGR=0x02", "MDCR=0x21", // day: 1.071 mA
                           "BLDM1=0x11",                                                     // 0.538 mA
                           "BLMX2=0x21", "CFGR=0x1a", "MDCR=0x21", "CFGR=0x0a", "MDCR=0x21", // office: 2.026 mA
                           "CFGR=0x1a", "MDCR=0x21", "CFGR=0x12", "MDCR=0x21",               // dark: 30.0 mA unchanged
                           "BLDM3=0x26",                                                     // 2.686 mA
                           "CFGR=0x1a", "MDCR=0x21", "CFGR=0x0a", "MDCR=0x21"}
            << QStringList{kOff, kDaylight, kOff, kOffice, kOff, kDark, kOff, kOffice} << "office" << 1
            << PageCheck([](B& p, RegisterClass& r) {
                   QCOMPARE(r.Law(), 1);
                   QCOMPARE(p.Law_cbox->currentText(), QStringLiteral("Square"));
                   QCOMPARE(p.Day_bright_edit->text(), QStringLiteral("1.071mA"));
                   QCOMPARE(p.Day_dim_edit->text(), QStringLiteral("0.538mA"));
                   QCOMPARE(p.Office_bright_edit->text(), QStringLiteral("2.026mA"));
                   QCOMPARE(p.Office_dim_edit->text(), QStringLiteral("0.0mA"));
                   QCOMPARE(p.Dark_bright_edit->text(), QStringLiteral("30.0mA"));
                   QCOMPARE(p.Dark_dim_edit->text(), QStringLiteral("2.686mA"));
               });
        // Uses the slider positions of the row above. No level is checked at the start, so
        // daylight is taken without an off step before it, and the final 0x18 brings the backlight
        // back to off. The first CFGR=0x18 carries the new law with BLV still 3.
        QTest::newRow("law change with the backlight off ends off")
            << allOff << PageAction([](B& p) { p.Law_cbox->setCurrentIndex(0); })
            << QStringList{"CFGR=0x18",
                           "BLMX1=0x05", "CFGR=0x00", "MDCR=0x21",                           // day: 1.18 mA
                           "BLDM1=0x03",                                                     // 0.71 mA
                           "BLMX2=0x09", "CFGR=0x18", "MDCR=0x21", "CFGR=0x08", "MDCR=0x21", // office: 2.13 mA
                           "CFGR=0x18", "MDCR=0x21", "CFGR=0x10", "MDCR=0x21",               // dark: 30.0 mA unchanged
                           "BLDM3=0x0c",                                                     // 2.84 mA
                           "CFGR=0x18", "MDCR=0x21"}
            << QStringList{kDaylight, kOff, kOffice, kOff, kDark, kOff} << "" << 3 << noCheck;

        // Starting from 0 makes the move to 127 a change. Besides BLOFF this slider also sends
        // MDCR, which the dim time-out in the next row does not. The empty level and BLV 3 come
        // from the row before.
        QTest::newRow("off time-out 127")
            << PageAction([](B& p) { p.Off_timeout_slider->setValue(0); })
            << PageAction([](B& p) { p.Off_timeout_slider->setValue(127); })
            << QStringList{"BLOFF=0x7f", "MDCR=0x21"} << QStringList{} << "" << 3
            << PageCheck([](B& p, RegisterClass& r) {
                   QCOMPARE(p.Off_timeout_edit->text(), QStringLiteral("127s"));
                   QCOMPARE(r.BLOFF(), 127);
               });
        QTest::newRow("dim time-out writes only BLDIM")
            << nothing << PageAction([](B& p) { p.Dim_timeout_slider->setValue(5); }) << QStringList{"BLDIM=0x05"}
            << QStringList{} << "" << 3 << readout(&B::Dim_timeout_edit, "5s");
        // The first fade move since the start: code 0 as before, but the
        // read-out leaves "0s", so BLFR is written.
        QTest::newRow("first fade move writes BLFR at code 0")
            << PageAction([](B& p) { QCOMPARE(p.Fade_in_edit->text(), QStringLiteral("0s")); })
            << PageAction([](B& p) { p.Fade_in_slider->setValue(1); }) << QStringList{"BLFR=0x00"} << QStringList{}
            << "" << 3 << readout(&B::Fade_in_edit, "0.1s");
        // BLFR holds fade out in the high half and fade in in the low half. Position 55 is code
        // 15, and fade in still stands at position 1, code 0, from the row above: 15 << 4 | 0 =
        // 0xf0.
        QTest::newRow("fade out in the high four bits")
            << nothing << PageAction([](B& p) { p.Fade_out_slider->setValue(55); }) << QStringList{"BLFR=0xf0"}
            << QStringList{} << "" << 3 << readout(&B::Fade_out_edit, "5.5s");

        // Dimming is bit 4 of MDCR: 0x21 | 0x10 = 0x31. Daylight is checked in the preparation
        // because the rows above ran with the backlight off.
        QTest::newRow("dim page")
            << check(&B::Level_daylight_button) << PageAction([](B& p) { p.Backlight_Tab->setCurrentIndex(1); })
            << QStringList{"MDCR=0x31"} << QStringList{"\n--- Dim ---"} << "daylight" << 0
            << PageCheck([](B&, RegisterClass& r) { QCOMPARE(r.DIM_EN(), 1); });
        // Begins on the dim page left by the row above. Going back to the first page clears the
        // dim bit but leaves FOVR at 1, as the check confirms.
        QTest::newRow("fade override then bright")
            << nothing << PageAction([](B& p) {
                   p.Backlight_Tab->setCurrentIndex(2);
                   p.Backlight_Tab->setCurrentIndex(0);
               })
            << QStringList{"CFGR=0x01", "MDCR=0x21"} << QStringList{"\n--- Fade Override ---", "\n--- Brightness ---"}
            << "daylight" << 0 << PageCheck([](B&, RegisterClass& r) {
                   QCOMPARE(r.FOVR(), 1);
                   QCOMPARE(r.DIM_EN(), 0);
               });
    }

    void userActions()
    {
        QFETCH(PageAction, prepare);
        QFETCH(PageAction, act);
        QFETCH(QStringList, frames);
        QFETCH(QStringList, logs);
        QFETCH(QString, levels);
        QFETCH(int, blv);
        QFETCH(PageCheck, check);
        Rig& rig = *m_rig;
        Backlight_Setting_Tab& p = page();

        prepare(p);
        // A failed comparison inside `prepare` leaves only that lambda, so the row has to be
        // stopped here before it acts on a page in the wrong state.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(settle());
        // Clearing the records only after settling, and creating the spy only now, keeps the
        // writes and log lines of the preparation out of what is compared.
        rig.sim.clearRecords();
        QSignalSpy pageLogs(&p, &FeatureTabBase::updateLogs);

        act(p);

        QStringList got;
        // Frames and mirror are looked at only after the marker has come back, so late writes are
        // included and the check functions read settled register values.
        QVERIFY(settle(&got));
        QCOMPARE(got, frames);
        QCOMPARE(pageLogTexts(pageLogs), logs);
        QCOMPARE(checkedLevels(p), levels);
        QCOMPARE(rig.registers().BLV(), blv);
        check(p, rig.registers());
    }

    // Here each row sets its own starting position, so unlike the action rows these do not depend
    // on the order. `code` is the expected field value even when no frame is expected.
    void sliderPositions_data()
    {
        QTest::addColumn<QString>("slider"); // "day bright", "fade in" or "fade out"
        QTest::addColumn<int>("law");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("readout");
        QTest::addColumn<QString>("frame"); // empty: nothing goes out

        struct Current {
            const char* name;
            int law, from, to, code;
            const char* readout;
            const char* frame;
        };
        // The code taken is the lowest one whose current is not below the asked one. Linear steps
        // are 30 mA / 127, about 0.236 mA: position 24 (0.24 mA) fits code 1, 25 needs code 2 at
        // 0.47 mA. The square law gives 30 mA * (code / 127)^2, so position 1 needs code 3 at
        // 0.017 mA. A move that stays on the same code sends nothing.
        const Current currents[] = {
            {"linear 0 from 1", 0, 1, 0, 0, "0.0mA", "BLMX1=0x00"},
            {"linear 1 from 0", 0, 0, 1, 1, "0.24mA", "BLMX1=0x01"},
            {"linear 2, same step as 1", 0, 1, 2, 1, "0.24mA", ""},
            {"linear 24, same step as 2", 0, 2, 24, 1, "0.24mA", ""},
            {"linear 25, next step", 0, 24, 25, 2, "0.47mA", "BLMX1=0x02"},
            {"linear 260 exactly on a step", 0, 25, 260, 11, "2.6mA", "BLMX1=0x0b"},
            {"linear 261 onto the trimmed step", 0, 260, 261, 12, "2.84mA", "BLMX1=0x0c"},
            {"linear 3000 full scale", 0, 261, 3000, 127, "30.0mA", "BLMX1=0x7f"},
            {"square 0 from 3000", 1, 3000, 0, 0, "0.0mA", "BLMX1=0x00"},
            {"square 1", 1, 0, 1, 3, "0.017mA", "BLMX1=0x03"},
            {"square 2", 1, 1, 2, 4, "0.03mA", "BLMX1=0x04"},
            {"square 24", 1, 2, 24, 12, "0.268mA", "BLMX1=0x0c"},
            {"square 25, same step as 24", 1, 24, 25, 12, "0.268mA", ""},
            {"square 260", 1, 25, 260, 38, "2.686mA", "BLMX1=0x26"},
            {"square 261, same step as 260", 1, 260, 261, 38, "2.686mA", ""},
            {"square 3000 full scale", 1, 261, 3000, 127, "30.0mA", "BLMX1=0x7f"},
        };
        for (const Current& c : currents)
            QTest::newRow(c.name) << "day bright" << c.law << c.from << c.to << c.code << c.readout << c.frame;

        // Fade bands: slider positions (tenths of a second) of each fade code.
        struct Band {
            int low, high;
            const char* readout;
        };
        // The index is the fade code, and the read-out is the upper end of its band: positions 31
        // to 35 are code 11 and show 3.5 s. The bands follow each other without gaps from 0 to 55,
        // and widen from two positions to three and then five.
        const Band bands[16] = {{0, 1, "0.1s"},   {2, 3, "0.3s"},   {4, 6, "0.6s"},   {7, 9, "0.9s"},
                                {10, 12, "1.2s"}, {13, 15, "1.5s"}, {16, 18, "1.8s"}, {19, 21, "2.1s"},
                                {22, 24, "2.4s"}, {25, 27, "2.7s"}, {28, 30, "3.0s"}, {31, 35, "3.5s"},
                                {36, 40, "4.0s"}, {41, 45, "4.5s"}, {46, 50, "5.0s"}, {51, 55, "5.5s"}};
        // Fade-in rows run with fade out at code 0, fade-out rows with fade in at code 3.
        for (int code = 0; code < 16; ++code) {
            const Band& b = bands[code];
            // The low edge is approached from the last position of the band below, so the single
            // step has to change the code, such as 30 to 31 for code 11. Code 0 has no band below
            // it and is approached from 2, the first position of code 1.
            const int below = code == 0 ? 2 : bands[code - 1].high;
            const QString frame = QStringLiteral("BLFR=0x%1").arg(code, 2, 16, QLatin1Char('0'));
            QTest::addRow("fade in %d, low edge from %d", b.low, below)
                << "fade in" << 0 << below << b.low << code << b.readout << frame;
            // Both edges of a band share a code, so moving from one to the other must leave the
            // board alone while the read-out stays the same.
            QTest::addRow("fade in %d, high edge of the same code", b.high)
                << "fade in" << 0 << b.low << b.high << code << b.readout << QString();
        }
        QTest::newRow("fade out 0 from 2") << "fade out" << 0 << 2 << 0 << 0 << "0.1s" << "BLFR=0x03";
        QTest::newRow("fade out 31, low edge from 30") << "fade out" << 0 << 30 << 31 << 11 << "3.5s" << "BLFR=0xb3";
        QTest::newRow("fade out 51, low edge from 50") << "fade out" << 0 << 50 << 51 << 15 << "5.5s" << "BLFR=0xf3";
        QTest::newRow("fade out 55, same code") << "fade out" << 0 << 51 << 55 << 15 << "5.5s" << "";
    }

    void sliderPositions()
    {
        QFETCH(QString, slider);
        QFETCH(int, law);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, code);
        QFETCH(QString, readout);
        QFETCH(QString, frame);
        Rig& rig = *m_rig;
        Backlight_Setting_Tab& p = page();
        RegisterClass& r = rig.registers();

        // The law comes first, because changing it maps all the sliders again and writes levels on
        // the way. Daylight is then checked so that moving the day slider has no level to switch.
        if (p.Law_cbox->currentIndex() != law)
            p.Law_cbox->setCurrentIndex(law);
        p.Level_daylight_button->setChecked(true);
        QSlider* s = nullptr;
        Setting_Text_Edit* edit = nullptr;
        // Reads the field from the register mirror, so a row checks the code even when no frame
        // went out.
        std::function<int()> field;
        if (slider == QLatin1String("day bright")) {
            s = p.Day_bright_slider;
            edit = p.Day_bright_edit;
            field = [&r] { return r.BLMX1(); };
        } else if (slider == QLatin1String("fade in")) {
            s = p.Fade_in_slider;
            edit = p.Fade_in_edit;
            field = [&r] { return r.BL_FI(); };
            placeSlider(p.Fade_out_slider, 0);
        } else {
            s = p.Fade_out_slider;
            edit = p.Fade_out_edit;
            field = [&r] { return r.BL_FO(); };
            // Position 7 is the low edge of code 3, which is the low digit of the expected frames,
            // as in 0xb3. A known value in the other half shows that moving one fade keeps it.
            placeSlider(p.Fade_in_slider, 7);
        }
        placeSlider(s, from);
        QVERIFY(settle());
        rig.sim.clearRecords();
        QSignalSpy pageLogs(&p, &FeatureTabBase::updateLogs);

        s->setValue(to);

        QStringList got;
        QVERIFY(settle(&got));
        QCOMPARE(got, frame.isEmpty() ? QStringList() : QStringList{frame});
        QCOMPARE(field(), code);
        QCOMPARE(edit->text(), readout);
        QCOMPARE(pageLogs.size(), 0);
        QCOMPARE(checkedLevels(p), QStringLiteral("daylight"));
    }

    // Run last: it ends the connection and makes a new one.
    void disconnectReturnsThePageToTheChipsState()
    {
        Rig& rig = *m_rig;
        Backlight_Setting_Tab& p = page();
        // Everything is moved away from its start value first, so that a control which is not put
        // back cannot go unnoticed. Visiting the override page and then the dim page sets both of
        // their bits too.
        p.Law_cbox->setCurrentIndex(1);
        p.Day_bright_slider->setValue(260);
        p.Office_dim_slider->setValue(500);
        p.Level_dark_button->setChecked(true);
        p.Off_timeout_slider->setValue(30);
        p.Dim_timeout_slider->setValue(12);
        p.Fade_in_slider->setValue(20);
        p.Fade_out_slider->setValue(40);
        p.Backlight_Tab->setCurrentIndex(2);
        p.Backlight_Tab->setCurrentIndex(1);
        // the disconnect button is on the home page
        rig.tabs().setCurrentIndex(0);
        QVERIFY(settle());
        rig.sim.clearRecords();
        QSignalSpy pageLogs(&p, &FeatureTabBase::updateLogs);
        {
            // The read-data thread emits into this spy too: it lives only
            // until that thread has ended, not into the next connection.
            QSignalSpy registerLogs(&rig.registers(), &RegisterClass::updateLogs);

            rig.home().Activate_button->click(); // disconnect
            QTRY_VERIFY(!rig.dialog().readDataThreadRunning());

            expectStartState(p);
            QCOMPARE(pageLogs.size(), 0);
            // the disconnect's own standby write, and nothing from the page
            QStringList writes;
            // The register log holds other lines as well; only those beginning with "Loading"
            // stand for a write. A page that wrote its reset values would add lines beside the
            // MDCR one.
            for (const auto& args : registerLogs)
                if (args.at(1).toString().startsWith(QLatin1String("Loading")))
                    writes << args.at(1).toString();
            QCOMPARE(writes, QStringList{"Loading MDCR: 0x0"});
        }
        QVERIFY(rig.sim.waitForReceived(2, std::chrono::milliseconds(2000)));
        const auto atDisconnect = rig.sim.received();
        // The count is the point: two frames leave no room for writes from the page being reset,
        // and the second one is the standby write.
        QCOMPARE(atDisconnect.size(), std::size_t(2));
        QCOMPARE(describe(atDisconnect[1].frame), QStringLiteral("MDCR=0x00"));

        connectAndOpenPage();
        QCOMPARE(pageLogs.size(), 0);

        // what the page shows is what the chip holds
        const int cfgr = rig.sim.registerValue("CFGR");
        // For example 0x0a gives law 1 and BLV 1. BLV 3 is outside the list below, where value()
        // gives an empty string, matching a page with no level checked.
        const int law = (cfgr >> 1) & 3;
        const int blv = (cfgr >> 3) & 3;
        QCOMPARE(p.Law_cbox->currentIndex(), law);
        QCOMPARE(checkedLevels(p), QStringList({"daylight", "office", "dark"}).value(blv));
        QCOMPARE(cfgr & 1, 0); // no fade override
        QCOMPARE(p.Backlight_Tab->currentIndex(), (rig.sim.registerValue("MDCR") >> 4) & 1);
        const LedCurrentTable& table = ledCurrentTableForLaw(law);
        const std::pair<const char*, int> currents[] = {{"BLMX1", 0}, {"BLMX2", 1}, {"BLMX3", 2},
                                                         {"BLDM1", 3}, {"BLDM2", 4}, {"BLDM3", 5}};
        // Each channel is checked twice: the read-out must be the text for the chip's code, and
        // the slider position must lead to that code. Positions are in 10 microampere units, hence
        // the factor 10: 260 is 2600.
        for (const auto& [reg, i] : currents) {
            const int chip = rig.sim.registerValue(reg);
            QCOMPARE(currentReadouts(p).at(i)->text(), ledCurrentText(table, chip));
            QCOMPARE(ledCurrentCodeFor(table, allSliders(p).at(i)->value() * 10), chip);
        }
        QCOMPARE(p.Off_timeout_slider->value(), rig.sim.registerValue("BLOFF"));
        QCOMPARE(p.Off_timeout_edit->text(), QStringLiteral("%1s").arg(rig.sim.registerValue("BLOFF")));
        QCOMPARE(p.Dim_timeout_slider->value(), rig.sim.registerValue("BLDIM"));
        QCOMPARE(p.Dim_timeout_edit->text(), QStringLiteral("%1s").arg(rig.sim.registerValue("BLDIM")));
        // fade positions 0 are fade code 0 in both halves
        QCOMPARE(p.Fade_in_slider->value(), 0);
        QCOMPARE(p.Fade_out_slider->value(), 0);
        QCOMPARE(rig.sim.registerValue("BLFR"), 0);

        // and the next move writes only what changed: no level is switched
        rig.sim.clearRecords();
        // The slider was at 260 before the disconnect too, then with the square law. It is back at
        // 0 now, so the move counts as a change, and code 0x0b rather than 0x26 shows that the
        // linear law is in force again.
        p.Day_bright_slider->setValue(260);
        QStringList got;
        QVERIFY(settle(&got));
        QCOMPARE(got, QStringList{"BLMX1=0x0b"});
        QCOMPARE(pageLogs.size(), 0);
    }
};

QTEST_MAIN(tst_BacklightPage)
#include "tst_backlight_page.moc"
