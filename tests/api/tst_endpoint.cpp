// The scripting endpoint's methods against the simulated board: what each
// answers and what reaches the chip; every refused request answers its error
// code and sends nothing; events, also those the server reads for itself; a
// lost link answers 3; two clients' requests never interleave on the wire; a
// long request lets another in between its slices.

#include <QtTest>

#include <atomic>
#include <sstream>
#include <thread>

#include "api/endpoint_names.h"
#include "rig/endpoint_rig.h"
#include "sim_console.h"

using namespace apitest;

namespace {

// Follows the keys one object deeper at a time and gives up with nullptr at the first that is
// missing, so a test can also assert that a member is absent. The pointer leads into v, which has
// to outlive it.
const json::Value* path(const json::Value& v, std::initializer_list<const char*> keys)
{
    const json::Value* at = &v;
    for (const char* k : keys) {
        at = at->find(k);
        if (!at)
            return nullptr;
    }
    return at;
}

// Answers -999 both for a missing member and for one that integer() does not accept within the
// bounds. The tests expect register values, counts, ids and error codes such as -32602, none of
// them -999, so a wrong answer shows up as a failed comparison instead of a null dereference.
long long intAt(const json::Value& v, std::initializer_list<const char*> keys)
{
    const json::Value* at = path(v, keys);
    return at ? at->integer(-1000000, 1000000).value_or(-999) : -999;
}

// The tests read a frame by position: byte 2 is the command code, byte 4 tells READ from WRITE,
// and byte 5 of a write is the value sent.
int commandOf(const SimFrameRecord& r)
{
    return r.frame[2];
}

// Takes the first row of the table with the frame's command code. An unknown code gives "?", which
// matches no register name, so the comparison in the calling test fails and shows it.
std::string frameName(const SimFrameRecord& r)
{
    for (const auto& row : frameCodeTable())
        if (row.commandCode == commandOf(r))
            return row.shortName;
    return "?";
}

} // namespace

// QtTest runs each private slot as a test; one with a _data twin runs once per row that the twin
// adds. The tests build a rig of their own, so the frame counts start from nothing and no register
// value carries over. A failed QVERIFY or QCOMPARE returns from the slot, and the rig and the
// clients go with it.
class TestEndpoint : public QObject {
    Q_OBJECT

private slots:
    void statusNeedsNoFrame();
    void identifyReadsTheChip_data();
    void identifyReadsTheChip();
    void readAnswersInTheOrderAsked();
    void readAllIsTheWholeMapInAddressOrder();
    void writeSendsEveryBitAndReadsBack();
    void writeWithoutReadBackSendsOneFrame();
    void interruptFlagsAreNotComparedBack();
    void setChangesOnlyTheFieldsGiven();
    void saveAndLoadRoundTrip();
    void loadReadsTheProfileAsFilesAreRead_data();
    void loadReadsTheProfileAsFilesAreRead();
    void loadRefusesTheOtherChipsProfile_data();
    void loadRefusesTheOtherChipsProfile();
    void unsentWriteLeavesTheMirror();
    void refusedRequestsSendNothing_data();
    void refusedRequestsSendNothing();
    void notificationsAreNotAnswered();
    void eachRequestIsLoggedOnce_data();
    void eachRequestIsLoggedOnce();
    void windowPaceKeepsThePause();
    void eventsFollowTheMirror();
    void faultAndLevelEventsComeOnChange();
    void levelEventsNumberTheComparatorsOutputs_data();
    void levelEventsNumberTheComparatorsOutputs();
    void eventsComeWithoutARead_data();
    void eventsComeWithoutARead();
    void eventPollingStopsWithTheLastSubscriber();
    void namesListsRegistersAndFields_data();
    void namesListsRegistersAndFields();
    void simulateRunsTheBoardsConsole_data();
    void simulateRunsTheBoardsConsole();
    void longRequestLetsAnotherIn();
    void stopAnswersWaitingRequestsAndTellsTheLinkIsGone();
    void silentBoardAnswersError1();
    void requestCutByLostLinkAnswers3();
    void genericModeAnswers4();
    void clientsNeverInterleave();
};

// The frame count is taken before the call and again after it, so the check holds whatever the rig
// itself may have sent while it started. The one client counted in the answer is this test's own.
void TestEndpoint::statusNeedsNoFrame()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    QVERIFY(c.connected());
    const std::size_t before = rig.quietFrames();
    const auto r = c.call("status");
    QVERIFY(r);
    QCOMPARE(path(*r, {"result", "connected"})->asBool(), true);
    QCOMPARE(path(*r, {"result", "server"})->text(), std::string("cli"));
    QCOMPARE(path(*r, {"result", "port"})->text(), rig.sim.slavePath());
    QCOMPARE(path(*r, {"result", "generic_mode"})->asBool(), false);
    QCOMPARE(intAt(*r, {"result", "clients"}), 1LL);
    QCOMPARE(rig.quietFrames(), before);
}

void TestEndpoint::identifyReadsTheChip_data()
{
    // The chip travels through the row as an int and is cast back to SimChip in the test, which
    // spares the enum a metatype declaration.
    QTest::addColumn<int>("chip");
    QTest::addColumn<int>("identifier");
    QTest::addColumn<QString>("name");
    QTest::newRow("BKL520") << int(SimChip::BKL520) << 7 << "BKL520";
    QTest::newRow("BKL521") << int(SimChip::BKL521) << 64 << "BKL521";
}

void TestEndpoint::identifyReadsTheChip()
{
    QFETCH(int, chip);
    QFETCH(int, identifier);
    QFETCH(QString, name);
    Rig rig(static_cast<SimChip>(chip));
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    const auto r = c.call("identify");
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"result", "identifier"}), identifier);
    QCOMPARE(QString::fromStdString(path(*r, {"result", "chip"})->text()), name);
    QCOMPARE(path(*r, {"result", "firmware"})->text(), std::string("1.4.2"));
    // Identifier and three version requests, nothing written.
    QCOMPARE(rig.quietFrames(), std::size_t(4));
    // The second call shows that identify left the name and the firmware where status finds them;
    // status itself sends no frame, as statusNeedsNoFrame checks.
    const auto s = c.call("status");
    QCOMPARE(QString::fromStdString(path(*s, {"result", "chip"})->text()), name);
    QCOMPARE(path(*s, {"result", "firmware"})->text(), std::string("1.4.2"));
}

void TestEndpoint::readAnswersInTheOrderAsked()
{
    Rig rig;
    QVERIFY(rig.started);
    // The values are put straight into the simulated chip, behind the mirror's back, so an answer
    // of 0x48 can only come from a read that really went out.
    rig.sim.setRegisterValue("CFGR", 0x48);
    rig.sim.setRegisterValue("BLMX1", 0x33);
    Client c(rig.socketPath);
    const auto r = c.call("read", R"({"registers": ["CFGR", "BLMX1", "BLDIM"]})");
    QVERIFY(r);
    const json::Value* result = r->find("result");
    QVERIFY(result);
    QCOMPARE(result->members().size(), std::size_t(3));
    QCOMPARE(result->members()[0].first, std::string("CFGR"));
    QCOMPARE(result->members()[1].first, std::string("BLMX1"));
    QCOMPARE(result->members()[2].first, std::string("BLDIM"));
    QCOMPARE(intAt(*result, {"CFGR", "value"}), 0x48LL);
    // 0x48 is 0100 1000 in binary: bit 6 is SEL_AB, hence 1, and BLV takes bits 3 and 4, which
    // hold 01, hence 1 as well.
    QCOMPARE(intAt(*result, {"CFGR", "fields", "SEL_AB"}), 1LL);
    QCOMPARE(intAt(*result, {"CFGR", "fields", "BLV"}), 1LL);
    QCOMPARE(intAt(*result, {"BLMX1", "value"}), 0x33LL);
    // Values read from the chip: one read frame each, into the mirror too.
    QCOMPARE(rig.quietFrames(), std::size_t(3));
    // The mirror is compared too, since the reply is decoded into it and later requests may work
    // from it.
    QCOMPARE(rig.registers.CFGR(), 0x48);
}

