/*
 * Keeps a table of atomic integers for the registers and their named fields, and moves register
 * values to and from the chip. A write goes through loadRegister, which composes the value from
 * fields or takes the stored one as kLoads says; a read goes through readRegister. Both end in
 * transaction, which pauses, takes the system's lock and sends one frame. Reads hand back no
 * value: the reply is put in with setResponse_Byte, and UpdateRegisterTable decodes it into the
 * mirror. Changing a field is therefore local until a load call sends its register.
 */
#include "model/register_class.h"

#include "model/chip_ids.h"

#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"

#include <QHash>

#include <algorithm>

#include <iostream>
#include <string>
#include <thread>

using V = RegisterClass::Value;

namespace {

// Expands the same two lists in the same order as the Value enumeration, so a Value used as an
// index finds its own name. The names also serve as lookup keys and as parts of command names, so
// renaming an entry changes both.
constexpr const char* kValueNames[] = {
#define BKL52X_NAME(name) #name,
    BKL52X_REGISTER_LIST(BKL52X_NAME) BKL52X_FIELD_LIST(BKL52X_NAME)
#undef BKL52X_NAME
};
static_assert(sizeof(kValueNames) / sizeof(kValueNames[0]) == RegisterClass::ValueCount, "name table out of step");
// PH2LEVH has to stay the last register: registerNames, fieldNames and readValue all split the
// table at RegisterCount.
static_assert(static_cast<std::size_t>(V::PH2LEVH) + 1 == RegisterClass::RegisterCount, "registers come first");

const QString kDebug = QStringLiteral("DEBUG");
const QString kInfo = QStringLiteral("INFO");
const QString kError = QStringLiteral("ERROR");

// Register values are bit patterns: a value with the sign bit set (a composed
// register with a negative field) prints as its 32 bits, not as "0x-8".
QString hex(int v)
{
    return QStringLiteral("0x") + QString::number(static_cast<uint>(v), 16);
}

// Where each field sits in its register. Fields not listed here (the output
// bits of CCFG/CCFG2, FORCE_RD, the identifier and interrupt-status fields)
// are never composed, so their bits go out as 0.
struct FieldPlace {
    V field;
    int shift;
    int width; // not used to mask (nothing is masked); tells readers where the field ends
};

// A pair of pointers into one of the static arrays below, so it can be copied freely. Two null
// pointers make an empty range that the loops pass over.
struct Composition {
    const FieldPlace* begin;
    const FieldPlace* end;
};

template <std::size_t N>
constexpr Composition places(const FieldPlace (&a)[N])
{
    return {a, a + N};
}

// With NSTBY and BLEN at 1 and the other fields at 0 the register composes to 0x20 | 0x01 = 0x21.
// Bit 3 has no entry and goes out as 0.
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
// SCR shares the register with the 7-bit SCD7: SCR 1 and SCD7 5 compose to 0x85.
constexpr FieldPlace kISC7[] = {{V::SCR, 7, 1}, {V::SCD7, 0, 7}};
constexpr FieldPlace kCCFG[] = {{V::FILT, 5, 3}, {V::L3_EN, 1, 1}, {V::L2_EN, 0, 1}};
constexpr FieldPlace kCCFG2[] = {{V::FILT2, 5, 3}, {V::L3_EN2, 1, 1}, {V::L2_EN2, 0, 1}};

// The comparator outputs: set by the chip, decoded from replies, never composed.
constexpr FieldPlace kCCFGOutputs[] = {{V::L3_OUT, 3, 1}, {V::L2_OUT, 2, 1}};
constexpr FieldPlace kCCFG2Outputs[] = {{V::L3_OUT2, 3, 1}, {V::L2_OUT2, 2, 1}};

// Empty means the register is held whole and its stored value is the only source. BLSEN has a
// composition although its write does not use it: set_BLSEN_reg, storeRegisterValue and
// fieldPlacements rely on it.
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

// How each write operation differs from the common pattern.
struct LoadRule {
    V reg;
    bool composed;         // false: the register's stored value is sent as it is
    const char* debugLead; // nullptr: "Loading <name>: "
    const char* failText;  // nullptr: "Loading <name> failed.."
};

// BLSEN is marked as not composed on purpose of the callers that store 0 there while the D1EN to
// D7EN fields keep the user's choice. Marking it composed would make load_BLSEN send the fields
// instead of that 0.
constexpr LoadRule kLoads[] = {
    {V::MDCR, true, nullptr, nullptr},
    {V::MDCR2, false, nullptr, nullptr},
    {V::INTR_EN, true, nullptr, nullptr},
    {V::CFGR, true, nullptr, nullptr},
    {V::BLSEN, false, nullptr, nullptr},
    {V::BLOFF, false, nullptr, nullptr},
    {V::BLDIM, false, nullptr, nullptr},
    {V::BLFR, true, nullptr, nullptr},
    {V::BLMX1, false, nullptr, nullptr},
    {V::BLMX2, false, "Loading Backlight BLMX2: ", nullptr},
    {V::BLMX3, false, nullptr, "Loading BLMX3.."},
    {V::BLDM1, false, "Loading Backlight BLDM1: ", nullptr},
    {V::BLDM2, false, "Loading Backlight BLDM2: ", nullptr},
    {V::BLDM3, false, "Loading Backlight BLDM3: ", nullptr},
    {V::ISCFR, false, "Loading ISCFR:", nullptr},
    {V::ISCC, true, nullptr, nullptr},
    {V::ISCT1, true, nullptr, nullptr},
    {V::ISCT2, true, nullptr, nullptr},
    {V::ISCF, true, nullptr, nullptr},
    {V::ISC7, true, nullptr, nullptr},
    {V::ISC6, false, nullptr, nullptr},
    {V::ISC5, false, nullptr, nullptr},
    {V::ISC4, false, nullptr, nullptr},
    {V::ISC3, false, nullptr, nullptr},
    {V::ISC2, false, nullptr, nullptr},
    {V::ISC1, false, nullptr, nullptr},
    {V::CCFG, true, nullptr, nullptr},
    {V::CCFG2, true, nullptr, nullptr},
    {V::L2_TRP, false, nullptr, nullptr},
    {V::L2_HYS, false, nullptr, nullptr},
    {V::L3_TRP, false, "Loading L3_TRP reference: ", nullptr},
    {V::L3_HYS, false, nullptr, nullptr},
};
// kLoads is also the order of the bulk write.
static_assert(sizeof(kLoads) / sizeof(kLoads[0]) == 32, "32 writable registers");

// Null for a Value without a write operation, such as MFDVID, the PH levels and the fields. The
// pointer leads into the static table and stays valid.
const LoadRule* loadRuleOf(V reg)
{
    for (const auto& s : kLoads)
        if (s.reg == reg)
            return &s;
    return nullptr;
}

// MDCR, for example, is looked up as "BKL52X_MOD_MDCR". A name without a code makes value() throw,
// so no frame is sent with a made-up code.
int commandCodeFor(V reg)
{
    const std::string name = "BKL52X_MOD_" + std::string(kValueNames[static_cast<std::size_t>(reg)]);
    return commandCodeOf(name).value();
}

// The names passed in must exist in the reply table, because value() throws on an empty result.
int replyCode(const char* name)
{
    return replyCodeOf(name).value();
}

} // namespace

