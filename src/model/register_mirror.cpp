// The mirror: one value per register and field, their names, and the local
// operations that compose a register from its fields or spread a register
// over them. Nothing here sends a frame.

#include "model/register_class.h"

#include "model/register_table.h"

#include "mw/bkl52x_system.h"

#include <QHash>

#include <algorithm>

using V = RegisterClass::Value;

namespace {

// Indexed by a Value's number, so the order here must be that of the enum: registers first, then
// fields.
constexpr const char* kValueNames[] = {
#define BKL52X_NAME(name) #name,
    BKL52X_REGISTER_LIST(BKL52X_NAME) BKL52X_FIELD_LIST(BKL52X_NAME)
#undef BKL52X_NAME
};
// Compares the counts only; two names swapped would pass.
static_assert(sizeof(kValueNames) / sizeof(kValueNames[0]) == RegisterClass::ValueCount, "name table out of step");
// registerNames and fieldNames split the table at RegisterCount, which holds only while PH2LEVH is
// the last register.
static_assert(static_cast<std::size_t>(V::PH2LEVH) + 1 == RegisterClass::RegisterCount, "registers come first");

} // namespace

RegisterClass::RegisterClass(BKL52XSystem& system, QObject* parent, std::chrono::milliseconds transactionPause,
                             std::chrono::milliseconds identifierWait)
    : QObject(parent)
    , BKL52X_System(system)
    , m_transactionPause(transactionPause)
    , m_identifierWait(identifierWait)
{
    // The decoder logs from the read-data thread.
    registerLogLevelType();
    for (auto& v : m_values)
        v.store(0);
}

RegisterClass::~RegisterClass() = default;

QStringList RegisterClass::registerNames()
{
    QStringList out;
    for (std::size_t i = 0; i < RegisterCount; ++i)
        out << QString::fromLatin1(kValueNames[i]);
    return out;
}

QStringList RegisterClass::fieldNames()
{
    QStringList out;
    for (std::size_t i = RegisterCount; i < ValueCount; ++i)
        out << QString::fromLatin1(kValueNames[i]);
    return out;
}

QStringList RegisterClass::valueNames()
{
    QStringList out;
    for (const char* n : kValueNames)
        out << QString::fromLatin1(n);
    return out;
}

std::optional<RegisterClass::Value> RegisterClass::valueId(const QString& name)
{
    // Built on the first call and only read afterwards. The lookup is case-sensitive: "Law" is
    // found, "LAW" is not.
    static const QHash<QString, int> byName = [] {
        QHash<QString, int> h;
        for (std::size_t i = 0; i < ValueCount; ++i)
            h.insert(QString::fromLatin1(kValueNames[i]), static_cast<int>(i));
        return h;
    }();
    const auto it = byName.constFind(name);
    if (it == byName.constEnd())
        return std::nullopt;
    return static_cast<Value>(it.value());
}

QString RegisterClass::valueName(Value v)
{
    // No range check here: v must be a real Value.
    return QString::fromLatin1(kValueNames[index(v)]);
}

// An unknown name gives 0, which is also an ordinary value; only ok tells the two apart. ok may be
// null.
int RegisterClass::value(const QString& name, bool* ok) const
{
    const auto id = valueId(name);
    if (ok)
        *ok = id.has_value();
    return id ? value(*id) : 0;
}

bool RegisterClass::setValue(const QString& name, int x)
{
    const auto id = valueId(name);
    if (!id)
        return false;
    setValue(*id, x);
    return true;
}

std::optional<ParsedReply> RegisterClass::Response_Byte() const
{
    // The reply is copied out under the mutex, so the caller's copy stays whole when
    // setResponse_Byte replaces the stored one.
    std::lock_guard<std::mutex> guard(m_responseMutex);
    return m_response;
}

void RegisterClass::setResponse_Byte(const std::optional<ParsedReply>& reply)
{
    std::lock_guard<std::mutex> guard(m_responseMutex);
    m_response = reply;
}

QString RegisterClass::SWVER() const
{
    return QStringLiteral("VOXRv2.3.15");
}

