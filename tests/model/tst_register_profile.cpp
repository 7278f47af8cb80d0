// Reading a register profile: which files are refused before anything could
// be sent (and why), which chip a profile names, and where a profile may be
// saved. The window and bkl52x-cli read and save through this code alike.

#include "model/register_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// The file is closed when f goes out of scope, so its bytes are on disk before a caller reads the
// returned path. The path lies inside dir, which deletes its folder when destroyed, so dir must
// outlive every use of it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

// The message profile::read throws for path, or an empty text when it reads it.
QString refusal(const QString& path, profile::Header* header = nullptr)
{
    // The register values read are dropped here. Callers that want the header pass a pointer for
    // it, and callers that want the values read the file again. An exception of another type is
    // not caught and would fail the test.
    try {
        profile::read(path, header);
    } catch (const profile::Error& e) {
        return e.message;
    }
    return QString();
}

// One valid register entry without the outer braces or a trailing comma, so that a row can put its
// own members in front and the braces around it. It is 48 bytes long, and offsets expected further
// down depend on that.
const QByteArray kRegisters = R"("registers": [{"name": "MDCR", "value": "0x21"}])";

} // namespace

// Qt Test runs each private slot as a test. Where a slot of the same name ending in _data exists,
// it runs first to fill a table, and the test then runs once for each row. QFETCH finds a column
// by its name and type, so both must agree between the two slots. A new test has to be declared
// here to run at all.
class tst_RegisterProfile : public QObject {
    Q_OBJECT

private slots:
    void badHeaderIsRefused_data();
    void badHeaderIsRefused();
    void handEditedFileIsRefusedWithItsReason_data();
    void handEditedFileIsRefusedWithItsReason();
    void handEditedFileReadsAsItAlwaysDid_data();
    void handEditedFileReadsAsItAlwaysDid();
    void chipIsTakenFromNameOrIdentifier_data();
    void chipIsTakenFromNameOrIdentifier();
    void onlyRegularFilesOfAtMostOneMebibyteAreRead_data();
    void onlyRegularFilesOfAtMostOneMebibyteAreRead();
    void savedTextKeepsTheLayoutOfItsFiles_data();
    void savedTextKeepsTheLayoutOfItsFiles();
    void saveTargetMustBeARegularFile_data();
    void saveTargetMustBeARegularFile();
};

void tst_RegisterProfile::badHeaderIsRefused_data()
{
    QTest::addColumn<QByteArray>("header"); // the members before "registers"
    QTest::addColumn<QString>("why");

    // The expected texts show the refused value as JSON would: numbers and null bare, text in
    // quotes. That is what tells 7 from "7" in the message.
    QTest::newRow("chip given as a number") << QByteArray(R"("chip": 521,)")
                                            << R"("chip" must be "BKL520" or "BKL521", not 521)";
    QTest::newRow("chip null") << QByteArray(R"("chip": null,)") << R"("chip" must be "BKL520" or "BKL521", not null)";
    QTest::newRow("chip empty") << QByteArray(R"("chip": "",)") << R"("chip" must be "BKL520" or "BKL521", not "")";
    QTest::newRow("chip in lower case") << QByteArray(R"("chip": "bkl521",)")
                                        << R"("chip" must be "BKL520" or "BKL521", not "bkl521")";
    QTest::newRow("chip of no known kind") << QByteArray(R"("chip": "BKL522",)")
                                           << R"("chip" must be "BKL520" or "BKL521", not "BKL522")";
    // Both members are valid alone, and it is their disagreement that is refused: 64 belongs to
    // BKL521.
    QTest::newRow("identifier of the other chip")
        << QByteArray(R"("chip": "BKL520", "identifier": 64,)") << R"("identifier" 64 is a BKL521, but "chip" says BKL520)";
    // Header::identifier is also 0 when a file gives none, but a 0 written in the file is refused
    // instead of being taken as absent.
    QTest::newRow("identifier of no chip") << QByteArray(R"("chip": "BKL520", "identifier": 0,)")
                                           << R"("identifier" must be 7 (BKL520) or 64 (BKL521), not 0)";
    // Header numbers are not converted from text, unlike register values, which may be given as
    // "0x21" or "31".
    QTest::newRow("identifier as text") << QByteArray(R"("identifier": "7",)")
                                        << R"("identifier" must be 7 (BKL520) or 64 (BKL521), not "7")";
    QTest::newRow("version as text") << QByteArray(R"("version": "1",)") << R"("version" must be a number, not "1")";
    QTest::newRow("version unknown") << QByteArray(R"("version": 2,)")
                                     << "version 2 is not known (this tool reads version 1)";
}