void TestEndpoint::readAllIsTheWholeMapInAddressOrder()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    const auto r = c.call("read", R"({"registers": "all"})");
    QVERIFY(r);
    const json::Value* result = r->find("result");
    QVERIFY(result);
    const QStringList names = RegisterClass::registerNames();
    QCOMPARE(result->members().size(), std::size_t(names.size()));
    // Name and value are checked at the same index: the name against the register model's own
    // list, the value against what the simulated chip holds under that name.
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(QString::fromStdString(result->members()[std::size_t(i)].first), names[i]);
        QCOMPARE(intAt(result->members()[std::size_t(i)].second, {"value"}),
                 (long long)rig.sim.registerValue(names[i].toStdString()));
    }
    // One frame per register. The number is written out, unlike the size check above, so a
    // register added to the map has to be counted here by hand.
    QCOMPARE(rig.quietFrames(), std::size_t(37));
}

void TestEndpoint::writeSendsEveryBitAndReadsBack()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    // CFGR's bits 3..1 belong to no named field (BLV, Law, FOVR are placed
    // below); 0xFF goes out whole all the same.
    const auto r = c.call("write", R"({"values": {"BLMX2": 51, "CFGR": 255}})");
    QVERIFY(r);
    const json::Value* result = r->find("result");
    QVERIFY(result);
    // The result keeps the order of the request, BLMX2 before CFGR, and not the order of the
    // addresses. The frames checked below went out in the same order.
    QCOMPARE(result->members()[0].first, std::string("BLMX2"));
    QCOMPARE(result->members()[1].first, std::string("CFGR"));
    QCOMPARE(intAt(*result, {"BLMX2", "written"}), 51LL);
    QCOMPARE(intAt(*result, {"BLMX2", "read_back"}), 51LL);
    QCOMPARE(path(*result, {"BLMX2", "verified"})->asBool(), true);
    QCOMPARE(intAt(*result, {"CFGR", "written"}), 255LL);
    // Two registers with a write and a read-back each make four frames: 0 writes BLMX2, 1 reads it
    // back, 2 writes CFGR, 3 reads it back. The indexes below rely on this count having been
    // checked first.
    QCOMPARE(rig.quietFrames(), std::size_t(4));
    const auto frames = rig.sim.received();
    QCOMPARE(frames[0].frame[4], std::uint8_t(WRITE));
    QCOMPARE(frames[0].frame[5], std::uint8_t(51));
    QCOMPARE(frames[1].frame[4], std::uint8_t(READ));
    QCOMPARE(frames[2].frame[5], std::uint8_t(0xFF));
    QCOMPARE(rig.sim.registerValue("BLMX2"), 51);
    // The mirror holds what was written, fields included, as after a map edit.
    QCOMPARE(rig.registers.BLMX2(), 51);
    // The shift binds tighter than the &, so this picks bits 3 and 4 of the chip's CFGR. If the
    // chip holds 0xFF, that is 31 & 3 = 3. Comparing with the chip instead of a fixed 3 ties the
    // mirror's field to what the board really kept.
    QCOMPARE(rig.registers.BLV(), rig.sim.registerValue("CFGR") >> 3 & 0x3);
}

void TestEndpoint::writeWithoutReadBackSendsOneFrame()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    const auto r = c.call("write", R"({"values": {"BLMX1": 7}, "read_back": false})");
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"result", "BLMX1", "written"}), 7LL);
    // Without a read-back the member is left out altogether; path() answers nullptr for it, where
    // a member holding null would give a valid pointer.
    QVERIFY(!path(*r, {"result", "BLMX1", "read_back"}));
    QCOMPARE(rig.quietFrames(), std::size_t(1));
    QCOMPARE(rig.sim.registerValue("BLMX1"), 7);
}

void TestEndpoint::interruptFlagsAreNotComparedBack()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    // Writing a 1 to MDCR2 clears that interrupt flag: it reads back
    // otherwise than written, and that is what it should do.
    rig.sim.raiseFault(SimFault::Short);
    // 16 is bit 4 of MDCR2, the flag that the raised short has just set. The chip takes the 1 as
    // an order to clear it, so the read-back is 0. A plain comparison of 16 with 0 would report a
    // failed write, yet the answer must say verified.
    const auto r = c.call("write", R"({"values": {"MDCR2": 16}})");
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"result", "MDCR2", "written"}), 16LL);
    QCOMPARE(intAt(*r, {"result", "MDCR2", "read_back"}), 0LL);
    QCOMPARE(path(*r, {"result", "MDCR2", "verified"})->asBool(), true);
}

void TestEndpoint::setChangesOnlyTheFieldsGiven()
{
    Rig rig;
    QVERIFY(rig.started);
    // SEL_AB set, and bit 7, which no field names.
    rig.sim.setRegisterValue("CFGR", 0xC0);
    Client c(rig.socketPath);
    // A field may be named alone or with its register in front, and both forms are mixed here. BLV
    // and Law share CFGR and must end up in a single write; BLEN brings in MDCR.
    const auto r = c.call("set", R"({"fields": {"BLV": 2, "CFGR.Law": 1, "BLEN": 1}})");
    QVERIFY(r);
    const json::Value* result = r->find("result");
    QVERIFY(result);
    // One entry per register, in the order of the fields given.
    QCOMPARE(result->members().size(), std::size_t(2));
    QCOMPARE(result->members()[0].first, std::string("CFGR"));
    QCOMPARE(result->members()[1].first, std::string("MDCR"));
    // BLV = 2 from bit 3 up gives 0x10 and Law = 1 at bit 1 gives 0x02; together with the 0xC0
    // already there the register must become 0xD2, which is 210.
    const int cfgr = 0xC0 | (2 << 3) | (1 << 1);
    QCOMPARE(intAt(*result, {"CFGR", "written"}), (long long)cfgr);
    QCOMPARE(path(*result, {"CFGR", "verified"})->asBool(), true);
    QCOMPARE(rig.sim.registerValue("CFGR"), cfgr);
    // Each register: read, write, read back.
    QCOMPARE(rig.quietFrames(), std::size_t(6));
}

void TestEndpoint::saveAndLoadRoundTrip()
{
    Rig rig;
    QVERIFY(rig.started);
    rig.sim.setRegisterValue("BLMX1", 0x21);
    rig.sim.setRegisterValue("L2_TRP", 0x05);
    Client c(rig.socketPath);
    const auto saved = c.call("save");
    QVERIFY(saved);
    // Points into the answer held by saved, which therefore has to stay alive until the profile
    // has been dumped into the load request below.
    const json::Value* profile = saved->find("result");
    QVERIFY(profile);
    QCOMPARE(path(*profile, {"chip"})->text(), std::string("BKL520"));
    QCOMPARE(path(*profile, {"format"})->text(), std::string("bkl52x-profile"));
    QCOMPARE(path(*profile, {"registers"})->items().size(), std::size_t(32));
    // Identifier, firmware, 32 reads; nothing written.
    QCOMPARE(rig.quietFrames(), std::size_t(36));

    // Both registers are cleared so that the load has something to restore; otherwise it would
    // pass even if it wrote nothing. Clearing the records restarts the frame count, so the 36
    // frames of the save do not enter the later 64.
    rig.sim.setRegisterValue("BLMX1", 0);
    rig.sim.setRegisterValue("L2_TRP", 0);
    rig.sim.clearRecords();
    const auto loaded = c.call("load", "{\"profile\": " + profile->dump() + "}");
    QVERIFY(loaded);
    const json::Value* result = loaded->find("result");
    QVERIFY(result);
    QCOMPARE(result->members().size(), std::size_t(32));
    QCOMPARE(path(*result, {"BLMX1", "verified"})->asBool(), true);
    QCOMPARE(rig.sim.registerValue("BLMX1"), 0x21);
    QCOMPARE(rig.sim.registerValue("L2_TRP"), 0x05);
    // The chip is known since the save: a write and a read-back each.
    QCOMPARE(rig.quietFrames(), std::size_t(64));
}

