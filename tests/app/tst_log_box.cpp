// The log panel: line format, level colours, escaping, clearing and ordering.

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <type_traits>
#include <utility>

#include "app/shell/log_box_base.h"
#include "app/style/qt_compat.h"

namespace {

// Whether the panel's log slot accepts a level of this type.
template <typename Level, typename = void>
struct Loggable : std::false_type {};
// Chosen when `log(level, QString())` compiles for this type, because `std::void_t` then yields
// the `void` that the primary template has as its default. When the call does not compile, the
// substitution drops this case quietly and the `false_type` above answers.
template <typename Level>
struct Loggable<Level, std::void_t<decltype(std::declval<LogBoxBase&>().log(std::declval<Level>(), QString()))>>
    : std::true_type {};

// A level is one of the enumeration: a level written as text (a misspelt
// "info", "NOTICE", "") or as a bare number does not compile.
static_assert(Loggable<LogLevel>::value, "a LogLevel is logged");
static_assert(!Loggable<QString>::value, "no level is given as text");
static_assert(!Loggable<const char*>::value, "no level is given as text");
// An int never converts to an enumeration by itself, so an overload or a wider parameter type in
// `log` would be what breaks this line.
static_assert(!Loggable<int>::value, "no level is given as a number");

// Every distinct foreground colour name used by the text of the document.
QStringList colorsInDocument(const QTextDocument* doc)
{
    // Colours are kept in the order first met and without repeats, so comparing the result with a
    // one-element list demands that all the text has that one colour.
    QStringList colors;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.text().isEmpty())
                continue;
            // The name comes out as #rrggbb. Text with no foreground of its own reads as #000000,
            // the colour of an empty brush.
            const QString name = fragment.charFormat().foreground().color().name();
            if (!colors.contains(name))
                colors << name;
        }
    }
    return colors;
}

// The stamp is a capturing group, so a pattern that starts with it finds the stamp in group 1 and
// its own groups from 2 on.
QString stampPattern()
{
    return QStringLiteral("(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3})");
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one that has a `_data` partner row by
// row. Each test builds its own panel, so none depends on what another has logged.
class tst_LogBox : public QObject {
    Q_OBJECT
private slots:
    void logLine_data();
    void logLine();
    void timestampIsTheMomentOfLogging();
    void clearingShowsThePlaceholder_data();
    void clearingShowsThePlaceholder();
    void separatorsAndLinesKeepTheirOrder();
    void userCannotType();
    void linesAreInTheFixedPitchFace();
};

// The expected texts fix the column where the message starts: the level is padded to eight letters
// and a blank follows. DEBUG gets 5 + 3 + 1 = 9 characters, CRITICAL 8 + 0 + 1 = 9.
void tst_LogBox::logLine_data()
{
    QTest::addColumn<LogLevel>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("shown");
    // What the panel shows after the time stamp and a blank.
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("expectedColor");

    QTest::newRow("DEBUG is black") << LogLevel::Debug << "Reading CFGR" << true << "DEBUG    Reading CFGR" << "black";
    QTest::newRow("INFO is blue") << LogLevel::Info << "RESPONSE: Success" << true << "INFO     RESPONSE: Success"
                                  << "blue";
    QTest::newRow("WARNING is orange") << LogLevel::Warning << "w" << true << "WARNING  w" << "orange";
    QTest::newRow("ERROR is red") << LogLevel::Error << "Loading MDCR failed.." << true
                                  << "ERROR    Loading MDCR failed.." << "red";
    QTest::newRow("CRITICAL is purple, eight letters need no padding")
        << LogLevel::Critical << "c" << true << "CRITICAL c" << "purple";
    // Only a cast can make a number outside the enumeration.
    QTest::newRow("number below the levels adds nothing") << static_cast<LogLevel>(-1) << "x" << false << "" << "";
    QTest::newRow("number above the levels adds nothing") << static_cast<LogLevel>(5) << "x" << false << "" << "";
    QTest::newRow("far-off number adds nothing") << static_cast<LogLevel>(40) << "x" << false << "" << "";
    QTest::newRow("empty message: stamp and padded level") << LogLevel::Info << "" << true << "INFO     " << "blue";
    QTest::newRow("leading line break puts the text on the next line")
        << LogLevel::Info << "\nRESET DONE" << true << "INFO     \nRESET DONE" << "blue";
    QTest::newRow("blanks are preserved") << LogLevel::Debug << "a   b  c" << true << "DEBUG    a   b  c" << "black";
    // Read as HTML, the tags would vanish from the plain text; the next row covers the other
    // direction, where `&lt;` would turn into `<`.
    QTest::newRow("markup is shown literally")
        << LogLevel::Info << "Port <b>/dev/ttyX</b> & \"<font color=red>\"" << true
        << "INFO     Port <b>/dev/ttyX</b> & \"<font color=red>\"" << "blue";
    QTest::newRow("entity is not decoded") << LogLevel::Error << "&lt;COM7&gt;" << true << "ERROR    &lt;COM7&gt;" << "red";
}

void tst_LogBox::logLine()
{
    QFETCH(LogLevel, level);
    QFETCH(QString, message);
    QFETCH(bool, shown);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedColor);

    LogBoxBase box;
    box.log(level, message);

    // A level outside the enumeration must leave no trace, not even a stamp or an empty line. The
    // expected text and colour of these rows are not used.
    if (!shown) {
        QVERIFY(box.document()->isEmpty());
        QCOMPARE(box.toPlainText(), QString());
        return;
    }

    const QString text = box.toPlainText();
    // The dot has to match line breaks too: with the message "\nRESET DONE" the text goes on in a
    // second line, and `(.*)$` would otherwise find no match.
    const QRegularExpression re(QStringLiteral("^") + stampPattern() + QStringLiteral(" (.*)$"),
                                QRegularExpression::DotMatchesEverythingOption);
    const auto match = re.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QCOMPARE(match.captured(2), expectedText);
    // Stamp, level and message must all share the level's colour. `QColor` turns a name such as
    // "blue" into the #0000ff that the document reports.
    QCOMPARE(colorsInDocument(box.document()), QStringList{QColor(expectedColor).name()});
}

