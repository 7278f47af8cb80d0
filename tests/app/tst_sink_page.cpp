// The sink page against the simulated board: which frames each user action
// sends, what the read-outs show, and the start state after a disconnect.

#include <QDeadlineTimer>

#include "rig/connection_rig.h"

using namespace rig;

namespace {

// One user action or mirror change as plain data, so a table row can list its preparation and its
// actions, and apply() can replay both. What value means depends on kind.
struct Step {
    enum Kind { Button, Current, Offtime, OnTime, Law, FadeIn, FadeOut, Tab, Field };
    Kind kind;
    // Steps that address no single sink carry 0 here, and apply() must then not use the index it
    // derives from it.
    int sink;      // 1 to 7 for the per-sink steps
    int value;     // checked state, slider position, combo index, tab index or field value
    QString field; // mirror field name of a Field step
};

using Steps = QVector<Step>;
using Frames = QVector<Expected>;
using Texts = QVector<QPair<QString, QString>>; // read-out object name, text
using Fields = QVector<QPair<QString, int>>;    // mirror field, value

// These builders fill the members that a kind does not use with 0 or an empty name, so the rows
// stay short. A button's state is stored as 1 or 0 and turned back into a bool by apply().
Step button(int sink, bool on) { return {Step::Button, sink, on ? 1 : 0, {}}; }
Step current(int sink, int position) { return {Step::Current, sink, position, {}}; }
Step offtime(int sink, int position) { return {Step::Offtime, sink, position, {}}; }
Step combo(Step::Kind kind, int index) { return {kind, 0, index, {}}; }
Step tab(int index) { return {Step::Tab, 0, index, {}}; }
Step field(const QString& name, int value) { return {Step::Field, 0, value, name}; }

// The page's widgets by their public names.
struct SinkWidgets {
    // Copies the page's widget pointers into arrays so that index i stands for sink i + 1 in every
    // per-sink array. The page keeps owning the widgets, and a SinkWidgets must not outlive it.
    explicit SinkWidgets(Sink_Setting_Tab& p)
        : buttons{p.S1_button, p.S2_button, p.S3_button, p.S4_button, p.S5_button, p.S6_button, p.S7_button},
          currents{p.S1_Current_slider, p.S2_Current_slider, p.S3_Current_slider, p.S4_Current_slider,
                   p.S5_Current_slider, p.S6_Current_slider, p.S7_Current_slider},
          offtimes{p.S1_Timeout_Slider, p.S2_Timeout_Slider, p.S3_Timeout_Slider, p.S4_Timeout_Slider,
                   p.S5_Timeout_Slider, p.S6_Timeout_Slider, p.S7_Timeout_Slider},
          currentEdits{p.Sink_Current_Line_Edit1, p.Sink_Current_Line_Edit2, p.Sink_Current_Line_Edit3,
                       p.Sink_Current_Line_Edit4, p.Sink_Current_Line_Edit5, p.Sink_Current_Line_Edit6,
                       p.Sink_Current_Line_Edit7},
          offtimeEdits{p.Sink_Offtime_Line_Edit1, p.Sink_Offtime_Line_Edit2, p.Sink_Offtime_Line_Edit3,
                       p.Sink_Offtime_Line_Edit4, p.Sink_Offtime_Line_Edit5, p.Sink_Offtime_Line_Edit6,
                       p.Sink_Offtime_Line_Edit7},
          combos{p.Sink_On_Time_Cbox, p.Sink_Law_Cbox, p.Sink_Fade_In, p.Sink_Fade_Out}
    {
    }
    std::array<Sink_Button_Setting*, 7> buttons;
    std::array<Sink_Current_Slider*, 7> currents;
    std::array<Sink_Timeout_Slider*, 7> offtimes;
    std::array<Setting_Text_Edit*, 7> currentEdits;
    std::array<Setting_Text_Edit*, 7> offtimeEdits;
    // The order is on time, law, fade in, fade out. apply() and the tests pick these by number, so
    // a reordering here would silently drive the wrong box.
    std::array<Setting_Cbox*, 4> combos;
};

} // namespace