RegisterClass::RegisterClass(BKL52XSystem& system, QObject* parent, std::chrono::milliseconds transactionPause,
                             std::chrono::milliseconds identifierWait)
    : QObject(parent)
    , BKL52X_System(system)
    , m_transactionPause(transactionPause)
    , m_identifierWait(identifierWait)
{
    // Before C++20 a default-constructed atomic has no defined value, so the mirror must be zeroed
    // before anything reads it.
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
    // Built by the first caller and only read afterwards, so lookups from several threads need no
    // lock. The keys match letter case exactly: "mdcr" does not find MDCR.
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
    // The caller gets a copy made under the mutex and can work on it while another thread puts in
    // the next reply.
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
    // BL_FO 3 and BL_FI 5 give 0x30 | 0x05 = 0x35. A field of -1 at shift 4 would set bits 4 to
    // 31, and so overrun its neighbours.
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
    // Only the two comparator registers have output bits. They are added here with readOnly set,
    // and stay out of compositionOf so that no write includes them.
    const Composition outputs = reg == V::CCFG ? places(kCCFGOutputs)
                              : reg == V::CCFG2 ? places(kCCFG2Outputs)
                                                : Composition{nullptr, nullptr};
    for (const FieldPlace* p = outputs.begin; p != outputs.end; ++p)
        out.push_back({p->field, p->shift, p->width, true});
    // The outputs were appended last but sit between the other fields: for CCFG the shifts 5, 1,
    // 0, 3, 2 become 5, 3, 2, 1, 0.
    std::stable_sort(out.begin(), out.end(),
                     [](const FieldPlacement& a, const FieldPlacement& b) { return a.shift > b.shift; });
    return out;
}

