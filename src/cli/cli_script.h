#pragma once
// Scripts for `run`: plain text, one command a line.
//
//   # comment (also after a command)
//   write NAME=VALUE...
//   set FIELD=VALUE...
//   read NAME... | read all
//   sleep MS
//   expect NAME=VALUE...     (NAME a register or a field)
//
// The whole script is read and checked before the port opens.

#include <QString>

#include <vector>

#include "cli/cli_commands.h"

struct ScriptStep {
    enum class Kind { Read, Write, Set, Sleep, Expect };

    int line = 0;
    QString text; // the line without its comment
    Kind kind = Kind::Read;
    std::vector<cli::Value> reads;
    RegisterValues writes;
    std::vector<FieldChange> sets;
    std::vector<Expectation> expects;
    int sleepMs = 0;
};

constexpr int kLongestScriptSleepMs = 24 * 3600 * 1000;
// No register, field, assignment or time is longer; a longer word is refused
// and shown cut to its first kScriptWordShown characters.
constexpr int kLongestScriptWord = 64;
constexpr int kScriptWordShown = 16;

// Throws a usage CliError "FILE:LINE: what is wrong" at the first bad line,
// or when the file cannot be read.
std::vector<ScriptStep> readScript(const QString& path);
