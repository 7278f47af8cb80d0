#pragma once
// One sample of a recording: when it was taken and the registers it holds.

#include <array>
#include <cstdint>

#include "model/register_class.h"
#include "model/signal_names.h"

struct RecorderSample {
    double time = 0;  // seconds since sampling started
    // Register values by register index; -1 where the sample holds none.
    std::array<std::int16_t, RegisterClass::RegisterCount> regs;

    RecorderSample() { regs.fill(-1); }
    int reg(RegisterClass::Value r) const { return regs[static_cast<std::size_t>(r)]; }
    void setReg(RegisterClass::Value r, int v) { regs[static_cast<std::size_t>(r)] = static_cast<std::int16_t>(v); }
    bool has(RegisterClass::Value r) const { return reg(r) >= 0; }
    // The signal's value; -1 when its register is missing.
    int valueOf(const SignalRef& s) const { return has(s.reg) ? s.valueOf(reg(s.reg)) : -1; }
};
