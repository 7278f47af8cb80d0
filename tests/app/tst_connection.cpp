// Whole main window against the simulated board on a pseudo-terminal: the
// connect and disconnect sequences, chip recognition, a lost board, the
// generic mode switch and the exit question. Chip recognition and the exit
// run with the program's real waits end to end; the other cases shorten the
// open, identifier and disconnect waits, which are not their subject.

#include <QSignalSpy>
#include <QStatusBar>

#include "rig/connection_rig.h"
#include "phy/uart_class.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace rig;

// Each case builds its own Rig, starts the simulated board and connects through the window with
// connectTo. It then checks three sides of the same event: the frames the board received, the
// system's flags and threads, and what the widgets, status texts and log show. The board has to be
// started before its slavePath is handed to connectTo. Results that arrive from another thread are
// polled with the QTRY macros, while state already set when a call returns is checked at once.
class tst_Connection : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs connect_recognisesChip once for each row here and pairs the two by the _data
    // suffix. The column names must match the QFETCH names in the test.
    void connect_recognisesChip_data()
    {
        QTest::addColumn<SimChip>("chip");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("connected");
        QTest::newRow("BKL520") << SimChip::BKL520 << "GUI_Images/BKL520_device.png" << "BKL520 is activated" << true;
        QTest::newRow("BKL521") << SimChip::BKL521 << "GUI_Images/BKL521_device.png" << "BKL521 is activated" << true;
        // With no chip the picture and status change too, so this row checks that a failed
        // recognition is shown to the user and not merely that nothing was enabled.
        QTest::newRow("no chip") << SimChip::None << "GUI_Images/NO_device.png" << "No device connected" << false;
    }

    void connect_recognisesChip()
    {
        QFETCH(SimChip, chip);
        QFETCH(QString, picture);
        QFETCH(QString, status);
        QFETCH(bool, connected);
        // No Waits::Short here, so the program's real waits apply and the row takes as long as a
        // real connect.
        Rig rig(chip);
        QVERIFY(rig.sim.start());
        // The spy is attached before connecting because QSignalSpy records only what is emitted
        // after its construction.
        QSignalSpy homeStatus(&rig.home(), &Home_Tab::statusUpdated);
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));

        // identifier read, three version reads, the bulk write, then the lamp
        QVERIFY(rig.sim.waitForReceived(connected ? 37 : 36, std::chrono::milliseconds(2000)));
        QTest::qWait(100); // nothing else may follow
        // The copy is taken after the quiet period, so the exact size checks further down would
        // also catch a surplus frame. The expected 37 are 1 identifier read, 3 version reads, 32
        // bulk writes and 1 lamp command; without a chip the lamp is left out, which gives 36.
        const auto frames = rig.sim.received();
        // QVERIFY returns from the test on failure, so this also guards the indexing below, which
        // goes up to frames[35] in both cases.
        QVERIFY(frames.size() >= 36);
        QCOMPARE(int(frames[0].frame[2]), codeOf("MFDVID"));
        QCOMPARE(int(frames[0].frame[4]), READ);
        // In a register frame byte 2 holds the register code, byte 4 the operation and byte 5 the
        // value. The three version registers must be read in this order, directly after the
        // identifier at index 0.
        const int versions[] = {80, 82, 84};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(int(frames[1 + i].frame[2]), versions[i]);
            QCOMPARE(int(frames[1 + i].frame[4]), READ);
        }
        // The bulk write starts at index 4, after the four reads, and must follow kBulkOrder
        // exactly, writing 0 to each register. Changing the program's write order means changing
        // that list as well.
        for (int i = 0; i < kBulkOrder.size(); ++i) {
            const Frame& f = frames[4 + i].frame;
            QCOMPARE(int(f[2]), codeOf(kBulkOrder[i]));
            QCOMPARE(int(f[4]), WRITE);
            QCOMPARE(int(f[5]), 0);
        }
        QCOMPARE(rig.home().devicePicture(), picture);
        QVERIFY(!homeStatus.isEmpty());
        // Several statuses may be emitted during the sequence; the one that counts is the last,
        // since it is what stays visible.
        QCOMPARE(homeStatus.last().at(0).toString(), status);
        if (connected) {
            QCOMPARE(frames.size(), std::size_t(37));
            // A lamp command uses the same bytes differently: byte 2 is 1, byte 4 selects the lamp
            // and byte 5 is 1 for on or 0 for off. disconnect_byButton expects the same frame with
            // 0.
            const Frame& lamp = frames[36].frame;
            QCOMPARE(int(lamp[2]), 1);
            QCOMPARE(int(lamp[4]), LED_GREEN);
            QCOMPARE(int(lamp[5]), 1);
            QVERIFY(rig.sim.lampOn(LED_GREEN));
            // The second argument is true for the BKL520 alone. The chips differ in tab 4, which
            // stays disabled for a BKL521, as genericMode_keepsAmbientLightTabOffForBKL521 checks.
            expectConnected(rig, chip == SimChip::BKL520);
            QTRY_VERIFY(rig.log().contains("BKL52X ID detected"));
            QVERIFY(rig.window->Switch_RW_Button->isEnabled());
        } else {
            // no lamp command, port closed again, feature pages stay off
            QCOMPARE(frames.size(), std::size_t(36));
            // All 36 frames were sent although no chip answered as known: the decision falls after
            // the bulk write, and it shows in the missing lamp command and the closed port.
            QVERIFY(!rig.sim.lampOn(LED_GREEN));
            QVERIFY(!rig.system().connected_flag);
            QVERIFY(!rig.system().uart_open_flag);
            QVERIFY(!rig.home().Activate_button->isChecked());
            for (int tab = 1; tab <= 4; ++tab)
                QVERIFY(!rig.tabs().isTabEnabled(tab));
            QVERIFY(rig.log().contains("NO BKL52X Device detected"));
            // The register call must report failure by returning false once the port is closed,
            // rather than appear to succeed.
            QVERIFY(!rig.module->SYS_MOD_Register(codeOf("MDCR"), LENGTH, READ, DONTCARE));
        }
    }

    void connect_unknownIdentifierIsNoDevice()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        // The value replaces the BKL520's own identifier, 0x7, before the board starts, so the
        // first read already returns 0x12. The board answers normally here, unlike the "no chip"
        // row, and must still be treated as no device.
        rig.sim.setRegisterValue("MFDVID", 0x12);
        QVERIFY(rig.sim.start());
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        QCOMPARE(rig.home().devicePicture(), QStringLiteral("GUI_Images/NO_device.png"));
        QVERIFY(!rig.system().uart_open_flag);
        QVERIFY(!rig.tabs().isTabEnabled(1));
        QVERIFY(!rig.sim.lampOn(LED_GREEN));
        QTRY_VERIFY(rig.log().contains("MFDVID: 0x12"));
    }

    // The identifier's answer comes only after the whole connect sequence
    // (a slow board or a loaded PC): the chip is still recognised.
    void connect_identifierAnsweredLate()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        // This has to be set before connecting. With the first reply swallowed, the sequence runs
        // on without an identifier until the test supplies one itself.
        rig.sim.dropNextReplies(1); // the identifier request is the first frame
        const int replyCode = *replyCodeOf("BKL52X_MOD_MFDVID_RSP");
        bool injected = false;
        QTimer watch;
        // The waits of the sequence run the event loop, so this fires during it.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The watch timer ticks every 5 ms, so this guard does two jobs: it waits until 36
            // frames are in, which covers the identifier, version reads and bulk write, and it
            // lets the injection happen once.
            if (injected || rig.sim.received().size() < 36)
                return;
            // Set before the delayed send is scheduled, not inside it. Otherwise each 5 ms tick
            // during the 300 ms delay would schedule another reply, about 60 in all.
            injected = true;
            QTimer::singleShot(300, [&] { rig.sim.sendRaw(std::vector<std::uint8_t>(
                                              buildFrame(replyCode, LENGTH, 0, 7).begin(),
                                              buildFrame(replyCode, LENGTH, 0, 7).end())); });
        });
        watch.start(5);
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        QCOMPARE(rig.home().devicePicture(), QStringLiteral("GUI_Images/BKL520_device.png"));
        QVERIFY(injected); // and it was late: after every frame of the sequence
    }

    // The texts a user reads during the three long sequences, in their order
    // (other lines may come between them).
    void sequenceTexts_data()
    {
        QTest::addColumn<QString>("sequence");
        // The first word of each entry is the log level and the rest is the message. Both must
        // appear together in the panel, so a message logged at the wrong level fails the row.
        QTest::addColumn<QStringList>("logLines"); // "LEVEL text"
        QTest::addColumn<QStringList>("statuses");
        QTest::newRow("connect") << "connect"
                                 << QStringList{"INFO UART Setting opened.", "INFO Connecting to Uart...",
                                                "DEBUG Getting sensor ID...", "INFO MFDVID: 0x7",
                                                "INFO BKL52X ID detected", "DEBUG Connected Successfully"}
                                 << QStringList{"MFDVID is Read", "BKL520 is activated"};
        QTest::newRow("disconnect") << "disconnect" << QStringList{"DEBUG UART Disconnected"}
                                    << QStringList{"Successfully Disconnected.."};
        QTest::newRow("reset") << "reset" << QStringList{"DEBUG RESET DONE"} << QStringList{"RESET Successful"};
    }

    void sequenceTexts()
    {
        QFETCH(QString, sequence);
        QFETCH(QStringList, logLines);
        QFETCH(QStringList, statuses);
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        QStringList seenStatuses;
        // QStatusBar also emits messageChanged with an empty text when a message is cleared or
        // times out; those are dropped so that the list holds just the texts a user can read.
        QObject::connect(rig.window->Status_Bar, &QStatusBar::messageChanged,
                         [&](const QString& m) { if (!m.isEmpty()) seenStatuses << m; });
        // Disconnect and reset need a live connection first. The test waits for the connect's
        // closing log line and then empties both records, so that texts left over from connecting
        // cannot satisfy the row.
        if (sequence != "connect") {
            connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
            QTRY_VERIFY(rig.log().contains("Connected Successfully"));
            rig.window->Main_Logs->clear();
            seenStatuses.clear();
        }
        // Clicking the checked Activate button unchecks it and so disconnects. Reset is triggered
        // by emitting the button's pressed signal directly, without a simulated mouse press.
        if (sequence == "connect")
            connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        else if (sequence == "disconnect")
            rig.home().Activate_button->click();
        else
            emit rig.home().Reset_button->pressed();
        QTest::qWait(200); // the read-data thread's last lines reach the panel

        // the panel's lines read "date time LEVEL text"; a text may span lines
        const QString log = rig.log().simplified();
        // The search position moves past each match, which is what checks the order: if "INFO
        // BKL52X ID detected" came before "INFO MFDVID: 0x7", it would not be found from the new
        // position. Unrelated lines in between do no harm.
        int from = 0;
        for (const QString& line : logLines) {
            const QStringList parts = line.split(' ');
            const QString wanted = parts.first() + ' ' + QStringList(parts.mid(1)).join(' ');
            const int at = log.indexOf(wanted, from);
            QVERIFY2(at >= 0, qPrintable("missing or out of order: " + line + "\n" + log.left(3000)));
            from = at + wanted.size();
        }
        // The same forward search over the statuses, but here a whole entry must be equal, whereas
        // the log search accepts a part of the text. After a match at index 2 the next search
        // starts at 3.
        int next = 0;
        for (const QString& status : statuses) {
            const int at = seenStatuses.indexOf(status, next);
            QVERIFY2(at >= 0, qPrintable("status missing or out of order: " + status + " in " + seenStatuses.join(" | ")));
            next = at + 1;
        }
    }

    // The port column holds a path, except for the markers BUSY and LINK. Those stand for the
    // board's own port, whose path is known only after the test has started the board.
    void connect_badPortThenRetry_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "/dev/does-not-exist" << "no such port";
        QTest::newRow("not a terminal") << "/etc/passwd" << "not a serial port";
        QTest::newRow("empty") << "" << "no such port";
        // the board's port, held by another program (%PID: this test, which holds it)
        QTest::newRow("busy") << "BUSY" << "port in use by another program (process %PID)";
        // held by another program's link, made as every program makes it
        QTest::newRow("another link") << "LINK" << "port in use by another program (process %PID)";
    }

    void connect_badPortThenRetry()
    {
        QFETCH(QString, port);
        QFETCH(QString, reason);
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        // -1 means that no descriptor is held, so the release step further down skips the rows
        // that never opened one.
        int holder = -1;
        std::unique_ptr<UART_Class> otherLink;
        auto otherState = std::make_shared<UartSharedState>(std::chrono::milliseconds(0));
        if (port == "BUSY") {
            port = QString::fromStdString(rig.sim.slavePath());
            // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling
            // terminal, and O_NONBLOCK keeps the open from waiting on the line.
            holder = ::open(rig.sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(holder >= 0);
            // An flock lock belongs to the open file description, not to the process. The
            // program's own open of the same port therefore conflicts with this one although both
            // run in one process, which is why the test can play the other program and why its own
            // process number is the one reported.
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        } else if (port == "LINK") {
            port = QString::fromStdString(rig.sim.slavePath());
            // This row takes the port through the program's own link class instead of a hand-made
            // lock, so it also checks that two instances of the program keep each other out.
            otherLink = std::make_unique<UART_Class>(otherState);
            otherLink->_set_serial_port(rig.sim.slavePath());
            QVERIFY(otherLink->UART_Open());
        }
        reason.replace(QLatin1String("%PID"), QString::number(::getpid()));
        QSignalSpy dialogStatus(&rig.dialog(), &UARTSetting::statusUpdated);
        QSignalSpy dialogLogs(&rig.dialog(), &UARTSetting::updateLogs);
        connectTo(rig, port);
        QCOMPARE(dialogStatus.size(), 1);
        QCOMPARE(dialogStatus.at(0).at(0).toString(), QStringLiteral("Error connecting to UART.."));
        QVERIFY(dialogLogs.size() >= 2);
        // Only the first line's position is fixed. The two error lines are looked up anywhere in
        // the list, so other lines may be added around them.
        QCOMPARE(dialogLogs.at(0), (QVariantList{QVariant::fromValue(LogLevel::Info), "Connecting to Uart..."}));
        QVERIFY(dialogLogs.contains(QVariantList{QVariant::fromValue(LogLevel::Error), "Cannot establish connection with PORT."}));
        // and why, in the system's words
        QVERIFY(dialogLogs.contains(QVariantList{QVariant::fromValue(LogLevel::Error), "Port \"" + port + "\": " + reason}));
        QVERIFY(!rig.system().uart_open_flag);
        QVERIFY(!rig.system().read_loop);
        QVERIFY(!rig.dialog().readDataThreadRunning());
        // A failed open must leave nothing running and nothing sent: no read loop, no read-data
        // thread and not one frame on the board, even where the port was the board's own.
        QVERIFY(rig.sim.received().empty());
        QVERIFY(!rig.home().Activate_button->isChecked());

        // Closing the only descriptor of that open also drops its lock. Both holders must be gone
        // before the retry, or it would fail for the same reason as the first attempt.
        if (holder >= 0)
            ::close(holder);
        if (otherLink)
            QVERIFY(otherLink->UART_Close());
        // The retry uses the same window and dialog, so it shows that the failed attempt left no
        // state behind that blocks a later connect.
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
    }

    void portChoiceIsReportedWithTheDialogsOwnBaudRate()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QSignalSpy logs(&rig.dialog(), &UARTSetting::updateLogs);
        Setting_Cbox& box = *rig.dialog().COM_cbox;
        box.addItem(QStringLiteral("/dev/ttyACM0")); // the first item becomes current
        box.addItem(QStringLiteral("/dev/ttyACM1"));
        box.setCurrentIndex(1);
        // Adding the first item to an empty box changes the current index from -1 to 0 and gives
        // the first report. Adding the second changes nothing, and setCurrentIndex(1) gives the
        // second report, so there are two lines and not three.
        QCOMPARE(logs.size(), 2);
        QCOMPARE(logs.at(0), (QVariantList{QVariant::fromValue(LogLevel::Info), "Port setting selection: /dev/ttyACM0 : 9600"}));
        QCOMPARE(logs.at(1), (QVariantList{QVariant::fromValue(LogLevel::Info), "Port setting selection: /dev/ttyACM1 : 9600"}));
        QVERIFY(!rig.system().uart_open_flag);
    }

    void disconnect_byButton()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        // The connect sequence must be over, lamp command and its reply included, before the
        // records are cleared. A late frame would otherwise be counted among the two that the
        // disconnect may send.
        QVERIFY(rig.sim.waitForReceived(37, std::chrono::milliseconds(2000)));
        QTRY_VERIFY(rig.log().contains("RESPONSE: Success"));
        rig.sim.clearRecords();
        QSignalSpy dialogStatus(&rig.dialog(), &UARTSetting::statusUpdated);
        QSignalSpy homeLogs(&rig.home(), &Home_Tab::updateLogs);

        rig.home().Activate_button->click(); // unchecks: disconnect

        // lamp off first, then the chip is left in standby before the close
        QVERIFY(rig.sim.waitForReceived(2, std::chrono::milliseconds(2000)));
        const auto frames = rig.sim.received();
        // The count is exact: the lamp command and the standby write, nothing else. Both have to
        // go out while the port is still open.
        QCOMPARE(frames.size(), std::size_t(2));
        QCOMPARE(int(frames[0].frame[2]), 1);
        QCOMPARE(int(frames[0].frame[5]), 0);
        QCOMPARE(int(frames[1].frame[2]), codeOf("MDCR"));
        QCOMPARE(int(frames[1].frame[4]), WRITE);
        QCOMPARE(int(frames[1].frame[5]), 0);
        QVERIFY(!rig.sim.lampOn(LED_GREEN));
        QCOMPARE(rig.sim.registerValue("MDCR"), 0);

        QCOMPARE(dialogStatus.size(), 1);
        QCOMPARE(dialogStatus.at(0).at(0).toString(), QStringLiteral("Successfully Disconnected.."));
        QVERIFY(!homeLogs.isEmpty());
        QCOMPARE(homeLogs.last(), (QVariantList{QVariant::fromValue(LogLevel::Debug), "UART Disconnected"}));
        QVERIFY(!rig.system().connected_flag);
        QVERIFY(!rig.system().uart_open_flag);
        QVERIFY(!rig.system().read_loop);
        // The flags above are already settled when the click returns, but the thread ends in its
        // own time after read_loop goes false, so this one is polled.
        QTRY_VERIFY(!rig.dialog().readDataThreadRunning());
        QVERIFY(!rig.home().Activate_button->isChecked());
        QCOMPARE(rig.home().Activate_button->toolTip(), QStringLiteral("Connect"));
        for (int tab = 1; tab <= 4; ++tab)
            QVERIFY(!rig.tabs().isTabEnabled(tab));
        QVERIFY(!rig.window->Switch_RW_Button->isEnabled());
        // the failure texts of a write to a closed port do not follow a disconnect
        QVERIFY(!rig.log().contains("Loading MDCR failed.."));
    }

    void reconnect_leavesOneOfEachThread()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        const QString port = QString::fromStdString(rig.sim.slavePath());
        connectTo(rig, port);
        expectConnected(rig, true);
        QCOMPARE(linkThreadCount(), 3); // UART and middleware receive threads, read-data thread
        rig.home().Activate_button->click();
        // Waiting for the old read-data thread to end keeps it out of the count taken after the
        // second connect.
        QTRY_VERIFY(!rig.dialog().readDataThreadRunning());
        connectTo(rig, port);
        expectConnected(rig, true);
        QVERIFY(rig.module->receiveThreadRunning());
        QVERIFY(rig.dialog().readDataThreadRunning());
        QCOMPARE(linkThreadCount(), 3);
        // the link still answers: a read reaches the mirror
        rig.sim.setRegisterValue("BLOFF", 0x2a);
        rig.registers().read_BLOFF();
        // The value was set on the board's side, so it can reach BLOFF() only as a decoded reply.
        // This shows that the threads counted above also do their work after a reconnect.
        QTRY_COMPARE(rig.registers().BLOFF(), 0x2a);
    }

    void hangUp_onFeatureTab()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        rig.tabs().setCurrentIndex(1);
        QVERIFY(rig.log().contains("--- BACKLIGHT TAB ---"));

        // Both start values are the opposite of what is expected, so the test fails if the
        // callback never runs.
        int tabWhenShown = -1;
        bool openWhenShown = true;
        // The answerer is in place before the board hangs up. Its callback samples the state while
        // the box is showing, because the window must already be on the home page with the port
        // closed by the time the user reads the notice.
        BoxAnswerer answerer(QMessageBox::Ok, [&] {
            tabWhenShown = rig.tabs().currentIndex();
            openWhenShown = rig.system().uart_open_flag;
        });
        rig.sim.hangUp();
        // The timeout is raised to 10 seconds, above the 5 that QTRY_COMPARE allows by default,
        // since the program has to notice the loss by itself.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 10000);
        QCOMPARE(answerer.texts.at(0), QStringLiteral("Connection interrupted."));
        QCOMPARE(answerer.titles.at(0), QStringLiteral("Notice"));
        QCOMPARE(tabWhenShown, 0);
        QVERIFY(!openWhenShown);
        QVERIFY(!rig.system().connected_flag);
        QVERIFY(!rig.tabs().isTabEnabled(1));
        QTRY_VERIFY(!rig.dialog().readDataThreadRunning());
        QTest::qWait(500);
        QCOMPARE(answerer.texts.size(), 1); // exactly one box

        // plug the board in again: a new pseudo-terminal
        QVERIFY(rig.sim.start());
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        QVERIFY(rig.module->receiveThreadRunning());
    }

    void genericMode_queuesRepliesAndDecodesThemInOrder()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        rig.tabs().setCurrentIndex(2);
        // every reply of the sink page's writes decoded, none still on its way
        QVERIFY(linkSettled(rig));
        QVERIFY(rig.module->middlewareQueue()._get_queues_status_if_empty());

        // Checking the switch hands the replies to the generic panel: read_loop goes false, the
        // read-data thread ends, and replies collect in the middleware queue from here on.
        rig.window->Switch_RW_Button->setChecked(true);
        QVERIFY(!rig.system().read_loop);
        QCOMPARE(rig.tabs().currentIndex(), 0);
        for (int tab = 1; tab <= 4; ++tab)
            QVERIFY(!rig.tabs().isTabEnabled(tab));
        QTRY_VERIFY(!rig.dialog().readDataThreadRunning());
        // the home page's three writes on entering it are answered while the
        // read-data thread is already stopped: their replies wait
        QVERIFY(linkSettled(rig));
        // These 3 replies are the base for the counts below: one BLOFF read makes 4, and a further
        // BLOFF and BLDIM read make 6. linkSettled comes before each count so that no reply is
        // still on its way.
        QCOMPARE(int(rig.module->middlewareQueue()._get_queues_size()), 3);

        rig.sim.setRegisterValue("BLOFF", 0x11);
        rig.registers().read_BLOFF();
        QVERIFY(linkSettled(rig));
        QCOMPARE(int(rig.module->middlewareQueue()._get_queues_size()), 4);
        // The board's value changes between the two BLOFF reads, so the queue now holds 0x11 and
        // later 0x22. The difference is what reveals the decoding order at the end.
        rig.sim.setRegisterValue("BLOFF", 0x22);
        rig.registers().read_BLOFF();
        rig.sim.setRegisterValue("BLDIM", 0x33);
        rig.registers().read_BLDIM();
        QVERIFY(linkSettled(rig));
        QCOMPARE(int(rig.module->middlewareQueue()._get_queues_size()), 6);
        QTest::qWait(200);
        QCOMPARE(rig.registers().BLOFF(), 0); // nothing decoded while the panel owns the replies

        rig.window->Switch_RW_Button->setChecked(false);
        QVERIFY(rig.system().read_loop);
        for (int tab = 1; tab <= 4; ++tab)
            QVERIFY(rig.tabs().isTabEnabled(tab));
        // BLDIM was read last, so once its value shows, both BLOFF replies ahead of it have been
        // decoded as well. That is why BLOFF can then be compared without polling.
        QTRY_COMPARE(rig.registers().BLDIM(), 0x33);
        QCOMPARE(rig.registers().BLOFF(), 0x22); // the later reply was decoded last
        QVERIFY(rig.dialog().readDataThreadRunning());
        // One start came from connecting and one from leaving generic mode; a higher number would
        // mean that the thread was started twice for one of them.
        QCOMPARE(rig.dialog().readDataThreadStarts(), 2);
    }

    void genericMode_keepsAmbientLightTabOffForBKL521()
    {
        Rig rig(SimChip::BKL521, Waits::Short);
        QVERIFY(rig.sim.start());
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, false);
        // Entering the mode disables all feature tabs, so leaving it must restore them according
        // to the chip and not simply enable all four.
        rig.window->Switch_RW_Button->setChecked(true);
        rig.window->Switch_RW_Button->setChecked(false);
        for (int tab = 1; tab <= 3; ++tab)
            QVERIFY(rig.tabs().isTabEnabled(tab));
        QVERIFY(!rig.tabs().isTabEnabled(4));
    }

    void exitQuestion_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No keeps everything") << false;
        QTest::newRow("Yes disconnects") << true;
    }

    void exitQuestion()
    {
        QFETCH(bool, yes);
        Rig rig(SimChip::BKL520);
        QVERIFY(rig.sim.start());
        // The count before connecting is 1; reconnect_leavesOneOfEachThread shows that it is 3
        // while connected.
        QCOMPARE(linkThreadCount(), 1);
        rig.window->show();
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        QVERIFY(rig.sim.waitForReceived(37, std::chrono::milliseconds(2000)));
        // Cleared after the whole connect sequence has arrived, so that any frame seen from here
        // on was caused by the exit. After a No there must be none.
        rig.sim.clearRecords();

        // Created before close(), which asks the question and does not return until it has been
        // answered; the texts can therefore be compared directly afterwards.
        BoxAnswerer answerer(yes ? QMessageBox::Yes : QMessageBox::No);
        QElapsedTimer timer;
        timer.start();
        rig.window->close();
        QCOMPARE(answerer.titles, QStringList{"Confirm Exit..."});
        QCOMPARE(answerer.texts, QStringList{"Are you sure you want to exit ?"});
        if (!yes) {
            QVERIFY(rig.window->isVisible());
            expectConnected(rig, true);
            QVERIFY(rig.dialog().readDataThreadRunning());
            QVERIFY(rig.sim.received().empty());
            return;
        }
        qInfo("exit sequence took %lld ms", static_cast<long long>(timer.elapsed()));
        QVERIFY(!rig.window->isVisible());
        QVERIFY(!rig.system().uart_open_flag);
        QVERIFY(!rig.system().read_loop);
        QTRY_VERIFY(!rig.dialog().readDataThreadRunning());
        // standby written before the port closed
        const auto frames = rig.sim.received();
        QVERIFY(!frames.empty());
        // Only the last frame is fixed here: whatever else the exit sends, the standby write to
        // MDCR with value 0 must be the final one.
        QCOMPARE(int(frames.back().frame[2]), codeOf("MDCR"));
        QCOMPARE(int(frames.back().frame[5]), 0);
        // The window is destroyed while the module lives on, and a register call on the module
        // must then still return false cleanly.
        rig.window.reset();
        QVERIFY(!rig.module->SYS_MOD_Register(codeOf("MDCR"), LENGTH, READ, DONTCARE));
        // The read-data and UART receive threads are gone again. The system
        // module's receive thread lives on, unless a reply that came in as
        // the port closed made it read the closed port: then it has ended
        // too, until the next connect starts it.
        QTRY_COMPARE(linkThreadCount({"uart-rx", "read-data", "comparator"}), 0);
        QVERIFY(linkThreadCount({"sysmod-rx"}) <= 1);
    }
};

// QTEST_MAIN supplies main() with the application object that the widgets need. The class with
// Q_OBJECT is defined in this source file, so its moc output has to be included after it.
QTEST_MAIN(tst_Connection)
#include "tst_connection.moc"
