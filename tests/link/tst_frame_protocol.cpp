// Controller frames: CRC, encoding through the frame builder, decoding through
// the parser, and the command/reply code table.

#include <QtTest>

#include "link_fixtures.h"
#include "mw/bkl52x_mod.h"
#include "mw/frame_protocol.h"
#include "mw/frame_protocol_parser.h"

using namespace linktest;

// Checks the controller's ten-byte frames in both directions, and the name/code table beside them.
// Before a test with a same-named _data slot, Qt Test runs that slot and then calls the test once
// per row. Encoding goes from command fields through the CRC to the builder and is compared as hex
// text; decoding feeds hex text to the parser and compares its format verdict, the CRC verdict and
// the extracted fields separately. The table tests look codes up by name and back, then check the
// numbering rule over the whole table.
class tst_FrameProtocol : public QObject {
    Q_OBJECT
private slots:
    void crcKnownAnswers_data();
    void crcKnownAnswers();
    void commandFramesEncodeAsOnTheWire_data();
    void commandFramesEncodeAsOnTheWire();
    void builderKeepsFieldsOfThePreviousCommand();
    void receivedFramesDecode_data();
    void receivedFramesDecode();
    void codeTableLookups_data();
    void codeTableLookups();
    void registerRowsFollowTheCodeRule();
};

void tst_FrameProtocol::crcKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("check value of '123456789'") << QByteArray("123456789") << 0x6F91;
    QTest::newRow("eight zero bytes") << QByteArray(8, '\0') << 0x7C8C;
    // With no bytes to process the result is the untouched start value, so an empty input is valid
    // and gives 0xFFFF, not 0.
    QTest::newRow("nothing: the initial value") << QByteArray() << 0xFFFF;
    // These are the first eight bytes of the "read MFDVID" command frame below, whose wire text
    // ends in the same AA 7D.
    QTest::newRow("read MFDVID head") << QByteArray::fromHex("ADFF05020100FFAD") << 0xAA7D;
}

void tst_FrameProtocol::crcKnownAnswers()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    QCOMPARE(int(Frame_Protocol_Parser::crc16_mcrf4xx_gen(bytes)), crc);
    // The high byte comes first, as on the wire: 0x6F91 must split into 0x6F and 0x91.
    const auto split = Frame_Protocol_Parser::FP_CRC_16bit_to_8_bit(static_cast<std::uint16_t>(crc));
    QCOMPARE(split[0], crc >> 8);
    QCOMPARE(split[1], crc & 0xFF);
}

void tst_FrameProtocol::commandFramesEncodeAsOnTheWire_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("d0");
    QTest::addColumn<int>("d1");
    QTest::addColumn<QString>("wire");
    QTest::newRow("lamp green on") << 1 << 1 << 1 << "AD FF 01 02 01 01 FF AD E0 0D";
    QTest::newRow("lamp green off") << 1 << 1 << 0 << "AD FF 01 02 01 00 FF AD BA D1";
    // DONTCARE still takes up a data byte and travels as 00, so it counts in the CRC like a real
    // value.
    QTest::newRow("read MFDVID") << 5 << READ << DONTCARE << "AD FF 05 02 01 00 FF AD AA 7D";
    QTest::newRow("write MDCR 0x21") << 7 << WRITE << 0x21 << "AD FF 07 02 02 21 FF AD DE 01";
}

void tst_FrameProtocol::commandFramesEncodeAsOnTheWire()
{
    QFETCH(int, cmd);
    QFETCH(int, d0);
    QFETCH(int, d1);
    QFETCH(QString, wire);
    // The system module's steps: CRC over the first eight bytes, split, builder.
    const std::vector<std::uint8_t> head = {0xAD, 0xFF, std::uint8_t(cmd), 2, std::uint8_t(d0), std::uint8_t(d1),
                                            0xFF, 0xAD};
    // The builder takes the two CRC bytes as given, so they must be computed from the same head
    // before the call.
    BKL52X_Mod builder;
    builder.BKL52X_Set_FP_Formatted_Values(
        cmd, LENGTH, {d0, d1},
        Frame_Protocol_Parser::FP_CRC_16bit_to_8_bit(Frame_Protocol_Parser::crc16_mcrf4xx_gen(head)));
    QCOMPARE(QString::fromStdString(frameToHex(builder.frameBytes())), wire);
    // buildFrame must give the same bytes as the step-by-step path, because other tests use it to
    // make their frames.
    QCOMPARE(QString::fromStdString(frameToHex(buildFrame(cmd, LENGTH, d0, d1))), wire);
}

void tst_FrameProtocol::builderKeepsFieldsOfThePreviousCommand()
{
    BKL52X_Mod builder;
    builder.BKL52X_Set_FP_Formatted_Values(7, 2, {2, 0x21}, {0xDE, 0x01});
    // A shorter LEN writes fewer data bytes; the rest stays from before.
    builder.BKL52X_Set_FP_Formatted_Values(9, 1, {5, 6}, {0x11, 0x22});
    // The second call has LEN 1, so 5 replaces the first data byte and 6 is not written; 0x21
    // survives from the first call. Code, LEN and CRC are replaced whatever the LEN.
    const std::array<int, 10> expected{0xAD, 0xFF, 9, 1, 5, 0x21, 0xFF, 0xAD, 0x11, 0x22};
    QCOMPARE(builder.BKL52X_Get_FP_Formatted_Values(), expected);
}

