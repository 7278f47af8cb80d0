// The register mirror on its own: composition of register bytes from fields,
// bit-field extraction, resets and access by name. No port is open, so every
// write operation fails to send but still composes into the mirror.

#include "rig/model_rig.h"

#include "model/als_level.h"
#include "model/register_fields.h"
#include "model/register_table.h"

#include <algorithm>

#include <QMetaObject>
#include <QtTest>

// The tests follow a value through the mirror. Setters store fields, a load or set operation
// composes them into a register byte, a reply overwrites the register alone, and the resets clear
// one part or the other. The table tests in the middle check that names, link codes, write order
// and bit placements agree, since composing and decoding both lean on them. Tests that touch the
// mirror build a ModelRig of their own, so no value carries over from one row or test to the next.
class tst_RegisterMirror : public QObject {
    Q_OBJECT

private slots:
    void newMirrorComposesZero();
    void compose_data();
    void compose();
    void setBit_data();
    void setBit();
    void propertyRoundTrip_data();
    void propertyRoundTrip();
    void propertySetterStoresOnly();
    void booleanFieldCountsAsOne();
    void unknownNameIsRefused();
    void namesFollowTheRegisterTable();
    void codeLookup_data();
    void codeLookup();
    void registerRowAgreesWithTheLink_data();
    void registerRowAgreesWithTheLink();
    void everyFieldHasOneHome();
    void fieldValueInItsRegister_data();
    void fieldValueInItsRegister();
    void comparatorLevel_data();
    void comparatorLevel();
    void resetClearsMirrorButKeepsFirmwareVersion();
    void resetBLSENKeepsRegister();
    void replyLeavesFieldsAlone();
};

void tst_RegisterMirror::newMirrorComposesZero()
{
    ModelRig rig;
    QVERIFY(!rig.registers.Response_Byte().has_value());
    // The names come from the class itself, so a value added to its list is covered without a
    // change here. The Latin-1 copy lives until the end of the statement, long enough for
    // property() to read the pointer.
    for (const QString& name : RegisterClass::valueNames())
        QCOMPARE(rig.registers.property(name.toLatin1().constData()).toInt(), 0);
    for (const QString& name : RegisterClass::registerNames())
        QCOMPARE(rig.registers.composedValue(*RegisterClass::valueId(name)), 0);
    // This text is there before any reply has arrived. It is still the same after replies have set
    // the separate version numbers, as the reset test shows.
    QCOMPARE(rig.registers.SWVER(), QStringLiteral("VOXRv2.3.15"));
}

