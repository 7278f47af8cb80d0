// The simulated board library, driven through its pseudo-terminal with plain POSIX I/O.

#include "board_sim.h"
#include "child_process.h"
#include "pty_port.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Any name other than "521" and "none" gives the BKL520, so a misspelt chip in a data row runs as
// that one.
SimChip chipFrom(const QString& s)
{
    if (s == "521")
        return SimChip::BKL521;
    if (s == "none")
        return SimChip::None;
    return SimChip::BKL520;
}

BoardSimOptions optionsFor(SimChip chip, const std::string& link = {})
{
    BoardSimOptions o;
    o.chip = chip;
    o.linkPath = link;
    return o;
}

// Command and reply frames; both have the same layout, only the meaning of the data differs.
QByteArray cmd(int code, int d0, int d1, int len = LENGTH)
{
    return frameBytes(code, len, d0, d1);
}

QByteArray rsp(int code, int status, int value)
{
    return frameBytes(code, LENGTH, status, value);
}

// Changes one byte of a copy and leaves the CRC as it was. Offsets 4 and 5 are the data bytes, 8
// and 9 the CRC, so a change at any of these makes the CRC check fail.
QByteArray withByte(QByteArray frame, int offset, int value)
{
    frame[offset] = static_cast<char>(value);
    return frame;
}

// A frame whose markers are wrong at one place but whose CRC fits its bytes,
// so only the marker check can reject it.
QByteArray badMarker(int offset, int value)
{
    // The base frame writes 0x44 to MDCR (code 7), so a board that wrongly accepted it would show
    // the value in that register.
    Frame f = buildFrame(7, LENGTH, WRITE, 0x44);
    f[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value);
    // The CRC covers the first eight bytes, markers included, and goes out high byte first. It has
    // to be computed after the marker is changed.
    const std::uint16_t crc = crc16_mcrf4xx(f.data(), 8);
    f[8] = static_cast<std::uint8_t>(crc >> 8);
    f[9] = static_cast<std::uint8_t>(crc & 0xFF);
    return frameBytes(f);
}

// Needs ten bytes from `at` onwards; callers check the length of what they received before they
// cut it into frames.
Frame toFrame(const QByteArray& b, int at = 0)
{
    Frame f{};
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(b.at(at + static_cast<int>(i)));
    return f;
}

// Command codes. The reply to a command carries its code plus one, so a read of MDCR (7) is
// answered with code 8.
constexpr int MFDVID = 5, MDCR = 7, BLMX1 = 23, L3_HYS = 69, PH1LEVL = 71;

// The terminal's exclusive-access flag, read through fd.
int exclusiveFlag(int fd)
{
    // Stays -1 if the query fails, so a failed ioctl cannot pass for a cleared flag (0) or a set
    // one (1).
    int on = -1;
    return ::ioctl(fd, TIOCGEXCL, &on) == 0 ? on : -1;
}

// A program in a child process that holds the port as ours does (TIOCEXCL and
// an exclusive lock) and never takes the flag back: it is killed, or it ends
// without a word when its pipe closes.
class CrudeHolder {
public:
    // The child reports one byte: 1 if the open, the exclusive flag and the lock all succeeded,
    // otherwise 0. LOCK_NB makes a lock held elsewhere a failure instead of a hang. The descriptor
    // is not closed here, so the port stays held until the process ends.
    explicit CrudeHolder(const std::string& path)
        : m_child(1, [path](int report, int) {
              const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
              const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
              (void)!::write(report, &ok, 1);
          })
    {
    }
    // Compares with exactly one byte of value 1, so an empty report counts as failure just as a 0
    // does.
    bool ok() const { return m_child.report() == std::string(1, '\1'); }
    // Ends the holder: killed (SIGKILL) or on its own; waits until it is gone.
    void end(bool kill) { m_child.end(kill); }

private:
    testchild::ChildProcess m_child;
};
// Firmware version codes. They are even, unlike the register codes above, but their replies still
// follow the plus-one rule: 81, 83 and 85.
constexpr int MAJOR = 80, FEATURE = 82, MINOR = 84;

} // namespace

// Each test builds its own BoardSim, so registers, counters and pending faults start afresh and no
// test depends on another. Most write frames through a PtyPort, compare the reply bytes, then
// check the board's own counters and registers from the test's side.
class tst_BoardSim : public QObject {
    Q_OBJECT

private slots:
    void repliesToEachKindOfCommand_data();
    void repliesToEachKindOfCommand();
    void lampCommandsSwitchTheLamps();
    void registerFileIsSharedWithTheTest();