void tst_LogBox::timestampIsTheMomentOfLogging()
{
    LogBoxBase box;
    const QDateTime before = QDateTime::currentDateTime();
    box.log(LogLevel::Info, QStringLiteral("now"));
    const QDateTime after = QDateTime::currentDateTime();

    const auto match = QRegularExpression(QStringLiteral("^") + stampPattern()).match(box.toPlainText());
    QVERIFY(match.hasMatch());
    // The format mirrors `stampPattern()`, milliseconds after a comma included. They matter for
    // the lower bound: a stamp cut to whole seconds would usually lie before `before`.
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    QVERIFY(stamp.isValid());
    QVERIFY(stamp >= before);
    QVERIFY(stamp <= after);
}

void tst_LogBox::clearingShowsThePlaceholder_data()
{
    QTest::addColumn<bool>("viaClearDisplay");
    QTest::newRow("clear_display") << true;
    QTest::newRow("inherited clear (the clear button)") << false;
}

void tst_LogBox::clearingShowsThePlaceholder()
{
    QFETCH(bool, viaClearDisplay);
    LogBoxBase box;
    QCOMPARE(box.placeholderText(), QStringLiteral("Logs empty"));
    box.append(QStringLiteral("--- HOME TAB ---"));
    box.log(LogLevel::Error, QStringLiteral("one"));
    QVERIFY(!box.document()->isEmpty());

    if (viaClearDisplay)
        box.clear_display();
    else
        box.clear();
    // Qt's text edits draw the placeholder only while the document is empty, so this is the
    // condition for it to be seen.
    QVERIFY(box.document()->isEmpty());

    box.log(LogLevel::Debug, QStringLiteral("again"));
    QVERIFY(box.toPlainText().endsWith(QStringLiteral("DEBUG    again")));
    // An empty document still has one block. The new line must fill that block, not follow a blank
    // one.
    QCOMPARE(box.document()->blockCount(), 1);
}