// A profile in a request means what the same profile in a file means.
void TestEndpoint::loadReadsTheProfileAsFilesAreRead_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("blmx1"); // written
    // In the head of a profile a number may be written with a fraction or an exponent as long as
    // it is whole: 1.0 is version 1 and 7e0 is identifier 7, the BKL520's, which the default rig
    // simulates. A register's value is held to a stricter form: 3.0 is refused there, see
    // refusedRequestsSendNothing_data.
    QTest::newRow("version 1.0, identifier 7e0")
        << R"({"version": 1.0, "identifier": 7e0, "registers": [{"name": "BLMX1", "value": 17}]})" << 17;
    // Text values are trimmed and may be hexadecimal with either case of the prefix and the
    // digits: " 0X1f " is 31, the same value as the decimal text in the next row.
    QTest::newRow("hexadecimal text with blanks") << R"({"registers": [{"name": "BLMX1", "value": " 0X1f "}]})" << 0x1F;
    QTest::newRow("decimal text") << R"({"registers": [{"name": "BLMX1", "value": "31"}]})" << 31;
    // Members that the loader does not use may have any shape, here a nested list with a fraction
    // and a null, and a firmware given as a number where a saved profile has text.
    QTest::newRow("members nothing reads")
        << R"({"notes": {"by": [1.5, null]}, "firmware": 5, "registers": [{"name": "BLMX1", "value": 9}]})" << 9;
}

void TestEndpoint::loadReadsTheProfileAsFilesAreRead()
{
    QFETCH(QString, profile);
    QFETCH(int, blmx1);
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    const auto loaded = c.call("load", "{\"profile\": " + profile.toStdString() + "}");
    QVERIFY(loaded);
    // On failure the whole answer is printed, so the error message of a refused profile appears in
    // the test's output.
    QVERIFY2(loaded->find("result"), loaded->dump().c_str());
    QCOMPARE(path(*loaded, {"result", "BLMX1", "verified"})->asBool(), true);
    QCOMPARE(rig.sim.registerValue("BLMX1"), blmx1);
}

void TestEndpoint::loadRefusesTheOtherChipsProfile_data()
{
    QTest::addColumn<bool>("identified"); // the link knows the chip before the load
    QTest::addColumn<int>("code");
    // The two rows differ in when the chip becomes known. That decides both the error code and
    // whether the refused load has already sent a frame.
    QTest::addColumn<int>("frames"); // sent by the refused load
    // Known: refused against the mirror, before any frame (-32602 promises
    // that nothing was sent).
    QTest::newRow("chip known") << true << -32602 << 0;
    // Unknown: the chip is asked first, so the refusal is a device error.
    QTest::newRow("chip not known yet") << false << 1 << 1;
}

void TestEndpoint::loadRefusesTheOtherChipsProfile()
{
    QFETCH(bool, identified);
    QFETCH(int, code);
    QFETCH(int, frames);
    Rig rig(SimChip::BKL521);
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    // Identifying first fills in the chip. Its frames are counted out and then cleared, so that
    // the count further down holds only what the refused load sends.
    if (identified) {
        QVERIFY(c.call("identify"));
        rig.quietFrames();
        rig.sim.clearRecords();
    }
    // The profile names the BKL520 while the rig simulates a BKL521; the message must name the
    // chip that is really connected. The value is valid in itself, so the refusal can only be
    // about the chip.
    const std::string profile =
        R"({"format": "bkl52x-profile", "version": 1, "chip": "BKL520", "registers": [{"name": "BLMX1", "value": "0x30"}]})";
    const auto refused = c.call("load", "{\"profile\": " + profile + "}");
    QVERIFY(refused);
    QCOMPARE(intAt(*refused, {"error", "code"}), (long long)code);
    QVERIFY(QString::fromStdString(path(*refused, {"error", "message"})->text()).contains("BKL521"));
    QCOMPARE(rig.quietFrames(), std::size_t(frames));
    // Still 0: a refused load may ask for the identifier but must not write a register.
    QCOMPARE(rig.sim.registerValue("BLMX1"), 0);
    // With force the same profile goes through on the same link, which shows that the mismatch
    // alone held it back.
    const auto forced = c.call("load", "{\"profile\": " + profile + ", \"force\": true}");
    QVERIFY(forced);
    QCOMPARE(path(*forced, {"result", "BLMX1", "verified"})->asBool(), true);
    QCOMPARE(rig.sim.registerValue("BLMX1"), 0x30);
}

void TestEndpoint::unsentWriteLeavesTheMirror()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    // Gives the mirror and the chip the same value other than zero first, so that a mirror changed
    // by the failed write below would be told from one left alone.
    QVERIFY(c.call("write", R"({"values": {"BLMX1": 33}})"));
    QCOMPARE(rig.registers.BLMX1(), 33);
    const std::size_t before = rig.quietFrames();
    // A frame the link cannot send (the value does not fit its byte; the
    // bkl52x-cli serve and the window hand the protocol checked commands, this
    // one reaches it unchecked).
    endpoint::Command write;
    write.method = endpoint::Method::Write;
    // 0x1FF is 511 and needs nine bits. A request over the socket would be refused for its range
    // before it got this far, so the command is built by hand and given to serve() directly.
    write.values = {{RegisterClass::Value::BLMX1, 0x1FF}};
    try {
        rig.protocol->serve(write);
        // Reached only if serve() returned instead of throwing, that is, if it answered a write
        // that never left.
        QFAIL("a frame that was not sent was answered");
    } catch (const endpoint::RpcError& e) {
        QCOMPARE(e.code, int(endpoint::DeviceError));
    }
    QCOMPARE(rig.quietFrames(), before);
    // The mirror keeps what the chip has.
    QCOMPARE(rig.registers.BLMX1(), 33);
    QCOMPARE(rig.sim.registerValue("BLMX1"), 33);
}

