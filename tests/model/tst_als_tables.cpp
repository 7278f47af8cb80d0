// The ambient-light threshold tables against the chip's own L2 list and the
// 0.54 uA L3 step, and the slider positions at the edges of a code.

#include <QtTest>

#include "model/als_level.h"
#include "model/als_tables.h"

namespace {

// "12.9" -> 1290 hundredths, without going through the code under test.
int hundredthsOf(const QString& decimal)
{
    // A whole number such as "121" gives one part and becomes 12100; the decimals are added only
    // when a point was there.
    const QStringList parts = decimal.split(QLatin1Char('.'));
    int h = parts[0].toInt() * 100;
    // A single decimal digit stands for tenths, so it is padded on the right: "9" becomes "90",
    // while "54" stays as it is. The input must have at most two decimals, since a third digit
    // would be added as if it were hundredths.
    if (parts.size() == 2)
        h += parts[1].leftJustified(2, QLatin1Char('0')).toInt();
    return h;
}

const AlsCodeTable& tableNamed(const QString& name)
{
    // Everything but the exact name "L2" selects the L3 table, so the rows below may use just
    // these two names.
    return name == QLatin1String("L2") ? L2_List() : L3_List();
}

} // namespace

// Qt Test pairs a slot with its rows by name: everyEntry runs once for each row that
// everyEntry_data adds, so both must be renamed together.
class tst_AlsTables : public QObject {
    Q_OBJECT

private slots:
    void everyEntry_data();
    void everyEntry();
    void sliderPositionGivesCode_data();
    void sliderPositionGivesCode();
    void codeOutsideTheTableShowsRaw();
    void comparatorRegisterGivesLevel_data();
    void comparatorRegisterGivesLevel();
};

// Each row: 16 consecutive codes and their currents as the data sheet prints
// them (L2), or as 0.54 uA times the code written out in floating point (L3).
void tst_AlsTables::everyEntry_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<QString>("entries");
    // The L2 currents are typed out because their steps are uneven: 8.6 to 12.9 is 4.3, 12.9 to
    // 17.3 is 4.4. Entries must be separated by a comma and one space, which is where everyEntry
    // splits them.
    QTest::newRow("L2 codes 0-15") << "L2" << 0 << QStringLiteral("0, 4.3, 8.6, 12.9, 17.3, 21.6, 25.9, 30.2, 34.6, 38.9, 43.3, 47.6, 51.9, 56.2, 60.5, 64.9");
    QTest::newRow("L2 codes 16-31") << "L2" << 16 << QStringLiteral("69.2, 73.5, 77.8, 82.1, 86.5, 90.8, 95.1, 99.4, 103.7, 108.1, 112.4, 116.7, 121, 125.3, 129.7, 134");
    QTest::newRow("L2 codes 32-47") << "L2" << 32 << QStringLiteral("138.3, 142.6, 146.9, 151.3, 155.6, 159.9, 164.2, 168.5, 172.9, 177.2, 181.5, 185.8, 190.1, 194.5, 198.8, 203.1");
    QTest::newRow("L2 codes 48-63") << "L2" << 48 << QStringLiteral("207.4, 211.7, 216.1, 220.4, 224.7, 229, 233.3, 237.7, 242, 246.3, 250.6, 254.9, 259.3, 263.6, 267.9, 272.2");
    QTest::newRow("L2 codes 64-79") << "L2" << 64 << QStringLiteral("276.5, 280.9, 285.2, 289.5, 293.8, 298.2, 302.5, 306.8, 311.1, 315.4, 319.8, 324.1, 328.4, 332.7, 337, 341.4");
    QTest::newRow("L2 codes 80-95") << "L2" << 80 << QStringLiteral("345.7, 350, 354.3, 358.6, 363, 367.3, 371.6, 375.9, 380.2, 384.6, 388.9, 393.2, 397.5, 401.8, 406.2, 410.5");
    QTest::newRow("L2 codes 96-111") << "L2" << 96 << QStringLiteral("414.8, 419.1, 423.4, 427.8, 432.1, 436.4, 440.7, 445, 449.4, 453.7, 458, 462.3, 466.6, 471, 475.3, 479.6");
    QTest::newRow("L2 codes 112-127") << "L2" << 112 << QStringLiteral("483.9, 488.2, 492.6, 496.9, 501.2, 505.5, 509.8, 514.2, 518.5, 522.8, 527.1, 531.4, 535.8, 540.1, 544.4, 548.7");
    QTest::newRow("L2 codes 128-143") << "L2" << 128 << QStringLiteral("553, 557.4, 561.7, 566, 570.3, 574.7, 579, 583.3, 587.6, 591.9, 596.3, 600.6, 604.9, 609.2, 613.5, 617.9");
    QTest::newRow("L2 codes 144-159") << "L2" << 144 << QStringLiteral("622.2, 626.5, 630.8, 635.1, 639.5, 643.8, 648.1, 652.4, 656.7, 661.1, 665.4, 669.7, 674, 678.3, 682.7, 687");
    QTest::newRow("L2 codes 160-175") << "L2" << 160 << QStringLiteral("691.3, 695.6, 699.9, 704.3, 708.6, 712.9, 717.2, 721.5, 725.9, 730.2, 734.5, 738.8, 743.1, 747.5, 751.8, 756.1");
    QTest::newRow("L2 codes 176-191") << "L2" << 176 << QStringLiteral("760.4, 764.7, 769.1, 773.4, 777.7, 782, 786.3, 790.7, 795, 799.3, 803.6, 807.9, 812.3, 816.6, 820.9, 825.2");
    QTest::newRow("L2 codes 192-207") << "L2" << 192 << QStringLiteral("829.5, 833.9, 838.2, 842.5, 846.8, 851.2, 855.5, 859.8, 864.1, 868.4, 872.8, 877.1, 881.4, 885.7, 890, 894.4");
    QTest::newRow("L2 codes 208-223") << "L2" << 208 << QStringLiteral("898.7, 903, 907.3, 911.6, 916, 920.3, 924.6, 928.9, 933.2, 937.6, 941.9, 946.2, 950.5, 954.8, 959.2, 963.5");
    // From code 232 on the list has whole microamperes only, so code 231 is 998 and the next entry
    // is 1003.
    QTest::newRow("L2 codes 224-239") << "L2" << 224 << QStringLiteral("967.8, 972.1, 976.4, 980.8, 985.1, 989.4, 993.7, 998, 1003, 1007, 1011, 1016, 1020, 1024, 1029, 1033");
    // The last step, 1097 to 1106, is 9 where the ones before it are 4 or 5; a table filled in by
    // extrapolation would fail here.
    QTest::newRow("L2 codes 240-255") << "L2" << 240 << QStringLiteral("1037, 1042, 1046, 1050, 1055, 1059, 1063, 1068, 1072, 1076, 1080, 1084, 1089, 1093, 1097, 1106");
    for (int first = 0; first < 256; first += 16) {
        QStringList texts;
        for (int c = first; c < first + 16; ++c) {
            // Two decimals hold every multiple of 0.54 exactly, so the rounding removes the
            // floating-point error: code 5 gives "2.70", code 50 gives "27.00".
            QString t = QString::number(0.54 * c, 'f', 2);
            // Zeros are dropped first, then the point itself: "27.00" ends as "27". Testing for
            // the point ends the loop there; without it the "0" left of code 0's "0.00" would be
            // cut away too.
            while (t.contains(QLatin1Char('.')) && (t.endsWith(QLatin1Char('0')) || t.endsWith(QLatin1Char('.'))))
                t.chop(1);
            texts << t;
        }
        QTest::newRow(qPrintable(QStringLiteral("L3 codes %1-%2").arg(first).arg(first + 15)))
            << "L3" << first << texts.join(QStringLiteral(", "));
    }
}