void tst_RegisterMirror::compose_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QString>("reg");
    QTest::addColumn<int>("expected");

    // NSTBY sits at bit 5 and BLEN at bit 0: 0x20 + 0x01 = 0x21.
    QTest::newRow("MDCR standby off, backlight on") << "load_MDCR" << QVariantMap{{"NSTBY", 1}, {"BLEN", 1}} << "MDCR" << 0x21;
    // INT_CFG is bit 6 and SIS_EN bit 2, so the sum is 0x40 + 0x20 + 0x04 = 0x64.
    QTest::newRow("MDCR interrupt page") << "load_MDCR" << QVariantMap{{"INT_CFG", 1}, {"NSTBY", 1}, {"SIS_EN", 1}} << "MDCR" << 0x64;
    QTest::newRow("MDCR every field") << "load_MDCR"
                                      << QVariantMap{{"INT_CFG", 1}, {"NSTBY", 1}, {"DIM_EN", 1}, {"SIS_EN", 1}, {"CMP_AUTOEN", 1}, {"BLEN", 1}}
                                      << "MDCR" << 0x77;
    QTest::newRow("INTR_EN every enable") << "load_INTR_EN"
                                          << QVariantMap{{"SHORT_IEN", 1}, {"TSD_IEN", 1}, {"OVP_IEN", 1}, {"CMP2_IEN", 1}, {"CMP_IEN", 1}}
                                          << "INTR_EN" << 0x1F;
    // SEL_AB goes to bit 6, BLV is shifted by 3, Law by 1 and FOVR stays at bit 0: 0x40 + 0x10 +
    // 0x06 + 0x01 = 0x57.
    QTest::newRow("CFGR") << "load_CFGR" << QVariantMap{{"SEL_AB", 1}, {"BLV", 2}, {"Law", 3}, {"FOVR", 1}} << "CFGR" << 0x57;
    // 4 << 3 is 0x20, one bit above the two that BLV has. Composing doesn't clip a field to its
    // width, so a caller has to keep the value in range.
    QTest::newRow("CFGR wide field spills, not masked") << "load_CFGR" << QVariantMap{{"BLV", 4}} << "CFGR" << 0x20;
    // -8 moved up by 4 is -128, or 0xFFFFFF80, and SCFI adds 1. The mirror holds a full int, so
    // the expected value is negative and wider than a byte; masking it to 0x81 would fail this
    // row.
    QTest::newRow("ISCF negative field spills upwards, not masked")
        << "load_ISCF" << QVariantMap{{"SCFO", -8}, {"SCFI", 1}} << "ISCF" << int(0xFFFFFF81u);
    // A bool stored through the property system must count as 1, here landing on bit 2.
    QTest::newRow("ISCC SC3_EN true") << "load_ISCC" << QVariantMap{{"SC3_EN", true}} << "ISCC" << 0x04;
    QTest::newRow("ISCC SC7 and SC1") << "load_ISCC" << QVariantMap{{"SC7_EN", 1}, {"SC1_EN", 1}} << "ISCC" << 0x41;
    // Four two-bit values fill the byte from the top: 3 << 6, 1 << 4, 2 << 2 and 3 give 0xC0 +
    // 0x10 + 0x08 + 0x03 = 0xDB.
    QTest::newRow("ISCT1") << "load_ISCT1" << QVariantMap{{"SCON", 3}, {"SC7OFF", 1}, {"SC6OFF", 2}, {"SC5OFF", 3}} << "ISCT1" << 0xDB;
    QTest::newRow("ISCT2 SC4OFF only") << "load_ISCT2" << QVariantMap{{"SC4OFF", 3}} << "ISCT2" << 0xC0;
    QTest::newRow("ISCT2 low off-times") << "load_ISCT2" << QVariantMap{{"SC3OFF", 1}, {"SC2OFF", 2}, {"SC1OFF", 3}} << "ISCT2" << 0x1B;
    QTest::newRow("ISCF") << "load_ISCF" << QVariantMap{{"SCFO", 15}, {"SCFI", 1}} << "ISCF" << 0xF1;
    // SCR takes bit 7 and SCD7 the seven bits below it, so 0x80 + 0x7F fills the byte without
    // overlap.
    QTest::newRow("ISC7 range bit and current") << "load_ISC7" << QVariantMap{{"SCR", 1}, {"SCD7", 0x7F}} << "ISC7" << 0xFF;
    QTest::newRow("BLFR") << "load_BLFR" << QVariantMap{{"BL_FO", 0xA}, {"BL_FI", 0x5}} << "BLFR" << 0xA5;
    // FILT gives 7 << 5 = 0xE0 and L3_EN gives 0x02. FORCE_RD, L3_OUT and L2_OUT are stored as 1
    // but must leave bits 4 to 2 clear, so the result is 0xE2.
    QTest::newRow("CCFG output bits never composed")
        << "load_CCFG" << QVariantMap{{"FILT", 7}, {"FORCE_RD", 1}, {"L3_OUT", 1}, {"L2_OUT", 1}, {"L3_EN", 1}, {"L2_EN", 0}} << "CCFG" << 0xE2;
    // The same rule for the second comparator: 2 << 5 is 0x40, L2_EN2 adds 0x01, and the three
    // stored ones that aren't composed add nothing.
    QTest::newRow("CCFG2 output bits never composed")
        << "load_CCFG2" << QVariantMap{{"FILT2", 2}, {"FORCE_RD2", 1}, {"L3_OUT2", 1}, {"L2_OUT2", 1}, {"L3_EN2", 0}, {"L2_EN2", 1}} << "CCFG2" << 0x41;
    QTest::newRow("CCFG every composed field") << "load_CCFG" << QVariantMap{{"FILT", 7}, {"L3_EN", 1}, {"L2_EN", 1}} << "CCFG" << 0xE3;
    QTest::newRow("CCFG2 every composed field") << "load_CCFG2" << QVariantMap{{"FILT2", 7}, {"L3_EN2", 1}, {"L2_EN2", 1}} << "CCFG2" << 0xE3;
    QTest::newRow("set_BLSEN_reg D2EN") << "set_BLSEN_reg" << QVariantMap{{"D2EN", 1}} << "BLSEN" << 0x02;
    QTest::newRow("set_BLSEN_reg D7EN D1EN") << "set_BLSEN_reg" << QVariantMap{{"D7EN", true}, {"D1EN", true}} << "BLSEN" << 0x41;
    // Even the read operation composes BLSEN from the enable fields, so calling it replaces
    // whatever the mirror held for that register.
    QTest::newRow("read_BLSEN composes first") << "read_BLSEN" << QVariantMap{{"D2EN", 1}} << "BLSEN" << 0x02;
    // Unlike the two operations above, this one doesn't compose: D3EN is 1, yet the stored 0x10
    // comes through unchanged. To send new enables, compose with set_BLSEN_reg first.
    QTest::newRow("load_BLSEN sends the stored value") << "load_BLSEN" << QVariantMap{{"D3EN", 1}, {"BLSEN", 0x10}} << "BLSEN" << 0x10;
    // A register stored whole keeps its own value, and its single-bit fields don't take part in
    // the load.
    QTest::newRow("MDCR2 stored whole") << "load_MDCR2" << QVariantMap{{"MDCR2", 0x1F}, {"SHORT_INT", 1}} << "MDCR2" << 0x1F;
    QTest::newRow("BLMX1 stored whole") << "load_BLMX1" << QVariantMap{{"BLMX1", 0x33}} << "BLMX1" << 0x33;
}

