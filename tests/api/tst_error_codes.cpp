// The endpoint's error codes as its clients know them: each code the server
// answers has its class in the Python client (named as the server names it)
// and its row in the scripting guide's error table, and neither knows a code
// the server does not answer.

#include <QtTest>

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include "api/endpoint_errors.h"

namespace {

QString sourceFile(const char* path)
{
    QFile f(QStringLiteral(BKL52X_SOURCE_DIR "/") + QLatin1String(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The Python client's error classes that declare a code: class name -> code.
QMap<QString, int> pythonClasses()
{
    QMap<QString, int> classes;
    QString current;
    const QRegularExpression classLine(QStringLiteral(R"(^class\s+(\w+)\s*[(:])"));
    const QRegularExpression codeLine(QStringLiteral(R"(^\s+code\s*(?::\s*[\w\[\]]+\s*)?=\s*(-?\d+)\s*(#.*)?$)"));
    const QStringList lines = sourceFile("python/bkl52x/errors.py").split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (const auto m = classLine.match(line); m.hasMatch())
            current = m.captured(1);
        else if (!line.isEmpty() && !line.at(0).isSpace())
            current.clear(); // the class body ended
        else if (const auto c = codeLine.match(line); c.hasMatch() && !current.isEmpty())
            classes.insert(current, c.captured(1).toInt());
    }
    return classes;
}

// The codes of the guide's error table (| code | meaning |), in its order.
QList<int> guideCodes()
{
    QList<int> codes;
    const QStringList lines = sourceFile("docs/scripting.md").split(QLatin1Char('\n'));
    const QRegularExpression header(QStringLiteral(R"(^\|\s*code\s*\|\s*meaning\s*\|\s*$)"));
    const QRegularExpression row(QStringLiteral(R"(^\|\s*([^|]*?)\s*\|)"));
    for (int i = 0; i < lines.size(); ++i) {
        if (!header.match(lines[i]).hasMatch())
            continue;
        // The separator, then the rows up to the first line that is no row.
        for (int j = i + 2; j < lines.size() && lines[j].startsWith(QLatin1Char('|')); ++j) {
            bool ok = false;
            const int code = row.match(lines[j]).captured(1).toInt(&ok);
            codes << (ok ? code : INT_MIN); // a row that names no code is caught below
        }
        break;
    }
    return codes;
}

QString pythonName(const char* name)
{
    const QString n = QLatin1String(name);
    return n.endsWith(QLatin1String("Error")) ? n : n + QLatin1String("Error");
}

bool serverCode(int code)
{
    for (const endpoint::ErrorInfo& e : endpoint::kErrors)
        if (e.code == code)
            return true;
    return false;
}

} // namespace

class TestErrorCodes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!pythonClasses().isEmpty(), "no error class with a code read from python/bkl52x/errors.py");
        QVERIFY2(!guideCodes().isEmpty(), "no error table read from docs/scripting.md");
    }

    void eachCodeIsKnownToTheClients_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("pythonClass");
        for (const endpoint::ErrorInfo& e : endpoint::kErrors)
            QTest::newRow(e.name) << e.code << pythonName(e.name);
    }
    void eachCodeIsKnownToTheClients()
    {
        QFETCH(int, code);
        QFETCH(QString, pythonClass);
        const QMap<QString, int> classes = pythonClasses();
        QVERIFY2(classes.contains(pythonClass), qPrintable(pythonClass + QStringLiteral(" has no code in errors.py")));
        QCOMPARE(classes.value(pythonClass), code);
        QCOMPARE(classes.keys(code), QStringList{pythonClass});
        QCOMPARE(guideCodes().count(code), 1);
    }

    void clientsKnowNoOtherCode()
    {
        const QMap<QString, int> classes = pythonClasses();
        for (auto it = classes.begin(); it != classes.end(); ++it)
            QVERIFY2(serverCode(it.value()), qPrintable(QStringLiteral("errors.py: %1 has code %2, which the server never answers")
                                                            .arg(it.key())
                                                            .arg(it.value())));
        for (const int code : guideCodes())
            QVERIFY2(serverCode(code), qPrintable(QStringLiteral("scripting.md's error table has a row for %1, which the "
                                                                 "server never answers")
                                                      .arg(code == INT_MIN ? QStringLiteral("no code") : QString::number(code))));
    }
};

QTEST_GUILESS_MAIN(TestErrorCodes)
#include "tst_error_codes.moc"