std::vector<RegisterClass::Value> RegisterClass::writableRegisters()
{
    std::vector<Value> out;
    for (const auto& s : kLoads)
        out.push_back(s.reg);
    return out;
}

bool RegisterClass::isWritable(Value reg)
{
    return loadRuleOf(reg) != nullptr;
}

// Splits the value with the same places that composedValue uses, so composing afterwards gives
// back the bits that have fields. CFGR 0x4B sets SEL_AB 1, CMP2_SEL 0, BLV 1, Law 1 and FOVR 1,
// which compose to 0x4B again. Bits without a field survive only in the stored register.
void RegisterClass::storeRegisterValue(Value reg, int value)
{
    setValue(reg, value);
    const Composition fields = compositionOf(reg).value_or(Composition{nullptr, nullptr});
    for (const FieldPlace* p = fields.begin; p != fields.end; ++p)
        setValue(p->field, setBit(value, p->shift, p->width));
}

void RegisterClass::loadValue(Value reg)
{
    // loadRegister uses its rule without a null check, so a Value that cannot be written has to be
    // stopped here.
    if (isWritable(reg))
        loadRegister(reg);
}

void RegisterClass::readValue(Value reg)
{
    // Fields have indexes from RegisterCount up and are dropped before a command code is looked up
    // for them.
    if (index(reg) < RegisterCount)
        readRegister(reg);
}

// Call it after changing D1EN to D7EN and before load_BLSEN, which sends the stored register. With
// only D1EN and D3EN at 1 the register becomes 0x05.
void RegisterClass::set_BLSEN_reg()
{
    setValue(Value::BLSEN, composedValue(Value::BLSEN));
}

void RegisterClass::ResetRegisterTable()
{
    // The held reply goes first, so a later UpdateRegisterTable does not decode an old answer into
    // the cleared mirror. The firmware version and the identifier counters are left as they are.
    setResponse_Byte(std::nullopt);
    for (auto& v : m_values)
        v.store(0);
    // Emitted after the last value is cleared, so a directly connected view that reads the mirror
    // finds zeros.
    emit mirrorReset();
}

// Clears the enable fields only; the stored BLSEN keeps its value until set_BLSEN_reg composes it
// again.
void RegisterClass::ResetBLSEN()
{
    for (V f : {V::D1EN, V::D2EN, V::D3EN, V::D4EN, V::D5EN, V::D6EN, V::D7EN})
        setValue(f, 0);
}

// Despite its name it extracts bits: setBit(0xB4, 4, 3) shifts to 0x0B and masks with 7, giving 3.
// A length below 1 or a position outside 0 to 31 gives 0.
int RegisterClass::setBit(int data, int position, int length)
{
    if (length <= 0 || position < 0 || position >= 32)
        return 0;
    const unsigned shifted = static_cast<unsigned>(data) >> position;
    // Shifting a 32-bit 1 by 32 is undefined, so a length of 32 or more takes the full mask
    // directly.
    const unsigned mask = length >= 32 ? ~0u : ((1u << length) - 1u);
    return static_cast<int>(shifted & mask);
}

