#pragma once
// Register file of the chip behind the simulated controller board. The board
// reaches each register by its command code; the model keeps the values by the
// chip's register names. Not thread-safe: BoardSim serialises access.

#include <map>
#include <optional>
#include <string>

enum class SimChip { BKL520, BKL521, None }; // identifier 7, 64, or no answer to identifier reads

// Protection events that raise an interrupt status flag in MDCR2.
enum class SimFault { Short, Overvoltage, ThermalShutdown };

class SimChipModel {
public:
    static constexpr int CHIP_ID_BKL520 = 7;
    static constexpr int CHIP_ID_BKL521 = 64;

    explicit SimChipModel(SimChip chip);

    SimChip chip() const { return m_chip; }
    void setChip(SimChip chip); // also sets MFDVID to the chip's identifier

    // Register name ("MDCR") of a command code, or nullopt for non-register codes.
    std::optional<std::string> registerOfCommand(int commandCode) const;

    // Access as the board performs it for a read or write command. Registers with
    // side effects hook in here: the comparator settings re-evaluate the level
    // outputs, whose bits in CCFG and CCFG2 a write keeps; MDCR2 clears the
    // interrupt flags written as 1s.
    int readRegister(const std::string& name) const;
    // Returns the value the register holds afterwards: read-only registers keep theirs.
    int writeRegister(const std::string& name, int value);
    bool isReadOnly(const std::string& name) const;
    // Whether a read of this register reaches a chip at all (no chip: the identifier read gets no answer).
    bool answersRead(const std::string& name) const;

    // Direct access for tests, bypassing the read-only rule and every side
    // effect (a comparator output set this way stays until the comparator is
    // evaluated again). -1 / ignored for unknown names.
    int value(const std::string& name) const;
    void setValue(const std::string& name, int value);

    // Photocurrent of the ambient-light sensor in hundredths of a microampere
    // (0 at start: dark). Both comparators see it; their level outputs follow
    // at once (the filter time is not simulated).
    void setLight(int hundredths);
    int light() const { return m_light; }

    // Sets the fault's interrupt status flag in MDCR2 (SHORT_INT bit 4,
    // TSD_INT bit 3, OVP_INT bit 2); writing 1s to MDCR2 clears flags.
    void raiseFault(SimFault fault);

    // Bits of CCFG and CCFG2.
    static constexpr int L2_EN_BIT = 0x01;
    static constexpr int L3_EN_BIT = 0x02;
    static constexpr int L2_OUT_BIT = 0x04;
    static constexpr int L3_OUT_BIT = 0x08;
    // Interrupt status flags of MDCR2, in the layout of INTR_EN's enables.
    static constexpr int SHORT_INT_BIT = 0x10;
    static constexpr int TSD_INT_BIT = 0x08;
    static constexpr int OVP_INT_BIT = 0x04;

private:
    struct Register {
        int value = 0;
        bool readOnly = false;
    };

    void updateComparators();
    void updateComparator(Register& ccfg);

    SimChip m_chip;
    int m_light = 0;
    std::map<std::string, Register> m_registers;
    std::map<int, std::string> m_nameByCommand;
};
