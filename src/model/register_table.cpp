/*
 * Keeps the chip's registers and their bit fields as constant rows in kRows and answers the
 * lookups of this namespace from them. Compile-time checks tie the rows to the order of
 * RegisterClass::Value and to a gapless bulk-write order, so a row can be found by plain indexing.
 * What cannot be constant is built on first use inside function-local statics and stays unchanged
 * afterwards: the link's codes, matched by register name, the sorted write order and the map from
 * field to register. Pointers to rows and fields lead into static data and stay valid for the
 * whole run.
 */
#include "model/register_table.h"

#include "mw/frame_protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace regtable {

namespace {

using V = Value;
using K = FieldKind;
using R = Reading;

// Registers take the enum values below this count and fields the ones from it on; isRegister and
// the array sizes here depend on that split.
constexpr std::size_t kRegisters = RegisterClass::RegisterCount;

// Value names.
constexpr const char* kLevels[] = {"Daylight", "Office", "Dark", "Off"};
// Indexed by the 2-bit law code, so codes 2 and 3 have entries of their own. lawNames hands out
// the same order.
constexpr const char* kLaws[] = {"Linear", "Square", "Square 10", "Square 11"};
constexpr const char* kOnTimes[] = {"0.2 s", "0.6 s", "0.8 s", "1.2 s"};
constexpr const char* kOffTimes[] = {"0 s", "0.6 s", "1.2 s", "1.8 s"};
constexpr const char* kSinkFades[] = {"Disabled", "0.3 s", "0.6 s", "0.9 s", "1.2 s", "1.5 s", "1.8 s", "2.1 s",
                                      "2.4 s",    "2.7 s", "3.0 s", "3.5 s", "4.0 s", "4.5 s", "5.0 s", "5.5 s"};
// Each code doubles the time, 80 ms shifted left by the code: code 3 is 640 ms.
constexpr const char* kFilters[] = {"80 ms", "160 ms", "320 ms", "640 ms", "1280 ms", "2560 ms", "5120 ms", "10240 ms"};
constexpr const char* kComparators[] = {"comparator 1", "comparator 2"};

// N is deduced from the array, so the count cannot drift from the list. The Meaning keeps a bare
// pointer, so the list must have static storage.
template <std::size_t N>
constexpr Meaning names(const char* const (&list)[N])
{
    return {R::Names, list, static_cast<int>(N)};
}

constexpr Meaning kNone{};
constexpr Meaning kLevel = names(kLevels);
constexpr Meaning kLaw = names(kLaws);
constexpr Meaning kOnTime = names(kOnTimes);
constexpr Meaning kOffTime = names(kOffTimes);
constexpr Meaning kSinkFade = names(kSinkFades);
constexpr Meaning kFilter = names(kFilters);
// Spelled out because names() would mark it Reading::Names, while a switch shows the second name
// for anything but 0.
constexpr Meaning kComparator{R::Switch, kComparators, 2};
// The meanings from here to kChip carry no name list: names stays null and count 0, so a reader
// has to branch on reading before touching names.
constexpr Meaning kBacklightFade{R::BacklightFade};
constexpr Meaning kBacklightCurrent{R::BacklightCurrent};
constexpr Meaning kSinkCurrent{R::SinkCurrent};
constexpr Meaning kL2Current{R::L2Current};
constexpr Meaning kL3Current{R::L3Current};
constexpr Meaning kSeconds{R::Seconds};
constexpr Meaning kChip{R::Chip};

// The fields of each register, highest bit first.
constexpr FieldRow kMDCR[] = {{V::INT_CFG, 6, 1, K::Setting, kNone},    {V::NSTBY, 5, 1, K::Setting, kNone},
                              {V::DIM_EN, 4, 1, K::Setting, kNone},     {V::SIS_EN, 2, 1, K::Setting, kNone},
                              {V::CMP_AUTOEN, 1, 1, K::Setting, kNone}, {V::BLEN, 0, 1, K::Setting, kNone}};
// The interrupt flags sit where INTR_EN has their enables; writing 1s clears them.
constexpr FieldRow kMDCR2[] = {{V::SHORT_INT, 4, 1, K::Status, kNone}, {V::TSD_INT, 3, 1, K::Status, kNone},
                               {V::OVP_INT, 2, 1, K::Status, kNone},   {V::CMP2_INT, 1, 1, K::Status, kNone},
                               {V::CMP_INT, 0, 1, K::Status, kNone}};
constexpr FieldRow kINTR_EN[] = {{V::SHORT_IEN, 4, 1, K::Setting, kNone}, {V::TSD_IEN, 3, 1, K::Setting, kNone},
                                 {V::OVP_IEN, 2, 1, K::Setting, kNone},   {V::CMP2_IEN, 1, 1, K::Setting, kNone},
                                 {V::CMP_IEN, 0, 1, K::Setting, kNone}};
// Example: 0x0B holds BLV = (0x0B >> 3) & 3 = 1, "Office", Law = (0x0B >> 1) & 3 = 1, "Square",
// and FOVR = 1. Bit 7 has no row.
constexpr FieldRow kCFGR[] = {{V::SEL_AB, 6, 1, K::Setting, kComparator},
                              {V::CMP2_SEL, 5, 1, K::Setting, kNone},
                              {V::BLV, 3, 2, K::Setting, kLevel},
                              {V::Law, 1, 2, K::Setting, kLaw},
                              {V::FOVR, 0, 1, K::Setting, kNone}};
// The enable of sink n sits at bit n - 1: D7EN is bit 6, D1EN bit 0.
constexpr FieldRow kBLSEN[] = {{V::D7EN, 6, 1, K::Setting, kNone}, {V::D6EN, 5, 1, K::Setting, kNone},
                               {V::D5EN, 4, 1, K::Setting, kNone}, {V::D4EN, 3, 1, K::Setting, kNone},
                               {V::D3EN, 2, 1, K::Setting, kNone}, {V::D2EN, 1, 1, K::Setting, kNone},
                               {V::D1EN, 0, 1, K::Setting, kNone}};
// Example: 0x3A has BL_FO = 3, which kBacklightFadeTenths turns into 0.9 s, and BL_FI = 10, which
// is 3.0 s.
constexpr FieldRow kBLFR[] = {{V::BL_FO, 4, 4, K::Setting, kBacklightFade},
                              {V::BL_FI, 0, 4, K::Setting, kBacklightFade}};
constexpr FieldRow kISCC[] = {{V::SC7_EN, 6, 1, K::Setting, kNone}, {V::SC6_EN, 5, 1, K::Setting, kNone},
                              {V::SC5_EN, 4, 1, K::Setting, kNone}, {V::SC4_EN, 3, 1, K::Setting, kNone},
                              {V::SC3_EN, 2, 1, K::Setting, kNone}, {V::SC2_EN, 1, 1, K::Setting, kNone},
                              {V::SC1_EN, 0, 1, K::Setting, kNone}};
constexpr FieldRow kISCT1[] = {{V::SCON, 6, 2, K::Setting, kOnTime},
                               {V::SC7OFF, 4, 2, K::Setting, kOffTime},
                               {V::SC6OFF, 2, 2, K::Setting, kOffTime},
                               {V::SC5OFF, 0, 2, K::Setting, kOffTime}};
constexpr FieldRow kISCT2[] = {{V::SC4OFF, 6, 2, K::Setting, kOffTime},
                               {V::SC3OFF, 4, 2, K::Setting, kOffTime},
                               {V::SC2OFF, 2, 2, K::Setting, kOffTime},
                               {V::SC1OFF, 0, 2, K::Setting, kOffTime}};
constexpr FieldRow kISCF[] = {{V::SCFO, 4, 4, K::Setting, kSinkFade}, {V::SCFI, 0, 4, K::Setting, kSinkFade}};
// ISC7 shares its byte with SCR in bit 7, so it is composed from two fields; ISC6 to ISC1 are
// whole values. 0x85 is SCR = 1 and SCD7 = 5.
constexpr FieldRow kISC7[] = {{V::SCR, 7, 1, K::Setting, kNone}, {V::SCD7, 0, 7, K::Setting, kSinkCurrent}};
// The level outputs L3_OUT and L2_OUT are the comparators' results.
constexpr FieldRow kCCFG[] = {{V::FILT, 5, 3, K::Setting, kFilter},
                              {V::L3_OUT, 3, 1, K::Output, kNone},
                              {V::L2_OUT, 2, 1, K::Output, kNone},
                              {V::L3_EN, 1, 1, K::Setting, kNone},
                              {V::L2_EN, 0, 1, K::Setting, kNone}};
// Same layout as kCCFG but with field ids of its own, since fieldHome can name just one register
// for an id.
constexpr FieldRow kCCFG2[] = {{V::FILT2, 5, 3, K::Setting, kFilter},
                               {V::L3_OUT2, 3, 1, K::Output, kNone},
                               {V::L2_OUT2, 2, 1, K::Output, kNone},
                               {V::L3_EN2, 1, 1, K::Setting, kNone},
                               {V::L2_EN2, 0, 1, K::Setting, kNone}};

// A row for a register read as one value. With a null field pointer and a count of 0, fieldsBegin
// equals fieldsEnd and loops over the fields do nothing. lead and fail replace the default log and
// failure texts.
constexpr RegisterRow whole(V reg, Write write, int order, Meaning meaning, const char* lead = nullptr,
                            const char* fail = nullptr)
{
    return {reg, write, order, lead, fail, true, nullptr, 0, meaning};
}

// A row for a register split into fields. The fields carry the meanings, so the register's own is
// kNone; the field count comes from the array.
template <std::size_t N>
constexpr RegisterRow withFields(V reg, Write write, int order, const FieldRow (&f)[N], bool verified = true)
{
    return {reg, write, order, nullptr, nullptr, verified, f, static_cast<int>(N), kNone};
}

constexpr Write C = Write::Composed;
constexpr Write S = Write::Stored;
constexpr Write RO = Write::None;

// One row per register, in command-code order. The third column is the
// register's place in the bulk write, which is not the code order.
constexpr RegisterRow kRows[] = {
    whole(V::MFDVID, RO, -1, kChip),
    withFields(V::MDCR, C, 0, kMDCR),
    // Written as stored: a 1 clears its flag, so a read-back never matches.
    withFields(V::MDCR2, S, 1, kMDCR2, false),
    withFields(V::INTR_EN, C, 2, kINTR_EN),
    withFields(V::CFGR, C, 3, kCFGR),
    // The sink enables are composed into BLSEN (set_BLSEN_reg) before it is sent.
    withFields(V::BLSEN, S, 4, kBLSEN),
    whole(V::BLOFF, S, 5, kSeconds),
    whole(V::BLDIM, S, 6, kSeconds),
    withFields(V::BLFR, C, 7, kBLFR),
    whole(V::BLMX1, S, 8, kBacklightCurrent),
    whole(V::BLDM1, S, 11, kBacklightCurrent, "Loading Backlight BLDM1: "),
    whole(V::BLMX2, S, 9, kBacklightCurrent, "Loading Backlight BLMX2: "),
    whole(V::BLDM2, S, 12, kBacklightCurrent, "Loading Backlight BLDM2: "),
    whole(V::BLMX3, S, 10, kBacklightCurrent, nullptr, "Loading BLMX3.."),
    whole(V::BLDM3, S, 13, kBacklightCurrent, "Loading Backlight BLDM3: "),
    whole(V::ISCFR, S, 14, kLaw, "Loading ISCFR:"),
    withFields(V::ISCC, C, 15, kISCC),
    withFields(V::ISCT1, C, 16, kISCT1),
    withFields(V::ISCT2, C, 17, kISCT2),
    withFields(V::ISCF, C, 18, kISCF),
    withFields(V::ISC7, C, 19, kISC7),
    whole(V::ISC6, S, 20, kSinkCurrent),
    whole(V::ISC5, S, 21, kSinkCurrent),
    whole(V::ISC4, S, 22, kSinkCurrent),
    whole(V::ISC3, S, 23, kSinkCurrent),
    whole(V::ISC2, S, 24, kSinkCurrent),
    whole(V::ISC1, S, 25, kSinkCurrent),
    withFields(V::CCFG, C, 26, kCCFG),
    withFields(V::CCFG2, C, 27, kCCFG2),
    whole(V::L2_TRP, S, 28, kL2Current),
    whole(V::L2_HYS, S, 29, kL2Current),
    whole(V::L3_TRP, S, 30, kL3Current, "Loading L3_TRP reference: "),
    whole(V::L3_HYS, S, 31, kL3Current),
    whole(V::PH1LEVL, RO, -1, kNone),
    whole(V::PH1LEVH, RO, -1, kNone),
    whole(V::PH2LEVL, RO, -1, kNone),
    whole(V::PH2LEVH, RO, -1, kNone),
};
// kRows takes its size from its initialiser, so a forgotten or extra row shows up here. rows()
// also counts on it when it copies into a fixed-size array.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRegisters, "one row per register");

// row() uses the enum value as index, so a row out of place would silently answer for another
// register.
constexpr bool rowsInEnumOrder()
{
    for (std::size_t i = 0; i < kRegisters; ++i)
        if (static_cast<std::size_t>(kRows[i].reg) != i)
            return false;
    return true;
}
static_assert(rowsInEnumOrder(), "rows follow RegisterClass::Value");

// The bulk write takes each of 0..31 once, and only writable registers have a place.
constexpr bool writeOrderIsAPermutation()
{
    int writable = 0;
    for (const auto& r : kRows) {
        // Checked both ways: a read-only register with a place fails, and so does a writable one
        // without.
        if ((r.write == Write::None) != (r.writeOrder < 0))
            return false;
        writable += r.write == Write::None ? 0 : 1;
    }
    // With as many places as writable rows and exactly one holder for each place, there is no room
    // for a duplicate, a gap or a place beyond the last.
    for (int place = 0; place < writable; ++place) {
        int holders = 0;
        for (const auto& r : kRows)
            holders += r.writeOrder == place ? 1 : 0;
        if (holders != 1)
            return false;
    }
    // Adding a writable register means changing this number and the two messages that quote it.
    return writable == 32;
}
static_assert(writeOrderIsAPermutation(), "32 writable registers, each with its own place in the bulk write");

// The link's codes in both directions: command and reply are indexed by register, registerOfReply
// by reply code. The last stores the index plus 1 because its zero-filled slots must mean "none":
// MFDVID, index 0, is stored as 1.
struct Codes {
    std::array<int, kRegisters> command{};
    std::array<int, kRegisters> reply{};
    std::array<int, 256> registerOfReply{}; // register index + 1; 0 for none
};

// Each register's row of the link's table carries the register's name.
const Codes& codes()
{
    // Built by the first caller; the language makes other threads wait until the static is
    // complete, so no lock is needed.
    static const Codes c = [] {
        Codes out;
        for (std::size_t i = 0; i < kRegisters; ++i) {
            const std::string name = RegisterClass::valueName(static_cast<V>(i)).toStdString();
            const auto& table = frameCodeTable();
            const auto e = std::find_if(table.begin(), table.end(),
                                        [&](const CodeTableEntry& t) { return name == t.shortName; });
            // Every register has its row in the link's table (the model tests
            // check it), so a miss is a broken build, not a state to run in.
            if (e == table.end())
                std::abort();
            out.command[i] = e->commandCode;
            out.reply[i] = e->replyCode;
            // A code outside the array stays readable through replyCode but cannot be looked up
            // backwards. Were two registers to share a reply code, the later one would keep the
            // slot.
            if (e->replyCode >= 0 && e->replyCode < 256)
                out.registerOfReply[static_cast<std::size_t>(e->replyCode)] = static_cast<int>(i) + 1;
        }
        return out;
    }();
    return c;
}

// A negative value becomes a huge index here, so one less-than test rejects it as well.
std::size_t at(Value reg)
{
    return static_cast<std::size_t>(reg);
}

} // namespace