void tst_AlsTables::everyEntry()
{
    QFETCH(QString, table);
    QFETCH(int, firstCode);
    QFETCH(QString, entries);
    const AlsCodeTable& t = tableNamed(table);
    const QStringList texts = entries.split(QStringLiteral(", "));
    // Each text is matched to a code by its place in the row, so a lost separator would shift all
    // codes after it; the count catches that before the comparison.
    QCOMPARE(texts.size(), 16);
    for (int i = 0; i < texts.size(); ++i) {
        const int code = firstCode + i;
        // The table holds hundredths of a microampere: L2 code 3, printed as 12.9, must be stored
        // as 1290.
        QCOMPARE(t[std::size_t(code)], hundredthsOf(texts[i]));
        // The display text must equal the printed form, without padding: code 28 of L2 reads
        // "121uA", not "121.0uA".
        QCOMPARE(alsCurrentText(t, code), texts[i] + QStringLiteral("uA"));
    }
}

void tst_AlsTables::sliderPositionGivesCode_data()
{
    // The rows pin one rule: a position selects the lowest code whose current is not below it. A
    // position on an entry keeps that code, and one unit more moves to the next.
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("readout");
    // L2 positions are tenths of a microampere
    QTest::newRow("L2 at 0") << "L2" << 0 << 0 << "0uA";
    QTest::newRow("L2 at 0.1 rounds up to the first step") << "L2" << 1 << 1 << "4.3uA";
    QTest::newRow("L2 at 4.2 keeps code 1") << "L2" << 42 << 1 << "4.3uA";
    QTest::newRow("L2 at 4.3 equals the entry") << "L2" << 43 << 1 << "4.3uA";
    // Position 44 means 4.4 uA, which is above the 4.3 of code 1, so code 2 with 8.6 uA is chosen.
    QTest::newRow("L2 at 4.4 is the next code") << "L2" << 44 << 2 << "8.6uA";
    QTest::newRow("L2 at 121 equals a whole entry") << "L2" << 1210 << 28 << "121uA";
    // 998.1 uA lies just above code 231, in the first gap of the whole-microampere part of the
    // list, and so takes code 232.
    QTest::newRow("L2 just above 998") << "L2" << 9981 << 232 << "1003uA";
    QTest::newRow("L2 at the top") << "L2" << 11060 << 255 << "1106uA";
    // L3 positions are hundredths of a microampere
    QTest::newRow("L3 at 0") << "L3" << 0 << 0 << "0uA";
    QTest::newRow("L3 at 0.01") << "L3" << 1 << 1 << "0.54uA";
    QTest::newRow("L3 at 0.54 equals the entry") << "L3" << 54 << 1 << "0.54uA";
    // Position 55 is one hundredth above 1 x 54, so the result is 2, whose entry is 108.
    QTest::newRow("L3 at 0.55 is the next code") << "L3" << 55 << 2 << "1.08uA";
    QTest::newRow("L3 at 2.7") << "L3" << 270 << 5 << "2.7uA";
    QTest::newRow("L3 at 27") << "L3" << 2700 << 50 << "27uA";
    // 255 x 54 = 13770, the highest position that an L3 entry equals.
    QTest::newRow("L3 at the top") << "L3" << 13770 << 255 << "137.7uA";
}