void tst_RegisterMirror::compose()
{
    QFETCH(QString, operation);
    QFETCH(QVariantMap, fields);
    QFETCH(QString, reg);
    QFETCH(int, expected);

    ModelRig rig;
    // The map hands the fields over in key order, not in the order of the row. That does no harm
    // because the setters only store and nothing is composed until the operation runs.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QVERIFY(rig.registers.setProperty(it.key().toLatin1().constData(), it.value()));
    // set_BLSEN_reg is called directly, while the other operations are found by name.
    // invokeMethod() returns false for a name the meta-object doesn't know, so a misspelt row
    // fails here. The direct connection runs the operation before the call returns, so the result
    // can be read on the next line.
    if (operation == QLatin1String("set_BLSEN_reg"))
        rig.registers.set_BLSEN_reg();
    else
        QVERIFY(QMetaObject::invokeMethod(&rig.registers, operation.toLatin1().constData(), Qt::DirectConnection));

    // The loop after this check skips the register itself, because some rows store it along with
    // the fields and the operation may rewrite it.
    QCOMPARE(rig.registers.property(reg.toLatin1().constData()).toInt(), expected);
    // Composing leaves the fields as they were stored.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (it.key() != reg)
            QCOMPARE(rig.registers.value(it.key()), it.value().toInt());
}

// Despite its name, setBit reads: it takes length bits of data starting at position and returns
// them moved down to bit 0. It changes nothing in the mirror.
void tst_RegisterMirror::setBit_data()
{
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");

    QTest::newRow("0x0C bit 3") << 0x0C << 3 << 1 << 1;
    QTest::newRow("0x0C bit 2") << 0x0C << 2 << 1 << 1;
    QTest::newRow("0x08 bit 2") << 0x08 << 2 << 1 << 0;
    QTest::newRow("0x08 bit 3") << 0x08 << 3 << 1 << 1;
    // 0xFF moved down by 5 leaves 7, and three bits of that are 7. The next row gives 0xAB >> 4 =
    // 0xA in the same way.
    QTest::newRow("0xFF bits 7-5") << 0xFF << 5 << 3 << 7;
    QTest::newRow("0xAB high nibble") << 0xAB << 4 << 4 << 0xA;
    QTest::newRow("0xAB whole byte") << 0xAB << 0 << 8 << 0xAB;
    QTest::newRow("length 0 at 0") << 0xFF << 0 << 0 << 0;
    QTest::newRow("length 0 at 4") << 0x12 << 4 << 0 << 0;
    // In C++ a shift by a negative count, or by at least the width of the type, is undefined. This
    // row and the next therefore expect a plain 0 for such arguments.
    QTest::newRow("negative length") << 0xFF << 0 << -1 << 0;
    QTest::newRow("position beyond int") << 0xFF << 40 << 1 << 0;
}