bool isRegister(Value v)
{
    return at(v) < kRegisters;
}

const RegisterRow& row(Value reg)
{
    // No range check: an id of a field would read past the table, so callers test isRegister
    // first.
    return kRows[at(reg)];
}

// The array is a copy of kRows, but its rows point to the same FieldRow arrays.
const std::array<RegisterRow, RegisterClass::RegisterCount>& rows()
{
    static const std::array<RegisterRow, kRegisters> all = [] {
        std::array<RegisterRow, kRegisters> a{};
        std::copy(std::begin(kRows), std::end(kRows), a.begin());
        return a;
    }();
    return all;
}

int commandCode(Value reg)
{
    // The test comes before the index, so a field gets -1 instead of an access beyond the array.
    return isRegister(reg) ? codes().command[at(reg)] : -1;
}

int replyCode(Value reg)
{
    return isRegister(reg) ? codes().reply[at(reg)] : -1;
}

std::optional<Value> registerOfReply(int code)
{
    // Keeps the -1 of a missing code, and anything above a byte, away from the index.
    if (code < 0 || code >= 256)
        return std::nullopt;
    const int i = codes().registerOfReply[static_cast<std::size_t>(code)];
    if (i == 0)
        return std::nullopt;
    // Undoes the offset of 1: a stored 1 is register 0, MFDVID.
    return static_cast<Value>(i - 1);
}

