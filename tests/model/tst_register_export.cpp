// The export for firmware: the writable registers as a C header and as JSON,
// in the order a load writes them, and the places an export may be written.
// The C header is compiled and run, so what a firmware build sees is checked.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "model/register_export.h"

using Value = RegisterClass::Value;

namespace {

// A different value in every writable register, CCFG and CCFG2 with their
// comparator outputs (bits 3 and 2) set as the chip reports them.
profile::RegisterValues sample()
{
    // The base value steps by 7 from 0x11, so with 32 registers it runs from 17 to 17 + 7 * 31 =
    // 234. It never wraps at 0xFF, and two registers swapped in an export show up as a wrong
    // value. n advances for the overridden registers too, so an override doesn't shift the values
    // after it.
    profile::RegisterValues values;
    int n = 0;
    for (const Value reg : RegisterClass::writableRegisters()) {
        int v = (0x11 + 7 * n++) & 0xFF;
        // The fixed values replace the stepped one for registers whose single bits are checked
        // below. 0x21 is bit 5 (NSTBY) and bit 0 (BLEN).
        if (reg == Value::MDCR)
            v = 0x21;
        if (reg == Value::CCFG)
            v = 0xEF; // FILT=7, FORCE_RD=0, L3_OUT=1 L2_OUT=1, L3_EN=1 L2_EN=1
        if (reg == Value::CCFG2)
            v = 0x0C; // outputs only
        // The pairs keep the order of writableRegisters(), which the count, first-entry and
        // last-entry checks rely on.
        values.emplace_back(reg, v);
    }
    return values;
}

// The expected texts below are spelled from these three values: the chip name appears in upper
// case in the count macro and in lower case in the array name, and the firmware text stands in the
// opening comment.
regexport::Header header520()
{
    return {QStringLiteral("BKL520"), 7, QStringLiteral("1.4.2")};
}

} // namespace

// Qt Test calls a slot ending in _data first, then runs the slot of the same name once per row,
// with QFETCH reading the columns by name. The tests go from single exported values to the text of
// both formats, then to the format names and the output paths. The C and JSON tests work out what
// they expect with exportedValue() and addressOf(), so the literal rows of the first test are what
// pin those two functions down.
class tst_RegisterExport : public QObject {
    Q_OBJECT

private slots:
    void valuesAsAWriteSendsThem_data();
    void valuesAsAWriteSendsThem();
    void cHeaderLinesNameEachRegisterAndItsFields();
    void cHeaderCompilesAndHoldsThePairsInLoadOrder();
    void jsonHoldsNameAddressValueAndFields();
    void sameSettingsExportToTheSameText();
    void jsonKeepsTheLayoutOfItsFiles_data();
    void jsonKeepsTheLayoutOfItsFiles();
    void formatNames_data();
    void formatNames();
    void outputPlaces_data();
    void outputPlaces();
};

void tst_RegisterExport::valuesAsAWriteSendsThem_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("exported");
    QTest::addColumn<int>("address");
    QTest::newRow("MDCR as read, command code 0x07") << "MDCR" << 0x21 << 0x21 << 0x07;
    // The two output bits are 0x08 and 0x04, so 0xEF with 0x0C taken out is 0xE3. The enables in
    // bits 1 and 0 stay set.
    QTest::newRow("CCFG comparator outputs cleared") << "CCFG" << 0xEF << 0xE3 << 0x3B;
    QTest::newRow("CCFG2 comparator outputs cleared") << "CCFG2" << 0x0C << 0x00 << 0x3D;
    QTest::newRow("MDCR2 interrupt flags kept: a load writes them so") << "MDCR2" << 0x1F << 0x1F << 0x09;
    QTest::newRow("L3_HYS all bits") << "L3_HYS" << 0xFF << 0xFF << 0x45;
}

void tst_RegisterExport::valuesAsAWriteSendsThem()
{
    QFETCH(QString, reg);
    QFETCH(int, read);
    QFETCH(int, exported);
    QFETCH(int, address);
    // The optional is dereferenced unchecked, so a new row must use a name that valueId() knows,
    // in its exact spelling.
    const Value r = *RegisterClass::valueId(reg);
    QCOMPARE(regexport::exportedValue(r, read), exported);
    QCOMPARE(regexport::addressOf(r), address);
}

void tst_RegisterExport::cHeaderLinesNameEachRegisterAndItsFields()
{
    const QString text = QString::fromUtf8(regexport::toC(header520(), sample()));
    QVERIFY2(text.startsWith(QLatin1String("/* BKL520 register settings")), qPrintable(text.left(200)));
    QVERIFY(text.contains(QLatin1String("controller board firmware 1.4.2")));
    // The count is written out here, so adding or removing a writable register means changing this
    // line and the array size below it.
    QVERIFY(text.contains(QLatin1String("#define BKL520_SETTINGS_COUNT 32\n")));
    QVERIFY(text.contains(QLatin1String("} bkl520_settings[32] = {\n")));
    QVERIFY(text.contains(QLatin1String("    {0x07, 0x21}, /* MDCR: INT_CFG=0 NSTBY=1 DIM_EN=0 SIS_EN=0 CMP_AUTOEN=0 BLEN=1 */\n")));
    // sample() holds 0xEF for CCFG, yet the line must show 0xE3 with L3_OUT=0 and L2_OUT=0: the
    // field list describes the exported value and not the one read.
    QVERIFY(text.contains(QLatin1String("    {0x3B, 0xE3}, /* CCFG: FILT=7 L3_OUT=0 L2_OUT=0 L3_EN=1 L2_EN=1 */\n")));
    // A register held whole: its name alone.
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("\\n    \\{0x17, 0x[0-9A-F]{2}\\}, /\\* BLMX1 \\*/\\n"))));
}