void tst_RegisterMirror::setBit()
{
    QFETCH(int, data);
    QFETCH(int, position);
    QFETCH(int, length);
    QFETCH(int, expected);
    QCOMPARE(RegisterClass::setBit(data, position, length), expected);
}

void tst_RegisterMirror::propertyRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : RegisterClass::valueNames())
        QTest::newRow(qPrintable(name)) << name;
}

void tst_RegisterMirror::propertyRoundTrip()
{
    QFETCH(QString, name);
    ModelRig rig;
    const QByteArray key = name.toLatin1();

    // Each way in is checked through both the property and the by-name access, so the two must
    // share one stored value. 0x5A and 0x3C differ, so a second write that did nothing would show.
    QVERIFY(rig.registers.setProperty(key.constData(), 0x5A));
    QCOMPARE(rig.registers.property(key.constData()).toInt(), 0x5A);
    QCOMPARE(rig.registers.value(name), 0x5A);

    QVERIFY(rig.registers.setValue(name, 0x3C));
    QCOMPARE(rig.registers.property(key.constData()).toInt(), 0x3C);

    // Only that one value changed.
    for (const QString& other : RegisterClass::valueNames())
        if (other != name)
            QCOMPARE(rig.registers.value(other), 0);
}

void tst_RegisterMirror::propertySetterStoresOnly()
{
    ModelRig rig;
    // The spies are connected before the first setter runs, so a signal sent by any of the three
    // calls would be counted.
    QSignalSpy status(&rig.registers, &RegisterClass::statusUpdated);
    QSignalSpy logs(&rig.registers, &RegisterClass::updateLogs);

    rig.registers.setProperty("NSTBY", 1);
    rig.registers.setProperty("BLEN", 1);
    // The typed setter has to behave like the property path: it stores the field and leaves BLSEN
    // for a later composing operation.
    rig.registers.setD2EN(1);

    // NSTBY and BLEN would compose to 0x21. MDCR still being 0 shows that storing them started no
    // load.
    QCOMPARE(rig.registers.MDCR(), 0);
    QCOMPARE(rig.registers.BLSEN(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(logs.count(), 0);
}

void tst_RegisterMirror::booleanFieldCountsAsOne()
{
    ModelRig rig;
    QVERIFY(rig.registers.setProperty("FOVR", true));
    QCOMPARE(rig.registers.FOVR(), 1);
    QVERIFY(rig.registers.setProperty("FOVR", false));
    QCOMPARE(rig.registers.FOVR(), 0);
}

void tst_RegisterMirror::unknownNameIsRefused()
{
    ModelRig rig;
    // The flag starts out true, so the check below proves that value() cleared it. The returned 0
    // alone can't tell an unknown name from a stored zero.
    bool ok = true;
    QCOMPARE(rig.registers.value(QStringLiteral("BLEN2"), &ok), 0);
    QVERIFY(!ok);
    // Names match exactly: neither a leading underscore nor lower case reaches MDCR, and the
    // refused value isn't stored.
    QVERIFY(!rig.registers.setValue(QStringLiteral("_MDCR"), 5));
    QVERIFY(!rig.registers.setValue(QStringLiteral("mdcr"), 5));
    QCOMPARE(rig.registers.MDCR(), 0);
}

void tst_RegisterMirror::namesFollowTheRegisterTable()
{
    // Same order and names as the controller board's code table.
    QStringList fromCodeTable;
    // Rows with an empty short name stand for codes that belong to no register, such as the
    // version queries, and are left out of the comparison.
    for (const auto& row : frameCodeTable())
        if (row.shortName[0] != '\0')
            fromCodeTable << QString::fromLatin1(row.shortName);
    QCOMPARE(RegisterClass::registerNames(), fromCodeTable);
    QCOMPARE(RegisterClass::registerNames().size(), 37);
    // Registers come first and fields after them. The loops below rely on this split when they
    // treat an index under RegisterCount as a register and the rest, up to ValueCount, as fields.
    QCOMPARE(RegisterClass::valueNames(), RegisterClass::registerNames() + RegisterClass::fieldNames());
    for (const char* field : {"MFID", "DVID", "SHORT_INT", "TSD_INT", "OVP_INT", "CMP2_INT", "CMP_INT", "FORCE_RD", "FORCE_RD2"})
        QVERIFY2(RegisterClass::fieldNames().contains(QLatin1String(field)), field);
}

void tst_RegisterMirror::codeLookup_data()
{
    QTest::addColumn<bool>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("command MFDVID") << true << "BKL52X_MOD_MFDVID" << QVariant(5);
    QTest::newRow("command MDCR") << true << "BKL52X_MOD_MDCR" << QVariant(7);
    QTest::newRow("command PH2LEVH") << true << "BKL52X_MOD_PH2LEVH" << QVariant(77);
    QTest::newRow("command LED") << true << "LED" << QVariant(1);
    QTest::newRow("command CMD_Minor") << true << "CMD_Minor" << QVariant(84);
    // A failed lookup returns a text where a successful one returns an int, so callers have to
    // look at the type of the result before using it as a code.
    QTest::newRow("command unknown") << true << "BKL52X_MOD_FOO" << QVariant(QStringLiteral("Invalid Command"));
    // Command and reply names are kept apart: a reply name given to the command lookup is unknown
    // there, even though its code exists.
    QTest::newRow("command is a reply name") << true << "BKL52X_MOD_MDCR_RSP" << QVariant(QStringLiteral("Invalid Command"));
    QTest::newRow("reply MDCR") << false << "BKL52X_MOD_MDCR_RSP" << QVariant(8);
    QTest::newRow("reply LED") << false << "LED_RSP" << QVariant(2);
    QTest::newRow("reply RSP_Major") << false << "RSP_Major" << QVariant(81);
    QTest::newRow("reply unknown") << false << "MDCR" << QVariant(QStringLiteral("Invalid Response"));
}

void tst_RegisterMirror::codeLookup()
{
    QFETCH(bool, command);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    const QVariant got = command ? RegisterClass::BKL52X_MOD_COMMAND(name) : RegisterClass::BKL52X_MOD_RESPONSE(name);
    // QVariant can treat values of different types as equal, an int and a double for example, so
    // the type is compared separately first.
    QCOMPARE(got.userType(), expected.userType());
    QCOMPARE(got, expected);
}

void tst_RegisterMirror::registerRowAgreesWithTheLink_data()
{
    QTest::addColumn<int>("reg");
    // The index is cast straight to a Value, which works because the registers occupy the range
    // from 0 to RegisterCount - 1.
    for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i)
        QTest::newRow(qPrintable(RegisterClass::valueName(static_cast<RegisterClass::Value>(i)))) << static_cast<int>(i);
}

void tst_RegisterMirror::registerRowAgreesWithTheLink()
{
    QFETCH(int, reg);
    const auto id = static_cast<RegisterClass::Value>(reg);
    const regtable::RegisterRow& row = regtable::row(id);
    // The row found for a register must name that same register, so a table row put in the wrong
    // place fails here before its contents are checked.
    QCOMPARE(static_cast<int>(row.reg), reg);

    // The codes the register's operations send and the decoder answers to
    // are the link's, and a reply code leads back to its own register only.
    const std::string name = RegisterClass::valueName(id).toStdString();
    QCOMPARE(regtable::commandCode(id), *commandCodeOf("BKL52X_MOD_" + name));
    QCOMPARE(regtable::replyCode(id), *replyCodeOf("BKL52X_MOD_" + name + "_RSP"));
    // A reply code is its command code plus one: MDCR is asked for with 7 and answers with 8.
    QCOMPARE(regtable::replyCode(id), regtable::commandCode(id) + 1);
    QCOMPARE(regtable::registerOfReply(regtable::replyCode(id)), std::optional<RegisterClass::Value>(id));
    // A command code must not be taken for a reply, or the decoder would store a value for a frame
    // that isn't an answer.
    QVERIFY(!regtable::registerOfReply(regtable::commandCode(id)));

    // A negative writeOrder marks a register that can't be written. Otherwise it is the register's
    // position in the list a load follows.
    QCOMPARE(row.writable(), row.writeOrder >= 0);
    QCOMPARE(RegisterClass::isWritable(id), row.writable());
    const auto order = RegisterClass::writableRegisters();
    // The count catches a register listed twice or a read-only one that slipped in. The position
    // check after it then ties the list to writeOrder.
    QCOMPARE(std::count(order.begin(), order.end(), id), row.writable() ? 1 : 0);
    if (row.writable())
        QCOMPARE(order.at(static_cast<std::size_t>(row.writeOrder)), id);

    // Fields fit the byte, do not overlap and are listed highest bit first.
    int taken = 0;
    // 8 is one above the top bit of a byte, so the first field may start at any bit, and each
    // later one must start lower than the one before.
    int lastShift = 8;
    bool hasSettings = false;
    for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f) {
        const QByteArray what = RegisterClass::valueName(f->field).toLatin1();
        QVERIFY2(!fields::isRegister(f->field), what.constData());
        // Width and shift are bounded before the mask is built from them, which also keeps the
        // shifts below valid.
        QVERIFY2(f->width >= 1 && f->shift >= 0 && f->shift + f->width <= 8, what.constData());
        QVERIFY2(f->shift < lastShift, what.constData());
        lastShift = f->shift;
        // A width of 2 at shift 3 gives ((1 << 2) - 1) << 3 = 0x18. A bit already in taken would
        // mean two fields claim it, and composing would merge their values.
        const int mask = ((1 << f->width) - 1) << f->shift;
        QVERIFY2((taken & mask) == 0, what.constData());
        taken |= mask;
        // At least one field must be a setting for a composed register, since a write made from
        // status fields alone would have nothing to send.
        hasSettings = hasSettings || f->kind == regtable::FieldKind::Setting;
        // A name list covers every code the field can hold.
        if (f->meaning.reading == regtable::Reading::Names || f->meaning.reading == regtable::Reading::Switch)
            QCOMPARE(f->meaning.count, 1 << f->width);
    }
    // A composed write has fields to compose it from.
    if (row.write == regtable::Write::Composed)
        QVERIFY(hasSettings);
}