const std::vector<Value>& writableRegisters()
{
    static const std::vector<Value> order = [] {
        std::vector<const RegisterRow*> w;
        for (const auto& r : kRows)
            if (r.writable())
                w.push_back(&r);
        // The places are distinct by the static_assert above, so an unstable sort still gives one
        // fixed order. It differs from the code order: BLMX1, BLMX2 and BLMX3 come before BLDM1,
        // BLDM2 and BLDM3.
        std::sort(w.begin(), w.end(),
                  [](const RegisterRow* a, const RegisterRow* b) { return a->writeOrder < b->writeOrder; });
        std::vector<Value> out;
        for (const RegisterRow* r : w)
            out.push_back(r->reg);
        return out;
    }();
    return order;
}

// Turns the table around once, from register-to-fields into field-to-register, with a slot for
// every value of the enum. Registers asked for themselves get nullopt, since no row lists them as
// a field.
std::optional<FieldHome> fieldHome(Value field)
{
    static const std::array<std::optional<FieldHome>, RegisterClass::ValueCount> homes = [] {
        std::array<std::optional<FieldHome>, RegisterClass::ValueCount> h{};
        for (const auto& r : kRows)
            for (const FieldRow* f = r.fieldsBegin(); f != r.fieldsEnd(); ++f)
                if (!h[at(f->field)])
                    h[at(f->field)] = FieldHome{r.reg, f};
        return h;
    }();
    const std::size_t i = at(field);
    return i < homes.size() ? homes[i] : std::nullopt;
}

QStringList lawNames()
{
    QStringList out;
    for (const char* n : kLaws)
        out << QString::fromLatin1(n);
    return out;
}

} // namespace regtable