void tst_RegisterExport::cHeaderCompilesAndHoldsThePairsInLoadOrder()
{
    // The compiler is looked up on the PATH, and a machine without one skips the test instead of
    // failing it.
    const QString cc = QStandardPaths::findExecutable(QStringLiteral("cc"));
    if (cc.isEmpty())
        QSKIP("no C compiler on this machine");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One copy of the settings feeds both the header and the expected output, so the two cannot
    // drift apart.
    const auto values = sample();
    {
        // The inner block ends the life of both QFile objects, which flushes and closes them.
        // Without it the compiler could start while the text still sits in their buffers.
        QFile h(dir.filePath(QStringLiteral("bkl520_settings.h")));
        QVERIFY(h.open(QIODevice::WriteOnly));
        h.write(regexport::toC(header520(), values));
        QFile c(dir.filePath(QStringLiteral("main.c")));
        QVERIFY(c.open(QIODevice::WriteOnly));
        // Included twice: the guard must hold.
        c.write("#include <stdio.h>\n#include \"bkl520_settings.h\"\n#include \"bkl520_settings.h\"\n"
                "int main(void) {\n"
                "  unsigned i;\n"
                "  if (sizeof bkl520_settings / sizeof bkl520_settings[0] != BKL520_SETTINGS_COUNT) return 1;\n"
                "  for (i = 0; i < BKL520_SETTINGS_COUNT; ++i)\n"
                "    printf(\"%u %u\\n\", bkl520_settings[i].address, bkl520_settings[i].value);\n"
                "  return 0;\n}\n");
    }
    QProcess build;
    // main.c, the header it includes and the output name are all given relative to this folder,
    // and the temporary folder takes them away at the end.
    build.setWorkingDirectory(dir.path());
    // With -Werror and -pedantic a mere warning fails the build, so the header must be strict C99
    // that a firmware build with strict flags accepts too.
    build.start(cc, {"-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic", "main.c", "-o", "main"});
    // waitForFinished() also returns false when the process never started, so the exit code is
    // read only after a real run.
    QVERIFY(build.waitForFinished(120000));
    QVERIFY2(build.exitCode() == 0, build.readAllStandardError().constData());
    QProcess run;
    run.start(dir.filePath(QStringLiteral("main")), QStringList{});
    QVERIFY(run.waitForFinished(30000));
    // The program returns 1 when the array length and the COUNT macro disagree, so this check
    // covers the macro as well as a clean run.
    QCOMPARE(run.exitCode(), 0);
    QStringList expected;
    // Both numbers are printed in decimal to match the program's %u output: CCFG comes out as "59
    // 227" for 0x3B and 0xE3.
    for (const auto& [reg, v] : values)
        expected << QStringLiteral("%1 %2").arg(regexport::addressOf(reg)).arg(regexport::exportedValue(reg, v));
    // The program ends its last line with a newline, which would leave an empty last entry if
    // SkipEmptyParts were dropped.
    QCOMPARE(QString::fromLatin1(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    // The load's order: MDCR first, the three maximum currents before the dim ones, L3_HYS last.
    QCOMPARE(expected.first(), QStringLiteral("7 33"));
    // 69 is 0x45, the address of L3_HYS. Only the part before the space is compared, because its
    // value comes from the stepped sequence.
    QCOMPARE(expected.last().section(QLatin1Char(' '), 0, 0), QStringLiteral("69"));
}

void tst_RegisterExport::jsonHoldsNameAddressValueAndFields()
{
    const auto values = sample();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(regexport::toJson(header520(), values), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();
    QCOMPARE(o.value("chip").toString(), QStringLiteral("BKL520"));
    QCOMPARE(o.value("identifier").toInt(), 7);
    QCOMPARE(o.value("firmware").toString(), QStringLiteral("1.4.2"));
    const QJsonArray regs = o.value("registers").toArray();
    // The sizes must match before the loop, since it indexes values with the positions of the JSON
    // array.
    QCOMPARE(regs.size(), static_cast<int>(values.size()));
    for (int i = 0; i < regs.size(); ++i) {
        const auto [reg, v] = values[static_cast<std::size_t>(i)];
        const QJsonObject r = regs.at(i).toObject();
        QCOMPARE(r.value("name").toString(), RegisterClass::valueName(reg));
        QCOMPARE(r.value("address").toInt(), regexport::addressOf(reg));
        QCOMPARE(r.value("value").toInt(), regexport::exportedValue(reg, v));
        const QJsonObject fields = r.value("fields").toObject();
        // A register held whole has no placements, and toObject() gives an empty object for an
        // absent member, so zero fields pass in either form.
        QCOMPARE(fields.size(), static_cast<int>(RegisterClass::fieldPlacements(reg).size()));
    }
    // Entry 0 is MDCR because the array follows the load order. Its value 0x21 sets NSTBY and BLEN
    // and leaves SIS_EN at 0.
    const QJsonObject mdcr = regs.at(0).toObject().value("fields").toObject();
    QCOMPARE(mdcr.value("NSTBY").toInt(), 1);
    QCOMPARE(mdcr.value("BLEN").toInt(), 1);
    QCOMPARE(mdcr.value("SIS_EN").toInt(), 0);
}

void tst_RegisterExport::sameSettingsExportToTheSameText()
{
    // No date or other changing text: exports of the same settings diff clean.
    QCOMPARE(regexport::toC(header520(), sample()), regexport::toC(header520(), sample()));
    QCOMPARE(regexport::toJson(header520(), sample()), regexport::toJson(header520(), sample()));
}

// Exports users keep were written by Qt's JSON writer (members sorted, four
// spaces a level): written again by it, an export must come out unchanged.
void tst_RegisterExport::jsonKeepsTheLayoutOfItsFiles_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("identifier");
    QTest::addColumn<QString>("firmware");
    QTest::newRow("BKL520") << "BKL520" << 7 << "1.4.2";
    QTest::newRow("BKL521") << "BKL521" << 64 << "2.0.11";
    // A header without firmware text must leave the member out altogether, not write it as an
    // empty string.
    QTest::newRow("no firmware") << "BKL520" << 7 << QString();
}

void tst_RegisterExport::jsonKeepsTheLayoutOfItsFiles()
{
    QFETCH(QString, chip);
    QFETCH(int, identifier);
    QFETCH(QString, firmware);
    const QByteArray text = regexport::toJson({chip, identifier, firmware}, sample());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.object().contains("firmware"), !firmware.isEmpty());
    // The comparison is byte for byte, so member order, indentation and the final newline all
    // count.
    QCOMPARE(text, doc.toJson(QJsonDocument::Indented));
}

void tst_RegisterExport::formatNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format"); // -1: refused
    QTest::newRow("c") << "c" << static_cast<int>(regexport::Format::C);
    QTest::newRow("json") << "json" << static_cast<int>(regexport::Format::Json);
    QTest::newRow("upper case refused") << "C" << -1;
    QTest::newRow("unknown") << "xml" << -1;
    QTest::newRow("empty") << "" << -1;
}