// Returns the mutex without locking it; the caller must do that. It belongs to the system object,
// so register models built on the same system share it.
std::mutex& RegisterClass::lock() const
{
    return BKL52X_System.transactionLock;
}

// ---------------------------------------------------------------------------
// Local operations

int RegisterClass::composedValue(Value reg) const
{
    // The id of a field is not composed; its own value comes back.
    if (!regtable::isRegister(reg))
        return value(reg);
    const regtable::RegisterRow& row = regtable::row(reg);
    const bool hasSettings = std::any_of(row.fieldsBegin(), row.fieldsEnd(), [](const regtable::FieldRow& f) {
        return f.kind == regtable::FieldKind::Setting;
    });
    // A register without settings of its own (MDCR2, BLMX1, ...) is held whole.
    if (!hasSettings)
        return value(reg);
    // Not masked: each page keeps its fields within their widths. Shifted as
    // unsigned, so a negative field spills into the upper bits instead of
    // being undefined behaviour. The chip's own bits go out as 0.
    unsigned result = 0;
    // Values 2 at shift 3 and 1 at shift 0 give 16 | 1 = 17. A value of -1 at shift 3 gives
    // 0xFFFFFFF8, and one wider than its field would run into its neighbour's bits.
    for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f)
        if (f->kind == regtable::FieldKind::Setting)
            result |= static_cast<unsigned>(value(f->field)) << f->shift;
    return static_cast<int>(result);
}

std::vector<RegisterClass::FieldPlacement> RegisterClass::fieldPlacements(Value reg)
{
    // The interrupt flags of MDCR2 are not among them: they are only shown
    // (meanings::statusFlags).
    std::vector<FieldPlacement> out;
    if (!regtable::isRegister(reg))
        return out;
    const regtable::RegisterRow& row = regtable::row(reg);
    // Output fields are listed but marked read-only, which lets profile::verifiedBits leave their
    // bits out of the comparison.
    for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f)
        if (f->kind != regtable::FieldKind::Status)
            out.push_back({f->field, f->shift, f->width, f->kind == regtable::FieldKind::Output});
    return out;
}

void RegisterClass::storeRegisterValue(Value reg, int value)
{
    // The whole value is kept first, so bits that belong to no setting remain readable from the
    // register's entry. Below, only Setting fields are spread: 17 gives 2 to a field of width 2 at
    // shift 3. Output and Status fields keep whatever their own entries held.
    setValue(reg, value);
    if (!regtable::isRegister(reg))
        return;
    const regtable::RegisterRow& row = regtable::row(reg);
    for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f)
        if (f->kind == regtable::FieldKind::Setting)
            setValue(f->field, setBit(value, f->shift, f->width));
}

void RegisterClass::set_BLSEN_reg()
{
    // Changing an enable field does not by itself update the register's entry, so call this after
    // the fields are set and before BLSEN's value is used.
    setValue(Value::BLSEN, composedValue(Value::BLSEN));
}

void RegisterClass::ResetRegisterTable()
{
    setResponse_Byte(std::nullopt);
    for (auto& v : m_values)
        v.store(0);
    // Emitted last, so that directly connected slots find the values and the reply already
    // cleared.
    emit mirrorReset();
}

void RegisterClass::ResetBLSEN()
{
    // Clears just these fields; set_BLSEN_reg must follow for the register's own entry to show it.
    for (V f : {V::D1EN, V::D2EN, V::D3EN, V::D4EN, V::D5EN, V::D6EN, V::D7EN})
        setValue(f, 0);
}

// Reads bits rather than setting them: returns length bits of data from position upwards, moved
// down to bit 0. For data 0x1A, position 3 and length 2, 26 >> 3 is 3, and 3 & 3 is 3.
int RegisterClass::setBit(int data, int position, int length)
{
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such
    // positions give 0.
    if (length <= 0 || position < 0 || position >= 32)
        return 0;
    // Unsigned, so a negative value is filled with zeros from the top and not with its sign.
    const unsigned shifted = static_cast<unsigned>(data) >> position;
    // A length of 32 needs its own case, because 1u << 32 is undefined as well.
    const unsigned mask = length >= 32 ? ~0u : ((1u << length) - 1u);
    return static_cast<int>(shifted & mask);
}