void tst_RegisterProfile::badHeaderIsRefused()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, why);
    QTemporaryDir dir;
    // The rows end in a comma, so the parts join up: "version": 2, becomes {"version":
    // 2,"registers": [...]}.
    const QString path = writeFile(dir, "p.json", "{" + header + kRegisters + "}");
    // The whole message is compared, path included, so changing the wording of a refusal means
    // changing the tables too.
    QCOMPARE(refusal(path), QStringLiteral("profile %1: %2").arg(path, why));
}

void tst_RegisterProfile::handEditedFileIsRefusedWithItsReason_data()
{
    QTest::addColumn<QByteArray>("text"); // the whole file
    QTest::addColumn<QString>("why");

    // Which of two was meant cannot be told: the file shows the first one
    // where it is read, while a reader taking the last one would load the
    // other value.
    QTest::newRow("registers given twice")
        << QByteArray(R"({"registers": [{"name": "MDCR", "value": "0x21"}], "registers": [{"name": "MDCR", "value": "0x22"}]})")
        << R"("registers" is given twice)";
    // Entries are counted from 1 in messages, so the first element of the list is register entry
    // 1.
    QTest::newRow("a value given twice")
        << QByteArray(R"({"registers": [{"name": "BLMX1", "value": "0x10", "value": "0x20"}]})")
        << R"("value" is given twice in register entry 1)";
    QTest::newRow("a name given twice in the second entry")
        << QByteArray(R"({"registers": [{"name": "MDCR", "value": 1}, {"name": "BLMX1", "name": "BLMX2", "value": 2}]})")
        << R"("name" is given twice in register entry 2)";
    QTest::newRow("chip given twice") << QByteArray(R"({"chip": "BKL520", "chip": "BKL521", )" + kRegisters + "}")
                                      << R"("chip" is given twice)";
    // The repeated member sits in an object inside a list inside "notes"; the message names the
    // outermost member. Duplicates are refused even where the content has no use.
    QTest::newRow("given twice deep in a member nothing reads")
        << QByteArray(R"({"notes": {"by": [{"who": "a", "who": "b"}]}, )" + kRegisters + "}") << R"("who" is given twice in "notes")";

    // One text serves every way a value can be wrong: a fraction, out of range, the wrong type, or
    // missing.
    const QString valueRange = R"(MDCR: the value must be 0..255 (a number or "0x.."))";
    QTest::newRow("value with a fraction") << QByteArray(R"({"registers": [{"name": "MDCR", "value": 5.5}]})") << valueRange;
    // Strict JSON has no number that starts with a point. The refusal is nevertheless about the
    // value, 0.5, which shows that the spelling itself gets through the parser.
    QTest::newRow("value .5") << QByteArray(R"({"registers": [{"name": "MDCR", "value": .5}]})") << valueRange;
    // Cut to a byte, 256 would become 0 and the -1 of the next row 255, both valid values, so the
    // range has to be checked before any narrowing.
    QTest::newRow("value 256") << QByteArray(R"({"registers": [{"name": "MDCR", "value": 256}]})") << valueRange;
    QTest::newRow("value -1") << QByteArray(R"({"registers": [{"name": "MDCR", "value": -1}]})") << valueRange;
    QTest::newRow("value as signed text") << QByteArray(R"({"registers": [{"name": "MDCR", "value": "+5"}]})") << valueRange;
    QTest::newRow("value true") << QByteArray(R"({"registers": [{"name": "MDCR", "value": true}]})") << valueRange;
    QTest::newRow("no value") << QByteArray(R"({"registers": [{"name": "MDCR"}]})") << valueRange;
    // The entry is a plain string. It is reported as an entry without a name, not as a syntax
    // error, since the JSON itself is valid.
    QTest::newRow("an entry that is no object") << QByteArray(R"({"registers": ["MDCR"]})") << "register entry 1 has no name";
    QTest::newRow("version 1.5") << QByteArray(R"({"version": 1.5, )" + kRegisters + "}")
                                 << "version 1.5 is not known (this tool reads version 1)";
    QTest::newRow("identifier 7.5") << QByteArray(R"({"identifier": 7.5, )" + kRegisters + "}")
                                    << R"("identifier" must be 7 (BKL520) or 64 (BKL521), not 7.5)";
    // 4294967303 is 2^32 + 7. Cut to 32 bits it would be 7, the identifier of a BKL520, so it must
    // be compared before it is narrowed to int. The message shows it with six significant digits.
    QTest::newRow("identifier beyond int") << QByteArray(R"({"identifier": 4294967303, )" + kRegisters + "}")
                                           << R"("identifier" must be 7 (BKL520) or 64 (BKL521), not 4.29497e+09)";
    // The largest double is about 1.8e308. The message quotes the number as spelled in the file,
    // because no finite double could show it.
    QTest::newRow("a number beyond a double") << QByteArray(R"({"version": 1e400, )" + kRegisters + "}")
                                              << R"(the number 1e400 in "version" is out of range)";
    // A double would hold 0 here, a valid value.
    QTest::newRow("a number below a double") << QByteArray(R"({"registers": [{"name": "MDCR", "value": 1e-400}]})")
                                             << "the number 1e-400 in register entry 1 is out of range";
    // A bare number or list is valid JSON, so it gets a reason of its own, apart from the syntax
    // errors below.
    QTest::newRow("a number as the whole file") << QByteArray("5") << "not a JSON object";
    QTest::newRow("a list as the whole file") << QByteArray("[]") << "not a JSON object";
    // The brace is at offset 0, "version" takes 1 to 9, the colon 10 and the blank 11, which puts
    // the point at 12.
    QTest::newRow("a point with no digits") << QByteArray(R"({"version": .})")
                                            << "not valid JSON (unexpected character at offset 12)";
    // The object is 1 + 48 + 1 = 50 bytes, offsets 0 to 49. The blank is at 50 and the x at 51;
    // blanks after the object are allowed, so the x is what gets reported.
    QTest::newRow("text after the object") << QByteArray("{" + kRegisters + "} x")
                                           << "not valid JSON (text after the JSON value at offset 51)";
    // Offsets count the bytes of the file: a byte order mark, and the 0
    // that completes "1." in reading, are not left out or added.
    QTest::newRow("offset after a byte order mark") << QByteArray("\xEF\xBB\xBF{x") << "not valid JSON (a member name expected at offset 4)";
    // The digit 1 is at offset 12, the point at 13, the comma at 14 and the x at 16. Counting the
    // added 0 would give 17.
    QTest::newRow("offset after a completed number") << QByteArray(R"({"version": 1., x})")
                                                     << "not valid JSON (a member name expected at offset 16)";
    // The tab is a single byte at offset 15, which puts the x at 20. Counted as a two-character
    // escape it would move the x to 21.
    QTest::newRow("offset after a control character in a string") << QByteArray("{\"firmware\": \"1\t2\", x}")
                                                                   << "not valid JSON (a member name expected at offset 20)";
}

