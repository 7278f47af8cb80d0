// The JSON reader and writer on the shapes a request line can take: members
// and items read in order and written back as they came, every malformed
// container refused with the reason a client is told, and numbers taken as
// integers only when written as integers; and the indented layout of the
// files the program writes.

#include <QJsonDocument>
#include <QtTest>

#include <string>

#include "common/json_value.h"

class tst_JsonValue : public QObject {
    Q_OBJECT
private slots:
    void containersReadAndWrittenBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("empty object") << "{ }" << "{}";
        QTest::newRow("empty array") << "[ ]" << "[]";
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
        QVERIFY2(value, error.what.c_str());
        QCOMPARE(QString::fromStdString(value->dump()), written);
    }

    // The files the program keeps (profiles, exports) have the layout Qt's
    // JSON writer gave them, which sorts members: the same documents, sorted,
    // must come out byte for byte as it writes them.
    void indentedAsQtWritesFiles_data()
    {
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
        QCOMPARE(qtError.error, QJsonParseError::NoError);
        QCOMPARE(QByteArray::fromStdString(value->dumpIndented()), qt.toJson(QJsonDocument::Indented));
    }

    void malformedContainersRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("array without comma") << "[1 2]" << "',' or ']' expected";
        QTest::newRow("object without comma") << "{\"a\":1 \"b\":2}" << "',' or '}' expected";
        QTest::newRow("array cut short") << "[1," << "unexpected end of text";
        QTest::newRow("object cut short") << "{\"a\":1" << "unexpected end of text";
        QTest::newRow("member name not a string") << "{a:1}" << "a member name expected";
        QTest::newRow("member without colon") << "{\"a\" 1}" << "':' expected";
        QTest::newRow("trailing comma in an object") << "{\"a\":1,}" << "a member name expected";
        QTest::newRow("too deep") << QString(json::kMaxDepth + 1, '[') + QString(json::kMaxDepth + 1, ']')
                                  << "nested too deeply";
    }
    void malformedContainersRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, why);
        json::ParseError error;
        QVERIFY(!json::parse(text.toStdString(), &error));
        QCOMPARE(QString::fromStdString(error.what), why);
    }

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
        QTest::newRow("just below one") << "0.99999999999999999" << false << 0LL;
        QTest::newRow("just below 255") << "254.999999999999999" << false << 0LL;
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
        QVERIFY(v);
        const auto n = v->integer(-8, 255);
        QCOMPARE(n.has_value(), taken);
        if (taken)
            QCOMPARE(qlonglong(*n), value);
    }
};

QTEST_GUILESS_MAIN(tst_JsonValue)
#include "tst_json_value.moc"
