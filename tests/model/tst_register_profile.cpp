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
    try {
        profile::read(path, header);
    } catch (const profile::Error& e) {
        return e.message;
    }
    return QString();
}

const QByteArray kRegisters = R"("registers": [{"name": "MDCR", "value": "0x21"}])";

} // namespace

class tst_RegisterProfile : public QObject {
    Q_OBJECT

private slots:
    void badHeaderIsRefused_data();
    void badHeaderIsRefused();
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

    QTest::newRow("chip given as a number") << QByteArray(R"("chip": 521,)")
                                            << R"("chip" must be "BKL520" or "BKL521", not 521)";
    QTest::newRow("chip null") << QByteArray(R"("chip": null,)") << R"("chip" must be "BKL520" or "BKL521", not null)";
    QTest::newRow("chip empty") << QByteArray(R"("chip": "",)") << R"("chip" must be "BKL520" or "BKL521", not "")";
    QTest::newRow("chip in lower case") << QByteArray(R"("chip": "bkl521",)")
                                        << R"("chip" must be "BKL520" or "BKL521", not "bkl521")";
    QTest::newRow("chip of no known kind") << QByteArray(R"("chip": "BKL522",)")
                                           << R"("chip" must be "BKL520" or "BKL521", not "BKL522")";
    QTest::newRow("identifier of the other chip")
        << QByteArray(R"("chip": "BKL520", "identifier": 64,)") << R"("identifier" 64 is a BKL521, but "chip" says BKL520)";
    QTest::newRow("identifier of no chip") << QByteArray(R"("chip": "BKL520", "identifier": 0,)")
                                           << R"("identifier" must be 7 (BKL520) or 64 (BKL521), not 0)";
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
    const QString path = writeFile(dir, "p.json", "{" + header + kRegisters + "}");
    QCOMPARE(refusal(path), QStringLiteral("profile %1: %2").arg(path, why));
}

void tst_RegisterProfile::chipIsTakenFromNameOrIdentifier_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("identifier");
    QTest::newRow("name and identifier") << QByteArray(R"("chip": "BKL521", "identifier": 64,)") << "BKL521" << 64;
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
    QCOMPARE(profile::matchChip(h, 7), chip.isEmpty() ? profile::ChipMatch::Unnamed
                                       : chip == "BKL520" ? profile::ChipMatch::Same
                                                          : profile::ChipMatch::Other);
}

void tst_RegisterProfile::onlyRegularFilesOfAtMostOneMebibyteAreRead_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("why"); // empty: read
    QTest::newRow("a device that never ends") << "/dev/zero" << "not a regular file";
    // Opening a FIFO would wait for a writer that never comes.
    QTest::newRow("a FIFO") << "fifo" << "not a regular file";
    QTest::newRow("a folder") << "folder" << "not a regular file";
    QTest::newRow("a regular file above 1 MiB") << "large" << "larger than 1 MiB";
    QTest::newRow("a regular file of exactly 1 MiB") << "1 MiB" << "";
    QTest::newRow("a link to a regular file") << "link" << "";
}

void tst_RegisterProfile::onlyRegularFilesOfAtMostOneMebibyteAreRead()
{
    QFETCH(QString, what);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QByteArray profile = "{" + kRegisters + "}";
    QString path = what;
    if (what == "fifo") {
        path = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (what == "folder") {
        path = dir.path();
    } else if (what == "large" || what == "1 MiB") {
        // Valid JSON all along: blanks after the object.
        const qint64 size = profile::kMaxFileSize + (what == "large" ? 1 : 0);
        path = writeFile(dir, "big.json", profile + QByteArray(static_cast<int>(size - profile.size()), ' '));
        QCOMPARE(QFileInfo(path).size(), size);
    } else if (what == "link") {
        const QString target = writeFile(dir, "target.json", profile);
        path = dir.filePath("link.json");
        QVERIFY(QFile::link(target, path));
    }
    const QString message = refusal(path);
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
        if (count >= 0 && static_cast<int>(saved.size()) == count)
            break;
        saved.emplace_back(reg, (0x5A + 13 * static_cast<int>(saved.size())) & 0xFF);
    }
    const profile::Header header{chip, identifier, QStringLiteral("1.4.2"), QStringLiteral("2026-01-02T03:04:05Z")};
    const QByteArray text = profile::toJson(header, saved);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(text, doc.toJson(QJsonDocument::Indented));
    profile::Header back;
    const profile::RegisterValues read = profile::fromJson(text, QStringLiteral("saved"), &back);
    QCOMPARE(read.size(), saved.size());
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
        QVERIFY(QFile::link(what == "link" ? regular : what == "dangling" ? dir.filePath("later.json") : fifo, path));
    }
    const QString problem = profile::saveTargetProblem(path);
    QVERIFY2(problem.isEmpty() == allowed, qPrintable(problem));
    if (!allowed)
        QVERIFY(problem.startsWith("not a regular file"));
}

QTEST_GUILESS_MAIN(tst_RegisterProfile)
#include "tst_register_profile.moc"