    void ignoredFrameIsFollowedByAnsweredFrame_data();
    void ignoredFrameIsFollowedByAnsweredFrame();
    void noiseAroundAndInsideFrames_data();
    void noiseAroundAndInsideFrames();

    void faultInjection_data();
    void faultInjection();
    void sendRawReachesTheProgramVerbatim();
    void repliesPilingUpUnreadAreBounded();

    void lineIsRawFromTheStart();
    void programClosingItsEndLeavesBoardWorkingAndIdle();
    void hangUpLooksLikeUnpluggedBoard();
    void startAfterHangUpIsAReplug();
    void exclusiveAccessEndsWithItsHolder_data();
    void exclusiveAccessEndsWithItsHolder();

    void linkPointsToThePortWhileRunning_data();
    void linkPointsToThePortWhileRunning();
    void linkNeverReplacesOtherFiles_data();
    void linkNeverReplacesOtherFiles();
    void linkTakenOverByOthersIsLeftAlone();

    void traceHasOneLinePerFrame();
};

void tst_BoardSim::repliesToEachKindOfCommand_data()
{
    // Several commands in a row are sent as one block, and their replies are expected in the same
    // order with nothing between them.
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("replies");

    QTest::newRow("identifier of a BKL520") << "520" << cmd(MFDVID, READ, 0) << rsp(MFDVID + 1, 0, 7);
    QTest::newRow("identifier of a BKL521") << "521" << cmd(MFDVID, READ, 0) << rsp(MFDVID + 1, 0, 64);
    QTest::newRow("no chip: identifier unanswered, other registers answer")
        << "none" << cmd(MFDVID, READ, 0) + cmd(MDCR, READ, 0) << rsp(MDCR + 1, 0, 0);
    QTest::newRow("read of a register never written") << "520" << cmd(BLMX1, READ, 0) << rsp(BLMX1 + 1, 0, 0);
    // A write is answered with the value now stored, so the write and the read that follows it
    // give identical replies.
    QTest::newRow("write then read back")
        << "520" << cmd(MDCR, WRITE, 0x21) + cmd(MDCR, READ, 0) << rsp(MDCR + 1, 0, 0x21) + rsp(MDCR + 1, 0, 0x21);
    QTest::newRow("write of the last writable register")
        << "521" << cmd(L3_HYS, WRITE, 0xFF) + cmd(L3_HYS, READ, 0) << rsp(L3_HYS + 1, 0, 0xFF) + rsp(L3_HYS + 1, 0, 0xFF);
    // Status 0 does not mean that the value was taken: the reply to the write already carries the
    // kept identifier 7, not 0x12.
    QTest::newRow("write to the identifier keeps it")
        << "520" << cmd(MFDVID, WRITE, 0x12) + cmd(MFDVID, READ, 0) << rsp(MFDVID + 1, 0, 7) + rsp(MFDVID + 1, 0, 7);
    QTest::newRow("write to a photo level keeps it")
        << "520" << cmd(PH1LEVL, WRITE, 0x55) + cmd(PH1LEVL, READ, 0) << rsp(PH1LEVL + 1, 0, 0) + rsp(PH1LEVL + 1, 0, 0);
    QTest::newRow("firmware version")
        << "520" << cmd(MAJOR, READ, 0) + cmd(FEATURE, READ, 0) + cmd(MINOR, READ, 0)
        << rsp(MAJOR + 1, 0, BoardSim::FIRMWARE_MAJOR) + rsp(FEATURE + 1, 0, BoardSim::FIRMWARE_FEATURE) +
               rsp(MINOR + 1, 0, BoardSim::FIRMWARE_MINOR);
    QTest::newRow("firmware version without chip") << "none" << cmd(MAJOR, READ, 0) << rsp(MAJOR + 1, 0, BoardSim::FIRMWARE_MAJOR);
    QTest::newRow("green lamp on") << "520" << cmd(1, LED_GREEN, 1) << rsp(2, 0, 1);
    QTest::newRow("yellow lamp off") << "520" << cmd(1, LED_YELLOW, 0) << rsp(2, 0, 0);
    // A failed lamp command returns status 1 but still echoes the requested state, here 1.
    QTest::newRow("lamp that does not exist") << "520" << cmd(1, 3, 1) << rsp(2, 1, 1);
    QTest::newRow("unused code 3") << "520" << cmd(3, READ, 0) << rsp(4, 1, 0);
    QTest::newRow("unused code 79") << "520" << cmd(79, READ, 0) << rsp(80, 1, 0);
    QTest::newRow("code above the table") << "520" << cmd(0x60, WRITE, 9) << rsp(0x61, 1, 0);
    // Code 6 is no command, yet its refusal follows the plus-one rule and goes out as code 7, the
    // same number as the MDCR command.
    QTest::newRow("reply code sent as a command") << "520" << cmd(MFDVID + 1, READ, 0) << rsp(MFDVID + 2, 1, 0);
    // The refused access has 0 where READ or WRITE belongs. Its reply carries status 1 with the
    // current 0x21, and the last read proves that 0x99 was not stored.
    QTest::newRow("register access neither read nor write fails, value kept")
        << "520" << cmd(MDCR, WRITE, 0x21) + cmd(MDCR, 0, 0x99) + cmd(MDCR, READ, 0)
        << rsp(MDCR + 1, 0, 0x21) + rsp(MDCR + 1, 1, 0x21) + rsp(MDCR + 1, 0, 0x21);
    // The CRC is built for LEN 3, so this is a sound frame that gets a refusal, unlike a damaged
    // one, which gets no answer at all.
    QTest::newRow("LEN other than 2 fails, nothing written")
        << "520" << cmd(MDCR, WRITE, 0x21, 3) + cmd(MDCR, READ, 0) << rsp(MDCR + 1, 1, 0) + rsp(MDCR + 1, 0, 0);
}