void TestEndpoint::refusedRequestsSendNothing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    // The id can be returned only if the line could be read as one object with exactly one id.
    // Otherwise the answer must carry a null id, as for broken JSON, a batch or an id given twice.
    QTest::addColumn<bool>("idKept"); // the answer carries the request's id
    QTest::newRow("no JSON") << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": 1,") << -32700 << false;
    // The byte 0xFF occurs nowhere in valid UTF-8, so the line fails as text before its JSON
    // counts for anything, with the same code as broken JSON.
    QTest::newRow("not UTF-8") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"st\xff\"}") << -32700 << false;
    // A batch is refused as a whole with a single answer, although the request inside it would be
    // valid on its own.
    QTest::newRow("a batch") << QByteArray("[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\"}]") << -32600 << false;
    QTest::newRow("a number") << QByteArray("42") << -32600 << false;
    QTest::newRow("no jsonrpc") << QByteArray("{\"id\":1,\"method\":\"status\"}") << -32600 << true;
    QTest::newRow("jsonrpc 1.0") << QByteArray("{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"status\"}") << -32600 << true;
    QTest::newRow("method not a string") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":5}") << -32600 << true;
    QTest::newRow("unknown method") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"reboot\"}") << -32601 << true;
    // The id is always 1 here, the value the test looks for where idKept is true. The params go in
    // as raw JSON text, so that a row can also hold forms a JSON writer would not produce, such as
    // a repeated member.
    const auto call = [](const char* method, const char* params) {
        return QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"") + method + "\",\"params\":" + params + "}";
    };
    QTest::newRow("params a list") << call("read", "[\"CFGR\"]") << -32602 << true;
    QTest::newRow("read: no registers") << call("read", "{}") << -32602 << true;
    QTest::newRow("read: empty list") << call("read", "{\"registers\":[]}") << -32602 << true;
    // The first name is valid. The whole list must be checked before anything is sent, or CFGR
    // would already have been read when NOPE is refused.
    QTest::newRow("read: unknown register") << call("read", "{\"registers\":[\"CFGR\",\"NOPE\"]}") << -32602 << true;
    QTest::newRow("read: a field") << call("read", "{\"registers\":[\"BLV\"]}") << -32602 << true;
    // BLMX1 comes first with a valid 10. A server that wrote as it went would change it before
    // meeting 256, the first value that no longer fits a byte; the frame count of 0 rules that
    // out. The read-only row below works the same way.
    QTest::newRow("write: value 256") << call("write", "{\"values\":{\"BLMX1\":10,\"BLMX2\":256}}") << -32602 << true;
    QTest::newRow("write: negative") << call("write", "{\"values\":{\"BLMX1\":-1}}") << -32602 << true;
    QTest::newRow("write: a fraction") << call("write", "{\"values\":{\"BLMX1\":1.5}}") << -32602 << true;
    // Hexadecimal text is accepted in a profile, but a write takes numbers alone.
    QTest::newRow("write: a text") << call("write", "{\"values\":{\"BLMX1\":\"0x10\"}}") << -32602 << true;
    QTest::newRow("write: a boolean") << call("write", "{\"values\":{\"BLMX1\":true}}") << -32602 << true;
    QTest::newRow("write: read-only register") << call("write", "{\"values\":{\"BLMX1\":1,\"PH1LEVL\":1}}") << -32602 << true;
    // A member given twice makes the message itself invalid, hence -32600 and not the -32602 of a
    // bad parameter. The id stands outside the repeated part and is still returned.
    QTest::newRow("write: twice") << call("write", "{\"values\":{\"BLMX1\":1,\"BLMX1\":2}}") << -32600 << true;
    // As a double this is exactly 1, and 254.999999999999999 in the next row is exactly 255. A
    // check on the converted number would let both through, so the number has to be judged by how
    // it is written.
    QTest::newRow("write: 0.99999999999999999") << call("write", "{\"values\":{\"BLMX1\":0.99999999999999999}}") << -32602 << true;
    QTest::newRow("write: 254.999999999999999") << call("write", "{\"values\":{\"BLMX1\":254.999999999999999}}") << -32602 << true;
    // Whole in value but not in form: 3.0 here and 1e1 in the next row are refused, because a
    // register's value must be written as a plain integer.
    QTest::newRow("write: 3.0") << call("write", "{\"values\":{\"BLMX1\":3.0}}") << -32602 << true;
    QTest::newRow("write: an exponent") << call("write", "{\"values\":{\"BLMX1\":1e1}}") << -32602 << true;
    QTest::newRow("set: 2.9999999999999999") << call("set", "{\"fields\":{\"BLV\":2.9999999999999999}}") << -32602 << true;
    // A name repeated in a list is valid JSON, unlike a repeated member, so it is the parameters
    // that are refused, with -32602.
    QTest::newRow("read: a register twice") << call("read", "{\"registers\":[\"CFGR\",\"BLMX1\",\"CFGR\"]}") << -32602 << true;
    // A parser that kept the last of two members would run the write, one that kept the first the
    // status. Refusing the line avoids the choice.
    QTest::newRow("method twice") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\",\"method\":\"write\","
                                                "\"params\":{\"values\":{\"BLMX1\":5}}}") << -32600 << true;
    QTest::newRow("params twice") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"write\",\"params\":{\"values\":{\"BLMX1\":5}},"
                                                "\"params\":{\"values\":{\"BLMX1\":6}}}") << -32600 << true;
    QTest::newRow("id twice") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"id\":2,\"method\":\"status\"}") << -32600 << false;
    // The repeated member sits inside an entry of a list inside the profile, so the check has to
    // cover every level and not just the top of the request.
    QTest::newRow("a member twice deep down")
        << call("load", "{\"profile\":{\"registers\":[{\"name\":\"BLMX1\",\"value\":1,\"value\":2}]}}") << -32600 << true;
    // The command is a valid one, but this rig gives the protocol no simulator, and that has a
    // code of its own, 5.
    QTest::newRow("simulate: not simulated") << call("simulate", "{\"command\":\"fault short\"}") << 5 << true;
    QTest::newRow("simulate: no command") << call("simulate", "{}") << -32602 << true;
    // The doubled backslash leaves an escaped newline in the JSON. The line on the socket stays
    // whole, and only the decoded command holds two lines.
    QTest::newRow("simulate: two lines") << call("simulate", "{\"command\":\"fault short\\nfault ovp\"}") << -32602 << true;
    QTest::newRow("write: read_back not a boolean") << call("write", "{\"values\":{\"BLMX1\":1},\"read_back\":1}") << -32602 << true;
    // BLV is two bits wide and takes 0 to 3; 4 would spill into bit 5 of CFGR.
    QTest::newRow("set: field too wide") << call("set", "{\"fields\":{\"BLV\":4}}") << -32602 << true;
    QTest::newRow("set: read-only output") << call("set", "{\"fields\":{\"L3_OUT\":1}}") << -32602 << true;
    // The counterpart of reading a field: set takes fields alone, read takes registers alone.
    QTest::newRow("set: a register") << call("set", "{\"fields\":{\"CFGR\":1}}") << -32602 << true;
    // BLV is a real field, but it belongs to CFGR; a wrong register in front is refused and not
    // ignored.
    QTest::newRow("set: wrong holder") << call("set", "{\"fields\":{\"MDCR.BLV\":1}}") << -32602 << true;
    QTest::newRow("set: unknown field") << call("set", "{\"fields\":{\"BLX\":1}}") << -32602 << true;
    QTest::newRow("load: no profile") << call("load", "{}") << -32602 << true;
    QTest::newRow("load: bad value")
        << call("load", "{\"profile\":{\"registers\":[{\"name\":\"BLMX1\",\"value\":300}]}}") << -32602 << true;
    // Rounds to exactly 3 as a double, so a profile's values need the same check of the written
    // form as those of a write.
    QTest::newRow("load: a value just below an integer")
        << call("load", "{\"profile\":{\"registers\":[{\"name\":\"BLMX1\",\"value\":2.9999999999999999}]}}") << -32602 << true;
    QTest::newRow("load: 3.0")
        << call("load", "{\"profile\":{\"registers\":[{\"name\":\"BLMX1\",\"value\":3.0}]}}") << -32602 << true;
    QTest::newRow("load: read-only register")
        << call("load", "{\"profile\":{\"registers\":[{\"name\":\"MFDVID\",\"value\":1}]}}") << -32602 << true;
    // A double cannot hold it: refused as it is in a file, also where no
    // one reads it.
    QTest::newRow("load: a number beyond a double")
        << call("load", "{\"profile\":{\"notes\":1e400,\"registers\":[{\"name\":\"BLMX1\",\"value\":1}]}}") << -32602 << true;
    QTest::newRow("load: version 1.5")
        << call("load", "{\"profile\":{\"version\":1.5,\"registers\":[{\"name\":\"BLMX1\",\"value\":1}]}}") << -32602 << true;
    // The first entry is complete and could be written. Like the lists above, the profile must be
    // checked to its end before the first frame.
    QTest::newRow("load: an entry with no name")
        << call("load", "{\"profile\":{\"registers\":[{\"name\":\"BLMX1\",\"value\":1},{\"value\":1}]}}") << -32602 << true;
    QTest::newRow("subscribe: unknown event") << call("subscribe", "{\"events\":[\"everything\"]}") << -32602 << true;
    // The pace is checked even for status, which sends no frame that it could slow down.
    QTest::newRow("pace: unknown") << call("status", "{\"pace\":\"fast\"}") << -32602 << true;
}

