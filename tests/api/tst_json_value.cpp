// The endpoint's JSON reader on the shapes a request line can take: members
// and items read in order and written back as they came, and every malformed
// container refused with the reason a client is told.

#include <QtTest>

#include <string>

#include "api/json_value.h"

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
};

QTEST_GUILESS_MAIN(tst_JsonValue)
#include "tst_json_value.moc"