void tst_RegisterProfile::handEditedFileIsRefusedWithItsReason()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "p.json", text);
    QCOMPARE(refusal(path), QStringLiteral("profile %1: %2").arg(path, why));
}

// What profiles were read with before took a little more than strict JSON,
// and numbers as doubles: files edited by hand that loaded still load, with
// the same values.
void tst_RegisterProfile::handEditedFileReadsAsItAlwaysDid_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value"); // of the one register in the file
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("chip");

    // The value is pasted in as raw JSON, so "17" gives a number, while text needs its own quotes
    // inside the argument. A header must bring its own trailing comma.
    const auto file = [](const QByteArray& value, const QByteArray& header = QByteArray()) {
        return "{" + header + R"("registers": [{"name": "BLMX1", "value": )" + value + "}]}";
    };
    QTest::newRow("a byte order mark") << "\xEF\xBB\xBF" + file("17") << 17 << "" << "";
    QTest::newRow("5.0") << file("5.0") << 5 << "" << "";
    QTest::newRow("5.") << file("5.") << 5 << "" << "";
    // Whether a number is whole is judged after the exponent is applied: 0.5e1 is 5, and 2.5E+1 is
    // 25.
    QTest::newRow("0.5e1") << file("0.5e1") << 5 << "" << "";
    QTest::newRow("2.5E+1 with an exponent") << file("2.5E+1") << 25 << "" << "";
    // Minus zero equals 0 and is in range, so a minus sign alone is no reason to refuse a value.
    QTest::newRow("-0") << file("-0") << 0 << "" << "";
    QTest::newRow("255") << file("255") << 255 << "" << "";
    // Read as a double it is 3, as it always was in files.
    QTest::newRow("2.9999999999999999") << file("2.9999999999999999") << 3 << "" << "";
    // 0X1f is 1 * 16 + 15 = 31, the same value as the decimal text in the next row. The prefix
    // decides the base, in either case, and blanks around the text are ignored.
    QTest::newRow("hexadecimal text, blanks around") << file(R"(" 0X1f ")") << 0x1F << "" << "";
    QTest::newRow("decimal text") << file(R"("31")") << 31 << "" << "";
    // The same leniency holds for the header: 1.0 counts as version 1 and 7e0 as identifier 7,
    // which then names the chip.
    QTest::newRow("version 1.0, identifier 7e0")
        << file("1", R"("version": 1.0, "identifier": 7e0, "format": "bkl52x-profile", )") << 1 << "" << "BKL520";
    QTest::newRow("version 1., identifier 64.") << file("1", R"("version": 1., "identifier": 64., )") << 1 << "" << "BKL521";
    // Strict JSON wants control characters escaped. Here they stand raw in the string and must
    // arrive unchanged in the firmware text.
    QTest::newRow("a tab and a line end inside a string") << file("2", "\"firmware\": \"1.4\t2\n\", ") << 2 << "1.4\t2\n" << "";
    QTest::newRow("escapes") << file("2", R"("firmware": "\"1.4\\2\u00e9\ud83d\ude00\"", )") << 2
                             << QString::fromUtf8("\"1.4\\2\xC3\xA9\xF0\x9F\x98\x80\"") << "";
    // The point between the halves keeps them from forming a pair. Each becomes U+FFFD (EF BF BD)
    // and the file still loads.
    QTest::newRow("a lone surrogate") << file("3", R"("firmware": "1\ud800.\udc00", )") << 3
                                      << QString::fromUtf8("1\xEF\xBF\xBD.\xEF\xBF\xBD") << "";
    // A number as "date" does not stop the file from loading, whereas a number as "chip" does.
    QTest::newRow("members nothing reads") << file("4", R"("notes": {"x": [1.5, null, true]}, "date": 5, )") << 4 << "" << "";
}

