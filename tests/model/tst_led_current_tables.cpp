// The chip's LED current tables: every entry of both laws against the current
// formulas, worked out here with exact integer arithmetic, the trimmed linear
// steps, the worked examples of the datasheet, and the display texts.

#include "model/led_current_tables.h"

#include <QtTest>

#include <cstdlib>
#include <map>

namespace {

// Rounds num/den to the nearest integer; a tie would make the table ambiguous.
int roundedQuotient(long long num, long long den, bool* tie)
{
    const std::lldiv_t d = std::lldiv(num, den);
    *tie = 2 * d.rem == den;
    return static_cast<int>(d.quot + (2 * d.rem > den ? 1 : 0));
}

// 30 mA x c / 127 to the nearest hundredth of a milliampere, in microamperes.
int linearByFormula(int code, bool* tie)
{
    return 10 * roundedQuotient(3000LL * code, 127, tie);
}

// 30 mA x c^2 / 127^2 to the nearest thousandth of a milliampere, in microamperes.
int squareByFormula(int code, bool* tie)
{
    return roundedQuotient(30000LL * code * code, 127LL * 127, tie);
}

// The codes whose linear step is trimmed one hundredth up.
const std::map<int, int> kLinearTrim = {{4, 950}, {12, 2840}, {49, 11580}, {57, 13470},
                                        {81, 19140}, {86, 20320}, {94, 22210}};
// Worked examples of the plain rules.
const std::map<int, int> kLinearExamples = {{1, 240}, {10, 2360}, {11, 2600}, {43, 10160}, {126, 29760}};
const std::map<int, int> kSquareExamples = {{1, 2}, {3, 17}, {64, 7619}, {126, 29529}};

} // namespace

class tst_LedCurrentTables : public QObject {
    Q_OBJECT

private slots:
    void entryMatchesItsLaw_data()
    {
        QTest::addColumn<bool>("linear");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("example"); // a listed value for this code, -1 if none
        for (int code = 0; code < 128; ++code) {
            bool tie = false;
            int expected = linearByFormula(code, &tie);
            QVERIFY2(!tie, "the linear rule is ambiguous at this code");
            int example = -1;
            const auto trim = kLinearTrim.find(code);
            if (trim != kLinearTrim.end()) {
                expected += 10;
                example = trim->second;
            } else if (kLinearExamples.count(code)) {
                example = kLinearExamples.at(code);
            }
            const QByteArray name = "linear " + QByteArray::number(code) + (trim != kLinearTrim.end() ? " (trimmed)" : "");
            QTest::newRow(name.constData()) << true << code << expected << example;
        }
        for (int code = 0; code < 128; ++code) {
            bool tie = false;
            const int expected = squareByFormula(code, &tie);
            QVERIFY2(!tie, "the square rule is ambiguous at this code");
            const int example = kSquareExamples.count(code) ? kSquareExamples.at(code) : -1;
            QTest::newRow(("square " + QByteArray::number(code)).constData()) << false << code << expected << example;
        }
    }

    void entryMatchesItsLaw()
    {
        QFETCH(bool, linear);
        QFETCH(int, code);
        QFETCH(int, expected);
        QFETCH(int, example);
        const std::size_t c = static_cast<std::size_t>(code);
        const LedCurrentTable& table = linear ? Law_Linear_list() : Law_Square_list();
        if (example >= 0)
            QCOMPARE(expected, example);
        QCOMPARE(table[c], expected);
        // the law codes reach the same tables: 0 linear, 1 to 3 square
        if (linear) {
            QCOMPARE(ledCurrentTableForLaw(0)[c], expected);
        } else {
            for (int law = 1; law <= 3; ++law)
                QCOMPARE(ledCurrentTableForLaw(law)[c], expected);
        }
        // strictly rising from 0 mA at code 0 to 30 mA at code 127
        if (code == 0)
            QCOMPARE(table[c], 0);
        else
            QVERIFY(table[c] > table[c - 1]);
        if (code == 127)
            QCOMPARE(table[c], 30000);
        // a slider value equal to the entry selects exactly this code, one
        // microampere more the next one
        QCOMPARE(ledCurrentCodeFor(table, table[c]), code);
        if (code < 127)
            QCOMPARE(ledCurrentCodeFor(table, table[c] + 1), code + 1);

        // the entry's text reads back as the entry: at least one decimal, no
        // trailing zero beyond it
        const QString text = ledCurrentText(table, code);
        QVERIFY(text.endsWith(QLatin1String("mA")));
        const QString number = text.chopped(2);
        const int point = number.indexOf(QLatin1Char('.'));
        QVERIFY(point > 0);
        const QString decimals = number.mid(point + 1);
        QVERIFY(decimals.size() >= 1 && decimals.size() <= 3);
        QVERIFY(decimals.size() == 1 || !decimals.endsWith(QLatin1Char('0')));
        const int micro = number.left(point).toInt() * 1000 + decimals.leftJustified(3, QLatin1Char('0')).toInt();
        QCOMPARE(micro, expected);
    }

    void displayText_data()
    {
        QTest::addColumn<bool>("linear");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero keeps one decimal") << true << 0 << "0.0mA";
        QTest::newRow("hundredths") << true << 1 << "0.24mA";
        QTest::newRow("trailing zero dropped") << true << 11 << "2.6mA";
        QTest::newRow("full scale keeps one decimal") << true << 127 << "30.0mA";
        QTest::newRow("thousandths") << false << 1 << "0.002mA";
        QTest::newRow("thousandths with trailing zero dropped") << false << 4 << "0.03mA";
        QTest::newRow("square full scale") << false << 127 << "30.0mA";
        QTest::newRow("code reported beyond the table") << true << 200 << "code 200";
        QTest::newRow("negative code") << false << -1 << "code -1";
    }

    void displayText()
    {
        QFETCH(bool, linear);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(ledCurrentText(linear ? Law_Linear_list() : Law_Square_list(), code), text);
    }

    void codeForValuesBeyondTheTable()
    {
        // above 30 mA the last code, at or below 0 the first
        QCOMPARE(ledCurrentCodeFor(Law_Linear_list(), 30001), 127);
        QCOMPARE(ledCurrentCodeFor(Law_Square_list(), 30001), 127);
        QCOMPARE(ledCurrentCodeFor(Law_Square_list(), 0), 0);
        QCOMPARE(ledCurrentCodeFor(Law_Linear_list(), -10), 0);
    }
};

QTEST_APPLESS_MAIN(tst_LedCurrentTables)
#include "tst_led_current_tables.moc"