// ---------------------------------------------------------------------------
// Transactions

QVariant RegisterClass::BKL52X_MOD_COMMAND(const QString& command)
{
    // The result holds an int for a known name and a text for an unknown one, so a caller has to
    // look at the type before using it as a code.
    if (const auto code = commandCodeOf(command.toStdString()))
        return *code;
    return QStringLiteral("Invalid Command");
}

QVariant RegisterClass::BKL52X_MOD_RESPONSE(const QString& response)
{
    if (const auto code = replyCodeOf(response.toStdString()))
        return *code;
    return QStringLiteral("Invalid Response");
}

void RegisterClass::pause() const
{
    // A pause of 0 skips the wait function altogether, so a window's event loop does not run here
    // in that case.
    if (m_transactionPause.count() > 0)
        waitWith(m_wait, m_transactionPause);
}

bool RegisterClass::transaction(int code, int d0, int d1, const QString& success_msg, const QString& fail_msg)
{
    // The pause spaces frames out for the board and is taken before the lock, so
    // a waiting caller does not hold up one that is already due.
    pause();
    // Held until the method returns, also while statusUpdated is emitted. The mutex is not
    // recursive, so a slot connected directly to that signal must not start another transaction on
    // the same thread.
    std::lock_guard<std::mutex> guard(lock());
    const bool written = BKL52X_System.system_module.SYS_MOD_Register(code, LENGTH, d0, d1);
    // Success here means that the frame was written, not that the chip has answered; the answer is
    // judged later in UpdateRegisterTable.
    emit statusUpdated(written ? success_msg : fail_msg);
    return written;
}

bool RegisterClass::load_register(int current_command, int current_reg, const QString& success_msg,
                                  const QString& fail_msg)
{
    return transaction(current_command, WRITE, current_reg, success_msg, fail_msg);
}

// The data byte carries nothing in a read, hence DONTCARE. The register's value comes later as a
// reply.
bool RegisterClass::read_register(int current_command, const QString& success_msg, const QString& fail_msg)
{
    return transaction(current_command, READ, DONTCARE, success_msg, fail_msg);
}

// The register must have an entry in kLoads, because the rule is used unchecked. The steps are
// compose, store, log, send and report, and registerWritten follows even when sending failed, so a
// listener cannot take it as proof of delivery.
void RegisterClass::loadRegister(Value reg)
{
    const LoadRule* rule = loadRuleOf(reg);
    const QString name = valueName(reg);
    // The value composed (or stored) is the one sent: reading the mirror
    // again could pick up a reply decoded in between.
    const int v = rule->composed ? composedValue(reg) : value(reg);
    // Keeps the mirror's register in step with its fields. Registers that are not composed already
    // hold the value being sent.
    if (rule->composed)
        setValue(reg, v);
    const QString lead = rule->debugLead ? QString::fromLatin1(rule->debugLead) : QStringLiteral("Loading ") + name + QStringLiteral(": ");
    const QString fail = rule->failText ? QString::fromLatin1(rule->failText) : QStringLiteral("Loading ") + name + QStringLiteral(" failed..");
    emit updateLogs(kDebug, lead + hex(v));
    load_register(commandCodeFor(reg), v, name + QStringLiteral(" Updated"), fail);
    emit registerWritten(static_cast<int>(reg), v);
}

void RegisterClass::readRegister(Value reg)
{
    const QString name = valueName(reg);
    emit updateLogs(kDebug, QStringLiteral("Reading ") + name);
    read_register(commandCodeFor(reg), name + QStringLiteral(" is Read"),
                  QStringLiteral("Reading Register ") + name + QStringLiteral(" failed.."));
}