void tst_LogBox::separatorsAndLinesKeepTheirOrder()
{
    LogBoxBase box;
    box.append(QStringLiteral("--- HOME TAB ---"));
    box.log(LogLevel::Info, QStringLiteral("first"));
    box.append(QStringLiteral("--- SINK TAB ---"));
    box.log(LogLevel::Error, QStringLiteral("second"));

    const QStringList lines = box.toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("--- HOME TAB ---"));
    QVERIFY(lines[1].endsWith(QStringLiteral("INFO     first")));
    QCOMPARE(lines[2], QStringLiteral("--- SINK TAB ---"));
    QVERIFY(lines[3].endsWith(QStringLiteral("ERROR    second")));

    // Separators keep the default colour; the formatted lines theirs.
    const QTextBlock separator = box.document()->findBlockByNumber(2);
    // `NoBrush` means no colour was ever set. Block 2 comes right after the INFO line, so this
    // also shows that the colour of a logged line does not run on into the next `append`.
    QCOMPARE(separator.charFormat().foreground().style(), Qt::NoBrush);
    QCOMPARE(box.document()->findBlockByNumber(3).begin().fragment().charFormat().foreground().color(),
             QColor(QStringLiteral("red")));
}

void tst_LogBox::userCannotType()
{
    LogBoxBase box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setFocus();
    QTest::keyClicks(&box, QStringLiteral("typed"));
    QVERIFY(box.document()->isEmpty());
}

// Every character of a logged line is drawn in the desktop's fixed-pitch face
// (the same face whichever Qt draws it) at the panel's size; the separator
// lines keep the panel's own face. Lines logged after a clearing too.
void tst_LogBox::linesAreInTheFixedPitchFace()
{
    // Fixed pitch as the eye sees it: narrow and wide letters equally wide.
    // (Qt's fixedPitch() flag is the face's own claim, which Noto Sans Mono,
    // a common desktop's monospace, does not make.)
    const auto equalAdvances = [](const QFont& font) {
        const QFontMetricsF metrics(font);
        const qreal i = metrics.horizontalAdvance(QLatin1Char('i'));
        const qreal w = metrics.horizontalAdvance(QLatin1Char('W'));
        // Widths of zero would compare as equal, hence the check that `i` is above 0.
        return i > 0 && qFuzzyCompare(i, w) && qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('.')), w) &&
            qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('m')), w);
    };
    // `QFontInfo` tells which face is really used, which can differ from the family asked for.
    const QFontInfo chosen(qt_compat::fixedPitchFont());
    QVERIFY2(equalAdvances(qt_compat::fixedPitchFont()), qPrintable(chosen.family()));

    LogBoxBase box;
    // A failed check returns from the lambda only: the test counts as failed, but the caller
    // carries on with the next block.
    const auto checkLine = [&box, &chosen, &equalAdvances](const QTextBlock& block) {
        QVERIFY(block.isValid());
        int characters = 0;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment's format may set only part of the font; `resolve` fills in the rest from
            // the document's default, as needed for the size check below.
            const QFont font = fragment.charFormat().font().resolve(box.document()->defaultFont());
            const QFontInfo drawn(font);
            QVERIFY2(equalAdvances(font), qPrintable(fragment.text() + QStringLiteral(": ") + drawn.family()));
            QCOMPARE(drawn.family(), chosen.family());
            QCOMPARE(font.pointSizeF(), box.font().pointSizeF());
            characters += fragment.length();
        }
        // Without this a block with no text would pass, its loop never having run.
        QVERIFY(characters > 0);
    };

    box.append(QStringLiteral("--- HOME TAB ---"));
    box.log(LogLevel::Info, QStringLiteral("Port <b>/dev/ttyX</b> & a   b"));
    box.log(LogLevel::Error, QStringLiteral("\nRESET DONE"));
    // One separator, one INFO line and two blocks for the ERROR line, whose message starts with a
    // line break: 1 + 1 + 2 = 4.
    QCOMPARE(box.document()->blockCount(), 4);
    const QTextBlock separator = box.document()->firstBlock();
    QCOMPARE(QFontInfo(separator.charFormat().font().resolve(box.document()->defaultFont())).family(),
             QFontInfo(box.font()).family());
    for (QTextBlock block = separator.next(); block.isValid(); block = block.next())
        checkLine(block);

    box.clear_display();
    box.log(LogLevel::Debug, QStringLiteral("again"));
    checkLine(box.document()->lastBlock());
}

QTEST_MAIN(tst_LogBox)
#include "tst_log_box.moc"
