// The mirror: one value per register and field, their names, and the local
// operations that compose a register from its fields or spread a register
// over them. Nothing here sends a frame.

#include "model/register_class.h"

#include "mw/bkl52x_system.h"

#include <QHash>

#include <algorithm>

using V = RegisterClass::Value;

namespace {

constexpr const char* kValueNames[] = {
#define BKL52X_NAME(name) #name,
    BKL52X_REGISTER_LIST(BKL52X_NAME) BKL52X_FIELD_LIST(BKL52X_NAME)
#undef BKL52X_NAME
};
static_assert(sizeof(kValueNames) / sizeof(kValueNames[0]) == RegisterClass::ValueCount, "name table out of step");
static_assert(static_cast<std::size_t>(V::PH2LEVH) + 1 == RegisterClass::RegisterCount, "registers come first");

// Where each field sits in its register. Fields not listed here (the output
// bits of CCFG/CCFG2, FORCE_RD, the identifier and interrupt-status fields)
// are never composed, so their bits go out as 0.
struct FieldPlace {
    V field;
    int shift;
    int width; // not used to mask (nothing is masked); tells readers where the field ends
};

struct Composition {
    const FieldPlace* begin;
    const FieldPlace* end;
};

template <std::size_t N>
constexpr Composition places(const FieldPlace (&a)[N])
{
    return {a, a + N};
}

constexpr FieldPlace kMDCR[] = {{V::INT_CFG, 6, 1}, {V::NSTBY, 5, 1}, {V::DIM_EN, 4, 1},
                                {V::SIS_EN, 2, 1},  {V::CMP_AUTOEN, 1, 1}, {V::BLEN, 0, 1}};
constexpr FieldPlace kINTR_EN[] = {{V::SHORT_IEN, 4, 1}, {V::TSD_IEN, 3, 1}, {V::OVP_IEN, 2, 1},
                                   {V::CMP2_IEN, 1, 1},  {V::CMP_IEN, 0, 1}};
constexpr FieldPlace kCFGR[] = {{V::SEL_AB, 6, 1}, {V::CMP2_SEL, 5, 1}, {V::BLV, 3, 2}, {V::Law, 1, 2}, {V::FOVR, 0, 1}};
constexpr FieldPlace kBLSEN[] = {{V::D7EN, 6, 1}, {V::D6EN, 5, 1}, {V::D5EN, 4, 1}, {V::D4EN, 3, 1},
                                 {V::D3EN, 2, 1}, {V::D2EN, 1, 1}, {V::D1EN, 0, 1}};
constexpr FieldPlace kBLFR[] = {{V::BL_FO, 4, 4}, {V::BL_FI, 0, 4}};
constexpr FieldPlace kISCC[] = {{V::SC7_EN, 6, 1}, {V::SC6_EN, 5, 1}, {V::SC5_EN, 4, 1}, {V::SC4_EN, 3, 1},
                                {V::SC3_EN, 2, 1}, {V::SC2_EN, 1, 1}, {V::SC1_EN, 0, 1}};
constexpr FieldPlace kISCT1[] = {{V::SCON, 6, 2}, {V::SC7OFF, 4, 2}, {V::SC6OFF, 2, 2}, {V::SC5OFF, 0, 2}};
constexpr FieldPlace kISCT2[] = {{V::SC4OFF, 6, 2}, {V::SC3OFF, 4, 2}, {V::SC2OFF, 2, 2}, {V::SC1OFF, 0, 2}};
constexpr FieldPlace kISCF[] = {{V::SCFO, 4, 4}, {V::SCFI, 0, 4}};
constexpr FieldPlace kISC7[] = {{V::SCR, 7, 1}, {V::SCD7, 0, 7}};
constexpr FieldPlace kCCFG[] = {{V::FILT, 5, 3}, {V::L3_EN, 1, 1}, {V::L2_EN, 0, 1}};
constexpr FieldPlace kCCFG2[] = {{V::FILT2, 5, 3}, {V::L3_EN2, 1, 1}, {V::L2_EN2, 0, 1}};

// The comparator outputs: set by the chip, decoded from replies, never composed.
constexpr FieldPlace kCCFGOutputs[] = {{V::L3_OUT, 3, 1}, {V::L2_OUT, 2, 1}};
constexpr FieldPlace kCCFG2Outputs[] = {{V::L3_OUT2, 3, 1}, {V::L2_OUT2, 2, 1}};

std::optional<Composition> compositionOf(V reg)
{
    switch (reg) {
    case V::MDCR: return places(kMDCR);
    case V::INTR_EN: return places(kINTR_EN);
    case V::CFGR: return places(kCFGR);
    case V::BLSEN: return places(kBLSEN);
    case V::BLFR: return places(kBLFR);
    case V::ISCC: return places(kISCC);
    case V::ISCT1: return places(kISCT1);
    case V::ISCT2: return places(kISCT2);
    case V::ISCF: return places(kISCF);
    case V::ISC7: return places(kISC7);
    case V::CCFG: return places(kCCFG);
    case V::CCFG2: return places(kCCFG2);
    default: return std::nullopt;
    }
}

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
    return QString::fromLatin1(kValueNames[index(v)]);
}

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