void tst_RegisterExport::formatNames()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    const auto f = regexport::formatNamed(name);
    // An empty optional is mapped to -1, which lets one int column carry both the accepted formats
    // and the refusals.
    QCOMPARE(f ? static_cast<int>(*f) : -1, format);
}

void tst_RegisterExport::outputPlaces_data()
{
    QTest::addColumn<QString>("place"); // made in a fresh folder as "out"
    QTest::addColumn<QString>("refusal"); // empty: may be written
    // "missing" matches no branch of the test below, so nothing is created and the path stays
    // free.
    QTest::newRow("new file") << "missing" << "";
    QTest::newRow("regular file") << "file" << "";
    QTest::newRow("link to a regular file") << "link-to-file" << "";
    QTest::newRow("folder") << "folder" << "is a folder";
    QTest::newRow("FIFO") << "fifo" << "is not a regular file";
    QTest::newRow("link to a FIFO") << "link-to-fifo" << "is not a regular file";
    // An absolute place replaces the path in the temporary folder, because a device node can't
    // simply be made there.
    QTest::newRow("device") << "/dev/null" << "is not a regular file";
}

void tst_RegisterExport::outputPlaces()
{
    QFETCH(QString, place);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("out"));
    // The POSIX calls take bytes, so both paths are encoded the way QFile encodes file names.
    const QByteArray p = QFile::encodeName(path);
    const QByteArray target = QFile::encodeName(dir.filePath(QStringLiteral("target")));
    if (place == QLatin1String("file")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (place == QLatin1String("link-to-file")) {
        QFile f(QString::fromLocal8Bit(target));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(::symlink(target.constData(), p.constData()), 0);
    } else if (place == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (place == QLatin1String("fifo")) {
        // Nothing ever opens this FIFO for reading, so a blocking open for writing would wait
        // forever.
        QCOMPARE(::mkfifo(p.constData(), 0600), 0);
    } else if (place == QLatin1String("link-to-fifo")) {
        QCOMPARE(::mkfifo(target.constData(), 0600), 0);
        QCOMPARE(::symlink(target.constData(), p.constData()), 0);
    } else if (place.startsWith(QLatin1Char('/'))) {
        path = place;
    }
    // An empty answer means the path may be written. A refusal must hold both the reason and the
    // path, so that the user can tell which file was meant.
    const QString why = regexport::refuseOutputPath(path);
    if (refusal.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.contains(refusal) && why.contains(path), qPrintable(why));
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_RegisterExport)
#include "tst_register_export.moc"
