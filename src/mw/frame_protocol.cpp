/*
 * Builds the table that pairs each command name and code with its reply name and code, and answers
 * lookups in it by name or by code. The rows are put together once, on first use, and are only
 * read afterwards. The four lookups scan them from the front and return the first match, or
 * nullopt when no row fits, so callers need no separate validity check.
 */
#include "mw/frame_protocol.h"

namespace {

std::vector<CodeTableEntry> makeTable()
{
    std::vector<CodeTableEntry> t;
    // System_Mod dereferences the lookup of "LED" without testing it, so this row must stay under
    // that exact name.
    t.push_back({"LED", 1, "LED_RSP", 2, ""});
    // Row order is part of the protocol here: each code is computed from the row's position.
    // Inserting, removing or moving a row shifts the codes of the rows after it.
    static const char* const regs[][3] = {
        {"BKL52X_MOD_MFDVID", "BKL52X_MOD_MFDVID_RSP", "MFDVID"},
        {"BKL52X_MOD_MDCR", "BKL52X_MOD_MDCR_RSP", "MDCR"},
        {"BKL52X_MOD_MDCR2", "BKL52X_MOD_MDCR2_RSP", "MDCR2"},
        {"BKL52X_MOD_INTR_EN", "BKL52X_MOD_INTR_EN_RSP", "INTR_EN"},
        {"BKL52X_MOD_CFGR", "BKL52X_MOD_CFGR_RSP", "CFGR"},
        {"BKL52X_MOD_BLSEN", "BKL52X_MOD_BLSEN_RSP", "BLSEN"},
        {"BKL52X_MOD_BLOFF", "BKL52X_MOD_BLOFF_RSP", "BLOFF"},
        {"BKL52X_MOD_BLDIM", "BKL52X_MOD_BLDIM_RSP", "BLDIM"},
        {"BKL52X_MOD_BLFR", "BKL52X_MOD_BLFR_RSP", "BLFR"},
        {"BKL52X_MOD_BLMX1", "BKL52X_MOD_BLMX1_RSP", "BLMX1"},
        {"BKL52X_MOD_BLDM1", "BKL52X_MOD_BLDM1_RSP", "BLDM1"},
        {"BKL52X_MOD_BLMX2", "BKL52X_MOD_BLMX2_RSP", "BLMX2"},
        {"BKL52X_MOD_BLDM2", "BKL52X_MOD_BLDM2_RSP", "BLDM2"},
        {"BKL52X_MOD_BLMX3", "BKL52X_MOD_BLMX3_RSP", "BLMX3"},
        {"BKL52X_MOD_BLDM3", "BKL52X_MOD_BLDM3_RSP", "BLDM3"},
        {"BKL52X_MOD_ISCFR", "BKL52X_MOD_ISCFR_RSP", "ISCFR"},
        {"BKL52X_MOD_ISCC", "BKL52X_MOD_ISCC_RSP", "ISCC"},
        {"BKL52X_MOD_ISCT1", "BKL52X_MOD_ISCT1_RSP", "ISCT1"},
        {"BKL52X_MOD_ISCT2", "BKL52X_MOD_ISCT2_RSP", "ISCT2"},
        {"BKL52X_MOD_ISCF", "BKL52X_MOD_ISCF_RSP", "ISCF"},
        {"BKL52X_MOD_ISC7", "BKL52X_MOD_ISC7_RSP", "ISC7"},
        {"BKL52X_MOD_ISC6", "BKL52X_MOD_ISC6_RSP", "ISC6"},
        {"BKL52X_MOD_ISC5", "BKL52X_MOD_ISC5_RSP", "ISC5"},
        {"BKL52X_MOD_ISC4", "BKL52X_MOD_ISC4_RSP", "ISC4"},
        {"BKL52X_MOD_ISC3", "BKL52X_MOD_ISC3_RSP", "ISC3"},
        {"BKL52X_MOD_ISC2", "BKL52X_MOD_ISC2_RSP", "ISC2"},
        {"BKL52X_MOD_ISC1", "BKL52X_MOD_ISC1_RSP", "ISC1"},
        {"BKL52X_MOD_CCFG", "BKL52X_MOD_CCFG_RSP", "CCFG"},
        {"BKL52X_MOD_CCFG2", "BKL52X_MOD_CCFG2_RSP", "CCFG2"},
        {"BKL52X_MOD_L2_TRP", "BKL52X_MOD_L2_TRP_RSP", "L2_TRP"},
        {"BKL52X_MOD_L2_HYS", "BKL52X_MOD_L2_HYS_RSP", "L2_HYS"},
        {"BKL52X_MOD_L3_TRP", "BKL52X_MOD_L3_TRP_RSP", "L3_TRP"},
        {"BKL52X_MOD_L3_HYS", "BKL52X_MOD_L3_HYS_RSP", "L3_HYS"},
        {"BKL52X_MOD_PH1LEVL", "BKL52X_MOD_PH1LEVL_RSP", "PH1LEVL"},
        {"BKL52X_MOD_PH1LEVH", "BKL52X_MOD_PH1LEVH_RSP", "PH1LEVH"},
        {"BKL52X_MOD_PH2LEVL", "BKL52X_MOD_PH2LEVL_RSP", "PH2LEVL"},
        {"BKL52X_MOD_PH2LEVH", "BKL52X_MOD_PH2LEVH_RSP", "PH2LEVH"},
    };
    int n = 0;
    for (const auto& r : regs) {
        // Commands get odd codes and replies the even code that follows. MFDVID (n = 0) is 5 and
        // 6, MDCR (n = 1) is 7 and 8, and PH2LEVH (n = 36) ends at 77 and 78, below the fixed
        // codes from 80 on.
        t.push_back({r[0], 5 + 2 * n, r[1], 6 + 2 * n, r[2]});
        ++n;
    }
    t.push_back({"CMD_Major", 80, "RSP_Major", 81, ""});
    t.push_back({"CMD_Feature", 82, "RSP_Feature", 83, ""});
    t.push_back({"CMD_Minor", 84, "RSP_Minor", 85, ""});
    return t;
}

} // namespace

const std::vector<CodeTableEntry>& frameCodeTable()
{
    // Initialisation of a function-local static is thread-safe, so threads may make the first call
    // together. The returned reference stays valid until program exit.
    static const std::vector<CodeTableEntry> table = makeTable();
    return table;
}

std::optional<int> commandCodeOf(std::string_view name)
{
    // The comparison is exact and case-sensitive; a short name such as "MDCR" finds nothing.
    for (const auto& e : frameCodeTable())
        if (name == e.command)
            return e.commandCode;
    return std::nullopt;
}

std::optional<int> replyCodeOf(std::string_view name)
{
    for (const auto& e : frameCodeTable())
        if (name == e.reply)
            return e.replyCode;
    return std::nullopt;
}

std::optional<std::string> replyNameOf(int code)
{
    // Only reply codes are compared: 8 gives "BKL52X_MOD_MDCR_RSP", while 7, the matching command,
    // gives nullopt.
    for (const auto& e : frameCodeTable())
        if (code == e.replyCode)
            return std::string(e.reply);
    return std::nullopt;
}

std::optional<std::string> commandNameOf(int code)
{
    for (const auto& e : frameCodeTable())
        if (code == e.commandCode)
            return std::string(e.command);
    return std::nullopt;
}
