// The IO-control table of the UART transport and the peripheral dispatch
// above it: every key, the failures that become "", the kinds and placeholders.

#include <QtTest>

#include "link_fixtures.h"
#include "mw/if_physical.h"
#include "phy/controller_class.h"
#include "phy/i2c_class.h"
#include "phy/serial_class.h"
#include "phy/spi_class.h"
#include "phy/uart_class.h"

using namespace linktest;

// Qt Test keeps row values in QVariant, so both types must be declared as metatypes before
// addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(IOControlValue)
Q_DECLARE_METATYPE(IOControlFrame)

namespace {


// The scan takes this as a prefix. FakeMachine writes the same ids in lower case (0d28), so the
// match also depends on the scan bringing the hex digits to capitals.
const std::string kBoardId = "USB VID:PID=0D28:0204";

// A machine with two controller boards and one other adapter.
struct FakeMachine {
    // Must stay declared before fs: members are built in this order and fs needs the folder's
    // path. Destruction runs the other way, so the folder outlives fs.
    QTemporaryDir dir;
    FakeSysfs fs{dir.path().toStdString()};
    FakeMachine()
    {
        fs.addUsbDevice("usb1/1-1", "0d28", "0204", std::string("A1"));
        fs.addTty("ttyACM0", "usb1/1-1/1-1:1.1", "usb");
        fs.addUsbDevice("usb1/1-2", "0d28", "0204", std::string("B2"));
        fs.addTty("ttyACM1", "usb1/1-2/1-2:1.1", "usb");
        // The adapter with other ids: a scan for kBoardId must leave it out, while the empty
        // prefix must find it.
        fs.addUsbDevice("usb1/1-3", "0403", "6001", std::nullopt);
        fs.addTty("ttyUSB0", "usb1/1-3/1-3:1.0/ttyUSB0", "usb-serial");
    }
    // The full path a scan reports for a port, which lies in the temporary folder and so differs
    // from run to run.
    std::string dev(const char* name) const { return fs.devRoot() + "/" + name; }
    // Points the port scan at the fake trees, so the result does not depend on what is plugged
    // into the computer running the test. Each call makes a new, independent state with its own
    // settings and port list.
    std::shared_ptr<UartSharedState> state() const
    {
        return std::make_shared<UartSharedState>(0ms, fs.ttyRoot(), fs.devRoot());
    }
};

} // namespace

// Drives the settings of the one serial port through its layers: UART_Class directly,
// Controller_Class, which picks a peripheral by kind, and IF_Physical above it. A request is a
// frame of opcode, key and, for SET, a value; success gives the value or true, failure gives an
// empty text and a debug line. Port settings, port list, disconnected flag and transport queue
// live in a UartSharedState that the objects share, so a change through one shows through another.
// Tests make their own state, which keeps them independent of order.
class tst_IoControl : public QObject {
    Q_OBJECT
private slots:
    void defaultsAfterConstruction_data();
    void defaultsAfterConstruction();
    void everyKeySetThenGet_data();
    void everyKeySetThenGet();
    void anotherSerialClassReappliesTheDefaultsButParityAndStopBits_data();
    void anotherSerialClassReappliesTheDefaultsButParityAndStopBits();
    void failedRequestsGiveEmptyTextAndChangeNothing_data();
    void failedRequestsGiveEmptyTextAndChangeNothing();
    void failedRequestsLogWhy_data();
    void failedRequestsLogWhy();
    void portScanAppendsMatchesEveryTime();
    void disconnectedFlagThroughTheDispatch();
    void dispatchCreatesThePeripheralOfTheKind_data();
    void dispatchCreatesThePeripheralOfTheKind();
    void placeholdersShareTheTransportStateButReachNoBus();
    void interfaceDataPathFailsWithoutPeripheral();
    void openAndCloseWithoutPeripheralLogWhy_data();
    void openAndCloseWithoutPeripheralLogWhy();
};

