#pragma once
// Register file of the chip behind the simulated controller board. The board
// reaches each register by its command code; the model keeps the values by the
// chip's register names. Not thread-safe: BoardSim serialises access.

#include <map>
#include <optional>
#include <string>

enum class SimChip { BKL520, BKL521, None }; // identifier 7, 64, or no answer to identifier reads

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
    // side effects (comparator outputs, interrupt flags cleared on read) hook in here.
    int readRegister(const std::string& name) const;
    // Returns the value the register holds afterwards: read-only registers keep theirs.
    int writeRegister(const std::string& name, int value);
    bool isReadOnly(const std::string& name) const;
    // Whether a read of this register reaches a chip at all (no chip: the identifier read gets no answer).
    bool answersRead(const std::string& name) const;

    // Direct access for tests, bypassing the read-only rule. -1 / ignored for unknown names.
    int value(const std::string& name) const;
    void setValue(const std::string& name, int value);

private:
    struct Register {
        int value = 0;
        bool readOnly = false;
    };

    SimChip m_chip;
    std::map<std::string, Register> m_registers;
    std::map<int, std::string> m_nameByCommand;
};
