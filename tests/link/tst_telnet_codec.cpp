// The telnet layer of rfc2217:// ports: commands and sub-negotiations taken
// out of the byte stream wherever the reads cut it, option requests answered
// without loops, and data coded so that every byte value arrives unchanged.

#include <QtTest>

#include "phy/telnet_codec.h"

namespace {

using Bytes = QByteArray;

// The codec as the network port makes it: BINARY, SGA and COM-PORT-OPTION
// on our side; BINARY and SGA on the server's.
TelnetCodec portCodec()
{
    // The first list holds the options our side may turn on, the second those the server may.
    // COM_PORT_OPTION stands only in the first and ECHO in neither, so an offer to echo gets a
    // refusal in the negotiation test.
    return TelnetCodec({TelnetCodec::BINARY, TelnetCodec::SGA, TelnetCodec::COM_PORT_OPTION},
                       {TelnetCodec::BINARY, TelnetCodec::SGA});
}

Bytes fromStd(const std::vector<std::uint8_t>& v)
{
    // The length is passed because the bytes can include NUL, where a plain C string would end.
    return Bytes(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// Decodes in place, as the port does with its receive buffer.
Bytes decodeChunk(TelnetCodec& codec, const Bytes& chunk)
{
    // Signed chars become bytes 0 to 255 in a fresh copy, so the test row's own chunk is left as
    // it was.
    std::vector<std::uint8_t> buf(chunk.begin(), chunk.end());
    // Input and output are the same buffer, which works because decoding never makes data longer.
    // The return value is the number of data bytes kept, and the resize cuts off the rest: FF FB
    // 00 leaves 0 bytes.
    buf.resize(codec.decode(buf.data(), buf.size(), buf.data()));
    return fromStd(buf);
}

QStringList subnegotiationsText(TelnetCodec& codec)
{
    // Takes what the codec has gathered so far, in order of arrival. Each entry is the option in
    // decimal, a colon and the unescaped payload in hex, so option 0x2C with payload 6B 30 reads
    // "44:6b30".
    QStringList out;
    for (const auto& sb : codec.takeSubnegotiations())
        out << QString::number(sb.option) + ":" + QString(fromStd(sb.payload).toHex());
    return out;
}

QList<Bytes> bytewise(const Bytes& b)
{
    QList<Bytes> out;
    for (char c : b)
        out << Bytes(1, c);
    return out;
}

QList<Bytes> chunksOf(const Bytes& b, int size)
{
    QList<Bytes> out;
    // The last chunk may be shorter, since mid() stops at the end of the array. The size must be
    // above zero or the loop would not advance.
    for (int at = 0; at < b.size(); at += size)
        out << b.mid(at, size);
    return out;
}

// Both commands end in option byte 0, so the explicit length of 3 is needed to keep that byte.
const Bytes kWillBinary("\xff\xfb\x00", 3);
const Bytes kDoBinary("\xff\xfd\x00", 3);

} // namespace

// QtTest runs each _data slot before the test of the same name, then calls that test once per row.
// Every row builds its own codecs, so no negotiated state leaks from one row to the next.
class tst_TelnetCodec : public QObject {
    Q_OBJECT
private slots:
    void commandsAreStrippedWhereverReadsCut_data();
    void commandsAreStrippedWhereverReadsCut();
    void optionRequestsAreAnsweredOnce_data();
    void optionRequestsAreAnsweredOnce();
    void dataIsCodedForTheWire_data();
    void dataIsCodedForTheWire();
    void everyByteValueRoundTrips_data();
    void everyByteValueRoundTrips();
};

void tst_TelnetCodec::commandsAreStrippedWhereverReadsCut_data()
{
    // The names and types here must match the QFETCH lines of the test, and each row streams its
    // values in this column order.
    QTest::addColumn<QList<Bytes>>("chunks");
    QTest::addColumn<bool>("binaryLine"); // the server sends binary
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QStringList>("subnegotiations");

    // IAC SB, option 2C, payload 6B 30, IAC SE. Rows below cut it at various points, so the
    // offsets they use depend on these 7 bytes.
    const Bytes modemNotice("\xff\xfa\x2c\x6b\x30\xff\xf0", 7);
    const Bytes baudAnswerWithIac("\xff\xfa\x2c\x65\x00\x00\xff\xff\x00\xff\xf0", 11);
    const Bytes frame("\xad\xff\xff\x05\x02\x00\x40\x12\x34\xff\xff\xad", 12); // AD FF 05 02 00 40 12 34 FF AD

    QTest::newRow("plain data") << QList<Bytes>{Bytes("\x01\x02\x03", 3)} << true << Bytes("\x01\x02\x03", 3)
                                << QStringList{};
    QTest::newRow("doubled IAC is one 0xFF") << QList<Bytes>{Bytes("\x01\xff\xff\x02", 4)} << true
                                            << Bytes("\x01\xff\x02", 3) << QStringList{};
    // The first read ends on an IAC whose meaning is still open. The codec has to carry that state
    // over, or the FF would be lost or the next byte misread.
    QTest::newRow("doubled IAC split across reads")
        << QList<Bytes>{Bytes("\x01\xff", 2), Bytes("\xff\x02", 2)} << true << Bytes("\x01\xff\x02", 3)
        << QStringList{};
    QTest::newRow("a frame's doubled markers, one byte per read")
        << bytewise(frame) << true << Bytes("\xad\xff\x05\x02\x00\x40\x12\x34\xff\xad", 10) << QStringList{};
    // FF, FB and 03 form one WILL SGA spread over three reads. The 02 after the option byte is
    // data again.
    QTest::newRow("option verb and option byte each in a read of its own")
        << QList<Bytes>{Bytes("\x01\xff", 2), Bytes("\xfb", 1), Bytes("\x03\x02", 2)} << true << Bytes("\x01\x02", 2)
        << QStringList{};
    QTest::newRow("NOP, data mark, go ahead, break and AYT dropped")
        << QList<Bytes>{Bytes("\x01\xff\xf1\xff\xf2\xff\xf9\xff\xf3\xff\xf6\x02", 12)} << true << Bytes("\x01\x02", 2)
        << QStringList{};
    // A code outside the known commands has no option byte after it, so only two bytes go: FF 10,
    // then FF 80 across the cut. The 02 and 03 that follow must survive.
    QTest::newRow("unknown command code dropped with its IAC")
        << QList<Bytes>{Bytes("\x01\xff\x10\x02\xff", 5), Bytes("\x80\x03", 2)} << true << Bytes("\x01\x02\x03", 3)
        << QStringList{};
    // The notice is placed after AD FF FF 05 02, and the frame's data must join up around it as if
    // it had not been there.
    QTest::newRow("modem state notice inside a frame")
        << QList<Bytes>{frame.left(5) + modemNotice + frame.mid(5)} << true
        << Bytes("\xad\xff\x05\x02\x00\x40\x12\x34\xff\xad", 10) << QStringList{"44:6b30"};
    QTest::newRow("modem state notice, one byte per read")
        << bytewise(Bytes("\x07", 1) + modemNotice + Bytes("\x08", 1)) << true << Bytes("\x07\x08", 2)
        << QStringList{"44:6b30"};
    QTest::newRow("doubled IAC inside a sub-negotiation")
        << QList<Bytes>{baudAnswerWithIac} << true << Bytes() << QStringList{"44:650000ff00"};
    // left(7) ends on the first FF of the payload's pair. The codec must wait for the next byte to
    // tell an escaped FF from the IAC of IAC SE.
    QTest::newRow("doubled IAC inside a sub-negotiation, cut between the two")
        << QList<Bytes>{baudAnswerWithIac.left(7), baudAnswerWithIac.mid(7)} << true << Bytes()
        << QStringList{"44:650000ff00"};
    QTest::newRow("IAC SE cut between reads")
        << QList<Bytes>{modemNotice.left(6), modemNotice.mid(6) + Bytes("\x09", 1)} << true << Bytes("\x09", 1)
        << QStringList{"44:6b30"};
    QTest::newRow("two sub-negotiations back to back")
        << QList<Bytes>{modemNotice + Bytes("\xff\xfa\x2c\x6c\xff\xf0", 6)} << true << Bytes()
        << QStringList{"44:6b30", "44:6c"};
    // After FF inside the payload comes F1, neither a second FF nor SE. The unfinished payload 6B
    // is not reported, and 05 is read as ordinary data.
    QTest::newRow("sub-negotiation ended by a command instead of SE is dropped")
        << QList<Bytes>{Bytes("\xff\xfa\x2c\x6b\xff\xf1\x05", 7)} << true << Bytes("\x05", 1) << QStringList{};
    QTest::newRow("CR NUL is a CR on a line that is not binary")
        << QList<Bytes>{Bytes("\x0d\x00\x41", 3)} << false << Bytes("\x0d\x41", 2) << QStringList{};
    // The codec must remember that the last data byte was a CR, so that a NUL opening the next
    // read is taken as its padding and not as data.
    QTest::newRow("CR NUL cut between reads")
        << QList<Bytes>{Bytes("\x41\x0d", 2), Bytes("\x00\x42", 2)} << false << Bytes("\x41\x0d\x42", 3)
        << QStringList{};
    QTest::newRow("CR LF stays on a line that is not binary")
        << QList<Bytes>{Bytes("\x0d\x0a", 2)} << false << Bytes("\x0d\x0a", 2) << QStringList{};
    // Waiting for a possible NUL after CR must not switch off IAC handling: FF FF still becomes
    // one FF.
    QTest::newRow("CR then a doubled IAC on a line that is not binary")
        << QList<Bytes>{Bytes("\x0d", 1), Bytes("\xff\xff", 2)} << false << Bytes("\x0d\xff", 2) << QStringList{};
    QTest::newRow("CR NUL is two bytes on a binary line")
        << QList<Bytes>{Bytes("\x0d\x00", 2)} << true << Bytes("\x0d\x00", 2) << QStringList{};
}

void tst_TelnetCodec::commandsAreStrippedWhereverReadsCut()
{
    QFETCH(QList<Bytes>, chunks);
    QFETCH(bool, binaryLine);
    QFETCH(Bytes, data);
    QFETCH(QStringList, subnegotiations);

    TelnetCodec codec = portCodec();
    // WILL BINARY sets the server's direction, the one that governs decoding. It must yield no
    // data itself, or it would show up in the result.
    if (binaryLine)
        QCOMPARE(decodeChunk(codec, kWillBinary), Bytes());
    QCOMPARE(codec.remoteEnabled(TelnetCodec::BINARY), binaryLine);
    // One codec takes all the chunks in turn and the results are joined, so the row checks the
    // whole stream and not how the data is spread over the reads.
    Bytes got;
    for (const Bytes& c : chunks)
        got += decodeChunk(codec, c);
    QCOMPARE(got.toHex(' '), data.toHex(' '));
    QCOMPARE(subnegotiationsText(codec), subnegotiations);
}

void tst_TelnetCodec::optionRequestsAreAnsweredOnce_data()
{
    QTest::addColumn<bool>("weAsked"); // WILL BINARY, DO BINARY, WILL COM-PORT-OPTION went out first
    QTest::addColumn<Bytes>("received");
    QTest::addColumn<Bytes>("answer");
    // Names appear in that fixed order, separated by commas, and an empty list means that nothing
    // is on for that side.
    QTest::addColumn<QString>("stateAfter"); // local and remote state of BINARY, SGA, ECHO, COM-PORT-OPTION

    QTest::newRow("offer of an accepted option is agreed")
        << false << Bytes("\xff\xfb\x03", 3) << Bytes("\xff\xfd\x03", 3) << "local: remote:SGA";
    QTest::newRow("the server's echo is refused")
        << false << Bytes("\xff\xfb\x01", 3) << Bytes("\xff\xfe\x01", 3) << "local: remote:";
    QTest::newRow("request for an option we do not know is refused")
        << false << Bytes("\xff\xfd\x18", 3) << Bytes("\xff\xfc\x18", 3) << "local: remote:";
    QTest::newRow("request for COM-PORT-OPTION not asked for is agreed")
        << false << Bytes("\xff\xfd\x2c", 3) << Bytes("\xff\xfb\x2c", 3) << "local:COM remote:";
    // WILL and DO here confirm requests already sent. Answering them could make the two ends reply
    // to each other without end.
    QTest::newRow("agreement to our own request is not answered")
        << true << Bytes("\xff\xfb\x00\xff\xfd\x00\xff\xfd\x2c", 9) << Bytes() << "local:BINARY,COM remote:BINARY";
    // DONT 2C and DONT 00 turn down our two WILLs, and WONT 00 turns down our DO. All three end as
    // off, with no reply.
    QTest::newRow("refusal of our request is not answered")
        << true << Bytes("\xff\xfe\x2c\xff\xfc\x00\xff\xfe\x00", 9) << Bytes() << "local: remote:";
    QTest::newRow("a repeated offer is answered once")
        << false << Bytes("\xff\xfb\x03\xff\xfb\x03", 6) << Bytes("\xff\xfd\x03", 3) << "local: remote:SGA";
    // The WILL turns SGA on and gets DO. The WONT changes that state, so it gets DONT; with SGA
    // already off it would get nothing, as the next row shows.
    QTest::newRow("an option ended by the server is acknowledged")
        << false << Bytes("\xff\xfb\x03\xff\xfc\x03", 6) << Bytes("\xff\xfd\x03\xff\xfe\x03", 6) << "local: remote:";
    QTest::newRow("an end of what is off is not answered")
        << false << Bytes("\xff\xfc\x03\xff\xfe\x2c", 6) << Bytes() << "local: remote:";
    // What ser2net's telnet(rfc2217) accepter sends as a client connects.
    QTest::newRow("ser2net's opening after our requests")
        << true
        << Bytes("\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c", 21)
        << Bytes("\xff\xfd\x03\xff\xfb\x03\xff\xfe\x01", 9) << "local:BINARY,SGA,COM remote:BINARY,SGA";
}

void tst_TelnetCodec::optionRequestsAreAnsweredOnce()
{
    QFETCH(bool, weAsked);
    QFETCH(Bytes, received);
    QFETCH(Bytes, answer);
    QFETCH(QString, stateAfter);

    TelnetCodec codec = portCodec();
    if (weAsked) {
        codec.requestLocal(TelnetCodec::BINARY);
        codec.requestRemote(TelnetCodec::BINARY);
        codec.requestLocal(TelnetCodec::COM_PORT_OPTION);
        // Requests leave in the order they were made. Taking the output also empties it, which the
        // next check relies on.
        QCOMPARE(fromStd(codec.takeOutput()).toHex(' '), Bytes("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x2c", 9).toHex(' '));
        // Asked again before the answer: no second request.
        codec.requestLocal(TelnetCodec::BINARY);
        QCOMPARE(fromStd(codec.takeOutput()), Bytes());
    }
    // Negotiation yields no data bytes; the replies wait in the codec's output until taken.
    QCOMPARE(decodeChunk(codec, received), Bytes());
    QCOMPARE(fromStd(codec.takeOutput()).toHex(' '), answer.toHex(' '));

    const std::pair<std::uint8_t, const char*> options[] = {
        {TelnetCodec::BINARY, "BINARY"}, {TelnetCodec::SGA, "SGA"}, {TelnetCodec::ECHO, "ECHO"},
        {TelnetCodec::COM_PORT_OPTION, "COM"}};
    QStringList local, remote;
    for (const auto& [option, name] : options) {
        if (codec.localEnabled(option))
            local << name;
        if (codec.remoteEnabled(option))
            remote << name;
    }
    QCOMPARE("local:" + local.join(',') + " remote:" + remote.join(','), stateAfter);
    // Answered is not the same as enabled: it holds after a refusal too, as in the row where all
    // three requests are turned down. That tells a refused option from one still waiting for a
    // reply.
    if (weAsked) {
        QVERIFY(codec.localAnswered(TelnetCodec::COM_PORT_OPTION));
        QVERIFY(codec.localAnswered(TelnetCodec::BINARY));
        QVERIFY(codec.remoteAnswered(TelnetCodec::BINARY));
    }
}

void tst_TelnetCodec::dataIsCodedForTheWire_data()
{
    // This is our direction, which governs encoding, whereas the column of the same name in the
    // decoding test is the server's.
    QTest::addColumn<bool>("binaryLine"); // the server agreed to our BINARY
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<Bytes>("wire");

    QTest::newRow("frame markers: each 0xFF doubled")
        << true << Bytes("\xad\xff\x04\x00\x00\x55\x66\xff\xad", 9)
        << Bytes("\xad\xff\xff\x04\x00\x00\x55\x66\xff\xff\xad", 11);
    QTest::newRow("two 0xFF in a row") << true << Bytes("\xff\xff", 2) << Bytes("\xff\xff\xff\xff", 4);
    QTest::newRow("CR alone on a binary line") << true << Bytes("\x0d", 1) << Bytes("\x0d", 1);
    QTest::newRow("CR gets a NUL on a line that is not binary") << false << Bytes("\x41\x0d\x42", 3)
                                                                << Bytes("\x41\x0d\x00\x42", 4);
    // The encoder treats CR as a plain data byte and pads it whatever comes next, so the receiver
    // gets back exactly 0D 0A.
    QTest::newRow("CR LF on a line that is not binary") << false << Bytes("\x0d\x0a", 2) << Bytes("\x0d\x00\x0a", 3);
}

void tst_TelnetCodec::dataIsCodedForTheWire()
{
    QFETCH(bool, binaryLine);
    QFETCH(Bytes, data);
    QFETCH(Bytes, wire);

    TelnetCodec codec = portCodec();
    if (binaryLine)
        decodeChunk(codec, kDoBinary);
    // Guards the setup: if DO BINARY had not taken effect, the CR rows would be testing the wrong
    // line mode.
    QCOMPARE(codec.localEnabled(TelnetCodec::BINARY), binaryLine);
    const std::vector<std::uint8_t> in(data.begin(), data.end());
    QCOMPARE(fromStd(codec.encode(in.data(), in.size())).toHex(' '), wire.toHex(' '));

    // A sub-negotiation's payload is escaped the same way whatever the line:
    // SET-BAUDRATE 65280 (00 00 FF 00).
    QCOMPARE(fromStd(TelnetCodec::subnegotiation(TelnetCodec::COM_PORT_OPTION, {1, 0, 0, 0xFF, 0})).toHex(' '),
             Bytes("\xff\xfa\x2c\x01\x00\x00\xff\xff\x00\xff\xf0", 11).toHex(' '));
}

void tst_TelnetCodec::everyByteValueRoundTrips_data()
{
    QTest::addColumn<bool>("binaryLine");
    QTest::addColumn<int>("chunkSize");
    // Twelve rows. The data is 2560 bytes with 516 FF and 516 CR, so it codes to 3076 bytes on a
    // binary line and 3592 otherwise. Reads of 4096 therefore take it whole, while the small sizes
    // cut pairs at many places.
    for (bool binary : {true, false})
        for (int size : {1, 2, 3, 7, 64, 4096})
            QTest::addRow("%s line, reads of %d bytes", binary ? "binary" : "not binary", size) << binary << size;
}

void tst_TelnetCodec::everyByteValueRoundTrips()
{
    QFETCH(bool, binaryLine);
    QFETCH(int, chunkSize);

    TelnetCodec sender = portCodec();
    TelnetCodec receiver = portCodec();
    if (binaryLine) {
        // The same line needs opposite commands at its two ends: DO turns on the sender's own
        // side, WILL the receiver's view of its peer. With only one set, CR would be padded but
        // not stripped, or the reverse.
        decodeChunk(sender, kDoBinary);
        decodeChunk(receiver, kWillBinary);
        // Left in place, the DO BINARY reply would fail the last check, which expects no output.
        receiver.takeOutput(); // its agreement
    }
    // Every value, then every value next to each other value that telnet
    // treats specially (IAC, CR, NUL), both ways round.
    std::vector<std::uint8_t> data;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int v = 0; v < 256; ++v)
        data.push_back(std::uint8_t(v));
    // Each value sits between two copies of the special byte, for example 0D 00 0D, where the real
    // NUL must survive next to the padding one.
    for (std::uint8_t special : {0xFF, 0x0D, 0x00})
        for (int v = 0; v < 256; ++v)
            data.insert(data.end(), {special, std::uint8_t(v), special});

    const Bytes wire = fromStd(sender.encode(data.data(), data.size()));
    Bytes got;
    for (const Bytes& c : chunksOf(wire, chunkSize))
        got += decodeChunk(receiver, c);
    // Sizes are compared first, so a lost or added byte is reported as a difference in count.
    QCOMPARE(got.size(), int(data.size()));
    QCOMPARE(got, fromStd(data));
    // Data such as FF FA or FF FD must not be taken for a command: no sub-negotiation may be
    // recorded and no reply queued.
    QVERIFY(receiver.takeSubnegotiations().empty());
    QCOMPARE(fromStd(receiver.takeOutput()), Bytes());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_TelnetCodec)
#include "tst_telnet_codec.moc"