void tst_IoControl::defaultsAfterConstruction_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<IOControlValue>("expected");
    // The serial port defaults, then what the UART transport sets on top.
    QTest::newRow("PORT") << "PORT" << IOControlValue("COM7");
    // The plain serial default is 9600, as the row "BAUD back to 9600" further down shows; the
    // UART transport raises it to 1000000 when it is built.
    QTest::newRow("BAUD") << "BAUD" << IOControlValue(1000000LL);
    QTest::newRow("BYTESIZE") << "BYTESIZE" << IOControlValue(8LL);
    QTest::newRow("PARITY") << "PARITY" << IOControlValue("N");
    QTest::newRow("STOPBITS") << "STOPBITS" << IOControlValue(1LL);
    QTest::newRow("TIMEOUT") << "TIMEOUT" << IOControlValue(0.0);
    QTest::newRow("XONXOFF") << "XONXOFF" << IOControlValue(false);
    QTest::newRow("RTSCTS") << "RTSCTS" << IOControlValue(false);
    QTest::newRow("DSRDTR") << "DSRDTR" << IOControlValue(false);
    QTest::newRow("WRITE TIMEOUT") << "WRITE TIMEOUT" << IOControlValue(0.0);
    QTest::newRow("INTERBYTE TIMEOUT") << "INTERBYTE TIMEOUT" << IOControlValue(0.0);
    QTest::newRow("EXCLUSIVE") << "EXCLUSIVE" << IOControlValue(false);
    QTest::newRow("DC_FLAG") << "DC_FLAG" << IOControlValue(false);
    // The list is empty until a scan is asked for; building the controller does not scan.
    QTest::newRow("COM_PORTS") << "COM_PORTS" << IOControlValue(std::vector<std::string>{});
}

void tst_IoControl::defaultsAfterConstruction()
{
    QFETCH(QString, key);
    QFETCH(IOControlValue, expected);
    auto state = std::make_shared<UartSharedState>(0ms);
    Controller_Class ctrl(DEV_PERIPH_UART, state);
    // Values are compared as text from describe, which names the type of a number ("int 115200"),
    // so a value of the wrong type fails and the message stays readable.
    QCOMPARE(describe(ctrl.CTRL_Update_Settings({"GET", key.toStdString()})), describe(expected));
    QCOMPARE(int(state->transportQueue()._get_queues_maxsize()), 100);
}

void tst_IoControl::everyKeySetThenGet_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<IOControlValue>("value");
    // What GET returns may differ from what SET was given: the baud rate is stored as an integer
    // and time-outs as floating point, so the text "115200" comes back as 115200 and the integer 2
    // as 2.0.
    QTest::addColumn<IOControlValue>("expected");
    QTest::newRow("PORT") << "PORT" << IOControlValue("/dev/ttyACM3") << IOControlValue("/dev/ttyACM3");
    QTest::newRow("BAUD number") << "BAUD" << IOControlValue(57600LL) << IOControlValue(57600LL);
    QTest::newRow("BAUD text 115200") << "BAUD" << IOControlValue("115200") << IOControlValue(115200LL);
    QTest::newRow("BYTESIZE") << "BYTESIZE" << IOControlValue(7LL) << IOControlValue(7LL);
    QTest::newRow("PARITY") << "PARITY" << IOControlValue("E") << IOControlValue("E");
    QTest::newRow("STOPBITS 2") << "STOPBITS" << IOControlValue(2LL) << IOControlValue(2LL);
    QTest::newRow("STOPBITS 1.5") << "STOPBITS" << IOControlValue(1.5) << IOControlValue(1.5);
    QTest::newRow("TIMEOUT") << "TIMEOUT" << IOControlValue(0.25) << IOControlValue(0.25);
    // An empty value means no time-out at all. It must come back as empty and not turn into 0.0,
    // which is a time-out of its own.
    QTest::newRow("TIMEOUT none") << "TIMEOUT" << IOControlValue(std::monostate{}) << IOControlValue(std::monostate{});
    QTest::newRow("XONXOFF") << "XONXOFF" << IOControlValue(true) << IOControlValue(true);
    QTest::newRow("RTSCTS") << "RTSCTS" << IOControlValue(true) << IOControlValue(true);
    QTest::newRow("DSRDTR") << "DSRDTR" << IOControlValue(true) << IOControlValue(true);
    QTest::newRow("WRITE TIMEOUT") << "WRITE TIMEOUT" << IOControlValue(2LL) << IOControlValue(2.0);
    QTest::newRow("INTERBYTE TIMEOUT") << "INTERBYTE TIMEOUT" << IOControlValue(0.1) << IOControlValue(0.1);
    QTest::newRow("EXCLUSIVE") << "EXCLUSIVE" << IOControlValue(true) << IOControlValue(true);
    QTest::newRow("DC_FLAG") << "DC_FLAG" << IOControlValue(true) << IOControlValue(true);
    // Here SET takes an id prefix and starts a scan, and GET returns the ports found. The empty
    // list is a placeholder that the test replaces, since the paths are known only once the fake
    // machine exists.
    QTest::newRow("COM_PORTS") << "COM_PORTS" << IOControlValue(kBoardId) << IOControlValue(std::vector<std::string>{});
}