void tst_RegisterMirror::everyFieldHasOneHome()
{
    // Starting at RegisterCount skips the registers, so each index here is a field.
    for (std::size_t i = RegisterClass::RegisterCount; i < RegisterClass::ValueCount; ++i) {
        const auto field = static_cast<RegisterClass::Value>(i);
        const QByteArray what = RegisterClass::valueName(field).toLatin1();
        int homes = 0;
        for (const auto& row : regtable::rows())
            for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f)
                if (f->field == field) {
                    // The table is searched row by row as an independent check on fieldHome(),
                    // which has to name the same register as the row the field was found in.
                    ++homes;
                    QVERIFY2(regtable::fieldHome(field) && regtable::fieldHome(field)->reg == row.reg, what.constData());
                }
        QVERIFY2(homes <= 1, what.constData());
        // A field in no row must give an empty optional and not some default register, so callers
        // can tell that it has no bits to read.
        QCOMPARE(regtable::fieldHome(field).has_value(), homes == 1);
    }
    // The identifier's halves and the forced reads are held by no register.
    for (RegisterClass::Value field : {RegisterClass::Value::MFID, RegisterClass::Value::DVID,
                                       RegisterClass::Value::FORCE_RD, RegisterClass::Value::FORCE_RD2})
        QVERIFY(!regtable::fieldHome(field));
}

