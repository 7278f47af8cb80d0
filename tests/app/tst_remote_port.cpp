// The main window on a board reached over the network: the simulated board
// exported by ser2net on 127.0.0.1, its rfc2217:// or socket:// address typed
// into the port chooser. The window connects, a page's write reaches the
// board, the status bar and the log name the port, the chooser remembers it;
// a refused address says why, a killed server is a lost link. Skipped where
// ser2net is not installed (Debian package ser2net).

#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>

#include <csignal>

#include "rig/connection_rig.h"
#include "link/ser2net_server.h"

using namespace rig;

namespace {

// The board of the rig exported by ser2net.
struct RemoteRig {
    Rig rig{SimChip::BKL520, Waits::Short};
    ser2nettest::Ser2net server;

    RemoteRig() : server(startedBoard(rig)) {}
    static std::string startedBoard(Rig& r)
    {
        r.sim.start();
        return r.sim.slavePath();
    }
    QString url(const QString& kind) const
    {
        return QString::fromStdString(server.url(kind == QLatin1String("rfc2217")));
    }
};

QLabel* remotePortLabel(Rig& rig)
{
    return rig.window->findChild<QLabel*>(QStringLiteral("Remote_Port"));
}

} // namespace

class tst_RemotePort : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!ser2nettest::installed())
            QSKIP("ser2net is not installed (Debian package ser2net)");
        // The program's settings, in a folder of the test's own.
        QVERIFY(m_config.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QCoreApplication::setOrganizationName(QStringLiteral("bkl52x"));
        QCoreApplication::setApplicationName(QStringLiteral("bkl52x"));
        // The endpoint's sockets, in a runtime folder of the test's own.
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }

    void init() { QSettings().clear(); }

    void typedAddressConnectsAndDrivesAPage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("rfc2217://") << "rfc2217";
        QTest::newRow("socket://") << "socket";
    }

    void typedAddressConnectsAndDrivesAPage()
    {
        QFETCH(QString, kind);
        RemoteRig remote;
        QVERIFY2(remote.server.start(), remote.server.log().c_str());
        Rig& rig = remote.rig;
        const QString url = remote.url(kind);

        connectTo(rig, url);
        expectConnected(rig, true);
        QVERIFY(rig.sim.waitForReceived(kConnectFrames, std::chrono::milliseconds(3000)));
        QVERIFY(rig.sim.lampOn(LED_GREEN));
        QVERIFY2(rig.log().contains(QStringLiteral("Connected to the network port ") + url), qPrintable(rig.log()));
        QLabel* label = remotePortLabel(rig);
        QVERIFY(label);
        QVERIFY(!label->isHidden());
        QCOMPARE(label->text(), QStringLiteral("Remote port: ") + url);
        QCOMPARE(rig.dialog().connectedPort(), url);
        // Scripts find the board at the URL's socket name.
        const QString socket = QStringLiteral("%1/bkl52x/%2-127.0.0.1-%3.sock")
                                   .arg(m_runtime.path(), kind, url.section(QLatin1Char(':'), -1));
        QTRY_VERIFY2(QFileInfo(socket).exists(), qPrintable(socket));
        // The status bar's new label leaves the window within a laptop's screen.
        const QSize least = rig.window->minimumSizeHint().expandedTo(rig.window->minimumSize());
        QVERIFY2(least.width() <= 1366 && least.height() <= 690,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));

        // The backlight page: the day dim slider within the active level
        // writes its current register and nothing else.
        rig.tabs().setCurrentIndex(1);
        Backlight_Setting_Tab& page = *rig.tabs().Backlight_Widget;
        page.Day_dim_slider->setValue(0);
        page.Level_daylight_button->setChecked(true);
        QVERIFY(linkSettled(rig));
        rig.sim.clearRecords();
        page.Day_dim_slider->setValue(50);
        QVERIFY(rig.sim.waitForReceived(1, std::chrono::milliseconds(3000)));
        QVERIFY(linkSettled(rig));
        const auto frames = rig.sim.received();
        QCOMPARE(frames.size(), std::size_t(1));
        QCOMPARE(registerNameOf(frames[0].frame[2]), QStringLiteral("BLDM1"));
        QCOMPARE(int(frames[0].frame[4]), WRITE);
        QCOMPARE(int(frames[0].frame[5]), 0x03);
        QCOMPARE(rig.registers().BLDM1(), 0x03);
        QCOMPARE(rig.sim.bytesDiscarded(), std::size_t(0));

        rig.tabs().setCurrentIndex(0);
        rig.home().Activate_button->click(); // disconnect
        QVERIFY(!rig.system().uart_open_flag);
        QVERIFY(label->isHidden());
        QCOMPARE(rig.dialog().connectedPort(), QString());
        QTRY_VERIFY(!QFileInfo(socket).exists());
    }

    void chooserListsTheRememberedAddressesAfterTheMachinesPorts()
    {
        RemoteRig remote;
        QVERIFY(remote.server.start());
        const QStringList urls{remote.url("rfc2217"), remote.url("socket")};
        {
            Rig& rig = remote.rig;
            for (const QString& url : urls) {
                connectTo(rig, url);
                expectConnected(rig, true);
                rig.home().Activate_button->click(); // disconnect
                QVERIFY(!rig.system().uart_open_flag);
            }
            // The newest first, each once, in this window's chooser too.
            QCOMPARE(UARTSetting::recentNetworkPorts(), (QStringList{urls[1], urls[0]}));
            Setting_Cbox& box = *rig.dialog().COM_cbox;
            QCOMPARE(box.count(), int(rig.dialog().COM_ports().size()) + 2);
            QCOMPARE(box.itemText(box.count() - 2), urls[1]);
            QCOMPARE(box.itemText(box.count() - 1), urls[0]);
        }

        // A window started later offers them after the machine's ports, and
        // one chosen from the list connects.
        Rig later(SimChip::BKL520, Waits::Short);
        Setting_Cbox& box = *later.dialog().COM_cbox;
        const int machinePorts = int(later.dialog().COM_ports().size());
        QCOMPARE(box.count(), machinePorts + 2);
        QCOMPARE(box.itemText(machinePorts), urls[1]);
        QCOMPARE(box.itemText(machinePorts + 1), urls[0]);
        later.home().Activate_button->click();
        QVERIFY(later.dialog().isVisible());
        box.setCurrentIndex(machinePorts + 1);
        QVERIFY(later.log().contains(QStringLiteral("Port setting selection: %1 : 9600").arg(urls[0])));
        later.dialog().Connect_Button_->click();
        QVERIFY(!later.dialog().isVisible());
        expectConnected(later, true);
        QCOMPARE(later.dialog().connectedPort(), urls[0]);
        later.home().Activate_button->click();

        // At most the last five, newest first.
        QStringList many;
        for (int i = 0; i < UARTSetting::kRecentPorts + 2; ++i)
            many << QStringLiteral("rfc2217://127.0.0.1:%1").arg(40000 + i);
        QSettings().setValue(QStringLiteral("ports/recentNetworkPorts"), many + QStringList{"/dev/ttyACM0", "rfc2217://x"});
        QCOMPARE(UARTSetting::recentNetworkPorts(), many.mid(0, UARTSetting::kRecentPorts));
    }

    void addressThatFailsSaysWhyAndIsNotRemembered_data()
    {
        QTest::addColumn<QString>("port"); // %FREE: a loopback port nobody listens on
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << "rfc2217://127.0.0.1:%FREE"
                                 << "Port \"rfc2217://127.0.0.1:%FREE\": connection refused (no server on that port)";
        QTest::newRow("refused, raw") << "socket://127.0.0.1:%FREE"
                                      << "Port \"socket://127.0.0.1:%FREE\": connection refused (no server on that port)";
        QTest::newRow("no TCP port") << "rfc2217://127.0.0.1"
                                     << "Port \"rfc2217://127.0.0.1\": not a valid port address (";
    }

    void addressThatFailsSaysWhyAndIsNotRemembered()
    {
        QFETCH(QString, port);
        QFETCH(QString, reason);
        const QString free = QString::number(ser2nettest::freeLoopbackPort());
        port.replace(QLatin1String("%FREE"), free);
        reason.replace(QLatin1String("%FREE"), free);

        Rig rig(SimChip::BKL520, Waits::Short);
        connectTo(rig, port);
        QVERIFY(!rig.system().uart_open_flag);
        QVERIFY(!rig.system().connected_flag);
        QVERIFY(!rig.home().Activate_button->isChecked());
        QVERIFY2(rig.log().contains("Cannot establish connection with PORT."), qPrintable(rig.log()));
        QVERIFY2(rig.log().contains(reason), qPrintable(rig.log()));
        QVERIFY(!rig.log().contains("Connected to the network port"));
        QVERIFY(remotePortLabel(rig)->isHidden());
        QCOMPARE(UARTSetting::recentNetworkPorts(), QStringList());
    }

    void killedServerIsALostLink_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("signal");
        QTest::newRow("rfc2217://, ser2net killed") << "rfc2217" << int(SIGKILL);
        QTest::newRow("socket://, ser2net killed") << "socket" << int(SIGKILL);
        QTest::newRow("rfc2217://, ser2net stopped") << "rfc2217" << int(SIGTERM);
    }

    void killedServerIsALostLink()
    {
        QFETCH(QString, kind);
        QFETCH(int, signal);
        RemoteRig remote;
        QVERIFY(remote.server.start());
        Rig& rig = remote.rig;
        const QString url = remote.url(kind);
        connectTo(rig, url);
        expectConnected(rig, true);
        rig.tabs().setCurrentIndex(1);
        QVERIFY(linkSettled(rig));

        QSignalSpy lamps(&rig.home(), &Home_Tab::toggleLED);
        BoxAnswerer answerer(QMessageBox::Ok);
        QElapsedTimer sinceKill;
        remote.server.stop(signal);
        sinceKill.start();
        // A bound against a hang; how soon the window knew is printed.
        QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains(QStringLiteral("Connection to the network port %1 lost").arg(url)),
                                 10000);
        qInfo("lost link in the log %lld ms after ser2net ended", static_cast<long long>(sinceKill.elapsed()));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 10000);
        QCOMPARE(answerer.texts.at(0), QStringLiteral("Connection interrupted."));
        QVERIFY(!rig.system().connected_flag);
        QVERIFY(!rig.system().uart_open_flag);
        QVERIFY(!rig.home().Activate_button->isChecked());
        QVERIFY(!rig.tabs().isTabEnabled(1));
        QVERIFY(!lamps.isEmpty());
        QCOMPARE(lamps.last(), (QVariantList{QStringLiteral("green"), false}));
        QVERIFY(rig.log().contains("UART Disconnected"));
        QVERIFY(remotePortLabel(rig)->isHidden());

        // The server back on the same TCP port: a new connect works.
        QVERIFY(remote.server.start());
        connectTo(rig, url);
        expectConnected(rig, true);
    }

private:
    QTemporaryDir m_config;
    QTemporaryDir m_runtime;
};

QTEST_MAIN(tst_RemotePort)
#include "tst_remote_port.moc"