void tst_IoControl::everyKeySetThenGet()
{
    QFETCH(QString, key);
    QFETCH(IOControlValue, value);
    QFETCH(IOControlValue, expected);
    FakeMachine machine;
    // Replaces the placeholder with the two controller boards; ttyUSB0 must not appear.
    if (key == "COM_PORTS")
        expected = std::vector<std::string>{machine.dev("ttyACM0"), machine.dev("ttyACM1")};
    auto state = machine.state();
    Controller_Class ctrl(DEV_PERIPH_UART, state);
    const std::string k = key.toStdString();
    // A successful SET answers true whatever the key, even for COM_PORTS, where the result has to
    // be fetched with GET.
    QCOMPARE(describe(ctrl.CTRL_Update_Settings({"SET", k, value})), describe(IOControlValue(true)));
    QCOMPARE(describe(ctrl.CTRL_Update_Settings({"GET", k})), describe(expected));
}

void tst_IoControl::anotherSerialClassReappliesTheDefaultsButParityAndStopBits_data()
{
    // Every key is set away from its default, then another Serial_Class is
    // made on the same port object; each row checks one key afterwards.
    QTest::addColumn<QString>("key");
    QTest::addColumn<IOControlValue>("expected");
    // Building a Serial_Class leaves parity and stop bits as they are, so the values set by the
    // test, E and 2, must still be there.
    QTest::newRow("PARITY kept") << "PARITY" << IOControlValue("E");
    QTest::newRow("STOPBITS kept") << "STOPBITS" << IOControlValue(2LL);
    QTest::newRow("PORT back to COM7") << "PORT" << IOControlValue("COM7");
    // Back to 9600, not to the 1000000 of a new UART transport: a bare Serial_Class applies the
    // serial defaults without the transport's own settings on top.
    QTest::newRow("BAUD back to 9600") << "BAUD" << IOControlValue(9600LL);
    QTest::newRow("BYTESIZE back to 8") << "BYTESIZE" << IOControlValue(8LL);
    QTest::newRow("TIMEOUT back to 0") << "TIMEOUT" << IOControlValue(0.0);
    QTest::newRow("XONXOFF off") << "XONXOFF" << IOControlValue(false);
    QTest::newRow("RTSCTS off") << "RTSCTS" << IOControlValue(false);
    QTest::newRow("DSRDTR off") << "DSRDTR" << IOControlValue(false);
    QTest::newRow("WRITE TIMEOUT back to 0") << "WRITE TIMEOUT" << IOControlValue(0.0);
    QTest::newRow("INTERBYTE TIMEOUT back to 0") << "INTERBYTE TIMEOUT" << IOControlValue(0.0);
    QTest::newRow("EXCLUSIVE off") << "EXCLUSIVE" << IOControlValue(false);
}