// These wrappers give each register a name that can be called through Qt's meta-object system.
// Each blocks for the transaction pause and the lock. For a register marked composed in kLoads,
// set the fields first: a value stored directly in MDCR, for example, is overwritten by the
// composed one.
void RegisterClass::load_MDCR() { loadRegister(V::MDCR); }
void RegisterClass::load_MDCR2() { loadRegister(V::MDCR2); }
void RegisterClass::load_INTR_EN() { loadRegister(V::INTR_EN); }
void RegisterClass::load_CFGR() { loadRegister(V::CFGR); }
void RegisterClass::load_BLSEN() { loadRegister(V::BLSEN); }
void RegisterClass::load_BLOFF() { loadRegister(V::BLOFF); }
void RegisterClass::load_BLDIM() { loadRegister(V::BLDIM); }
void RegisterClass::load_BLFR() { loadRegister(V::BLFR); }
void RegisterClass::load_BLMX1() { loadRegister(V::BLMX1); }
void RegisterClass::load_BLDM1() { loadRegister(V::BLDM1); }
void RegisterClass::load_BLMX2() { loadRegister(V::BLMX2); }
void RegisterClass::load_BLDM2() { loadRegister(V::BLDM2); }
void RegisterClass::load_BLMX3() { loadRegister(V::BLMX3); }
void RegisterClass::load_BLDM3() { loadRegister(V::BLDM3); }
void RegisterClass::load_ISCFR() { loadRegister(V::ISCFR); }
void RegisterClass::load_ISCC() { loadRegister(V::ISCC); }
void RegisterClass::load_ISCT1() { loadRegister(V::ISCT1); }
void RegisterClass::load_ISCT2() { loadRegister(V::ISCT2); }
void RegisterClass::load_ISCF() { loadRegister(V::ISCF); }
void RegisterClass::load_ISC7() { loadRegister(V::ISC7); }
void RegisterClass::load_ISC6() { loadRegister(V::ISC6); }
void RegisterClass::load_ISC5() { loadRegister(V::ISC5); }
void RegisterClass::load_ISC4() { loadRegister(V::ISC4); }
void RegisterClass::load_ISC3() { loadRegister(V::ISC3); }
void RegisterClass::load_ISC2() { loadRegister(V::ISC2); }
void RegisterClass::load_ISC1() { loadRegister(V::ISC1); }
void RegisterClass::load_CCFG() { loadRegister(V::CCFG); }
void RegisterClass::load_CCFG2() { loadRegister(V::CCFG2); }
void RegisterClass::load_L2_TRP() { loadRegister(V::L2_TRP); }
void RegisterClass::load_L2_HYS() { loadRegister(V::L2_HYS); }
void RegisterClass::load_L3_TRP() { loadRegister(V::L3_TRP); }
void RegisterClass::load_L3_HYS() { loadRegister(V::L3_HYS); }

void RegisterClass::read_MFDVID()
{
    // The board needs time after the port opens before the chip answers.
    waitWith(m_wait, m_identifierWait);
    // Counted before the frame goes out: identifierAnswered() turns false here, and an answer that
    // arrives at once is still matched with this request. Counting after sending could leave a
    // quick answer one behind.
    m_identifierRequests.fetch_add(1);
    emit updateLogs(kDebug, QStringLiteral("Getting sensor ID..."));
    read_register(commandCodeFor(V::MFDVID), QStringLiteral("MFDVID is Read"),
                  QStringLiteral("Reading Register MFDVID failed.."));
}

void RegisterClass::read_BLSEN()
{
    // Replaces the stored BLSEN with the value of the enable fields before asking, so a 0 left
    // there by writeBacklightDefaults is gone even if no answer comes.
    set_BLSEN_reg();
    readRegister(V::BLSEN);
}

