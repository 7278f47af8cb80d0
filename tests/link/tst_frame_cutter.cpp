// The frame cutter on its own, without a port or a thread: bytes in, frames
// out with their stream offsets. Resynchronisation after noise, frames split
// across reads, and damaged frames, each row named by what it means.

#include <QtTest>

#include "common/frame.h"
#include "phy/frame_cutter.h"

Q_DECLARE_METATYPE(QList<int>)

namespace {

QByteArray frameBytes(int cmd, int value)
{
    const Frame f = buildFrame(cmd, LENGTH, 0, value);
    return QByteArray(reinterpret_cast<const char*>(f.data()), int(f.size()));
}

// "offset:cmd:ok" or "offset:cmd:bad" for each frame cut, with the CRC
// verdict the cutter gave it.
QString describe(const ReceivedFrame& c, std::uint64_t offset)
{
    return QStringLiteral("%1:%2:%3")
        .arg(offset)
        .arg(int(c.frame[2]))
        .arg(c.crcMatched ? QStringLiteral("ok") : QStringLiteral("bad"));
}

} // namespace

class tst_FrameCutter : public QObject {
    Q_OBJECT
private slots:
    void cutsFramesFromTheStream_data();
    void cutsFramesFromTheStream();
    void clearDropsTheBufferAndKeepsCountingOffsets();
};

void tst_FrameCutter::cutsFramesFromTheStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("chunks"); // read sizes; empty: all in one read
    QTest::addColumn<bool>("waits");        // a damaged window waits for more bytes at the end
    QTest::addColumn<QStringList>("frames"); // after the last read, and a final decideNow
    QTest::addColumn<int>("buffered");

    const QByteArray a = frameBytes(0x05, 0x21); // two replies with distinct codes
    const QByteArray b = frameBytes(0x09, 0x40);
    QByteArray damaged = a;
    damaged[5] = char(0x22); // value changed in flight, markers intact: CRC wrong

    QTest::newRow("one frame") << a << QList<int>{} << false << QStringList{"0:5:ok"} << 0;
    QTest::newRow("two frames back to back") << a + b << QList<int>{} << false << QStringList{"0:5:ok", "10:9:ok"} << 0;
    QTest::newRow("stray byte before a frame costs only itself")
        << QByteArray(1, '\x00') + a + b << QList<int>{} << false << QStringList{"1:5:ok", "11:9:ok"} << 0;
    QTest::newRow("noise between frames") << a + QByteArray("\x01\xAD\x03", 3) + b << QList<int>{} << false
                                          << QStringList{"0:5:ok", "13:9:ok"} << 0;
    QList<int> byteByByte;
    for (int i = 0; i < 20; ++i)
        byteByByte << 1;
    QTest::newRow("a frame split byte by byte")
        << a + b << byteByByte << false << QStringList{"0:5:ok", "10:9:ok"} << 0;
    QTest::newRow("split inside the header and inside the CRC")
        << a + b << QList<int>{1, 8, 2, 9} << false << QStringList{"0:5:ok", "10:9:ok"} << 0;
    QTest::newRow("tail shorter than a frame waits for the rest")
        << a + b.left(6) << QList<int>{} << false << QStringList{"0:5:ok"} << 6;
    QTest::newRow("damaged frame goes up with its own bad CRC")
        << damaged + b << QList<int>{} << false << QStringList{"0:5:bad", "10:9:ok"} << 0;
    QTest::newRow("frame that lost its last CRC byte: the next frame is cut whole")
        << a.left(9) + b << QList<int>{} << false << QStringList{"9:9:ok"} << 0;
    QTest::newRow("frame that lost both CRC bytes: the next frame is cut whole")
        << a.left(8) + b << QList<int>{} << false << QStringList{"8:9:ok"} << 0;
    QTest::newRow("next frame not all there yet: the damaged window waits, then goes up")
        << a.left(9) + b.left(5) << QList<int>{} << true << QStringList{"0:5:bad"} << 4;
    QTest::newRow("the rest arrives in time: the waiting window gives way to the frame")
        << a.left(9) + b << QList<int>{14, 5} << false << QStringList{"9:9:ok"} << 0;
    QByteArray falseHeader = damaged;
    falseHeader[4] = char(FRAME_HEADER1); // a header-like byte inside a damaged window
    QTest::newRow("false header inside a damaged window")
        << falseHeader + b << QList<int>{} << false << QStringList{"0:5:bad", "10:9:ok"} << 0;
    QTest::newRow("only noise") << QByteArray("\xFF\xAD\x00\xAD\xFF\x01\x02\x03\x04\x05\x06\x07", 12) << QList<int>{}
                                << false << QStringList{} << 9;
}

void tst_FrameCutter::cutsFramesFromTheStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, chunks);
    QFETCH(bool, waits);
    QFETCH(QStringList, frames);
    QFETCH(int, buffered);
    if (chunks.isEmpty())
        chunks << stream.size();

    FrameCutter cutter;
    QStringList cut;
    const auto sink = [&cut](const ReceivedFrame& c, std::uint64_t offset) { cut << describe(c, offset); };
    int at = 0;
    bool waiting = false;
    for (int size : chunks) {
        QVERIFY(at + size <= stream.size());
        cutter.append(reinterpret_cast<const std::uint8_t*>(stream.constData() + at), std::size_t(size));
        at += size;
        waiting = cutter.cut(false, sink);
    }
    QCOMPARE(at, stream.size());
    QCOMPARE(waiting, waits);
    // The receive thread stops waiting after a short while.
    QVERIFY(!cutter.cut(true, sink));
    QCOMPARE(cut, frames);
    QCOMPARE(int(cutter.buffered()), buffered);
    QCOMPARE(cutter.consumed() + cutter.buffered(), std::uint64_t(stream.size()));
}

void tst_FrameCutter::clearDropsTheBufferAndKeepsCountingOffsets()
{
    const QByteArray a = frameBytes(0x05, 0x21);
    FrameCutter cutter;
    QStringList cut;
    const auto sink = [&cut](const ReceivedFrame& c, std::uint64_t offset) { cut << describe(c, offset); };
    cutter.append(reinterpret_cast<const std::uint8_t*>(a.constData()), 7);
    QVERIFY(!cutter.cut(false, sink));
    cutter.clear();
    QCOMPARE(int(cutter.buffered()), 0);
    // What remained of the cut-off frame is no frame; the next one is found
    // at its place in the stream.
    const QByteArray rest = a.mid(7) + a;
    cutter.append(reinterpret_cast<const std::uint8_t*>(rest.constData()), std::size_t(rest.size()));
    cutter.cut(true, sink);
    QCOMPARE(cut, QStringList{"10:5:ok"});
}

QTEST_APPLESS_MAIN(tst_FrameCutter)
#include "tst_frame_cutter.moc"