// Sets the port up through a UART_Class, builds a second Serial_Class on the same state, then
// reads one key back through the first object. The constructor call alone is what changes the
// settings.
void tst_IoControl::anotherSerialClassReappliesTheDefaultsButParityAndStopBits()
{
    QFETCH(QString, key);
    QFETCH(IOControlValue, expected);
    auto state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart(state);
    // Each value differs from its default, so a kept setting can be told from one that was reset.
    // A new key needs an entry here as well as a row above.
    const std::vector<IOControlFrame> changes = {
        {"SET", "PARITY", "E"},
        {"SET", "STOPBITS", 2LL},
        {"SET", "PORT", "/dev/ttyACM3"},
        {"SET", "BAUD", 115200LL},
        {"SET", "BYTESIZE", 7LL},
        {"SET", "TIMEOUT", 0.25},
        {"SET", "XONXOFF", true},
        {"SET", "RTSCTS", true},
        {"SET", "DSRDTR", true},
        {"SET", "WRITE TIMEOUT", 1.0},
        {"SET", "INTERBYTE TIMEOUT", 0.1},
        {"SET", "EXCLUSIVE", true},
    };
    // A refused change would leave the default in place, and a "back to default" row would then
    // pass without proving anything.
    for (const auto& change : changes)
        QCOMPARE(describe(uart.UART_IO_Control(change)), QString("true"));

    // The object must stay alive for the check of its port name below, but the reset has already
    // happened when this line is done.
    Serial_Class another(state);
    QCOMPARE(describe(uart.UART_IO_Control({"GET", key.toStdString()})), describe(expected));
    QCOMPARE(QString::fromStdString(another._get_serial_port()), QString("COM7"));
}

void tst_IoControl::failedRequestsGiveEmptyTextAndChangeNothing_data()
{
    QTest::addColumn<IOControlFrame>("frame");
    QTest::newRow("unknown key") << IOControlFrame{"SET", "SPEED", 9600LL};
    QTest::newRow("unknown key GET") << IOControlFrame{"GET", "SPEED"};
    QTest::newRow("key in lower case") << IOControlFrame{"SET", "baud", 9600LL};
    QTest::newRow("unknown opcode") << IOControlFrame{"PUT", "BAUD", 9600LL};
    QTest::newRow("opcode in lower case") << IOControlFrame{"set", "BAUD", 9600LL};
    QTest::newRow("SET without value") << IOControlFrame{"SET", "BAUD"};
    QTest::newRow("key only") << IOControlFrame{"BAUD"};
    QTest::newRow("empty frame") << IOControlFrame{};
    // The opcode has to be a text; a number is refused and not converted.
    QTest::newRow("opcode not a text") << IOControlFrame{1LL, "BAUD", 9600LL};
    QTest::newRow("BAUD text not decimal") << IOControlFrame{"SET", "BAUD", "fast"};
    QTest::newRow("BAUD text hexadecimal") << IOControlFrame{"SET", "BAUD", "0x1C200"};
    QTest::newRow("BAUD text with a fraction") << IOControlFrame{"SET", "BAUD", "115200.0"};
    // Text for BAUD may hold decimal digits alone, so a sign is refused in the same way as the
    // "0x" prefix or the fraction above.
    QTest::newRow("BAUD text with a sign") << IOControlFrame{"SET", "BAUD", "-9600"};
    QTest::newRow("BAUD empty text") << IOControlFrame{"SET", "BAUD", ""};
    // A proper number is not enough: the rate must also be one that the port supports.
    QTest::newRow("BAUD unsupported rate") << IOControlFrame{"SET", "BAUD", 12345LL};
    // Twenty digits exceed a 64-bit integer, so the conversion must report the overflow and not
    // wrap round to some other rate.
    QTest::newRow("BAUD huge text") << IOControlFrame{"SET", "BAUD", "99999999999999999999"};
    // A boolean must not pass as the number 1, although C++ would convert it silently.
    QTest::newRow("BAUD boolean") << IOControlFrame{"SET", "BAUD", true};
    QTest::newRow("BYTESIZE 9") << IOControlFrame{"SET", "BYTESIZE", 9LL};
    QTest::newRow("PARITY X") << IOControlFrame{"SET", "PARITY", "X"};
    QTest::newRow("PARITY two letters") << IOControlFrame{"SET", "PARITY", "NE"};
    // The accepted values seen in the rows above are 1, 1.5 and 2.
    QTest::newRow("STOPBITS 3") << IOControlFrame{"SET", "STOPBITS", 3LL};
    QTest::newRow("TIMEOUT negative") << IOControlFrame{"SET", "TIMEOUT", -1.0};
    // BAUD alone is shown to accept a number as text; a time-out given as "1" is refused.
    QTest::newRow("TIMEOUT text") << IOControlFrame{"SET", "TIMEOUT", "1"};
    QTest::newRow("PORT not a text") << IOControlFrame{"SET", "PORT", 7LL};
    QTest::newRow("XONXOFF text") << IOControlFrame{"SET", "XONXOFF", "yes"};
    QTest::newRow("COM_PORTS not a text") << IOControlFrame{"SET", "COM_PORTS", 1LL};
}