void tst_BoardSim::repliesToEachKindOfCommand()
{
    QFETCH(QString, chip);
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, replies);

    BoardSim sim(optionsFor(chipFrom(chip)));
    QVERIFY2(sim.start(), sim.lastError().c_str());
    PtyPort port(sim.slavePath());
    QVERIFY(port.isOpen());
    QVERIFY(port.write(commands));
    // Counts commands, not replies: the row without a chip sends two frames and gets one answer,
    // and both must still be counted as received.
    QVERIFY(sim.waitForReceived(static_cast<std::size_t>(commands.size() / 10), 2s));

    // Hex text makes a failed comparison show the bytes themselves.
    QCOMPARE(port.read(replies.size()).toHex(' '), replies.toHex(' '));
    // A further 50 ms of quiet shows that no surplus reply follows the expected ones.
    QCOMPARE(port.readFor(50).toHex(' '), QByteArray());
    QCOMPARE(sim.sent().size(), static_cast<std::size_t>(replies.size() / 10));
    QCOMPARE(sim.invalidFramesIgnored(), std::size_t(0));
}

void tst_BoardSim::lampCommandsSwitchTheLamps()
{
    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    QVERIFY(!sim.lampOn(LED_GREEN));
    QVERIFY(port.write(cmd(1, LED_GREEN, 1) + cmd(1, LED_YELLOW, 1) + cmd(1, LED_YELLOW, 0)));
    // The replies are left unread, so this count is what tells the test that the board has got
    // through all three commands. The lamp checks rely on a command taking effect no later than it
    // is counted.
    QVERIFY(sim.waitForReceived(3, 2s));
    QVERIFY(sim.lampOn(LED_GREEN));
    QVERIFY(!sim.lampOn(LED_YELLOW));
}

void tst_BoardSim::registerFileIsSharedWithTheTest()
{
    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());

    // The test stands in for the light falling on the sensor.
    sim.setRegisterValue("PH1LEVL", 0x80);
    // The test's own access can set a photo level, which a write command cannot. The light value
    // must come back to the program, and the program's MDCR write must show up on the test's side.
    QVERIFY(port.write(cmd(PH1LEVL, READ, 0) + cmd(MDCR, WRITE, 0x3C)));
    QCOMPARE(port.read(20).toHex(' '), (rsp(PH1LEVL + 1, 0, 0x80) + rsp(MDCR + 1, 0, 0x3C)).toHex(' '));
    QCOMPARE(sim.registerValue("MDCR"), 0x3C);
    QCOMPARE(sim.registerValue("NOSUCH"), -1);

    // Swapping the chip on a running board changes the identifier at once, with no restart or
    // reopening of the port.
    sim.setChip(SimChip::BKL521);
    QCOMPARE(sim.registerValue("MFDVID"), 64);
    QVERIFY(port.write(cmd(MFDVID, READ, 0)));
    QCOMPARE(port.read(10).toHex(' '), rsp(MFDVID + 1, 0, 64).toHex(' '));
}

