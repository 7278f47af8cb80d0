#pragma once
// bkl52x-cli record: samples signals at a steady interval into CSV, the
// same file the recorder window writes.

#include <QString>

#include "common/option_table.h"

struct CliContext;
class CliOutput;
struct Invocation;

int cmdRecord(const Invocation& inv, const CliContext& ctx, CliOutput& out);
const opts::Table& recordOptions();
QString recordHelp();