// Reads all keys, sends the bad frame, reads all keys again and compares, so a request that fails
// halfway through may not leave a partial change behind.
void tst_IoControl::failedRequestsGiveEmptyTextAndChangeNothing()
{
    QFETCH(IOControlFrame, frame);
    auto state = std::make_shared<UartSharedState>(0ms);
    Controller_Class ctrl(DEV_PERIPH_UART, state);
    // Moves the rate away from its default of 1000000 first, so a refused request that resets the
    // port would show up as a difference.
    QVERIFY(isIoControlFailure(ctrl.CTRL_Update_Settings({"SET", "BAUD", "115200"})) == false);
    QStringList before;
    for (const auto& key : UART_Class::ioControlKeys())
        before << describe(ctrl.CTRL_Update_Settings({"GET", key}));

    const IOControlValue r = ctrl.CTRL_Update_Settings(frame);
    // Failure comes back as a value, not an exception; on a mismatch the message shows what was
    // returned instead.
    QVERIFY2(isIoControlFailure(r), qPrintable(describe(r)));

    QStringList after;
    for (const auto& key : UART_Class::ioControlKeys())
        after << describe(ctrl.CTRL_Update_Settings({"GET", key}));
    QCOMPARE(after, before);
    // Position 1 in ioControlKeys() is BAUD, so reordering the keys breaks this line. It also
    // proves that the snapshot holds real values: two lists of failures would compare equal too.
    QCOMPARE(before.at(1), QString("int 115200"));
}

void tst_IoControl::failedRequestsLogWhy_data()
{
    // The caller sees only "" (the dispatch's convention); the reason goes to
    // the link's debug lines, one line per refused request.
    QTest::addColumn<IOControlFrame>("frame");
    QTest::addColumn<QString>("line");
    QTest::newRow("unknown key") << IOControlFrame{"SET", "SPEED", 9600LL}
                                 << "Controller <Update Settings> SET SPEED refused: unknown IO-control key 'SPEED'";
    QTest::newRow("unknown opcode") << IOControlFrame{"PUT", "BAUD", 9600LL}
                                    << "Controller <Update Settings> PUT BAUD refused: unknown IO-control opcode 'PUT'";
    QTest::newRow("SET without value") << IOControlFrame{"SET", "BAUD"}
                                       << "Controller <Update Settings> SET BAUD refused: SET needs a value";
    // With neither opcode nor key to name, the line says "(empty frame)" in their place.
    QTest::newRow("empty frame") << IOControlFrame{}
                                 << "Controller <Update Settings> (empty frame) refused: an IO-control frame needs "
                                    "an opcode and a key";
    // An opcode that is no text is shown as "?", while the key can still be named.
    QTest::newRow("opcode not a text") << IOControlFrame{1LL, "BAUD", 9600LL}
                                       << "Controller <Update Settings> ? BAUD refused: a text is needed";
    QTest::newRow("BAUD text not decimal") << IOControlFrame{"SET", "BAUD", "fast"}
                                           << "Controller <Update Settings> SET BAUD refused: not a decimal number: "
                                              "'fast'";
    // Compare with "fast" above: that fails when the text is converted, this one when the rate is
    // checked, and the logged reason keeps the two apart.
    QTest::newRow("BAUD rate the line cannot take") << IOControlFrame{"SET", "BAUD", 12345LL}
                                                    << "Controller <Update Settings> SET BAUD refused: unsupported "
                                                       "baud rate 12345";
    QTest::newRow("TIMEOUT negative") << IOControlFrame{"SET", "TIMEOUT", -1.0}
                                      << "Controller <Update Settings> SET TIMEOUT refused: time-outs must be zero "
                                         "or positive";
}