void tst_BoardSim::ignoredFrameIsFollowedByAnsweredFrame_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<int>("crcFailures");

    // Each bad frame would write 0x44 into MDCR; the good read shows it did not.
    QTest::newRow("first header byte wrong") << badMarker(0, 0xAC) << 0;
    QTest::newRow("second header byte wrong") << badMarker(1, 0xFE) << 0;
    QTest::newRow("first trailer byte wrong") << badMarker(6, 0xFE) << 0;
    QTest::newRow("second trailer byte wrong") << badMarker(7, 0xAC) << 0;
    const QByteArray write = cmd(MDCR, WRITE, 0x44);
    // Both values come from the untouched frame, so the second exchange does not pick up the first
    // one's result. The row needs a frame whose two CRC bytes differ.
    QTest::newRow("CRC bytes exchanged") << withByte(withByte(write, 8, write.at(9)), 9, write.at(8)) << 1;
    QTest::newRow("data byte changed after the CRC") << withByte(write, 5, 0x45) << 1;
    // Flipping one bit is sure to change the low byte, while setting the high byte to 0 only
    // spoils a CRC whose high byte is not 0 already. Keep that in mind when changing the 0x44.
    QTest::newRow("two bad CRCs in a row") << withByte(write, 9, write.at(9) ^ 1) + withByte(write, 8, 0) << 2;
}

void tst_BoardSim::ignoredFrameIsFollowedByAnsweredFrame()
{
    QFETCH(QByteArray, bad);
    QFETCH(int, crcFailures);

    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    // Bad and good frame go out together, so the board has to find the start of the second one by
    // itself.
    QVERIFY(port.write(bad + cmd(MDCR, READ, 0)));

    QCOMPARE(port.read(10).toHex(' '), rsp(MDCR + 1, 0, 0).toHex(' '));
    QCOMPARE(port.readFor(50).size(), 0);
    // Ignored frames do not enter the received list; bad CRCs appear in their own counter instead.
    QCOMPARE(sim.received().size(), std::size_t(1));
    QCOMPARE(sim.invalidFramesIgnored(), static_cast<std::size_t>(crcFailures));
    QCOMPARE(sim.registerValue("MDCR"), 0);
}

void tst_BoardSim::noiseAroundAndInsideFrames_data()
{
    // The discarded count is the number of bytes that end up in no frame. Noise is not an invalid
    // frame, so the CRC failure counter stays at 0 in each row.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("splitAt"); // second write after a pause; -1: one write
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("discarded");

    const QByteArray read = cmd(MDCR, READ, 0);
    const QByteArray write = cmd(MDCR, WRITE, 0x44);
    const QByteArray readReply = rsp(MDCR + 1, 0, 0);

    // The last noise byte AD equals the first header byte. The board must drop it and still accept
    // the AD FF right behind it, which makes four bytes lost and not more.
    QTest::newRow("noise before a frame") << QByteArray::fromHex("00 13 FF AD") + read << -1 << readReply << 4;
    // AD FF is a complete header, but what follows does not fit a frame. Only these three bytes
    // may go; the real frame starts at the fourth.
    QTest::newRow("stray header bytes before a frame") << QByteArray::fromHex("AD FF AD") + read << -1 << readReply << 3;
    // The three bytes land between the two data bytes and push the trailer out of place. The whole
    // write is lost with them: 10 + 3 = 13 bytes.
    QTest::newRow("noise inside a frame loses only that frame")
        << write.left(5) + QByteArray::fromHex("11 22 33") + write.mid(5) + read << -1 << readReply << 13;
    // Six bytes are a frame up to its trailer. The next frame's AD FF stands where FF AD belongs,
    // so the six are dropped and the search resumes inside bytes already received.
    QTest::newRow("partial frame then a whole one") << write.left(6) + read << -1 << readReply << 6;
    QTest::newRow("noise after the last frame") << read + QByteArray::fromHex("01 02") << -1 << readReply << 2;
    QTest::newRow("frame split across two writes") << read << 4 << readReply << 0;
    // The first write holds two noise bytes and five bytes of the frame, so the board must keep an
    // incomplete frame that does not start at the front of its input.
    QTest::newRow("noise, then a frame split across writes")
        << QByteArray::fromHex("55 AD") + read << 7 << readReply << 2;
    QTest::newRow("two frames in one write, noise between")
        << write + QByteArray::fromHex("00") + read << -1 << rsp(MDCR + 1, 0, 0x44) + rsp(MDCR + 1, 0, 0x44) << 1;
}