void tst_RegisterProfile::handEditedFileReadsAsItAlwaysDid()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QFETCH(QString, firmware);
    QFETCH(QString, chip);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "p.json", text);
    profile::Header header;
    // Going through refusal first makes a file that is wrongly refused fail with its message
    // instead of an uncaught exception, and fills the header. The second read below fetches the
    // values.
    QCOMPARE(refusal(path, &header), QString());
    const profile::RegisterValues read = profile::read(path);
    // QCOMPARE leaves the test when it fails, so front() is not reached with an empty list.
    QCOMPARE(read.size(), std::size_t(1));
    QCOMPARE(RegisterClass::valueName(read.front().first), QStringLiteral("BLMX1"));
    QCOMPARE(read.front().second, value);
    QCOMPARE(header.firmware, firmware);
    QCOMPARE(header.chip, chip);
}

void tst_RegisterProfile::chipIsTakenFromNameOrIdentifier_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("identifier");
    QTest::newRow("name and identifier") << QByteArray(R"("chip": "BKL521", "identifier": 64,)") << "BKL521" << 64;
    // An identifier of 0 in the header means that the file gave none; it is not worked out from
    // the chip name.
    QTest::newRow("name only") << QByteArray(R"("chip": "BKL520",)") << "BKL520" << 0;
    // Without a name the identifier names the chip: the check against the
    // board is not skipped.
    QTest::newRow("identifier only") << QByteArray(R"("identifier": 64,)") << "BKL521" << 64;
    QTest::newRow("neither") << QByteArray() << "" << 0;
}