void tst_FrameProtocol::receivedFramesDecode_data()
{
    QTest::addColumn<QString>("wire");
    QTest::addColumn<bool>("formatOk");
    QTest::addColumn<bool>("crcOk");
    QTest::addColumn<QVector<int>>("parsed");
    QTest::newRow("BKL520 reply to the MFDVID read")
        << "AD FF 06 02 00 07 FF AD 36 BE" << true << true << QVector<int>{6, 2, 0, 7};
    // The format check does not look at the CRC: 36 BE turned into BE 36 fails the CRC check
    // alone.
    QTest::newRow("same reply, CRC bytes exchanged")
        << "AD FF 06 02 00 07 FF AD BE 36" << true << false << QVector<int>{6, 2, 0, 7};
    // The CRC is computed again after the header byte is changed, so the row fails on format
    // alone.
    QTest::newRow("header AD FE with a correct CRC")
        << QString::fromStdString(frameToHex([] {
               Frame f = buildFrame(6, 2, 0, 7);
               f[1] = 0xFE;
               const auto c = crc16_mcrf4xx(f.data(), 8);
               f[8] = std::uint8_t(c >> 8);
               f[9] = std::uint8_t(c);
               return f;
           }()))
        << false << true << QVector<int>{6, 2, 0, 7};
    // The CRC covers the trailer too, so changing AD to AC without a new CRC breaks both verdicts.
    QTest::newRow("trailer FF AC") << "AD FF 06 02 00 07 FF AC 36 BE" << false << false << QVector<int>{6, 2, 0, 7};
    // The format verdict depends on neither the code table nor a LEN of 2: 0x63 is 99, above the
    // highest code in use, 85.
    QTest::newRow("unknown code, LEN 3: still well formed")
        << QString::fromStdString(frameToHex(buildFrame(0x63, 3, 1, 2))) << true << true << QVector<int>{0x63, 3, 1, 2};
}

void tst_FrameProtocol::receivedFramesDecode()
{
    QFETCH(QString, wire);
    QFETCH(bool, formatOk);
    QFETCH(bool, crcOk);
    QFETCH(QVector<int>, parsed);
    const Frame f = frameFromHex(wire);
    Frame_Protocol_Parser parser;
    parser.FP_Set_Elements(f);
    QCOMPARE(parser.FP_Check_Format(), formatOk);
    QCOMPARE(frameCrcMatches(f), crcOk);
    // The four fields are bytes 2 to 5 of the frame. They are compared in the badly formed rows as
    // well, so the parser must fill them whatever the format verdict.
    const auto e = parser.FP_Get_Elements();
    QCOMPARE(QVector<int>(e.begin(), e.end()), parsed);
    QCOMPARE(parser.get_fp_crc1(), int(f[8]));
    QCOMPARE(parser.get_fp_crc2(), int(f[9]));
}

void tst_FrameProtocol::codeTableLookups_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isCommand");
    QTest::addColumn<int>("code"); // -1: not in the table
    QTest::newRow("LED") << "LED" << true << 1;
    QTest::newRow("LED_RSP") << "LED_RSP" << false << 2;
    QTest::newRow("first register") << "BKL52X_MOD_MFDVID" << true << 5;
    QTest::newRow("MDCR reply") << "BKL52X_MOD_MDCR_RSP" << false << 8;
    QTest::newRow("last register") << "BKL52X_MOD_PH2LEVH" << true << 77;
    QTest::newRow("last register reply") << "BKL52X_MOD_PH2LEVH_RSP" << false << 78;
    QTest::newRow("CMD_Major") << "CMD_Major" << true << 80;
    QTest::newRow("RSP_Minor") << "RSP_Minor" << false << 85;
    // Commands and replies are looked up apart, so a valid reply name is unknown to the command
    // lookup.
    QTest::newRow("reply name as command") << "BKL52X_MOD_MDCR_RSP" << true << -1;
    QTest::newRow("lower case") << "bkl52x_mod_mdcr" << true << -1;
    QTest::newRow("short name only") << "MDCR" << true << -1;
    QTest::newRow("empty") << "" << false << -1;
}

void tst_FrameProtocol::codeTableLookups()
{
    QFETCH(QString, name);
    QFETCH(bool, isCommand);
    QFETCH(int, code);
    const std::string n = name.toStdString();
    const auto found = isCommand ? commandCodeOf(n) : replyCodeOf(n);
    QCOMPARE(found.value_or(-1), code);
    // The way back is tried for known names alone; -1 stands for an empty result and is no code to
    // look up.
    if (code >= 0) {
        const auto back = isCommand ? commandNameOf(code) : replyNameOf(code);
        QCOMPARE(QString::fromStdString(back.value_or("")), name);
    }
}

void tst_FrameProtocol::registerRowsFollowTheCodeRule()
{
    int n = 0;
    for (const auto& e : frameCodeTable()) {
        // Rows without a short name, such as LED, are not registers. They must not advance n, or
        // the codes expected after them would shift.
        if (std::string(e.shortName).empty())
            continue;
        QCOMPARE(e.commandCode, 5 + 2 * n);
        QCOMPARE(e.replyCode, 6 + 2 * n);
        ++n;
    }
    // The last register has n = 36, which gives 5 + 72 = 77 for the command and 78 for the reply.
    QCOMPARE(n, 37);
    // These lie in the gaps: before LED, between LED_RSP (2) and the first register (5), between
    // the last register reply (78) and CMD_Major (80), and above RSP_Minor (85).
    for (int unused : {0, 3, 4, 79, 86, 255}) {
        QVERIFY(!commandNameOf(unused));
        QVERIFY(!replyNameOf(unused));
    }
}

QTEST_GUILESS_MAIN(tst_FrameProtocol)
#include "tst_frame_protocol.moc"