// These only send the request and leave the mirror unchanged; the value is there once its reply
// has been decoded.
void RegisterClass::read_MDCR() { readRegister(V::MDCR); }
void RegisterClass::read_MDCR2() { readRegister(V::MDCR2); }
void RegisterClass::read_INTR_EN() { readRegister(V::INTR_EN); }
void RegisterClass::read_CFGR() { readRegister(V::CFGR); }
void RegisterClass::read_BLOFF() { readRegister(V::BLOFF); }
void RegisterClass::read_BLDIM() { readRegister(V::BLDIM); }
void RegisterClass::read_BLFR() { readRegister(V::BLFR); }
void RegisterClass::read_BLMX1() { readRegister(V::BLMX1); }
void RegisterClass::read_BLDM1() { readRegister(V::BLDM1); }
void RegisterClass::read_BLMX2() { readRegister(V::BLMX2); }
void RegisterClass::read_BLDM2() { readRegister(V::BLDM2); }
void RegisterClass::read_BLMX3() { readRegister(V::BLMX3); }
void RegisterClass::read_BLDM3() { readRegister(V::BLDM3); }
void RegisterClass::read_ISCFR() { readRegister(V::ISCFR); }
void RegisterClass::read_ISCC() { readRegister(V::ISCC); }
void RegisterClass::read_ISCT1() { readRegister(V::ISCT1); }
void RegisterClass::read_ISCT2() { readRegister(V::ISCT2); }
void RegisterClass::read_ISCF() { readRegister(V::ISCF); }
void RegisterClass::read_ISC7() { readRegister(V::ISC7); }
void RegisterClass::read_ISC6() { readRegister(V::ISC6); }
void RegisterClass::read_ISC5() { readRegister(V::ISC5); }
void RegisterClass::read_ISC4() { readRegister(V::ISC4); }
void RegisterClass::read_ISC3() { readRegister(V::ISC3); }
void RegisterClass::read_ISC2() { readRegister(V::ISC2); }
void RegisterClass::read_ISC1() { readRegister(V::ISC1); }
void RegisterClass::read_CCFG() { readRegister(V::CCFG); }
void RegisterClass::read_CCFG2() { readRegister(V::CCFG2); }
void RegisterClass::read_L2_TRP() { readRegister(V::L2_TRP); }
void RegisterClass::read_L2_HYS() { readRegister(V::L2_HYS); }
void RegisterClass::read_L3_TRP() { readRegister(V::L3_TRP); }
void RegisterClass::read_L3_HYS() { readRegister(V::L3_HYS); }
void RegisterClass::read_PH1LEVL() { readRegister(V::PH1LEVL); }
void RegisterClass::read_PH1LEVH() { readRegister(V::PH1LEVH); }
void RegisterClass::read_PH2LEVL() { readRegister(V::PH2LEVL); }
void RegisterClass::read_PH2LEVH() { readRegister(V::PH2LEVH); }

void RegisterClass::read_sw_version()
{
    // No lock: the system module's send mutex already keeps these frames whole.
    for (const char* command : {"CMD_Major", "CMD_Feature", "CMD_Minor"}) {
        // Each of the three requests is spaced like a register transaction. Their replies fill the
        // version numbers in UpdateRegisterTable, so those are not yet current when this method
        // returns.
        pause();
        BKL52X_System.system_module.SYS_MOD_Register(commandCodeOf(command).value(), LENGTH, READ, DONTCARE);
    }
}

// Sends the 32 registers in table order, MDCR first. At the default pause of 50 ms that takes at
// least 32 x 50 = 1600 ms. A failed write does not stop the rest, and BLSEN goes out as stored,
// without being composed from its fields.
void RegisterClass::LoadAllRegisters()
{
    for (const auto& s : kLoads)
        loadRegister(s.reg);
}

// ---------------------------------------------------------------------------
// Decoder