void TestEndpoint::refusedRequestsSendNothing()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QFETCH(bool, idKept);
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    // Sent as raw text, since many rows are not requests that call() could build.
    QVERIFY(c.send(line.toStdString() + "\n"));
    const auto r = c.message();
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"error", "code"}), (long long)code);
    QVERIFY(!path(*r, {"error", "message"})->text().empty());
    if (idKept)
        QCOMPARE(intAt(*r, {"id"}), 1LL);
    else
        QVERIFY(path(*r, {"id"})->isNull());
    // The connection stays, and nothing reached the board.
    const auto s = c.call("status");
    QVERIFY(s);
    QVERIFY(s->find("result"));
    // Counts from the start of the rig, so it covers both the refused line and the status after
    // it.
    QCOMPARE(rig.quietFrames(), std::size_t(0));
}

void TestEndpoint::eachRequestIsLoggedOnce_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("params");
    // The whole list of logged lines is compared with this one text, so a second line for the same
    // request fails as surely as a missing one. The requests that send nothing to the board and
    // succeed, such as status or hold, leave no line.
    QTest::addColumn<QString>("logged"); // "LEVEL text"; empty: nothing
    QTest::newRow("status") << "status" << "{}" << "";
    QTest::newRow("names") << "names" << "{}" << "";
    QTest::newRow("subscribe") << "subscribe" << R"({"events": ["faults"]})" << "";
    QTest::newRow("hold") << "hold" << "{}" << "";
    QTest::newRow("identify") << "identify" << "{}" << "INFO Script: identify";
    QTest::newRow("read") << "read" << R"({"registers": ["BLMX1", "CFGR"]})" << "INFO Script: read BLMX1, CFGR";
    QTest::newRow("read all") << "read" << R"({"registers": "all"})" << "INFO Script: read all";
    // The value is given in decimal and logged in hexadecimal: 20 is 0x14. The word "verified"
    // appears only where a read-back was made, as the next row shows.
    QTest::newRow("write") << "write" << R"({"values": {"BLMX1": 20}})" << "INFO Script: write BLMX1=0x14, verified";
    QTest::newRow("write without its read-back")
        << "write" << R"({"values": {"BLMX1": 20}, "read_back": false})" << "INFO Script: write BLMX1=0x14";
    QTest::newRow("set") << "set" << R"({"fields": {"BLV": 1}})" << "INFO Script: set BLV=1, verified";
    QTest::newRow("save") << "save" << "{}" << "INFO Script: save";
    QTest::newRow("simulate without a simulated board")
        << "simulate" << R"({"command": "help"})"
        << "ERROR Script: simulate help: the board is not simulated: simulate needs bkl52x-cli serve --sim";
    QTest::newRow("bad params") << "write" << R"({"values": {"BLMX1": 300}})"
                                << "ERROR Script: write refused: BLMX1: the value must be an integer 0..255";
    QTest::newRow("unknown event") << "subscribe" << R"({"events": ["everything"]})"
                                   << "ERROR Script: subscribe refused: unknown event 'everything' (register, "
                                      "als_level, faults, connection)";
    QTest::newRow("unknown method")
        << "reboot" << "{}"
        << "ERROR Script: reboot refused: unknown method 'reboot' (status, identify, read, write, set, save, load, "
           "subscribe, unsubscribe, hold, simulate, names)";
}

void TestEndpoint::eachRequestIsLoggedOnce()
{
    QFETCH(QString, method);
    QFETCH(QString, params);
    QFETCH(QString, logged);
    Rig rig;
    QVERIFY(rig.started);
    // An interval of 0 turns the server's own reads off, so the subscribe row starts no polling
    // beside the request under test.
    rig.server->setEventPollInterval(0ms);
    std::mutex mutex;
    QStringList lines;
    // With a direct connection the lambda runs in whichever thread emits the signal, which need
    // not be the test's; hence the mutex around the list here and at the final comparison.
    QObject::connect(rig.protocol.get(), &EndpointProtocol::requestLogged, rig.protocol.get(),
                     [&](LogLevel level, const QString& text) {
                         std::lock_guard<std::mutex> guard(mutex);
                         lines << logLevelName(level) + QLatin1Char(' ') + text;
                     },
                     Qt::DirectConnection);
    Client c(rig.socketPath);
    QVERIFY(c.call(method.toStdString(), params.toStdString()));
    // Logged before the answer goes out.
    std::lock_guard<std::mutex> guard(mutex);
    QCOMPARE(lines, logged.isEmpty() ? QStringList() : QStringList{logged});
}

void TestEndpoint::notificationsAreNotAnswered()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    QVERIFY(c.send("{\"jsonrpc\":\"2.0\",\"method\":\"write\",\"params\":{\"values\":{\"BLMX1\":9}}}\n"));
    // Answers come in order, so one to the notification would arrive first and fail the check for
    // id 7. The write must not be carried out either: the frame count stays at 0, although its
    // register and value are valid.
    const auto r = c.call("status", "{}", 7);
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"id"}), 7LL);
    QCOMPARE(rig.quietFrames(), std::size_t(0));
}

void TestEndpoint::windowPaceKeepsThePause()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    // Three reads give two gaps. Each must be at least 49 ms, one less than the pause of 50 ms, to
    // leave room for the time stamps.
    QVERIFY(c.call("read", R"({"registers": ["MDCR", "CFGR", "BLSEN"], "pace": "window"})"));
    QCOMPARE(rig.quietFrames(), std::size_t(3));
    const auto frames = rig.sim.received();
    // A lower bound only: the pause is slept before each frame.
    for (std::size_t i = 1; i < frames.size(); ++i)
        QVERIFY(frames[i].when - frames[i - 1].when >= 49ms);
}

void TestEndpoint::eventsFollowTheMirror()
{
    Rig rig;
    QVERIFY(rig.started);
    Client watcher(rig.socketPath);
    // The write comes from a second connection, which shows that an event follows a change of the
    // mirror whoever asked for it, and that it goes to subscribers alone.
    Client writer(rig.socketPath);
    const auto sub = watcher.call("subscribe", R"({"events": ["register"]})");
    QVERIFY(sub);
    QVERIFY(path(*sub, {"result"})->asBool());
    QVERIFY(writer.call("write", R"({"values": {"BLDIM": 12}})"));
    // The write's reply and the read-back's, each decoded into the mirror.
    for (int i = 0; i < 2; ++i) {
        const auto e = watcher.event();
        QVERIFY(e);
        QCOMPARE(path(*e, {"type"})->text(), std::string("register"));
        QCOMPARE(path(*e, {"name"})->text(), std::string("BLDIM"));
        QCOMPARE(intAt(*e, {"value"}), 12LL);
    }
    // The writer subscribed to nothing and gets none.
    QVERIFY(!writer.event(200ms));
    QVERIFY(watcher.call("unsubscribe", R"({"events": ["register"]})"));
    // Without the unsubscribe this read would bring the watcher an event, since its reply is
    // decoded into the mirror; the 200 ms without one are the proof.
    QVERIFY(writer.call("read", R"({"registers": ["BLDIM"]})"));
    QVERIFY(!watcher.event(200ms));
}