void tst_AlsTables::sliderPositionGivesCode()
{
    QFETCH(QString, table);
    QFETCH(int, position);
    QFETCH(int, code);
    QFETCH(QString, readout);
    // The two functions take different units, tenths for L2 and hundredths for L3, so a position
    // must go to the function of its own table.
    const int got = table == QLatin1String("L2") ? l2CodeForSliderPosition(position) : l3CodeForSliderPosition(position);
    QCOMPARE(got, code);
    QCOMPARE(alsCurrentText(tableNamed(table), got), readout);
}

// A code read back from a chip is a byte; anything else must not index past
// the table.
void tst_AlsTables::codeOutsideTheTableShowsRaw()
{
    // 256 is the first index after the last code and -1 the first before code 0, so both ends of
    // the range check are covered.
    QCOMPARE(alsCurrentText(L2_List(), 256), QStringLiteral("code 256"));
    QCOMPARE(alsCurrentText(L3_List(), -1), QStringLiteral("code -1"));
}

// A comparator register (L2_EN bit 0, L3_EN bit 1, L2_OUT bit 2, L3_OUT
// bit 3) and the level it stands for; the outputs are also given one by one,
// as the page passes the mirror's output fields and its own enable buttons.
void tst_AlsTables::comparatorRegisterGivesLevel_data()
{
    QTest::addColumn<int>("ccfg");
    QTest::addColumn<QString>("level");
    QTest::newRow("both detectors off") << 0x00 << "Off";
    // 0x0C sets both outputs with both enables clear: the enables are judged first, so stale
    // outputs don't show a level.
    QTest::newRow("both detectors off, outputs set") << 0x0C << "Off";
    // 0xE0 sets bits 5 to 7 only. These must not count as an enable here, nor change the level in
    // the 0xE3 row.
    QTest::newRow("filter bits alone") << 0xE0 << "Off";
    QTest::newRow("L2 on, no output") << 0x01 << "Daylight";
    QTest::newRow("L3 on, no output") << 0x02 << "Daylight";
    QTest::newRow("both on, no output, filter set") << 0xE3 << "Daylight";
    QTest::newRow("L2 output only") << 0x07 << "Office";
    QTest::newRow("L2 output, only L2 on") << 0x05 << "Office";
    QTest::newRow("L3 output only") << 0x0B << "Dark";
    QTest::newRow("both outputs: L3 wins") << 0x0F << "Dark";
    // 0x0A is bit 1 plus bit 3: one enabled detector is enough, and L3's output decides without
    // L2.
    QTest::newRow("L3 output, only L3 on") << 0x0A << "Dark";
}

void tst_AlsTables::comparatorRegisterGivesLevel()
{
    QFETCH(int, ccfg);
    QFETCH(QString, level);
    QCOMPARE(ambientLightLevelOf(ccfg), level);
    // The second function takes a single enable flag, so either enable bit sets it. For 0x0B the
    // call is (true, 0, 1) and must give "Dark", the same as the register form above.
    const bool enabled = (ccfg & 0x03) != 0;
    QCOMPARE(ambientLightLevel(enabled, (ccfg >> 2) & 1, (ccfg >> 3) & 1), level);
}

QTEST_GUILESS_MAIN(tst_AlsTables)
#include "tst_als_tables.moc"