void RegisterClass::UpdateRegisterTable()
{
    BKL52X_System.system_module.debugSink().line(std::string(70, '-'));

    // Decoding works on this copy, so a reply put in meanwhile does not change the one being
    // decoded. With no reply held, or with the data type set to Integer, the mirror stays as it
    // is.
    std::optional<ParsedReply> held = Response_Byte();
    if (!held || BKL52X_System.system_module.SYS_MOD_Read_Data_Type() == System_Mod::ReadDataType::Integer)
        return;
    // A second copy, because an unknown chip identifier changes its status byte below while held
    // must keep the original for the comparison.
    ParsedReply reply = *held;

    // The reply carries its own frame's CRC verdict; the last raw frame the
    // link saw may be a later one.
    if (!reply.crc_matched) {
        emit updateLogs(kError, QStringLiteral("CRC Mismatched"));
        return;
    }

    const int code = reply.cmd();
    const int v = reply.value();
    const bool valueIsByte = v >= 0 && v <= 0xFF;

    if (!valueIsByte) {
        // A frame carries a value byte. Any other number came from no board
        // and would put more than 8 bits into a register: stored nowhere,
        // and the reply counts as failed.
    } else if (code == replyCode("BKL52X_MOD_MFDVID_RSP")) {
        setValue(V::MFDVID, v);
        emit registerDecoded(static_cast<int>(V::MFDVID), v);
        // Set after MFDVID is stored, so a thread that sees identifierAnswered() turn true reads
        // the new identifier and not the one before.
        m_identifierAnsweredFor.store(m_identifierRequests.load());
        emit updateLogs(kInfo, QStringLiteral("MFDVID: ") + hex(v));
        if (!isKnownChip(v)) {
            // An unknown identifier counts as a failed reply.
            reply.bytes[1] = 0;
            std::lock_guard<std::mutex> guard(m_responseMutex);
            // Another thread may have put in a newer reply since the copy was taken. Only the
            // reply decoded here may be marked as failed, so the held one is compared first.
            if (m_response && *m_response == *held)
                m_response->bytes[1] = 0;
        }
    } else if (code == replyCode("BKL52X_MOD_CCFG_RSP")) {
        // The outputs come from bits 3 and 2: 0x2C sets both L3_OUT and L2_OUT to 1. FILT, L3_EN
        // and L2_EN are not taken from the reply, so the next load_CCFG still sends the values set
        // in the mirror.
        setValue(V::CCFG, v);
        setValue(V::L3_OUT, setBit(v, 3, 1));
        setValue(V::L2_OUT, setBit(v, 2, 1));
        emit registerDecoded(static_cast<int>(V::CCFG), v);
    } else if (code == replyCode("BKL52X_MOD_CCFG2_RSP")) {
        setValue(V::CCFG2, v);
        setValue(V::L3_OUT2, setBit(v, 3, 1));
        setValue(V::L2_OUT2, setBit(v, 2, 1));
        emit registerDecoded(static_cast<int>(V::CCFG2), v);
    } else if (code == replyCode("RSP_Major")) {
        // The version numbers are kept outside the value table, so ResetRegisterTable does not
        // clear them and no registerDecoded is emitted.
        m_swMajVer.store(v);
    } else if (code == replyCode("RSP_Feature")) {
        m_swFeatVer.store(v);
    } else if (code == replyCode("RSP_Minor")) {
        m_swMinVer.store(v);
    } else {
        // The other registers are found by reply code, and the row's short name selects the Value
        // to store. Only that Value changes, not the fields of a register: after a read of CFGR,
        // load_CFGR still composes from the fields as they were.
        for (const auto& row : frameCodeTable()) {
            if (row.reply_code != code || row.short_name[0] == '\0')
                continue;
            if (const auto id = valueId(QString::fromLatin1(row.short_name))) {
                setValue(*id, v);
                emit registerDecoded(static_cast<int>(*id), v);
            }
            // The first named row with this code ends the search, also when its name is not in the
            // mirror and nothing was stored.
            break;
        }
    }

    // Tests the local copy, so an unknown chip identifier is reported as a failure although its
    // value was stored. A failed LED_RSP is passed over without a log line.
    if (reply.succeeded() && valueIsByte)
        emit updateLogs(kInfo, QStringLiteral("RESPONSE: Success"));
    else if (code != replyCode("LED_RSP"))
        emit updateLogs(kError, QStringLiteral("RESPONSE: Fail"));
}