void TestEndpoint::faultAndLevelEventsComeOnChange()
{
    Rig rig;
    QVERIFY(rig.started);
    // Read by the client alone.
    rig.server->setEventPollInterval(0ms);
    Client watcher(rig.socketPath);
    QVERIFY(watcher.call("subscribe", R"({"events": ["faults", "als_level"]})"));
    // Raising the fault changes the chip alone. With the server's reads turned off, nothing
    // notices until the client's read brings MDCR2 into the mirror.
    rig.sim.raiseFault(SimFault::Short);
    QVERIFY(watcher.call("read", R"({"registers": ["MDCR2"]})"));
    auto e = watcher.event();
    QVERIFY(e);
    QCOMPARE(path(*e, {"type"})->text(), std::string("faults"));
    QCOMPARE(path(*e, {"short"})->asBool(), true);
    QCOMPARE(path(*e, {"ovp"})->asBool(), false);
    QCOMPARE(path(*e, {"tsd"})->asBool(), false);
    // The same flags again: no event.
    QVERIFY(watcher.call("read", R"({"registers": ["MDCR2"]})"));
    QVERIFY(!watcher.event(200ms));

    // Comparator 1 with both level detectors on, in the dark: the light is
    // below both thresholds.
    rig.sim.setRegisterValue("L2_TRP", 0x40);
    rig.sim.setRegisterValue("L3_TRP", 0x40);
    // 3 sets the enable bits 0 and 1 and leaves the outputs to the chip. The level is judged from
    // the value the chip answers, with the outputs it has set itself, not from the 3 that was
    // sent.
    QVERIFY(watcher.call("write", R"({"values": {"CCFG": 3}})"));
    e = watcher.event();
    QVERIFY(e);
    QCOMPARE(path(*e, {"type"})->text(), std::string("als_level"));
    QCOMPARE(intAt(*e, {"comparator"}), 1LL);
    QCOMPARE(intAt(*e, {"level"}), 3LL);
}

void TestEndpoint::levelEventsNumberTheComparatorsOutputs_data()
{
    // Values as the chip holds them: L2_EN bit 0, L3_EN bit 1, L2_OUT bit 2,
    // L3_OUT bit 3, the filter in bits 5..7 (the same in CCFG2).
    QTest::addColumn<QString>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("comparator");
    QTest::addColumn<int>("level");
    // Both output bits are set in 0x0C, but without an enabled detector they mean nothing, so the
    // level is 0 and not 3.
    QTest::newRow("1: outputs set, no detector enabled") << "CCFG" << 0x0C << 1 << 0;
    QTest::newRow("1: daylight") << "CCFG" << 0x03 << 1 << 1;
    QTest::newRow("1: office") << "CCFG" << 0x07 << 1 << 2;
    // 0x0F has both detectors on and both outputs set. The L3 output decides: 0x07, with only the
    // L2 output set, is level 2, and 0x03, with neither, is level 1.
    QTest::newRow("1: dark") << "CCFG" << 0x0F << 1 << 3;
    QTest::newRow("2: outputs set, no detector enabled") << "CCFG2" << 0x0C << 2 << 0;
    // 0xE3 is 0x03 with the three filter bits set on top; they must be masked out, so the level is
    // 1 as for 0x03.
    QTest::newRow("2: daylight, the filter aside") << "CCFG2" << 0xE3 << 2 << 1;
    // 0x05 is L2_EN with L2_OUT and gives 2; 0x0A in the next row is L3_EN with L3_OUT and gives
    // 3. One enabled detector is enough for a level.
    QTest::newRow("2: office with L2 alone") << "CCFG2" << 0x05 << 2 << 2;
    QTest::newRow("2: dark with L3 alone") << "CCFG2" << 0x0A << 2 << 3;
}

void TestEndpoint::levelEventsNumberTheComparatorsOutputs()
{
    QFETCH(QString, reg);
    QFETCH(int, value);
    QFETCH(int, comparator);
    QFETCH(int, level);
    Rig rig;
    QVERIFY(rig.started);
    rig.server->setEventPollInterval(0ms);
    Client watcher(rig.socketPath);
    QVERIFY(watcher.call("subscribe", R"({"events": ["als_level"]})"));
    const std::string read = "{\"registers\": [\"" + reg.toStdString() + "\"]}";
    // Another level first: an event comes only when the level changes.
    rig.sim.setRegisterValue(reg.toStdString(), level == 3 ? 0x03 : 0x0F);
    QVERIFY(watcher.call("read", read));
    // Takes up whatever the first read brought until 200 ms pass without an event; the next one
    // can then only come from the value under test.
    while (watcher.event(200ms)) {
    }
    rig.sim.setRegisterValue(reg.toStdString(), value);
    QVERIFY(watcher.call("read", read));
    const auto e = watcher.event();
    QVERIFY(e);
    QCOMPARE(path(*e, {"type"})->text(), std::string("als_level"));
    QCOMPARE(intAt(*e, {"comparator"}), (long long)comparator);
    QCOMPARE(intAt(*e, {"level"}), (long long)level);
}

void TestEndpoint::eventsComeWithoutARead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("field");   // of the event that must come
    // Flags arrive as booleans and the level as a number; one int column serves both, with 1
    // standing for true.
    QTest::addColumn<int>("value");
    QTest::newRow("a short") << "faults" << "short" << 1;
    QTest::newRow("over-voltage") << "faults" << "ovp" << 1;
    QTest::newRow("over-temperature") << "faults" << "tsd" << 1;
    QTest::newRow("comparator 2 in the dark") << "als_level" << "level" << 3;
}

void TestEndpoint::eventsComeWithoutARead()
{
    QFETCH(QString, kind);
    QFETCH(QString, field);
    QFETCH(int, value);
    Rig rig;
    QVERIFY(rig.started);
    // Atomic because the direct connection counts in the thread that emits the signal while the
    // test reads the counter from its own.
    std::atomic<int> logged{0};
    QObject::connect(rig.protocol.get(), &EndpointProtocol::requestLogged, rig.protocol.get(), [&] { ++logged; },
                     Qt::DirectConnection);
    Client watcher(rig.socketPath);
    QVERIFY(watcher.call("subscribe", "{\"events\": [\"" + kind.toStdString() + "\"]}"));
    // Whatever the first reads find (the comparators' level) is told first.
    while (watcher.event(400ms)) {
    }
    // The board changes by itself; no client reads anything.
    if (field == QLatin1String("short"))
        rig.sim.raiseFault(SimFault::Short);
    else if (field == QLatin1String("ovp"))
        rig.sim.raiseFault(SimFault::Overvoltage);
    else if (field == QLatin1String("tsd"))
        rig.sim.raiseFault(SimFault::ThermalShutdown);
    else
        rig.sim.setRegisterValue("CCFG2", 0x3 | 0x8);
    // Polling is left at its default here, so the event depends on the server's next read of its
    // own; the long limit leaves time for it.
    const auto e = watcher.event(2000ms);
    QVERIFY(e);
    QCOMPARE(QString::fromStdString(path(*e, {"type"})->text()), kind);
    const json::Value* got = path(*e, {field.toLatin1().constData()});
    QVERIFY(got);
    if (got->isBool())
        QCOMPARE(int(got->asBool()), value);
    else
        QCOMPARE(intAt(*e, {field.toLatin1().constData()}), (long long)value);
    // The table puts only the level row on comparator 2. Its value there, 0x3 | 0x8, enables both
    // detectors and sets the L3 output, which is level 3 even with the L2 output off.
    if (kind == QLatin1String("als_level"))
        QCOMPARE(intAt(*e, {"comparator"}), 2LL);
    // The server's own reads are not the window's log's business.
    QCOMPARE(logged.load(), 0);
}

void TestEndpoint::eventPollingStopsWithTheLastSubscriber()
{
    Rig rig;
    QVERIFY(rig.started);
    Client watcher(rig.socketPath);
    QVERIFY(watcher.call("subscribe", R"({"events": ["faults"]})"));
    // One read could belong to the subscription itself; three show that the server goes on
    // reading.
    QVERIFY(rig.sim.waitForReceived(3, 3000ms));
    // Only the flags are read.
    for (const auto& r : rig.sim.received())
        QCOMPARE(frameName(r), std::string("MDCR2"));
    QVERIFY(watcher.call("unsubscribe", R"({"events": ["faults"]})"));
    const std::size_t after = rig.quietFrames();
    QTest::qWait(400);
    QCOMPARE(rig.quietFrames(), after);
    // A subscriber that leaves stops them too.
    {
        Client other(rig.socketPath);
        QVERIFY(other.call("subscribe", R"({"events": ["faults"]})"));
        // Two frames more than before show that polling has started again for the second
        // subscriber. The end of this block then closes its connection without an unsubscribe.
        QVERIFY(rig.sim.waitForReceived(after + 2, 3000ms));
    }
    // The server learns of the closed connection only after a while and may read until then. The
    // count is therefore taken once the watcher, which is still connected but subscribed to
    // nothing, is the only client left.
    QTRY_COMPARE(rig.server->clientCount(), 1);
    const std::size_t left = rig.quietFrames();
    QTest::qWait(400);
    QCOMPARE(rig.quietFrames(), left);
}