void tst_IoControl::failedRequestsLogWhy()
{
    QFETCH(IOControlFrame, frame);
    QFETCH(QString, line);
    auto state = std::make_shared<UartSharedState>(0ms);
    Controller_Class ctrl(DEV_PERIPH_UART, state);
    // Attached once the controller exists, so lines logged while it was being built are not
    // counted.
    SinkCapture log(state->debugSink());
    QVERIFY(log.ok());
    QVERIFY(!isIoControlFailure(ctrl.CTRL_Update_Settings({"GET", "BAUD"})));
    QVERIFY(log.lines().isEmpty()); // a request that works logs nothing

    QVERIFY(isIoControlFailure(ctrl.CTRL_Update_Settings(frame)));
    // Compares the whole list, so a second line for the same refusal would fail as well as a wrong
    // text.
    QCOMPARE(log.lines(), QStringList{line});
}

// Four scans on one state give lists of 2, 4, 4 and 7 entries: two boards, the same two again,
// nothing, then the three ports of the fake machine. The list belongs to the shared state, so the
// order of the calls matters.
void tst_IoControl::portScanAppendsMatchesEveryTime()
{
    FakeMachine machine;
    auto state = machine.state();
    System_Mod sys(state);
    const std::vector<std::string> once = {machine.dev("ttyACM0"), machine.dev("ttyACM1")};
    QCOMPARE(sys.SYS_MOD_COM_Ports(kBoardId), once);
    // The list is only appended to: a second scan lists every board twice.
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    QCOMPARE(sys.SYS_MOD_COM_Ports(kBoardId), twice);
    // A prefix nothing matches adds nothing; the empty prefix matches every port.
    QCOMPARE(sys.SYS_MOD_COM_Ports("USB VID:PID=FFFF").size(), twice.size());
    // The empty prefix also takes the other adapter, so 4 + 3 = 7 entries, with the boards now
    // listed three times.
    QCOMPARE(sys.SYS_MOD_COM_Ports("").size(), twice.size() + 3);
}

void tst_IoControl::disconnectedFlagThroughTheDispatch()
{
    auto state = std::make_shared<UartSharedState>(0ms);
    IF_Physical phys(DEV_PERIPH_UART, state);
    QCOMPARE(describe(phys.IF_Update_Device_Settings({"GET", "DC_FLAG"})), QString("false"));
    // The flag is set directly on the shared state, past the dispatch, to show that GET reads the
    // current value and not a copy from construction.
    state->setDisconnected(true);
    QCOMPARE(describe(phys.IF_Update_Device_Settings({"GET", "DC_FLAG"})), QString("true"));
    // Opening clears it, even when the open fails.
    QVERIFY(!phys.IF_Open());
    QVERIFY(!state->disconnected());
}

void tst_IoControl::dispatchCreatesThePeripheralOfTheKind_data()
{
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QString>("key");
    QTest::newRow("UART") << uint(DEV_PERIPH_UART) << "CTRL_UART";
    QTest::newRow("SPI") << uint(DEV_PERIPH_SPI) << "CTRL_SPI";
    QTest::newRow("I2C") << uint(DEV_PERIPH_I2C) << "CTRL_I2C";
    // An empty key marks a kind for which no peripheral is created; the test derives its other
    // expectations from that.
    QTest::newRow("QMB: board controller not present") << uint(DEV_PERIPH_QMB) << "";
    QTest::newRow("QMB_SPI_1") << uint(DEV_PERIPH_QMB_SPI_1) << "";
    QTest::newRow("QMB_SPI_2") << uint(DEV_PERIPH_QMB_SPI_2) << "";
    QTest::newRow("QMB_I2C_1") << uint(DEV_PERIPH_QMB_I2C_1) << "";
    QTest::newRow("QMB_I2C_2") << uint(DEV_PERIPH_QMB_I2C_2) << "";
    // 99 matches no enumerator, so the dispatch must cope with a kind it does not know and end up
    // without a peripheral, as for the QMB kinds.
    QTest::newRow("no kind at all") << 99u << "";
}

