// The window serves its board while connected: a script's write shows on the
// pages and in the register map as a map edit does, each request is one log
// line, the status bar counts the scripts attached, generic mode answers 4,
// and the socket goes away with the connection. A Python example script
// drives the connected window through its endpoint.

#include <QtTest>

#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTreeWidgetItem>
#include <QTemporaryDir>

#include "api/endpoint_path.h"
#include "app/shell/register_map_window.h"
#include "rig/connection_rig.h"
#include "rig/endpoint_rig.h"

using namespace rig;
using apitest::Client;

namespace {

const json::Value* at(const json::Value& v, std::initializer_list<const char*> keys)
{
    const json::Value* p = &v;
    for (const char* k : keys)
        if (!(p = p->find(k)))
            return nullptr;
    return p;
}

} // namespace

class TestWindowEndpoint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The window's sockets go into a folder of the test's own.
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void scriptsDriveTheConnectedWindow()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        const QString port = QString::fromStdString(rig.sim.slavePath());
        const std::string socket = endpoint::socketPath(port).toStdString();
        QVERIFY(!QFile::exists(QString::fromStdString(socket)));
        connectToBoard(rig);
        QVERIFY(linkSettled(rig));
        QVERIFY(QFile::exists(QString::fromStdString(socket)));
        QVERIFY(rig.log().contains(QStringLiteral("Scripts reach this board at ")));

        Client c(socket);
        QVERIFY(c.connected());
        const auto status = c.call("status");
        QVERIFY(status);
        QCOMPARE(at(*status, {"result", "server"})->text(), std::string("window"));
        QCOMPARE(at(*status, {"result", "connected"})->asBool(), true);
        QCOMPARE(at(*status, {"result", "chip"})->text(), std::string("BKL520"));
        QTRY_COMPARE(rig.window->Script_Clients->text(), QStringLiteral("1 script attached"));
        QVERIFY(rig.window->Script_Clients->isVisibleTo(rig.window.get()));

        // A write shows in the map and on the backlight page, as a map edit.
        const QString logBefore = rig.log();
        Backlight_Setting_Tab& page = *rig.tabs().Backlight_Widget;
        const QString currentBefore = page.Day_bright_edit->text();
        const auto w = c.call("write", R"({"values": {"BLMX1": 20, "CFGR": 16}})");
        QVERIFY(w);
        QCOMPARE(at(*w, {"result", "BLMX1", "verified"})->asBool(), true);
        RegisterMapWindow& map = *rig.window->Register_Map;
        QTRY_COMPARE(map.registerItem(RegisterClass::Value::BLMX1)->text(RegisterMapWindow::ValueColumn),
                     QStringLiteral("0x14"));
        // CFGR 0x10: BLV 2, the third level button; BLMX1 the daylight current.
        QTRY_VERIFY(page.Level_dark_button->isChecked());
        QVERIFY(page.Day_bright_edit->text() != currentBefore);
        QCOMPARE(rig.registers().BLMX1(), 20);
        // One line for the request, none for its frames.
        QTRY_VERIFY(rig.log().contains(QStringLiteral("Script: write BLMX1=0x14, CFGR=0x10, verified")));
        const QString added = rig.log().mid(logBefore.size());
        QVERIFY2(added.count(QStringLiteral("Script:")) == 1, qPrintable(added));
        QVERIFY(!added.contains(QStringLiteral("RESPONSE: Success")));
        QVERIFY(!added.contains(QStringLiteral("Loading BLMX1")));
        // A refused request is a line too.
        const auto refusedWrite = c.call("write", R"({"values": {"BLMX1": 300}})");
        QVERIFY(refusedWrite && refusedWrite->find("error"));
        QTRY_VERIFY(rig.log().contains(QStringLiteral("Script: write refused: BLMX1: the value must be an integer 0..255")));

        // Generic mode: the panel takes the replies, so scripts wait.
        rig.window->Switch_RW_Button->setChecked(true);
        const auto refused = c.call("read", R"({"registers": ["CFGR"]})");
        QVERIFY(refused);
        QCOMPARE(at(*refused, {"error", "code"})->text(), std::string("4"));
        rig.window->Switch_RW_Button->setChecked(false);
        QVERIFY(linkSettled(rig));
        const auto read = c.call("read", R"({"registers": ["CFGR"]})");
        QVERIFY(read && read->find("result"));

        // The connection ends: the clients hear it, the socket goes.
        QVERIFY(c.call("subscribe", R"({"events": ["connection"]})"));
        rig.home().Disconnect();
        const auto e = c.event();
        QVERIFY(e);
        QCOMPARE(at(*e, {"connected"})->asBool(), false);
        QVERIFY(c.closedByServer());
        QVERIFY(!QFile::exists(QString::fromStdString(socket)));
        QTRY_VERIFY(!rig.window->Script_Clients->isVisibleTo(rig.window.get()));
    }

    // The current sweep example finds the window's endpoint for the port and
    // writes through it; the window logs each write and its map follows.
    void pythonExampleDrivesTheConnectedWindow()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("no python3");
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        const QString port = QString::fromStdString(rig.sim.slavePath());
        connectToBoard(rig);
        QVERIFY(linkSettled(rig));
        rig.sim.setRegisterValue("BLMX1", 0x2B);

        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(BKL52X_SOURCE_DIR "/python"));
        env.remove(QStringLiteral("BKL52X_CLI")); // the window serves: no server of its own
        script.setProcessEnvironment(env);
        script.start(python, {QStringLiteral(BKL52X_SOURCE_DIR "/python/examples/current_sweep.py"),
                              QStringLiteral("--port"), port, QStringLiteral("--step"), QStringLiteral("32")});
        QVERIFY(script.waitForStarted());
        // The window's event loop runs while the script works.
        QTRY_VERIFY_WITH_TIMEOUT(script.state() == QProcess::NotRunning, 60000);
        const QString out = QString::fromLocal8Bit(script.readAllStandardOutput());
        QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
                 qPrintable(QString::fromLocal8Bit(script.readAllStandardError())));
        QCOMPARE(out, QStringLiteral("code  read-back\n0x00  0x00\n0x20  0x20\n0x40  0x40\n0x60  0x60\n"));
        // A burst of requests is logged a few lines at a time, the rest counted.
        QTRY_VERIFY2(rig.log().contains(QStringLiteral("Script: write BLMX1=0x00, verified")), qPrintable(rig.log().right(600)));
        // The sweep puts the value back; the map follows the chip.
        QTRY_COMPARE(rig.window->Register_Map->registerItem(RegisterClass::Value::BLMX1)
                         ->text(RegisterMapWindow::ValueColumn),
                     QStringLiteral("0x2B"));
        QCOMPARE(rig.sim.registerValue("BLMX1"), 0x2B);
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_MAIN(TestWindowEndpoint)
#include "tst_window_endpoint.moc"