// A field's value out of its register's value, as the chip's bits place it
// (the same values the compose rows above put together).
void tst_RegisterMirror::fieldValueInItsRegister_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QVariantMap>("fields");

    QTest::newRow("CFGR") << "CFGR" << 0x57 << QVariantMap{{"SEL_AB", 1}, {"BLV", 2}, {"Law", 3}, {"FOVR", 1}};
    QTest::newRow("CFGR zero") << "CFGR" << 0x00 << QVariantMap{{"SEL_AB", 0}, {"BLV", 0}, {"Law", 0}, {"FOVR", 0}};
    // 0x10 is bit 4, SHORT_INT. In the next row 0x0C is bits 3 and 2, the thermal and overvoltage
    // flags.
    QTest::newRow("MDCR2 short only") << "MDCR2" << 0x10
                                      << QVariantMap{{"SHORT_INT", 1}, {"TSD_INT", 0}, {"OVP_INT", 0}};
    QTest::newRow("MDCR2 thermal and overvoltage") << "MDCR2" << 0x0C
                                                   << QVariantMap{{"SHORT_INT", 0}, {"TSD_INT", 1}, {"OVP_INT", 1}};
    // 0xEC splits into 0xE0 for FILT = 7 and 0x0C for the two outputs, with the enables at 0. The
    // outputs can be read from a register value although composing never writes them.
    QTest::newRow("CCFG outputs") << "CCFG" << 0xEC
                                  << QVariantMap{{"FILT", 7}, {"L3_OUT", 1}, {"L2_OUT", 1}, {"L3_EN", 0}, {"L2_EN", 0}};
    QTest::newRow("CCFG2 enables") << "CCFG2" << 0x43
                                   << QVariantMap{{"FILT2", 2}, {"L3_OUT2", 0}, {"L2_OUT2", 0}, {"L3_EN2", 1}, {"L2_EN2", 1}};
    QTest::newRow("ISCF") << "ISCF" << 0xF1 << QVariantMap{{"SCFO", 15}, {"SCFI", 1}};
    QTest::newRow("ISCC") << "ISCC" << 0x41 << QVariantMap{{"SC7_EN", 1}, {"SC2_EN", 0}, {"SC1_EN", 1}};
    // A register's own id passed as a field gives 0, not the register's value of 0x33.
    QTest::newRow("a register is no field") << "BLMX1" << 0x33 << QVariantMap{{"BLMX1", 0}};
}