void TestEndpoint::namesListsRegistersAndFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("access");
    // A register has no holder and no shift; the empty text and the -1 are never compared, since
    // the test looks at both for fields alone.
    QTest::newRow("a register") << "CFGR" << "register" << "" << -1 << 8 << "read-write";
    QTest::newRow("a read-only register") << "PH1LEVL" << "register" << "" << -1 << 8 << "read-only";
    QTest::newRow("a setting") << "CFGR.BLV" << "field" << "CFGR" << 3 << 2 << "read-write";
    QTest::newRow("a one-bit setting") << "CFGR.SEL_AB" << "field" << "CFGR" << 6 << 1 << "read-write";
    // Listed as read-only although MDCR2 itself can be written: a 1 clears the flag, as
    // interruptFlagsAreNotComparedBack shows, but set cannot give it a value.
    QTest::newRow("an interrupt flag") << "MDCR2.SHORT_INT" << "field" << "MDCR2" << 4 << 1 << "read-only";
    QTest::newRow("a comparator output") << "CCFG.L3_OUT" << "field" << "CCFG" << 3 << 1 << "read-only";
}

void TestEndpoint::namesListsRegistersAndFields()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, holder);
    QFETCH(int, shift);
    QFETCH(int, width);
    QFETCH(QString, access);
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    const auto r = c.call("names");
    QVERIFY(r);
    const json::Value* list = r->find("result");
    QVERIFY(list && list->isArray());
    // The answer over the socket must be the same text as the list built in the process; the
    // checks below then pick single entries out of it.
    QCOMPARE(list->dump(), endpoint::namesJson().dump());
    const auto& items = list->items();
    const auto at = std::find_if(items.begin(), items.end(),
                                 [&](const json::Value& v) { return v.find("name")->text() == name.toStdString(); });
    QVERIFY(at != items.end());
    QCOMPARE(QString::fromStdString(at->find("kind")->text()), kind);
    QCOMPARE(intAt(*at, {"width"}), (long long)width);
    QCOMPARE(QString::fromStdString(at->find("access")->text()), access);
    if (kind == QLatin1String("field")) {
        QCOMPARE(QString::fromStdString(at->find("register")->text()), holder);
        QCOMPARE(intAt(*at, {"shift"}), (long long)shift);
        // Cuts the qualified name after the dot, so "CFGR.BLV" leaves "BLV".
        QCOMPARE(QString::fromStdString(at->find("field")->text()), name.section('.', 1));
        // Each field follows its register.
        auto reg = at;
        // Walks back over the fields to the nearest entry that is none. That entry must be the
        // holder, so a reader of the list can group the fields by position.
        while (reg != items.begin() && reg->find("kind")->text() == "field")
            --reg;
        QCOMPARE(QString::fromStdString(reg->find("name")->text()), holder);
    }
    // Every register once, in the table's order, and every name one that
    // read or set takes.
    QStringList registers;
    for (const json::Value& v : items)
        if (v.find("kind")->text() == "register")
            registers << QString::fromStdString(v.find("name")->text());
    QCOMPARE(registers.size(), int(RegisterClass::RegisterCount));
    QCOMPARE(rig.quietFrames(), std::size_t(0));
}

void TestEndpoint::simulateRunsTheBoardsConsole_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code"); // 0: served
    QTest::addColumn<int>("mdcr2"); // the chip's flags after it
    QTest::newRow("a short") << "fault short" << 0 << 0x10;
    QTest::newRow("over-temperature") << "fault tsd" << 0 << 0x08;
    QTest::newRow("help") << "help" << 0 << 0;
    QTest::newRow("not a command") << "explode" << -32602 << 0;
    QTest::newRow("a fault it does not know") << "fault fire" << -32602 << 0;
}

void TestEndpoint::simulateRunsTheBoardsConsole()
{
    QFETCH(QString, command);
    QFETCH(int, code);
    QFETCH(int, mdcr2);
    Rig rig;
    QVERIFY(rig.started);
    // As bkl52x-cli serve --sim hands the board's console to the protocol.
    rig.protocol->setSimulator([&](const std::string& line, std::string& output) {
        std::ostringstream out;
        SimConsole console(rig.sim, out);
        const bool ok = console.run(line);
        output = out.str();
        return ok;
    });
    Client c(rig.socketPath);
    // The flags are read right after a simulate, not at the next of these.
    rig.server->setEventPollInterval(std::chrono::milliseconds(60000));
    Client watcher(rig.socketPath);
    QVERIFY(watcher.call("subscribe", R"({"events": ["faults"]})"));
    const auto r = c.call("simulate", "{\"command\": \"" + command.toStdString() + "\"}");
    QVERIFY(r);
    if (code == 0) {
        QVERIFY(path(*r, {"result", "output"}));
        if (command == QLatin1String("help"))
            QVERIFY(!path(*r, {"result", "output"})->text().empty());
    } else {
        QCOMPARE(intAt(*r, {"error", "code"}), (long long)code);
        QVERIFY(!path(*r, {"error", "message"})->text().empty());
    }
    // The mask keeps bits 2 to 4. A short shows as 0x10 and over-temperature as 0x08; a command
    // that is refused or only prints help must leave all three bits clear.
    QCOMPARE(rig.sim.registerValue("MDCR2") & 0x1C, mdcr2);
    if (mdcr2 != 0) {
        const auto e = watcher.event(2000ms);
        QVERIFY(e);
        QCOMPARE(path(*e, {"type"})->text(), std::string("faults"));
    }
    // The board's console is no frame on the link: only the server's reads
    // of the flags (one as the watcher subscribed, one after the command).
    for (const auto& f : rig.sim.received())
        QCOMPARE(frameName(f), std::string("MDCR2"));
    // An upper bound, so that a command which changes nothing passes with or without the second
    // read.
    QVERIFY(rig.quietFrames() <= 2);
}

void TestEndpoint::longRequestLetsAnotherIn()
{
    Rig rig;
    QVERIFY(rig.started);
    // Every register but BLDIM, at the window's pace (50 ms a frame).
    std::string names;
    // BLDIM is left out so that its frame, sent for the quick client alone, can be found on the
    // wire by name.
    for (const QString& n : RegisterClass::registerNames())
        if (n != QLatin1String("BLDIM"))
            names += (names.empty() ? "\"" : ",\"") + n.toStdString() + "\"";
    Client slow(rig.socketPath);
    Client quick(rig.socketPath);
    // Sent without waiting for the answer, so that the other client can ask while this request is
    // still going on.
    QVERIFY(slow.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"read\",\"params\":{\"registers\":[" + names +
                      "],\"pace\":\"window\"}}\n"));
    // Two frames on the wire prove that the long read has begun; otherwise the quick one might
    // simply have gone first.
    QVERIFY(rig.sim.waitForReceived(2, 3000ms));
    const std::size_t sentBefore = rig.sim.received().size();
    const auto r = quick.call("read", R"({"registers": ["BLDIM"]})");
    QVERIFY(r && r->find("result"));
    const auto whole = slow.message();
    QVERIFY(whole && whole->find("result"));
    QCOMPARE(whole->find("result")->members().size(), std::size_t(RegisterClass::RegisterCount - 1));
    // The quick read went out after at most the rest of the slice going on
    // when it came, not after the whole long request.
    const auto frames = rig.sim.received();
    const auto quickAt = std::find_if(frames.begin(), frames.end(), [](const SimFrameRecord& f) { return frameName(f) == "BLDIM"; });
    QVERIFY(quickAt != frames.end());
    // Frames are numbered from 0, so the position is the number of frames sent ahead of the quick
    // read. With 2 counted before it was asked, it may be at most 2 + kSliceFrames.
    const auto position = std::size_t(quickAt - frames.begin());
    QVERIFY2(position <= sentBefore + EndpointProtocol::kSliceFrames,
             qPrintable(QStringLiteral("the other read waited %1 frames").arg(position - sentBefore)));
    // The long read's RegisterCount - 1 frames and the quick one: giving way neither repeats nor
    // drops a frame.
    QCOMPARE(frames.size(), std::size_t(RegisterClass::RegisterCount));
}