void tst_IoControl::dispatchCreatesThePeripheralOfTheKind()
{
    QFETCH(uint, kind);
    QFETCH(QString, key);
    auto state = std::make_shared<UartSharedState>(0ms);
    Controller_Class ctrl(static_cast<DEV_PERIPH_ENUM>(kind), state);
    QCOMPARE(QString::fromStdString(ctrl.key()), key);
    QCOMPARE(ctrl.hasPeripheral(), !key.isEmpty());
    // "COM7" does not exist here; the placeholders and the kinds without a
    // peripheral refuse anyway.
    QVERIFY(!ctrl.CTRL_Open());
    QVERIFY(!ctrl.CTRL_Close());
    const IOControlValue baud = ctrl.CTRL_Update_Settings({"GET", "BAUD"});
    // The SPI and I2C placeholders answer GET BAUD too, since they read the shared port's
    // settings; the request fails only where no peripheral exists.
    QCOMPARE(isIoControlFailure(baud), key.isEmpty());
    if (key.isEmpty()) {
        // Without a peripheral the data calls throw, whereas open, close and settings above report
        // failure by their return value. Callers of the data path therefore need a handler for
        // exceptions.
        QVERIFY_EXCEPTION_THROWN(ctrl.CTRL_Is_Data_Available(), std::exception);
        QVERIFY_EXCEPTION_THROWN(ctrl.CTRL_Read(), std::exception);
        QVERIFY_EXCEPTION_THROWN(ctrl.CTRL_Writeline(bytesOf(buildFrame(5, 2, 1, 0)), 10), std::exception);
        QVERIFY_EXCEPTION_THROWN(ctrl.waitForData(), std::exception);
        QVERIFY_EXCEPTION_THROWN(ctrl.wakeReader(), std::exception);
    } else {
        QVERIFY(!ctrl.CTRL_Is_Data_Available());
        QVERIFY(!ctrl.CTRL_Writeline(bytesOf(buildFrame(5, 2, 1, 0)), 10));
        const auto r = ctrl.CTRL_Read();
        // CTRL_Read returns a variant: with nothing queued it holds the integer 0 instead of a
        // frame, so callers must check which alternative they got.
        QVERIFY(std::holds_alternative<int>(r));
        QCOMPARE(std::get<int>(r), 0);
        // Nothing waits: a wake-up passed down first ends the reader's wait
        // at once (the UART kind would otherwise sleep until a frame comes).
        ctrl.wakeReader();
        QVERIFY(!ctrl.waitForData());
    }
    // Every dispatch table has an entry for exactly the three bus kinds.
    for (const auto* table : {&ctrl.CTRL_Device_Peripheral_Open_dict, &ctrl.CTRL_Device_Peripheral_Close_dict})
        QCOMPARE(table->count(ctrl.key()), std::size_t(key.isEmpty() ? 0 : 1));
    // For the kinds without a peripheral the key is empty, and the empty key must not be in the
    // tables either, or a call would find an entry where it should throw.
    QCOMPARE(ctrl.CTRL_Device_Peripheral_Wait_For_Data_dict.count(ctrl.key()), std::size_t(key.isEmpty() ? 0 : 1));
    QCOMPARE(ctrl.CTRL_Device_Peripheral_Wake_Reader_dict.count(ctrl.key()), std::size_t(key.isEmpty() ? 0 : 1));
}