void tst_BoardSim::noiseAroundAndInsideFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, splitAt);
    QFETCH(QByteArray, replies);
    QFETCH(int, discarded);

    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    if (splitAt < 0) {
        QVERIFY(port.write(bytes));
    } else {
        QVERIFY(port.write(bytes.left(splitAt)));
        // The pause gives the board time to read the first part alone; without it both parts could
        // arrive as one.
        std::this_thread::sleep_for(30ms);
        QVERIFY(port.write(bytes.mid(splitAt)));
    }

    QCOMPARE(port.read(replies.size()).toHex(' '), replies.toHex(' '));
    QCOMPARE(port.readFor(50).size(), 0);
    // Retried, because noise behind the last frame may be counted later than the reply is sent.
    QTRY_COMPARE(sim.bytesDiscarded(), static_cast<std::size_t>(discarded));
    QCOMPARE(sim.invalidFramesIgnored(), std::size_t(0));
}

void tst_BoardSim::faultInjection_data()
{
    QTest::addColumn<int>("corrupt");
    QTest::addColumn<int>("drop");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("outcome"); // per command: G good reply, C corrupted reply, - none

    QTest::newRow("corrupt two of three") << 2 << 0 << false << "CCG";
    QTest::newRow("drop one of three") << 0 << 1 << false << "-GG";
    // The drop is used up first and leaves the corruption for the next reply; one reply never
    // takes both.
    QTest::newRow("drop one, corrupt one") << 1 << 1 << false << "-CG";
    QTest::newRow("silent") << 0 << 0 << true << "---";
    QTest::newRow("silent keeps pending drops for later") << 0 << 2 << true << "---";
}

void tst_BoardSim::faultInjection()
{
    QFETCH(int, corrupt);
    QFETCH(int, drop);
    QFETCH(bool, silent);
    QFETCH(QString, outcome);

    // The faults are set before the port is opened, so the first command already meets them.
    // Dropped and corrupted replies belong to commands that were carried out, leaving MDCR at 3,
    // while a silent board changes nothing and leaves it at 0.
    BoardSim sim;
    QVERIFY(sim.start());
    sim.corruptNextReplies(corrupt);
    sim.dropNextReplies(drop);
    sim.setSilent(silent);
    PtyPort port(sim.slavePath());

    QByteArray commands;
    QByteArray expected;
    for (int i = 0; i < outcome.size(); ++i) {
        // The values 1, 2, 3 tell the replies apart. With "-CG" the first reply to arrive must
        // carry 2.
        commands += cmd(MDCR, WRITE, i + 1);
        if (outcome[i] != '-')
            expected += rsp(MDCR + 1, 0, i + 1);
    }
    QVERIFY(port.write(commands));
    // Silent or not, the board counts the commands as received, so this wait works for each row.
    QVERIFY(sim.waitForReceived(static_cast<std::size_t>(outcome.size()), 2s));

    const QByteArray got = port.read(expected.size());
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(port.readFor(50).size(), 0);
    int at = 0;
    for (const QChar c : outcome) {
        if (c == '-')
            continue;
        const Frame f = toFrame(got, at);
        // Only the first eight bytes are compared, since a corrupted reply differs from a good one
        // in its CRC alone. The CRC check below decides between C and G.
        QCOMPARE(got.mid(at, 8).toHex(' '), expected.mid(at, 8).toHex(' '));
        QVERIFY(frameHasValidMarkers(f));
        QCOMPARE(frameCrcMatches(f), c == 'G');
        at += 10;
    }
    QCOMPARE(sim.sent().size(), static_cast<std::size_t>(expected.size() / 10));
    // Ignored commands still reached the board's register file.
    QCOMPARE(sim.registerValue("MDCR"), silent ? 0 : outcome.size());

    if (silent) {
        sim.setSilent(false);
        QVERIFY(port.write(cmd(MDCR, READ, 0)));
        // The wait is short because the row with two pending drops expects nothing here: this read
        // uses up the first of them.
        const QByteArray after = port.read(10, 300);
        // Drops ordered while silent still apply once it speaks again.
        QCOMPARE(after.toHex(' '), drop > 0 ? QByteArray() : rsp(MDCR + 1, 0, 0).toHex(' '));
    }
}