void tst_RegisterMirror::fieldValueInItsRegister()
{
    QFETCH(QString, reg);
    QFETCH(int, value);
    QFETCH(QVariantMap, fields);

    ModelRig rig;
    // Only the register is stored, so the field values of the mirror stay 0. The second comparison
    // in the loop can match a nonzero field only if the bits are taken from the register.
    QVERIFY(rig.registers.setProperty(reg.toLatin1().constData(), value));
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const auto field = RegisterClass::valueId(it.key());
        QVERIFY2(field, qPrintable(it.key()));
        QCOMPARE(fields::valueOf(*field, value), it.value().toInt());
        // From the model's copy of the register, which holds only the register.
        QCOMPARE(fields::valueOf(*field, rig.registers), it.value().toInt());
    }
}

// The comparator's ambient-light level from CCFG or CCFG2 as read: off while
// neither level is enabled, else from the level outputs.
void tst_RegisterMirror::comparatorLevel_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("level");

    for (const char* reg : {"CCFG", "CCFG2"}) {
        // The lambda puts the register name in front of the row text, which keeps row names
        // distinct across the two registers, and returns the row so that values can be streamed
        // into it.
        const auto row = [reg](const char* what) -> QTestData& { return QTest::addRow("%s %s", reg, what); };
        // 0xEC has both enable bits clear, so the level is 0 although both output bits are set.
        row("disabled, outputs ignored") << reg << 0xEC << 0;
        row("enabled, both outputs low") << reg << 0x03 << 1;
        // 0x05 is the L2 output (bit 2) with the L2 enable (bit 0), so one enabled level is enough
        // for a reading.
        row("L2 enabled alone, L2 out high") << reg << 0x05 << 2;
        // 0x0B has the L3 output high and the L2 output low and still gives 3. L3 decides first,
        // and the next row gives the same with both high.
        row("L3 out high") << reg << 0x0B << 3;
        row("both outputs high") << reg << 0x0F << 3;
    }
}