void tst_RegisterProfile::chipIsTakenFromNameOrIdentifier()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, chip);
    QFETCH(int, identifier);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "p.json", "{" + header + kRegisters + "}");
    profile::Header h;
    QCOMPARE(refusal(path, &h), QString());
    QCOMPARE(h.chip, chip);
    QCOMPARE(h.identifier, identifier);
    // 7 stands for a connected BKL520. A profile for BKL520 is then Same, one for BKL521 is Other,
    // and one that names no chip is Unnamed, which is kept apart from a mismatch.
    QCOMPARE(profile::matchChip(h, 7), chip.isEmpty() ? profile::ChipMatch::Unnamed
                                       : chip == "BKL520" ? profile::ChipMatch::Same
                                                          : profile::ChipMatch::Other);
}

void tst_RegisterProfile::onlyRegularFilesOfAtMostOneMebibyteAreRead_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("why"); // empty: read
    // A device file reports no useful length, so a limit on the size alone would not keep it out.
    // The kind of file has to be checked as well.
    QTest::newRow("a device that never ends") << "/dev/zero" << "not a regular file";
    // Opening a FIFO would wait for a writer that never comes.
    QTest::newRow("a FIFO") << "fifo" << "not a regular file";
    QTest::newRow("a folder") << "folder" << "not a regular file";
    QTest::newRow("a regular file above 1 MiB") << "large" << "larger than 1 MiB";
    // The limit is inclusive: exactly 1 MiB is read, and one byte more is refused by the row
    // above.
    QTest::newRow("a regular file of exactly 1 MiB") << "1 MiB" << "";
    QTest::newRow("a link to a regular file") << "link" << "";
}

void tst_RegisterProfile::onlyRegularFilesOfAtMostOneMebibyteAreRead()
{
    QFETCH(QString, what);
    QFETCH(QString, why);
    QTemporaryDir dir;
    // This variable has the same name as the namespace, but profile:: below still finds the
    // namespace, because a name before :: is not looked up among variables.
    const QByteArray profile = "{" + kRegisters + "}";
    // The device row gives its path directly; the branches below replace it for the other rows.
    QString path = what;
    if (what == "fifo") {
        path = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (what == "folder") {
        path = dir.path();
    } else if (what == "large" || what == "1 MiB") {
        // Valid JSON all along: blanks after the object.
        const qint64 size = profile::kMaxFileSize + (what == "large" ? 1 : 0);
        // The profile is 50 bytes, so reaching 1 MiB, 1048576 bytes, takes 1048526 blanks. With
        // valid content, the size is the one thing left to refuse.
        path = writeFile(dir, "big.json", profile + QByteArray(static_cast<int>(size - profile.size()), ' '));
        // writeFile does not report a failed write, and a file cut short would test something
        // other than the limit.
        QCOMPARE(QFileInfo(path).size(), size);
    } else if (what == "link") {
        const QString target = writeFile(dir, "target.json", profile);
        path = dir.filePath("link.json");
        QVERIFY(QFile::link(target, path));
    }
    const QString message = refusal(path);
    // For refused files the start of the message is compared, so further detail may follow the
    // reason.
    if (why.isEmpty())
        QCOMPARE(message, QString());
    else
        QVERIFY2(message.startsWith(QStringLiteral("profile %1: %2").arg(path, why)), qPrintable(message));
}

// Profiles users keep were written by Qt's JSON writer (members sorted, four
// spaces a level): written again by it, a saved profile must come out
// unchanged, and read back to what was saved.
void tst_RegisterProfile::savedTextKeepsTheLayoutOfItsFiles_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("identifier");
    QTest::addColumn<int>("count"); // writable registers saved
    // A count of -1 means no limit, so every writable register is saved.
    QTest::newRow("BKL520, every register") << "BKL520" << 7 << -1;
    QTest::newRow("BKL521, one register") << "BKL521" << 64 << 1;
    QTest::newRow("BKL520, two registers") << "BKL520" << 7 << 2;
}