void TestEndpoint::stopAnswersWaitingRequestsAndTellsTheLinkIsGone()
{
    Rig rig;
    QVERIFY(rig.started);
    Client watcher(rig.socketPath);
    QVERIFY(watcher.call("subscribe", R"({"events": ["connection"]})"));
    Client c(rig.socketPath);
    rig.sim.setSilent(true);
    // One request waits for its reply, two more behind it.
    QVERIFY(c.send(R"({"jsonrpc":"2.0","id":1,"method":"read","params":{"registers":["CFGR"]}})" "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"read","params":{"registers":["CFGR"]}})" "\n"
                   R"({"jsonrpc":"2.0","id":3,"method":"status"})" "\n"));
    QVERIFY(rig.sim.waitForReceived(1, 3000ms));
    // What bkl52x-cli serve does when its link is gone.
    rig.protocol->announceConnection(false);
    rig.server->stop();
    const auto e = watcher.event();
    QVERIFY(e);
    QCOMPARE(path(*e, {"type"})->text(), std::string("connection"));
    QCOMPARE(path(*e, {"connected"})->asBool(), false);
    QVERIFY(watcher.closedByServer());
    // All three get an answer in the order sent, also the two that were only waiting. For the
    // status only the id is checked, since it needs no board.
    for (int id = 1; id <= 3; ++id) {
        const auto r = c.message();
        QVERIFY(r);
        QCOMPARE(intAt(*r, {"id"}), (long long)id);
        if (id < 3)
            QCOMPARE(intAt(*r, {"error", "code"}), 3LL);
    }
    QVERIFY(c.closedByServer());
}

void TestEndpoint::silentBoardAnswersError1()
{
    Rig rig;
    QVERIFY(rig.started);
    Client c(rig.socketPath);
    // The board takes the request but does not answer. The read of CFGR then runs out of time, and
    // BLMX1 must no longer be asked.
    rig.sim.dropNextReplies(1);
    const auto r = c.call("read", R"({"registers": ["CFGR", "BLMX1"]})");
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"error", "code"}), 1LL);
    // The request ends at the first missing reply.
    QCOMPARE(rig.quietFrames(), std::size_t(1));
    // A damaged reply counts as none: the code is the same as for silence. The read after it must
    // succeed, so neither failure may leave the link or the frame exchange out of step.
    rig.sim.corruptNextReplies(1);
    const auto bad = c.call("read", R"({"registers": ["CFGR"]})");
    QVERIFY(bad);
    QCOMPARE(intAt(*bad, {"error", "code"}), 1LL);
    const auto good = c.call("read", R"({"registers": ["CFGR"]})");
    QVERIFY(good && good->find("result"));
}

void TestEndpoint::requestCutByLostLinkAnswers3()
{
    Rig rig;
    QVERIFY(rig.started);
    Client watcher(rig.socketPath);
    QVERIFY(watcher.call("subscribe", R"({"events": ["connection"]})"));
    Client c(rig.socketPath);
    // Silence keeps the request waiting for its reply, so the hang-up hits it in the middle. The
    // answer must then be 3, the lost link, and not the 1 of a board that is merely silent.
    rig.sim.setSilent(true);
    QVERIFY(c.send(R"({"jsonrpc":"2.0","id":1,"method":"read","params":{"registers":["CFGR"]}})" "\n"));
    QVERIFY(rig.sim.waitForReceived(1, 3000ms));
    rig.sim.hangUp();
    const auto r = c.message();
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"error", "code"}), 3LL);
    // A request made after the loss gets the same code, while status still answers and reports the
    // link as gone.
    const auto again = c.call("read", R"({"registers": ["CFGR"]})");
    QVERIFY(again);
    QCOMPARE(intAt(*again, {"error", "code"}), 3LL);
    QCOMPARE(path(*c.call("status"), {"result", "connected"})->asBool(), false);
    // What serve does when the link is gone.
    rig.protocol->announceConnection(false);
    const auto e = watcher.event();
    QVERIFY(e);
    QCOMPARE(path(*e, {"type"})->text(), std::string("connection"));
    QCOMPARE(path(*e, {"connected"})->asBool(), false);
}

void TestEndpoint::genericModeAnswers4()
{
    Rig rig(SimChip::BKL520, QStringLiteral("window"));
    QVERIFY(rig.started);
    rig.session.markConnected();
    Client c(rig.socketPath);
    rig.protocol->setGenericMode(true);
    const auto r = c.call("read", R"({"registers": ["CFGR"]})");
    QVERIFY(r);
    QCOMPARE(intAt(*r, {"error", "code"}), 4LL);
    const auto s = c.call("status");
    QCOMPARE(path(*s, {"result", "generic_mode"})->asBool(), true);
    QCOMPARE(path(*s, {"result", "server"})->text(), std::string("window"));
    rig.protocol->setGenericMode(false);
    // Goes through as soon as the mode is off. Its single frame is all the count below finds, so
    // the read refused with 4 sent nothing.
    QVERIFY(c.call("read", R"({"registers": ["CFGR"]})")->find("result"));
    QCOMPARE(rig.quietFrames(), std::size_t(1));
}

void TestEndpoint::clientsNeverInterleave()
{
    Rig rig;
    QVERIFY(rig.started);
    constexpr int kRequests = 30;
    // Runs in a thread of its own with its own connection. A failed QVERIFY in here would only
    // leave the lambda, so the outcome goes out through ok, which the test reads after the join.
    const auto run = [&](const char* reg, bool* ok) {
        Client c(rig.socketPath);
        *ok = c.connected();
        // Sent all at once: both clients' queues are full together.
        std::string lines;
        // The index serves as id and as value; 0 to 29 fit a register, and consecutive writes
        // differ.
        for (int i = 0; i < kRequests; ++i)
            lines += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"write\",\"params\":{\"values\":{\"" +
                     reg + "\":" + std::to_string(i) + "}}}\n";
        *ok = *ok && c.send(lines);
        for (int i = 0; i < kRequests && *ok; ++i) {
            const auto r = c.message();
            // Answered in order, each verified.
            *ok = r && intAt(*r, {"id"}) == i && path(*r, {"result", reg, "verified"}) &&
                  path(*r, {"result", reg, "verified"})->asBool();
        }
    };
    bool okA = false, okB = false;
    std::thread a(run, "BLMX1", &okA);
    std::thread b(run, "BLMX2", &okB);
    a.join();
    b.join();
    QVERIFY(okA);
    QVERIFY(okB);
    // Two clients with 30 writes and 30 read-backs each make 120 frames. The check also keeps the
    // pairs below within the list, because it ends the test if the count is different.
    QCOMPARE(rig.quietFrames(), std::size_t(4 * kRequests));
    // On the wire, each write is followed by its own read-back.
    const auto frames = rig.sim.received();
    // Goes through the frames in pairs. The two clients write different registers, so a frame of
    // one client between the other's write and read-back would show as a wrong kind or a wrong
    // name.
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        QCOMPARE(frames[i].frame[4], std::uint8_t(WRITE));
        QCOMPARE(frames[i + 1].frame[4], std::uint8_t(READ));
        QCOMPARE(frameName(frames[i]), frameName(frames[i + 1]));
    }
}

// The guiless main creates a QCoreApplication, so the tests have an event loop but need no
// display.
QTEST_GUILESS_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
