#pragma once
// The command and reply code table of the controller board protocol.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/frame.h"

struct CodeTableEntry {
    const char* command;
    int commandCode;
    const char* reply;
    int replyCode;
    const char* shortName; // register short name ("MDCR"), empty for non-register rows
};

// Every row of the command/reply table, in table order: LED, the 37 register
// rows (MFDVID .. PH2LEVH) and the three firmware-version rows.
const std::vector<CodeTableEntry>& frameCodeTable();

std::optional<int> commandCodeOf(std::string_view command_name);
std::optional<int> replyCodeOf(std::string_view reply_name);
// Name of a reply code ("BKL52X_MOD_MDCR_RSP"), or nullopt for codes of no reply.
std::optional<std::string> replyNameOf(int replyCode);
// Name of a command code ("BKL52X_MOD_MDCR"), or nullopt.
std::optional<std::string> commandNameOf(int commandCode);