void tst_RegisterProfile::savedTextKeepsTheLayoutOfItsFiles()
{
    QFETCH(QString, chip);
    QFETCH(int, identifier);
    QFETCH(int, count);
    profile::RegisterValues saved;
    for (const RegisterClass::Value reg : RegisterClass::writableRegisters()) {
        // The check comes before the register is added: with a count of 1 the loop stops on its
        // second round, holding one entry.
        if (count >= 0 && static_cast<int>(saved.size()) == count)
            break;
        // The values run 90, 103, 116 and so on, and wrap within a byte: the fourteenth is 90 + 13
        // * 13 = 259, stored as 3. Neighbours differ, so values swapped between registers would
        // show.
        saved.emplace_back(reg, (0x5A + 13 * static_cast<int>(saved.size())) & 0xFF);
    }
    const profile::Header header{chip, identifier, QStringLiteral("1.4.2"), QStringLiteral("2026-01-02T03:04:05Z")};
    const QByteArray text = profile::toJson(header, saved);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Compared byte for byte, so a change in member order, indentation or the final line end fails
    // here even though the JSON would mean the same.
    QCOMPARE(text, doc.toJson(QJsonDocument::Indented));
    profile::Header back;
    const profile::RegisterValues read = profile::fromJson(text, QStringLiteral("saved"), &back);
    QCOMPARE(read.size(), saved.size());
    // Equal sizes were checked first, so finding each saved pair is enough to rule out extra
    // entries. The order of the entries is not compared.
    for (const auto& entry : saved)
        QVERIFY(std::find(read.begin(), read.end(), entry) != read.end());
    QCOMPARE(back.chip, chip);
    QCOMPARE(back.identifier, identifier);
    QCOMPARE(back.firmware, header.firmware);
    QCOMPARE(back.date, header.date);
}

void tst_RegisterProfile::saveTargetMustBeARegularFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("a new file") << "new" << true;
    QTest::newRow("a regular file") << "regular" << true;
    QTest::newRow("a link to a regular file") << "link" << true;
    // The link exists but its target does not. This counts as a new file, unlike the link to a
    // FIFO below, where the target is already there and decides the answer.
    QTest::newRow("a link to nothing yet") << "dangling" << true;
    QTest::newRow("a FIFO") << "fifo" << false;
    QTest::newRow("a link to a FIFO") << "link to fifo" << false;
    QTest::newRow("a device") << "/dev/null" << false;
    QTest::newRow("a folder") << "folder" << false;
}

void tst_RegisterProfile::saveTargetMustBeARegularFile()
{
    QFETCH(QString, what);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    // The FIFO and the regular file are made for every row, since the link rows need them as
    // targets.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString regular = writeFile(dir, "regular.json", "{}");
    QString path = what;
    if (what == "new")
        path = dir.filePath("new.json");
    else if (what == "regular")
        path = regular;
    else if (what == "fifo")
        path = fifo;
    else if (what == "folder")
        path = dir.path();
    else if (what == "link" || what == "dangling" || what == "link to fifo") {
        path = dir.filePath("link.json");
        // A symbolic link can be made before its target exists, which the dangling row relies on:
        // later.json is never created.
        QVERIFY(QFile::link(what == "link" ? regular : what == "dangling" ? dir.filePath("later.json") : fifo, path));
    }
    const QString problem = profile::saveTargetProblem(path);
    // An empty text means that saving is allowed. The test asks for the verdict and saves nothing
    // itself; a wrong refusal shows its reason in the failure.
    QVERIFY2(problem.isEmpty() == allowed, qPrintable(problem));
    if (!allowed)
        QVERIFY(problem.startsWith("not a regular file"));
}

// The guiless main sets up a QCoreApplication, so the test runs without a display. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_RegisterProfile)
#include "tst_register_profile.moc"