std::mutex& RegisterClass::lock() const
{
    return BKL52X_System.transaction_lock;
}

// ---------------------------------------------------------------------------
// Local operations

int RegisterClass::composedValue(Value reg) const
{
    const auto comp = compositionOf(reg);
    if (!comp)
        return value(reg);
    // Not masked: each page keeps its fields within their widths. Shifted as
    // unsigned, so a negative field spills into the upper bits instead of
    // being undefined behaviour.
    unsigned result = 0;
    for (const FieldPlace* p = comp->begin; p != comp->end; ++p)
        result |= static_cast<unsigned>(value(p->field)) << p->shift;
    return static_cast<int>(result);
}

std::vector<RegisterClass::FieldPlacement> RegisterClass::fieldPlacements(Value reg)
{
    std::vector<FieldPlacement> out;
    if (const auto comp = compositionOf(reg))
        for (const FieldPlace* p = comp->begin; p != comp->end; ++p)
            out.push_back({p->field, p->shift, p->width, false});
    const Composition outputs = reg == V::CCFG ? places(kCCFGOutputs)
                              : reg == V::CCFG2 ? places(kCCFG2Outputs)
                                                : Composition{nullptr, nullptr};
    for (const FieldPlace* p = outputs.begin; p != outputs.end; ++p)
        out.push_back({p->field, p->shift, p->width, true});
    std::stable_sort(out.begin(), out.end(),
                     [](const FieldPlacement& a, const FieldPlacement& b) { return a.shift > b.shift; });
    return out;
}


void RegisterClass::storeRegisterValue(Value reg, int value)
{
    setValue(reg, value);
    const Composition fields = compositionOf(reg).value_or(Composition{nullptr, nullptr});
    for (const FieldPlace* p = fields.begin; p != fields.end; ++p)
        setValue(p->field, setBit(value, p->shift, p->width));
}


void RegisterClass::set_BLSEN_reg()
{
    setValue(Value::BLSEN, composedValue(Value::BLSEN));
}

void RegisterClass::ResetRegisterTable()
{
    setResponse_Byte(std::nullopt);
    for (auto& v : m_values)
        v.store(0);
    emit mirrorReset();
}

void RegisterClass::ResetBLSEN()
{
    for (V f : {V::D1EN, V::D2EN, V::D3EN, V::D4EN, V::D5EN, V::D6EN, V::D7EN})
        setValue(f, 0);
}

int RegisterClass::setBit(int data, int position, int length)
{
    if (length <= 0 || position < 0 || position >= 32)
        return 0;
    const unsigned shifted = static_cast<unsigned>(data) >> position;
    const unsigned mask = length >= 32 ? ~0u : ((1u << length) - 1u);
    return static_cast<int>(shifted & mask);
}