// Builds an SPI and an I2C placeholder beside a UART transport on one state and watches the effect
// through the UART object. Port settings are shared, while received frames are not: a placeholder
// reports no data even when the transport has some.
void tst_IoControl::placeholdersShareTheTransportStateButReachNoBus()
{
    auto state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart(state);
    // Neither 57600 nor parity E is a default, so any constructor below that touches the port
    // becomes visible.
    uart._set_serial_baudrate(57600);
    uart._set_serial_parity("E");

    SPI_Class spi(state); // changes nothing
    QCOMPARE(uart._get_serial_baudrate(), 57600L);
    QCOMPARE(uart._get_serial_parity(), std::string("E"));

    I2C_Class i2c(state); // 115200 8N1 on the shared port, capacity 8 on its own queue
    QCOMPARE(uart._get_serial_baudrate(), 115200L);
    // Unlike a bare Serial_Class, which keeps the parity, the I2C placeholder sets it back to N.
    // Building one therefore changes the settings of a UART transport on the same state.
    QCOMPARE(uart._get_serial_parity(), std::string("N"));
    QCOMPARE(uart._get_serial_port(), std::string("COM7"));
    QCOMPARE(int(i2c.ownQueue()._get_queues_maxsize()), 8);
    // The capacity of 8 applies to the placeholder's own queue; the transport's queue keeps its
    // 100.
    QCOMPARE(int(state->transportQueue()._get_queues_maxsize()), 100);

    // A setting through a placeholder is a setting of the one port.
    Controller_Class ctrl(DEV_PERIPH_SPI, state);
    QCOMPARE(describe(ctrl.CTRL_Update_Settings({"SET", "PORT", "/dev/ttyACM9"})), QString("true"));
    QCOMPARE(uart._get_serial_port(), std::string("/dev/ttyACM9"));
    // The second way to set the port name must reach the same shared setting as the SET request.
    ctrl.CTRL_Set_serial_controls("/dev/ttyACM8");
    QCOMPARE(uart._get_serial_port(), std::string("/dev/ttyACM8"));

    // Frames waiting in the transport are not the placeholder's.
    state->transportQueue()._set_queues_data(asCut(buildFrame(6, 2, 0, 7)));
    QVERIFY(uart.UART_Is_Data_Available());
    QVERIFY(!ctrl.CTRL_Is_Data_Available());
    // Returns at once because the frame is still queued. Taking the frame out before this line
    // would leave the wait with nothing to return for.
    QVERIFY(uart.waitForData());
    // The placeholder's wait must come back with false, not block, even with no wake-up sent.
    QVERIFY(!ctrl.waitForData());
    QVERIFY(!spi.SPI_Open());
    QVERIFY(!i2c.I2C_Open());
}

// The same split as in the controller, one layer higher: settings, open and close turn a missing
// peripheral into a failure value, while the data calls let the exception through to the caller.
void tst_IoControl::interfaceDataPathFailsWithoutPeripheral()
{
    auto state = std::make_shared<UartSharedState>(0ms);
    IF_Physical phys(DEV_PERIPH_QMB, state);
    QVERIFY(isIoControlFailure(phys.IF_Update_Device_Settings({"GET", "BAUD"})));
    QVERIFY(!phys.IF_Open());
    QVERIFY(!phys.IF_Close());
    phys.IF_Set_serial_controls("/dev/ttyACM0"); // ignored, no failure escapes
    QVERIFY_EXCEPTION_THROWN(phys.IF_Is_Data_Available(), std::exception);
    QVERIFY_EXCEPTION_THROWN(phys.IF_Read(), std::exception);
    QVERIFY_EXCEPTION_THROWN(phys.waitForData(), std::exception);
    QVERIFY_EXCEPTION_THROWN(phys.wakeReader(), std::exception);
}

void tst_IoControl::openAndCloseWithoutPeripheralLogWhy_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("line");
    QTest::newRow("open") << true << "Controller <Open>: no peripheral for this operation";
    QTest::newRow("close") << false << "Controller <Close>: no peripheral for this operation";
}

// Open and close return a plain false, so the debug line is the one place that tells a missing
// peripheral from a port that could not be opened.
void tst_IoControl::openAndCloseWithoutPeripheralLogWhy()
{
    QFETCH(bool, open);
    QFETCH(QString, line);
    auto state = std::make_shared<UartSharedState>(0ms);
    Controller_Class ctrl(DEV_PERIPH_QMB, state);
    SinkCapture log(state->debugSink());
    QVERIFY(log.ok());
    // The row's flag picks the call. Both must fail for a QMB kind, and the line names the
    // operation that was tried.
    QVERIFY(!(open ? ctrl.CTRL_Open() : ctrl.CTRL_Close()));
    QCOMPARE(log.lines(), QStringList{line});
}

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(tst_IoControl)
#include "tst_io_control.moc"