// The test tables store their cells by meta type, so addColumn and QFETCH need these declarations.
// They specialise a Qt template and therefore stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Frames)
Q_DECLARE_METATYPE(Texts)
Q_DECLARE_METATYPE(Fields)

class tst_SinkPage : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> m_rig;
    // The PH1LEVL value of the latest quietFrames() call. It lives as long as the test object, so
    // the next call picks a different one.
    int m_token = 0;

    Sink_Setting_Tab& page() { return *m_rig->tabs().Sink_Widget; }

    // Sends a read of PH1LEVL, whose value on the board was just changed, and
    // waits until the mirror holds that value. Frames and replies keep their
    // order, so then every earlier frame has arrived and its reply has been
    // decoded. Returns the frames received before that read.
    bool quietFrames(std::vector<SimFrameRecord>* frames = nullptr)
    {
        Rig& rig = *m_rig;
        // Runs through 1 to 250 and then starts at 1 again, since 250 % 250 + 1 is 1. Two calls in
        // a row never share a value, so the mirror cannot satisfy the wait with the previous
        // call's reply, and the value fits one byte.
        m_token = m_token % 250 + 1;
        rig.sim.setRegisterValue("PH1LEVL", m_token);
        rig.registers().read_PH1LEVL();
        QDeadlineTimer deadline(5000);
        // qWait runs the event loop, which lets the replies be handled while this waits. The loop
        // gives up after five seconds.
        while (rig.registers().PH1LEVL() != m_token && !deadline.hasExpired())
            QTest::qWait(10);
        // The loop ends on success or on time-out, so the mirror decides which one it was.
        if (rig.registers().PH1LEVL() != m_token)
            return false;
        auto got = rig.sim.received();
        // The newest frame must be this call's own read: byte 2 holds the register code and byte 4
        // the access. Anything else at the end means that a frame was sent after it, and the list
        // could not be relied on as complete.
        if (got.empty() || int(got.back().frame[2]) != codeOf("PH1LEVL") || got.back().frame[4] != READ)
            return false;
        // Takes the marker read off the list, so the expected frames of a test never have to name
        // PH1LEVL. Callers that pass no vector use the function only to wait for the line to go
        // quiet.
        got.pop_back();
        if (frames)
            *frames = std::move(got);
        return true;
    }

    // The page and the mirror as a disconnect leaves them: everything at its
    // start, nothing written.
    void resetPage()
    {
        // Entering the page can itself send frames, so the switch comes before the wait below.
        if (m_rig->tabs().currentIndex() != 2)
            m_rig->tabs().setCurrentIndex(2);
        // Waiting before the reset keeps a late reply from being decoded into the freshly reset
        // mirror. The board's own registers are left as they are. Writes are built from the
        // mirror, so the first row below expects BLSEN 0x10 although the test before it left sink
        // 3 on at the board.
        QVERIFY(quietFrames());
        m_rig->registers().ResetRegisterTable();
        page().restoreStartState();
    }

    // Plays one step by setting the widget itself, so the page's handlers run as they do for a
    // user. Qt signals only a real change: a step that sets the value a control already has does
    // nothing.
    void apply(const Step& step)
    {
        SinkWidgets w(page());
        // For a step with sink 0 this wraps to a huge number. That does no harm because just the
        // Button, Current and Offtime cases index with it.
        const std::size_t i = std::size_t(step.sink - 1);
        switch (step.kind) {
        case Step::Button: w.buttons[i]->setChecked(step.value != 0); break;
        case Step::Current: w.currents[i]->setValue(step.value); break;
        // Setting a value from code also works on a disabled slider, which is how the rows move
        // the sliders of a sink that is off.
        case Step::Offtime: w.offtimes[i]->setValue(step.value); break;
        case Step::OnTime: w.combos[0]->setCurrentIndex(step.value); break;
        case Step::Law: w.combos[1]->setCurrentIndex(step.value); break;
        case Step::FadeIn: w.combos[2]->setCurrentIndex(step.value); break;
        case Step::FadeOut: w.combos[3]->setCurrentIndex(step.value); break;
        case Step::Tab: m_rig->tabs().setCurrentIndex(step.value); break;
        // Changes the mirror directly, without a widget. An unknown field name makes setValue
        // return false and fails the test.
        case Step::Field: QVERIFY(m_rig->registers().setValue(step.field, step.value)); break;
        }
    }

    // Compares register, access and value of each frame in order. The readable list in seen is
    // built first, so a failure shows everything that was sent, for instance "ISCT1 write 0x2".
    static void compareFrames(const std::vector<SimFrameRecord>& got, const Frames& expected)
    {
        QStringList seen;
        for (const auto& r : got) {
            seen << QStringLiteral("%1 %2 0x%3").arg(registerNameOf(r.frame[2]), r.frame[4] == READ ? "read" : "write").arg(r.frame[5], 0, 16);
        }
        // The count is checked before the loop because a failed check returns from here, which
        // keeps the index into got within range.
        QVERIFY2(got.size() == std::size_t(expected.size()), qPrintable(seen.join(' ')));
        for (int i = 0; i < expected.size(); ++i) {
            const Frame& f = got[std::size_t(i)].frame;
            QVERIFY2(int(f[2]) == codeOf(expected[i].reg), qPrintable(expected[i].reg + ": " + seen.join(' ')));
            QCOMPARE(int(f[4]), expected[i].access);
            QCOMPARE(int(f[5]), expected[i].value);
        }
    }

