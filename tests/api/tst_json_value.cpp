// The JSON reader and writer on the shapes a request line can take: members
// and items read in order and written back as they came, every malformed
// container refused with the reason a client is told, and numbers taken as
// integers only when written as integers; and the indented layout of the
// files the program writes.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <string>

#include "common/json_value.h"

// Runs json::parse() and the calls on the values it returns (dump(), dumpIndented(), integer(),
// set() and sorted()) over tables of small documents. Qt Test calls a _data slot to fill the
// table, then the slot of the same name once per row, which fetches the columns by their names.
// The expected result is either literal text in the row or what Qt's own JSON classes make of the
// same input. No state passes from row to row. A failed check returns from the slot at once, so
// the check of a parse result has to stand before the line that dereferences it.
class tst_JsonValue : public QObject {
    Q_OBJECT
private slots:
    void containersReadAndWrittenBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("empty object") << "{ }" << "{}";
        QTest::newRow("empty array") << "[ ]" << "[]";
        // "b" stands before "a" on purpose: a writer that sorted the members would give
        // {"a":...,"b":1} and fail here.
        QTest::newRow("members kept in order")
            << "{\"b\": 1, \"a\": [true, null, \"x\"]}" << "{\"b\":1,\"a\":[true,null,\"x\"]}";
        QTest::newRow("nested") << "[[], {}, [[1]], {\"k\": {\"l\": []}}]" << "[[],{},[[1]],{\"k\":{\"l\":[]}}]";
    }
    void containersReadAndWrittenBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        json::ParseError error;
        const auto value = json::parse(text.toStdString(), &error);
        // On failure the parser's own reason becomes the test's message.
        QVERIFY2(value, error.what.c_str());
        QCOMPARE(QString::fromStdString(value->dump()), written);
    }

    // The files the program keeps (profiles, exports) have the layout Qt's
    // JSON writer gave them, which sorts members: the same documents, sorted,
    // must come out byte for byte as it writes them.
    void indentedAsQtWritesFiles_data()
    {
        // There is no column for the expected text, since Qt works it out at run time. Qt sorts
        // members and dumpIndented() is called here without sorted(), so a new row must list its
        // member names in sorted order at every depth, as "a", "b", "c", "d" below.
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("empty containers inside")
            << QByteArray(R"({"a": {}, "b": [], "c": [[], {}], "d": {"e": {"f": []}}})");
        QTest::newRow("scalars") << QByteArray(R"({"f": false, "n": null, "neg": -42, "t": true, "z": 0})");
        QTest::newRow("array of objects") << QByteArray(R"([{"name": "MDCR", "value": "0x21"}, {"name": "BLMX1", "value": 7}, 3])");
        QTest::newRow("profile")
            << QByteArray(R"({"chip": "BKL520", "date": "2026-12-18T10:10:30Z", "firmware": "1.4.2", "format": "bkl52x-profile",
                              "identifier": 7, "registers": [{"name": "MDCR", "value": "0x21"}], "version": 1})");
        QTest::newRow("escapes")
            << QByteArray("{\"s\": \"quote \\\" backslash \\\\ slash / tab \\t nl \\n cr \\r bs \\b ff \\f ctl \\u0001 "
                          "\\u001f del \\u007f\"}");
        QTest::newRow("beyond ASCII") << QByteArray("{\"s\": \"\\u00e9 \\u20ac \\ud83d\\ude00\", \"\\u00fc\": 1}");
    }
    void indentedAsQtWritesFiles()
    {
        QFETCH(QByteArray, text);
        json::ParseError error;
        const auto value = json::parse(text.toStdString(), &error);
        QVERIFY2(value, error.what.c_str());
        QJsonParseError qtError{};
        const QJsonDocument qt = QJsonDocument::fromJson(text, &qtError);
        // A row that Qt itself cannot read stops here instead of showing up below as a difference
        // in layout.
        QCOMPARE(qtError.error, QJsonParseError::NoError);
        QCOMPARE(QByteArray::fromStdString(value->dumpIndented()), qt.toJson(QJsonDocument::Indented));
    }

    void malformedContainersRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("array without comma") << "[1 2]" << "',' or ']' expected";
        QTest::newRow("object without comma") << "{\"a\":1 \"b\":2}" << "',' or '}' expected";
        // Text that ends early has its own reason, whether it stops after a comma as here or after
        // a complete value as in the next row, where "',' or '}' expected" could also have been
        // given.
        QTest::newRow("array cut short") << "[1," << "unexpected end of text";
        QTest::newRow("object cut short") << "{\"a\":1" << "unexpected end of text";
        QTest::newRow("member name not a string") << "{a:1}" << "a member name expected";
        QTest::newRow("member without colon") << "{\"a\" 1}" << "':' expected";
        // After a comma the object must go on with a name, so the closing brace gets the same
        // reason as the unquoted name in {a:1}.
        QTest::newRow("trailing comma in an object") << "{\"a\":1,}" << "a member name expected";
        // One level more than the limit, with brackets that balance, so depth is the only thing
        // wrong with the text.
        QTest::newRow("too deep") << QString(json::kMaxDepth + 1, '[') + QString(json::kMaxDepth + 1, ']')
                                  << "nested too deeply";
    }
    void malformedContainersRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, why);
        json::ParseError error;
        QVERIFY(!json::parse(text.toStdString(), &error));
        // The wording is compared exactly: rephrasing a reason in the parser means changing its
        // row too.
        QCOMPARE(QString::fromStdString(error.what), why);
    }

    // The rows are read against the range -8 to 255, so 256 and -9 each miss it by one. Where
    // "taken" is false, the 0 under "value" only fills the column and is not compared.
    void integersAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("digits") << "255" << true << 255LL;
        QTest::newRow("zero") << "0" << true << 0LL;
        QTest::newRow("minus zero") << "-0" << true << 0LL;
        QTest::newRow("negative") << "-7" << true << -7LL;
        QTest::newRow("a zero fraction") << "3.0" << false << 0LL;
        // As a double this rounds to exactly 1, and the next row to exactly 255. A check on the
        // converted number would take both, so the decision has to rest on the written text.
        QTest::newRow("just below one") << "0.99999999999999999" << false << 0LL;
        QTest::newRow("just below 255") << "254.999999999999999" << false << 0LL;
        // 1e2 is 100, a whole number within the range, and is refused for its form alone.
        QTest::newRow("an exponent") << "1e2" << false << 0LL;
        QTest::newRow("a capital exponent") << "2E0" << false << 0LL;
        QTest::newRow("above the range") << "256" << false << 0LL;
        QTest::newRow("below the range") << "-9" << false << 0LL;
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << false << 0LL;
        QTest::newRow("a string") << "\"5\"" << false << 0LL;
    }
    void integersAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QFETCH(qlonglong, value);
        const auto v = json::parse(text.toStdString());
        // Every row is valid JSON, even the string and the 20-digit number, so a refusal must come
        // from integer() and not from the parser.
        QVERIFY(v);
        const auto n = v->integer(-8, 255);
        QCOMPARE(n.has_value(), taken);
        // The comparison above has already shown that a taken row holds a number, so dereferencing
        // n is sound here.
        if (taken)
            QCOMPARE(qlonglong(*n), value);
    }
    // A document filled member by member, as the command line's --json one
    // is: set() gives a name its latest value, and sorted() writes it as Qt's
    // writer wrote an object filled by insert(), which sorts its members by
    // name and lets a later insert replace the earlier one, at every depth.
    void setAndSortedAsQtWrites_data()
    {
        QTest::addColumn<QStringList>("steps"); // "name=JSON value", in order
        QTest::newRow("one member") << QStringList{"ok=true"};
        QTest::newRow("names out of order")
            << QStringList{"command=\"read\"", "port=\"/dev/pts/3\"", "registers=[]", "ok=true", "exit_status=0"};
        // Five steps leave three members: {"ok":false,"output":"x.csv","samples":13}.
        QTest::newRow("a name set again keeps the last value")
            << QStringList{"samples=0", "output=\"x.csv\"", "samples=12", "ok=false", "samples=13"};
        QTest::newRow("a name set again to another type")
            << QStringList{"b=[1,2]", "a=null", "b={\"z\":1}", "a=\"text\""};
        // Names compare by character code, not alphabetically: the empty name from "=7" comes
        // first, then B, Z, _, a, a0, a_b, ab, b. Capitals and the underscore precede small
        // letters, and a name precedes the longer ones it begins.
        QTest::newRow("prefixes, case, digits and underscores")
            << QStringList{"ab=1", "a=2", "a_b=3", "B=4", "b=5", "a0=6", "=7", "Z=8", "_=9"};
        // Only members move: "fields" becomes BLEN, INT_CFG, NSTBY, while the register MDCR stays
        // ahead of x because array items keep their places.
        QTest::newRow("objects nested in arrays and objects sorted too")
            << QStringList{"registers=[{\"value\":33,\"name\":\"MDCR\",\"hex\":\"0x21\",\"fields\":{\"NSTBY\":1,\"INT_CFG\":0,"
                           "\"BLEN\":1}},{\"name\":\"x\",\"fields\":{}}]",
                           "export={\"registers\":[{\"name\":\"A\",\"address\":\"0x01\"}],\"chip\":\"BKL520\"}"};
        // 9007199254740992 is 2^53, up to which a double holds every whole number exactly.
        QTest::newRow("integers") << QStringList{"max=2147483647", "min=-2147483648", "zero=0", "byte=255",
                                                 "samples=9007199254740992"};
        QTest::newRow("strings that need escapes")
            << QStringList{"error=\"cannot write \\\"a\\\\b\\\" (tab\\there)\"", "file=\"\\u00e9t\\u00e9.json\""};
    }
    void setAndSortedAsQtWrites()
    {
        QFETCH(QStringList, steps);
        json::Value ours = json::Value::object();
        QJsonObject qt;
        for (const QString& step : steps) {
            // The first '=' splits the step, so a value may contain others, and a position of 0 is
            // valid: it gives the empty name.
            const int eq = step.indexOf(QLatin1Char('='));
            QVERIFY(eq >= 0);
            const QString name = step.left(eq);
            const QByteArray text = step.mid(eq + 1).toUtf8();
            json::ParseError error;
            const auto value = json::parse(text.toStdString(), &error);
            QVERIFY2(value, error.what.c_str());
            ours.set(name.toStdString(), *value);
            // Qt's reader takes only a whole document: the value in an array.
            QJsonParseError qtError{};
            const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &qtError);
            QCOMPARE(qtError.error, QJsonParseError::NoError);
            qt.insert(name, wrapped.array().at(0));
        }
        const json::Value sorted = ours.sorted();
        // Both layouts are compared, since the indented and the compact form are separate calls on
        // each side.
        QCOMPARE(QByteArray::fromStdString(sorted.dumpIndented()), QJsonDocument(qt).toJson(QJsonDocument::Indented));
        QCOMPARE(QByteArray::fromStdString(sorted.dump()), QJsonDocument(qt).toJson(QJsonDocument::Compact));
    }

    // set() replaces in place and sorted() leaves the value it copies as it
    // was; members of one name (which the reader keeps) keep their order.
    void setReplacesInPlaceSortedCopies_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("afterSet");
        QTest::addColumn<QString>("sorted");
        QTest::newRow("replaced where it stands") << R"({"b":1,"a":2})" << "b" << "3" << R"({"b":3,"a":2})"
                                                  << R"({"a":2,"b":3})";
        QTest::newRow("added at the end") << R"({"b":1})" << "a" << "[]" << R"({"b":1,"a":[]})" << R"({"a":[],"b":1})";
        // set() changes the first "b" from 1 to 5 and leaves the second at 4. Sorting must then be
        // stable: 5 stays ahead of 4, which an unstable sort could swap.
        QTest::newRow("the first of a repeated name replaced")
            << R"({"c":0,"b":1,"a":2,"b":4})" << "b" << "5" << R"({"c":0,"b":5,"a":2,"b":4})"
            << R"({"a":2,"b":5,"b":4,"c":0})";
        // The "y" inside the array is not touched by set(), which looks at the outer object's own
        // members and so adds a new one at the end. sorted() still reaches through the array to
        // put x before y.
        QTest::newRow("arrays keep their order")
            << R"({"z":[3,1,{"y":0,"x":1}]})" << "y" << "null" << R"({"z":[3,1,{"y":0,"x":1}],"y":null})"
            << R"({"y":null,"z":[3,1,{"x":1,"y":0}]})";
    }
    void setReplacesInPlaceSortedCopies()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, afterSet);
        QFETCH(QString, sorted);
        auto doc = json::parse(text.toStdString());
        const auto v = json::parse(value.toStdString());
        QVERIFY(doc && v);
        doc->set(name.toStdString(), *v);
        QCOMPARE(QString::fromStdString(doc->dump()), afterSet);
        QCOMPARE(QString::fromStdString(doc->sorted().dump()), sorted);
        QCOMPARE(QString::fromStdString(doc->dump()), afterSet);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include must stay
// below, because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_JsonValue)
#include "tst_json_value.moc"