void tst_BoardSim::sendRawReachesTheProgramVerbatim()
{
    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    // The bytes include a line feed, a carriage return, a zero and a reply cut off after seven
    // bytes, so a line that translates characters or waits for whole frames would fail.
    const QByteArray raw = QByteArray::fromHex("01 AD FF 0A 0D 00") + rsp(MFDVID + 1, 0, 0x12).left(7);
    sim.sendRaw(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    QCOMPARE(port.read(raw.size()).toHex(' '), raw.toHex(' '));
    // Raw bytes are not replies and stay out of the sent list.
    QCOMPARE(sim.sent().size(), std::size_t(0));
}

void tst_BoardSim::repliesPilingUpUnreadAreBounded()
{
    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    // Far more replies than the pty and the board's own queue hold together.
    const int count = 20000;
    QByteArray commands;
    for (int i = 0; i < count; ++i)
        commands += cmd(MDCR, WRITE, i & 0xFF);
    // About 200,000 bytes go out while no reply is read. This returns only if the board goes on
    // taking commands when its replies no longer fit; otherwise both sides would wait for each
    // other.
    QVERIFY(port.write(commands));
    QVERIFY(sim.waitForReceived(count, 10s));

    // Taken after all commands are in and before the first read, so it counts the replies that
    // found room.
    const std::size_t sent = sim.sent().size();
    QVERIFY(sent < static_cast<std::size_t>(count));
    // Every reply counted as sent arrives whole; the rest were never half-sent.
    const QByteArray got = port.read(count * 10, 500);
    QCOMPARE(static_cast<std::size_t>(got.size()), sent * 10);
    for (int at = 0; at < got.size(); at += 10)
        QVERIFY(frameCrcMatches(toFrame(got, at)));
    // A reply without room is dropped, but its command still runs. The last value is 19999 & 0xFF
    // = 0x1F.
    QCOMPARE(sim.registerValue("MDCR"), (count - 1) & 0xFF);
}

void tst_BoardSim::lineIsRawFromTheStart()
{
    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    termios tio{};
    QCOMPARE(::tcgetattr(port.fd(), &tio), 0);
    // PtyPort changes no terminal settings, so these are the board's doing. Echo would send the
    // board's replies back to it as input, and line mode would hold bytes until a newline.
    QCOMPARE(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    // ISTRIP would clear the top bit and turn the marker AD into 2D.
    QCOMPARE(tio.c_iflag & (ICRNL | IXON | ISTRIP), tcflag_t(0));
    // 0x0D and 0x11 must pass untranslated: CR-to-NL or XON handling would damage frames.
    QVERIFY(port.write(cmd(MDCR, WRITE, 0x0D) + cmd(MDCR, WRITE, 0x11)));
    QCOMPARE(port.read(20).toHex(' '), (rsp(MDCR + 1, 0, 0x0D) + rsp(MDCR + 1, 0, 0x11)).toHex(' '));
}

void tst_BoardSim::programClosingItsEndLeavesBoardWorkingAndIdle()
{
    BoardSim sim;
    QVERIFY(sim.start());
    {
        PtyPort port(sim.slavePath());
        QVERIFY(port.write(cmd(MDCR, WRITE, 0x21)));
        QCOMPARE(port.read(10).size(), 10);
    }
    // With no program on the line the service thread must sleep in poll(),
    // not spin: over half a second it wakes at most a few times (a master in
    // error is polled every 50 ms), where a spinning loop turns thousands.
    const std::size_t before = sim.serviceTurns();
    // A wake every 50 ms makes about ten turns in this time; the limit of 20 leaves room for a few
    // more.
    std::this_thread::sleep_for(500ms);
    const std::size_t turns = sim.serviceTurns() - before;
    QVERIFY2(turns <= 20, qPrintable(QString("service thread turned %1 times while the port was closed").arg(turns)));

    PtyPort again(sim.slavePath());
    QVERIFY(again.isOpen());
    QVERIFY(again.write(cmd(MDCR, READ, 0)));
    // The value written before the port was closed is still there, so closing does not reset the
    // board.
    QCOMPARE(again.read(10).toHex(' '), rsp(MDCR + 1, 0, 0x21).toHex(' '));
}

void tst_BoardSim::hangUpLooksLikeUnpluggedBoard()
{
    BoardSim sim;
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    QVERIFY(port.isOpen());

    sim.hangUp();
    QVERIFY(!sim.isRunning());
    // The port stays open across the hang-up, as a program's would when the cable is pulled.
    pollfd p{port.fd(), POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 1000), 1);
    QVERIFY(p.revents & POLLHUP);
    // A hung-up terminal, like a USB serial adapter pulled out: end of file on
    // read, EIO on write.
    char buf[16];
    QCOMPARE(::read(port.fd(), buf, sizeof buf), ssize_t(0));
    // Cleared so that the EIO checked below can only come from the write.
    errno = 0;
    QCOMPARE(::write(port.fd(), buf, 10), ssize_t(-1));
    QCOMPARE(errno, EIO);
}

void tst_BoardSim::startAfterHangUpIsAReplug()
{
    BoardSim sim;
    QVERIFY(sim.start());
    {
        PtyPort port(sim.slavePath());
        QVERIFY(port.write(cmd(MDCR, WRITE, 0x21)));
        QCOMPARE(port.read(10).size(), 10);
        // Hung up while the program still holds the port, which closes only at the end of this
        // block.
        sim.hangUp();
    }
    QVERIFY(sim.start());
    // The path is asked for again, since a restarted board may have a terminal of another name.
    // The registers outlast the hang-up, so the 0x21 is read back.
    PtyPort port(sim.slavePath());
    QVERIFY(port.isOpen());
    QVERIFY(port.write(cmd(MDCR, READ, 0)));
    QCOMPARE(port.read(10).toHex(' '), rsp(MDCR + 1, 0, 0x21).toHex(' '));
}

void tst_BoardSim::exclusiveAccessEndsWithItsHolder_data()
{
    QTest::addColumn<QString>("ending");
    // The flag is the terminal's; the board keeps the terminal, so without
    // the board's help a killed holder would keep every ordinary user out.
    QTest::newRow("holder killed") << "kill";
    QTest::newRow("holder ends without taking the flag back") << "exit";
    // Another program that opens and closes (a privileged one gets in) does
    // not take the holder's flag away.
    QTest::newRow("holder still there") << "stay";
}

void tst_BoardSim::exclusiveAccessEndsWithItsHolder()
{
    QFETCH(QString, ending);
    BoardSim sim;
    QVERIFY(sim.start());
    CrudeHolder holder(sim.slavePath());
    // The holder must have the port before the test goes on, or the later checks would pass
    // without a flag ever being set.
    QVERIFY(holder.ok());

    if (ending == "stay") {
        {
            PtyPort other(sim.slavePath());
            // The kernel lets only privileged processes past the exclusive flag. For an ordinary
            // user the refusal is the whole test; the part below runs as root.
            if (::geteuid() != 0) {
                QVERIFY(!other.isOpen());
                QCOMPARE(errno, EBUSY);
                return;
            }
            QVERIFY(other.isOpen());
        }
        // A frame written after that close is answered only once the board
        // has seen the close.
        PtyPort look(sim.slavePath());
        QVERIFY(look.write(cmd(MDCR, READ, 0)));
        QCOMPARE(look.read(10).size(), 10);
        QCOMPARE(exclusiveFlag(look.fd()), 1);
        QCOMPARE(sim.exclusiveFlagsReleased(), std::size_t(0));
        return;
    }

    holder.end(ending == "kill");
    // The board notices the end of the holder in its own time. Opening the port before the flag is
    // released would fail for an ordinary user, so the count is awaited first.
    QTRY_COMPARE_WITH_TIMEOUT(sim.exclusiveFlagsReleased(), std::size_t(1), 10000);
    // Any user opens the port again, and the board answers.
    PtyPort next(sim.slavePath());
    QVERIFY2(next.isOpen(), std::strerror(errno));
    QCOMPARE(exclusiveFlag(next.fd()), 0);
    QVERIFY(next.write(cmd(MDCR, WRITE, 0x21)));
    QCOMPARE(next.read(10).toHex(' '), rsp(MDCR + 1, 0, 0x21).toHex(' '));
}

void tst_BoardSim::linkPointsToThePortWhileRunning_data()
{
    QTest::addColumn<QString>("existing"); // what stands at the link path before start

    QTest::newRow("nothing") << "nothing";
    QTest::newRow("dangling symlink") << "dangling";
    QTest::newRow("symlink to a file") << "symlink";
}

void tst_BoardSim::linkPointsToThePortWhileRunning()
{
    QFETCH(QString, existing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyBOARD");
    // QFile::link takes the target first, then the name of the link.
    if (existing == "dangling") {
        QVERIFY(QFile::link(dir.filePath("gone"), link));
    } else if (existing == "symlink") {
        QFile target(dir.filePath("target"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("keep");
        target.close();
        QVERIFY(QFile::link(target.fileName(), link));
    }

    BoardSim sim(optionsFor(SimChip::BKL521, link.toStdString()));
    QVERIFY2(sim.start(), sim.lastError().c_str());
    QCOMPARE(QFile::symLinkTarget(link), QString::fromStdString(sim.slavePath()));
    {
        // Opened through the link, not through slavePath(), to show that the link itself leads to
        // the board.
        PtyPort port(link.toStdString());
        QVERIFY(port.isOpen());
        QVERIFY(port.write(cmd(MFDVID, READ, 0)));
        QCOMPARE(port.read(10).toHex(' '), rsp(MFDVID + 1, 0, 64).toHex(' '));
    }
    sim.stop();
    // Both checks are needed: exists() follows a link, so a leftover one pointing to a vanished
    // terminal would count as absent.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
    // Replacing a link must not touch the file it pointed to.
    if (existing == "symlink") {
        QFile target(dir.filePath("target"));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("keep"));
    }
}

void tst_BoardSim::linkNeverReplacesOtherFiles_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("regular file") << false;
    QTest::newRow("directory") << true;
}

void tst_BoardSim::linkNeverReplacesOtherFiles()
{
    QFETCH(bool, directory);
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyBOARD");
    if (directory) {
        QVERIFY(QDir(dir.path()).mkdir("ttyBOARD"));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }

    BoardSim sim(optionsFor(SimChip::BKL520, path.toStdString()));
    // Refusing to start is the required result: anything at the link path that is not a symlink
    // stays as it is, and lastError() gives a reason.
    QVERIFY(!sim.start());
    QVERIFY(!sim.isRunning());
    QVERIFY(!sim.lastError().empty());
    QVERIFY(!QFileInfo(path).isSymLink());
    if (directory) {
        QVERIFY(QFileInfo(path).isDir());
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("precious"));
    }
}

void tst_BoardSim::linkTakenOverByOthersIsLeftAlone()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyBOARD");
    BoardSim sim(optionsFor(SimChip::BKL520, link.toStdString()));
    QVERIFY(sim.start());
    // Another board started later with the same link name.
    QVERIFY(QFile::remove(link));
    // The link no longer leads to this board's terminal, so stop() has to look at where it points
    // and not just at its name.
    QVERIFY(QFile::link("/dev/null", link));
    sim.stop();
    QCOMPARE(QFile::symLinkTarget(link), QString("/dev/null"));
}