void tst_RegisterMirror::comparatorLevel()
{
    QFETCH(QString, reg);
    QFETCH(int, value);
    QFETCH(int, level);
    // The leading :: is needed: inside the class the plain name finds the test method, which hides
    // the free function.
    QCOMPARE(::comparatorLevel(*RegisterClass::valueId(reg), value), level);
}

void tst_RegisterMirror::resetClearsMirrorButKeepsFirmwareVersion()
{
    ModelRig rig;
    RegisterClass& r = rig.registers;
    // The three codes are the replies for the major, feature and minor version. Their values
    // differ from one another, so a mix-up between the parts would show.
    for (const auto& [code, value] : {std::pair{81, 1}, std::pair{83, 4}, std::pair{85, 2}}) {
        ParsedReply reply;
        reply.bytes = {code, 2, 0, value};
        reply.crcMatched = true;
        // The reply has to be stored before UpdateRegisterTable(), which decodes the stored one
        // and takes no argument. The value to decode is the last of the four bytes.
        r.setResponse_Byte(reply);
        r.UpdateRegisterTable();
    }
    QCOMPARE(r._sw_maj_ver(), 1);
    QCOMPARE(r._sw_feat_ver(), 4);
    QCOMPARE(r._sw_min_ver(), 2);
    // Everything is set to 1 first, because a fresh mirror is all zeros and the reset would have
    // nothing to prove.
    for (const QString& name : RegisterClass::valueNames())
        r.setValue(name, 1);

    r.ResetRegisterTable();

    // The reset also drops the stored reply, so a later update can't decode an old one into the
    // cleared mirror.
    QVERIFY(!r.Response_Byte().has_value());
    for (const QString& name : RegisterClass::valueNames())
        QCOMPARE(r.value(name), 0);
    // The version numbers describe the connected board and not the chip's registers, so they
    // outlive the reset.
    QCOMPARE(r._sw_maj_ver(), 1);
    QCOMPARE(r._sw_feat_ver(), 4);
    QCOMPARE(r._sw_min_ver(), 2);
    QCOMPARE(r.SWVER(), QStringLiteral("VOXRv2.3.15"));
}

void tst_RegisterMirror::resetBLSENKeepsRegister()
{
    ModelRig rig;
    RegisterClass& r = rig.registers;
    for (const char* f : {"D1EN", "D2EN", "D3EN", "D4EN", "D5EN", "D6EN", "D7EN"})
        r.setProperty(f, 1);
    // The seven enables would compose to 0x7F, or to 0 once cleared. 0x55 is neither, so a reset
    // that composed the register again would be noticed.
    r.setBLSEN(0x55);
    r.setISCC(0x11);

    // This clears the enable fields alone. BLSEN then no longer matches them until an operation
    // composes it again.
    r.ResetBLSEN();

    for (const char* f : {"D1EN", "D2EN", "D3EN", "D4EN", "D5EN", "D6EN", "D7EN"})
        QCOMPARE(r.property(f).toInt(), 0);
    QCOMPARE(r.BLSEN(), 0x55);
    QCOMPARE(r.ISCC(), 0x11);
}

void tst_RegisterMirror::replyLeavesFieldsAlone()
{
    ModelRig rig;
    RegisterClass& r = rig.registers;
    // These fields would compose to 0x40 + 0x10 + 0x02 = 0x52, while the reply below carries 0 for
    // the same register.
    r.setSEL_AB(1);
    r.setBLV(2);
    r.setLaw(1);
    ParsedReply reply;
    reply.bytes = {0x0E, 2, 0, 0x00}; // CFGR reply with value 0
    reply.crcMatched = true;
    r.setResponse_Byte(reply);
    r.UpdateRegisterTable();

    // Decoding writes the register and leaves the fields as the settings last stored, so the two
    // may disagree after a read. Code that wants the bits as the chip reported them has to take
    // them from the register, as fields::valueOf does.
    QCOMPARE(r.CFGR(), 0);
    QCOMPARE(r.SEL_AB(), 1);
    QCOMPARE(r.BLV(), 2);
    QCOMPARE(r.Law(), 1);
}

QTEST_GUILESS_MAIN(tst_RegisterMirror)
#include "tst_register_mirror.moc"