private slots:
    // One rig serves all tests of the class. The simulated board has to run before the program can
    // connect to it, and the last wait removes the connection's own traffic from the first test's
    // way.
    void initTestCase()
    {
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
        connectToBoard(*m_rig);
        m_rig->tabs().setCurrentIndex(2);
        QVERIFY(quietFrames());
    }

    void cleanupTestCase()
    {
        m_rig.reset();
    }

    void currentSliderPositionToCode_data()
    {
        // A position counts hundredths of a milliampere, so 3000 is 30 mA. The expected code is
        // the first table entry that is not below the position: linear 237 gives 11, because entry
        // 10 is about 2.36 mA and entry 11 is 2.6 mA.
        QTest::addColumn<int>("law");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("linear 0") << 0 << 0 << 0 << "0.0mA";
        QTest::newRow("linear 0.01 mA rounds up to the first step") << 0 << 1 << 1 << "0.24mA";
        QTest::newRow("linear 0.24 mA equals its entry") << 0 << 24 << 1 << "0.24mA";
        QTest::newRow("linear 0.25 mA") << 0 << 25 << 2 << "0.47mA";
        QTest::newRow("linear 2.37 mA") << 0 << 237 << 11 << "2.6mA";
        QTest::newRow("linear 2.6 mA") << 0 << 260 << 11 << "2.6mA";
        QTest::newRow("linear 30 mA") << 0 << 3000 << 127 << "30.0mA";
        QTest::newRow("square 0") << 1 << 0 << 0 << "0.0mA";
        // In the square table, codes 1 and 2 stand for about 0.002 and 0.007 mA. Both are below
        // 0.01 mA, so the smallest slider step lands on code 3.
        QTest::newRow("square smallest step skips codes 1 and 2") << 1 << 1 << 3 << "0.017mA";
        QTest::newRow("square 0.24 mA") << 1 << 24 << 12 << "0.268mA";
        QTest::newRow("square 0.25 mA") << 1 << 25 << 12 << "0.268mA";
        QTest::newRow("square 2.37 mA") << 1 << 237 << 36 << "2.411mA";
        QTest::newRow("square 2.6 mA") << 1 << 260 << 38 << "2.686mA";
        QTest::newRow("square 30 mA") << 1 << 3000 << 127 << "30.0mA";
        QTest::newRow("square 11 uses the square table") << 3 << 1 << 3 << "0.017mA";
    }

    // Sink 3 on; the slider moves from 0 to the position: its handler stores
    // the code and shows its text, and the text change writes ISC3.
    void currentSliderPositionToCode()
    {
        QFETCH(int, law);
        QFETCH(int, position);
        QFETCH(int, code);
        QFETCH(QString, text);
        resetPage();
        SinkWidgets w(page());
        w.combos[1]->setCurrentIndex(law);
        w.buttons[2]->setChecked(true);
        // The wait comes before clearRecords(), otherwise a late frame of the preparation could
        // arrive after the clearing and be counted as the slider's.
        QVERIFY(quietFrames());
        m_rig->sim.clearRecords();

        w.currents[2]->setValue(position);

        QCOMPARE(m_rig->registers().ISC3(), code);
        QCOMPARE(w.currentEdits[2]->text(), text);
        std::vector<SimFrameRecord> frames;
        QVERIFY(quietFrames(&frames));
        // At position 0 the slider does not move, so no signal is raised and no frame is expected.
        compareFrames(frames, code == 0 ? Frames{} : Frames{{"ISC3", WRITE, code}});
    }

    void userActionsSendTheirFrames_data()
    {
        QTest::addColumn<Steps>("prepare");
        QTest::addColumn<Steps>("actions");
        QTest::addColumn<Frames>("frames");
        QTest::addColumn<Texts>("readouts");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QString>("logLine");

        // Sink n has bit n - 1 in both BLSEN and ISCC, so sink 5 gives 0x10. Its off time fills
        // the lowest two bits of ISCT1 in steps of 0.6 s: position 2 reads 1.2 s. The current was
        // not moved, so no ISC5 write is expected.
        QTest::newRow("sink 5 on, then its off time to 1.2 s")
            << Steps{} << Steps{button(5, true), offtime(5, 2)}
            << Frames{{"BLSEN", WRITE, 0x10}, {"ISCC", WRITE, 0x10}, {"ISCT1", WRITE, 0x02}}
            << Texts{{"Sink_Offtime_Line_Edit5", "1.2s"}, {"Sink_Current_Line_Edit5", "0.0mA"}}
            << Fields{{"D5EN", 1}, {"SC5_EN", 1}, {"SC5OFF", 2}} << "Set LED5 as independent sink: True";
        // Sink 2's off time starts at bit 2 of ISCT2: 3 shifted left by 2 is 0x0C.
        QTest::newRow("sink 2's off time goes to ISCT2")
            << Steps{button(2, true)} << Steps{offtime(2, 3)} << Frames{{"ISCT2", WRITE, 0x0C}}
            << Texts{{"Sink_Offtime_Line_Edit2", "1.8s"}} << Fields{{"SC2OFF", 3}} << QString();
        // The on time 3 sits in bits 6 and 7 (0xC0) and sink 7's off time 1 starts at bit 4
        // (0x10), together 0xD0. A write that dropped the neighbouring field would show 0x10.
        QTest::newRow("sink 7's off time shares ISCT1 with the on time")
            << Steps{combo(Step::OnTime, 3), button(7, true)} << Steps{offtime(7, 1)}
            << Frames{{"ISCT1", WRITE, 0xD0}} << Texts{{"Sink_Offtime_Line_Edit7", "0.6s"}}
            << Fields{{"SC7OFF", 1}} << QString();
        // The slider goes to 2 and back because a move to 0 from 0 would signal nothing. The text
        // "0.0s" also proves that the handler ran, as the start text is "0s".
        QTest::newRow("an off sink's off time only shows")
            << Steps{} << Steps{offtime(3, 2), offtime(3, 0)} << Frames{}
            << Texts{{"Sink_Offtime_Line_Edit3", "0.0s"}} << Fields{{"SC3OFF", 0}} << QString();
        // Positions 1 and 24 both map to code 1, so the text stays "0.24mA" and nothing is sent.
        // Position 25 needs code 2, which changes the text and causes the one write.
        QTest::newRow("a current move within one table step writes nothing")
            << Steps{button(1, true), current(1, 1)} << Steps{current(1, 24), current(1, 25)}
            << Frames{{"ISC1", WRITE, 2}} << Texts{{"Sink_Current_Line_Edit1", "0.47mA"}} << Fields{{"ISC1", 2}}
            << QString();
        // The read-out follows the slider, but the mirror's ISC2 stays 0: the code is not stored
        // until the sink is switched on.
        QTest::newRow("an off sink's current only shows")
            << Steps{} << Steps{current(2, 1000)} << Frames{} << Texts{{"Sink_Current_Line_Edit2", "10.16mA"}}
            << Fields{{"ISC2", 0}} << QString();
        QTest::newRow("sink 7's current goes into SCD7 of ISC7")
            << Steps{button(7, true)} << Steps{current(7, 1000)} << Frames{{"ISC7", WRITE, 43}}
            << Texts{{"Sink_Current_Line_Edit7", "10.16mA"}} << Fields{{"SCD7", 43}, {"SCR", 0}} << QString();
        // The code takes the low seven bits and SCR the top one, so 43 with the bit set must be
        // sent as 0xAB.
        QTest::newRow("ISC7 keeps the range bit the mirror holds")
            << Steps{button(7, true), field("SCR", 1)} << Steps{current(7, 1000)}
            << Frames{{"ISC7", WRITE, 0x80 | 43}} << Texts{} << Fields{{"SCD7", 43}} << QString();
        // 10 mA is code 43 in the linear table and 74 in the square one. The law itself is written
        // before the new code. Sink 3 is off, so its text changes while its register stays 0.
        QTest::newRow("law Linear to Square re-maps the sinks, writing only those on")
            << Steps{button(1, true), current(1, 1000), current(3, 1000)} << Steps{combo(Step::Law, 1)}
            << Frames{{"ISCFR", WRITE, 1}, {"ISC1", WRITE, 74}}
            << Texts{{"Sink_Current_Line_Edit1", "10.185mA"}, {"Sink_Current_Line_Edit3", "10.185mA"}}
            << Fields{{"ISC1", 74}, {"ISC3", 0}} << QString();
        QTest::newRow("Square 10")
            << Steps{button(4, true), current(4, 1)} << Steps{combo(Step::Law, 2)}
            << Frames{{"ISCFR", WRITE, 2}, {"ISC4", WRITE, 3}} << Texts{{"Sink_Current_Line_Edit4", "0.017mA"}}
            << Fields{{"ISC4", 3}} << QString();
        QTest::newRow("Square 11: 0 and 30 mA are the same codes under both laws")
            << Steps{button(6, true), current(6, 3000), button(2, true)} << Steps{combo(Step::Law, 3)}
            << Frames{{"ISCFR", WRITE, 3}}
            << Texts{{"Sink_Current_Line_Edit6", "30.0mA"}, {"Sink_Current_Line_Edit2", "0.0mA"}}
            << Fields{{"ISC6", 127}, {"ISC2", 0}} << QString();
        // Switching off keeps code 22 and the off time in the mirror. They still match the sliders
        // when the sink comes back, so neither is sent again.
        QTest::newRow("toggling a sink off and on writes only its enables")
            << Steps{button(3, true), current(3, 500), offtime(3, 1)} << Steps{button(3, false), button(3, true)}
            << Frames{{"BLSEN", WRITE, 0x00}, {"ISCC", WRITE, 0x00}, {"BLSEN", WRITE, 0x04}, {"ISCC", WRITE, 0x04}}
            << Texts{{"Sink_Current_Line_Edit3", "5.2mA"}, {"Sink_Offtime_Line_Edit3", "0.6s"}}
            << Fields{{"ISC3", 22}, {"SC3OFF", 1}} << "Set LED3 as independent sink: False";
        // The mirror still holds code 43 and off time 2 from before the switch-off. Both are
        // replaced before the enable bits go out, so the sink does not start with its old current.
        QTest::newRow("a sink switched on after its sliders moved while off: current and off time first")
            << Steps{button(1, true), current(1, 1000), offtime(1, 2), button(1, false), current(1, 0),
                     offtime(1, 0)}
            << Steps{button(1, true)}
            << Frames{{"ISC1", WRITE, 0}, {"ISCT2", WRITE, 0}, {"BLSEN", WRITE, 0x01}, {"ISCC", WRITE, 0x01}}
            << Texts{{"Sink_Current_Line_Edit1", "0.0mA"}, {"Sink_Offtime_Line_Edit1", "0.0s"}}
            << Fields{{"ISC1", 0}, {"SC1OFF", 0}} << QString();
        // Only the code differs from the mirror, 74 instead of 43, so no off time is written here.
        QTest::newRow("a sink switched on after a law change while off: its new code first")
            << Steps{button(1, true), current(1, 1000), button(1, false), combo(Step::Law, 1)}
            << Steps{button(1, true)}
            << Frames{{"ISC1", WRITE, 74}, {"BLSEN", WRITE, 0x01}, {"ISCC", WRITE, 0x01}}
            << Texts{{"Sink_Current_Line_Edit1", "10.185mA"}} << Fields{{"ISC1", 74}} << QString();
        QTest::newRow("on time") << Steps{} << Steps{combo(Step::OnTime, 2)} << Frames{{"ISCT1", WRITE, 0x80}}
                                 << Texts{} << Fields{{"SCON", 2}} << "Set SC on time.: 0b10";
        // Fade in is the low half of ISCF and fade out the high half. The second write must carry
        // the first choice along: 15 shifted left by 4, plus 5, is 0xF5.
        QTest::newRow("fade in, then fade out")
            << Steps{} << Steps{combo(Step::FadeIn, 5), combo(Step::FadeOut, 15)}
            << Frames{{"ISCF", WRITE, 0x05}, {"ISCF", WRITE, 0xF5}} << Texts{} << Fields{{"SCFI", 5}, {"SCFO", 15}}
            << QString();
        // Sinks 2 and 6 are bits 1 and 5, hence 0x22. The row has to leave for tab 1 first,
        // because selecting the tab that is already current signals nothing.
        QTest::newRow("entering the page after the backlight page brings the sinks back")
            << Steps{button(2, true), button(6, true)} << Steps{tab(1), tab(2)}
            << Frames{{"BLSEN", WRITE, 0x00}, {"CFGR", WRITE, 0x00}, {"MDCR", WRITE, 0x21},
                      {"BLSEN", WRITE, 0x22}, {"MDCR", WRITE, 0x24}}
            << Texts{} << Fields{{"SIS_EN", 1}, {"BLEN", 0}, {"D2EN", 1}, {"D6EN", 1}} << QString();
    }

    void userActionsSendTheirFrames()
    {
        QFETCH(Steps, prepare);
        QFETCH(Steps, actions);
        QFETCH(Frames, frames);
        QFETCH(Texts, readouts);
        QFETCH(Fields, fields);
        QFETCH(QString, logLine);
        resetPage();
        for (const Step& s : prepare)
            apply(s);
        QVERIFY(quietFrames());
        m_rig->sim.clearRecords();
        // The log is shared by all rows and keeps growing, so the test compares against the count
        // before the actions. A row without a log line skips the check.
        const int linesBefore = logLine.isEmpty() ? 0 : m_rig->log().count(logLine);

        for (const Step& s : actions)
            apply(s);

        std::vector<SimFrameRecord> got;
        QVERIFY(quietFrames(&got));
        compareFrames(got, frames);
        for (const auto& r : readouts) {
            auto* edit = page().findChild<Setting_Text_Edit*>(r.first);
            QVERIFY2(edit, qPrintable(r.first));
            QCOMPARE(edit->text(), r.second);
        }
        for (const auto& f : fields)
            QCOMPARE(m_rig->registers().value(f.first), f.second);
        if (!logLine.isEmpty())
            QCOMPARE(m_rig->log().count(logLine), linesBefore + 1);
    }

    // Index 3 is sink 4. The loop covers all seven sinks, so a button wired to a neighbour's
    // sliders would fail too.
    void sinkButtonEnablesItsSliders()
    {
        resetPage();
        SinkWidgets w(page());
        w.buttons[3]->setChecked(true);
        for (std::size_t i = 0; i < 7; ++i) {
            QCOMPARE(w.currents[i]->isEnabled(), i == 3);
            QCOMPARE(w.offtimes[i]->isEnabled(), i == 3);
        }
        w.buttons[3]->setChecked(false);
        QVERIFY(!w.currents[3]->isEnabled());
        QVERIFY(!w.offtimes[3]->isEnabled());
    }

    // Last: it ends the connection. The controls return to their start with
    // nothing written, and after a reconnect the page and the chip agree.
    void disconnectReturnsToStartState()
    {
        Rig& rig = *m_rig;
        resetPage();
        SinkWidgets w(page());
        for (std::size_t i : {0u, 3u, 6u}) {
            w.buttons[i]->setChecked(true);
            w.currents[i]->setValue(1500);
            w.offtimes[i]->setValue(3);
        }
        // Sink 2 stays off while its slider moves, so the reset is also tested on a control whose
        // value never reached the mirror.
        w.currents[1]->setValue(700);
        for (Setting_Cbox* c : w.combos)
            c->setCurrentIndex(2);
        QVERIFY(quietFrames());
        rig.sim.clearRecords();
        // Counts the lines of every sink and both states, so one button handler running during the
        // disconnect is enough to fail the later comparison.
        const int logLines = rig.log().count(QStringLiteral("as independent sink"));

        rig.home().Activate_button->click(); // disconnect

        QVERIFY(!rig.system().connected_flag);
        for (std::size_t i = 0; i < 7; ++i) {
            QVERIFY(!w.buttons[i]->isChecked());
            QCOMPARE(w.currents[i]->value(), 0);
            QVERIFY(!w.currents[i]->isEnabled());
            QCOMPARE(w.offtimes[i]->value(), 0);
            QVERIFY(!w.offtimes[i]->isEnabled());
            QCOMPARE(w.currentEdits[i]->text(), QStringLiteral("0.0mA"));
            // The start text is "0s", whereas the slider's handler would have written "0.0s".
            QCOMPARE(w.offtimeEdits[i]->text(), QStringLiteral("0s"));
        }
        for (Setting_Cbox* c : w.combos)
            QCOMPARE(c->currentIndex(), 0);
        // no handler ran: nothing logged, no sink register sent
        QCOMPARE(rig.log().count(QStringLiteral("as independent sink")), logLines);
        const QStringList sinkRegisters = {"BLSEN", "ISCFR", "ISCC", "ISCT1", "ISCT2", "ISCF", "ISC7",
                                           "ISC6",  "ISC5",  "ISC4", "ISC3",  "ISC2",  "ISC1"};
        // Other registers may be written while disconnecting; just the sink registers are ruled
        // out.
        for (const auto& r : rig.sim.received())
            for (const QString& reg : sinkRegisters)
                QVERIFY2(int(r.frame[2]) != codeOf(reg), qPrintable(reg));

        // Reconnect: the bulk write sends the reset mirror, which the page now shows.
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        // Frames sent on entering the page are drained and cleared here, so they do not count as
        // the button's.
        rig.tabs().setCurrentIndex(2);
        QVERIFY(quietFrames());
        rig.sim.clearRecords();
        w.buttons[3]->setChecked(true);
        std::vector<SimFrameRecord> got;
        QVERIFY(quietFrames(&got));
        // Sink 4 was on at 15 mA before the disconnect. Leftover state would show here as a BLSEN
        // value of 0x49, for sinks 1, 4 and 7, or as extra ISC4 or off-time writes.
        compareFrames(got, Frames{{"BLSEN", WRITE, 0x08}, {"ISCC", WRITE, 0x08}});
    }
};

// Qt Test runs the slots in the order they are declared, which is what keeps the disconnect test
// last.
QTEST_MAIN(tst_SinkPage)
#include "tst_sink_page.moc"