void tst_BoardSim::traceHasOneLinePerFrame()
{
    // Declared before the board, so it is destroyed after it and the board's pointer stays valid
    // throughout.
    std::ostringstream trace;
    BoardSimOptions o;
    o.trace = &trace;
    BoardSim sim(o);
    QVERIFY(sim.start());
    PtyPort port(sim.slavePath());
    // One stray byte, a good read, a write whose last CRC byte is changed from 01 to 00, and the
    // same write intact. Two of these are answered.
    QVERIFY(port.write(QByteArray::fromHex("00") + cmd(MFDVID, READ, 0) +
                       withByte(cmd(MDCR, WRITE, 0x21), 9, 0) + cmd(MDCR, WRITE, 0x21)));
    // Both replies must be in before stop(), or the last frames might be missing from the trace.
    QCOMPARE(port.read(20).size(), 20);
    sim.stop(); // joins the thread that writes the trace

    const QStringList lines = QString::fromStdString(trace.str()).split('\n', Qt::SkipEmptyParts);
    // `<-` marks a command, `->` a reply and `!!` ignored input. The ten bytes are header, code,
    // LEN, two data bytes, trailer and CRC. The order is part of the check, each reply standing
    // right after its command.
    const QStringList expected{
        "!! 00  ignored: 1 byte(s) outside any frame",
        "<- AD FF 05 02 01 00 FF AD AA 7D  read BKL52X_MOD_MFDVID",
        "-> AD FF 06 02 00 07 FF AD 36 BE  BKL52X_MOD_MFDVID_RSP status 0 value 0x07",
        "!! AD FF 07 02 02 21 FF AD DE 00  ignored: CRC mismatch",
        "<- AD FF 07 02 02 21 FF AD DE 01  write BKL52X_MOD_MDCR 0x21",
        "-> AD FF 08 02 00 21 FF AD DA FE  BKL52X_MOD_MDCR_RSP status 0 value 0x21",
    };
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(tst_BoardSim)
#include "tst_board_sim.moc"
