/*
 * Keeps the simulated chip's registers as 8-bit values by name and applies the chip's side effects
 * when one is written. The constructor fills two maps from the frame code table:
 * registerOfCommand() turns a command code into a name, and readRegister() and writeRegister()
 * work by that name. Light and comparator settings meet in updateComparators(), which stores its
 * results as output bits in CCFG and CCFG2. Those bits are also the memory that the hysteresis
 * needs.
 */
#include "sim_chip_model.h"

#include "common/als_code_tables.h"
#include "mw/frame_protocol.h"

namespace {

bool isPhotoLevel(const std::string& name)
{
    return name == "PH1LEVL" || name == "PH1LEVH" || name == "PH2LEVL" || name == "PH2LEVH";
}

bool isComparatorSetting(const std::string& name)
{
    return name == "CCFG" || name == "CCFG2" || name == "L2_TRP" || name == "L2_HYS" || name == "L3_TRP" ||
           name == "L3_HYS";
}

// One level detector: on while the light is below the threshold, off again
// only once it has risen above threshold plus hysteresis.
bool detectorOutput(bool enabled, bool wasOn, int light, int threshold, int hysteresis)
{
    if (!enabled)
        return false;
    if (!wasOn)
        return light < threshold;
    // With threshold 100 and hysteresis 20, light 99 switches the output on, 120 still holds it
    // and 121 switches it off.
    return light <= threshold + hysteresis;
}

int entry(const AlsCodeTable& table, int code)
{
    // The mask keeps the index within 0 to 255, so the table needs 256 entries.
    return table[static_cast<std::size_t>(code & 0xFF)];
}

} // namespace

SimChipModel::SimChipModel(SimChip chip)
    : m_chip(chip)
{
    for (const auto& e : frameCodeTable()) {
        // Entries without a short name get no register, so registerOfCommand() returns nullopt for
        // their codes.
        if (e.shortName[0] == '\0')
            continue;
        const std::string name = e.shortName;
        Register r;
        // The identifier and the ambient-light measurements are produced by the chip itself.
        r.readOnly = name == "MFDVID" || isPhotoLevel(name);
        m_registers[name] = r;
        m_nameByCommand[e.commandCode] = name;
    }
    // Comes after the loop, whose fresh registers would overwrite the identifier with 0.
    setChip(chip);
}

void SimChipModel::setChip(SimChip chip)
{
    m_chip = chip;
    int id = 0;
    switch (chip) {
    case SimChip::BKL520:
        id = CHIP_ID_BKL520;
        break;
    case SimChip::BKL521:
        id = CHIP_ID_BKL521;
        break;
    case SimChip::None:
        id = 0;
        break;
    }
    m_registers["MFDVID"].value = id;
}

std::optional<std::string> SimChipModel::registerOfCommand(int commandCode) const
{
    const auto it = m_nameByCommand.find(commandCode);
    if (it == m_nameByCommand.end())
        return std::nullopt;
    return it->second;
}

int SimChipModel::readRegister(const std::string& name) const
{
    return value(name);
}

int SimChipModel::writeRegister(const std::string& name, int value)
{
    const auto it = m_registers.find(name);
    if (it == m_registers.end())
        return -1;
    Register& r = it->second;
    // Not a failure: the caller gets the unchanged value, while -1 stands for an unknown name.
    if (r.readOnly)
        return r.value;
    // With flags 0x18 pending, writing 0x10 leaves 0x08.
    if (name == "MDCR2") {
        // Interrupt status flags are cleared by writing 1s; 0s leave them.
        r.value &= ~value & 0xFF;
        return r.value;
    }
    if (name == "CCFG" || name == "CCFG2") {
        // The level outputs are the chip's: a write keeps them.
        const int outputs = L2_OUT_BIT | L3_OUT_BIT;
        // Holding 0x05, a write of 0x0B gives 0x07: the enables 0x03 come from the write, the
        // output 0x04 from the register.
        r.value = (value & 0xFF & ~outputs) | (r.value & outputs);
    } else {
        r.value = value & 0xFF;
    }
    // Runs after the new value is stored, since the comparators read their settings from the
    // registers; the value returned below then already carries the new outputs.
    if (isComparatorSetting(name))
        updateComparators();
    return r.value;
}

void SimChipModel::setLight(int hundredths)
{
    m_light = hundredths < 0 ? 0 : hundredths;
    updateComparators();
}

void SimChipModel::raiseFault(SimFault fault)
{
    int flag = 0;
    switch (fault) {
    case SimFault::Short:
        flag = SHORT_INT_BIT;
        break;
    case SimFault::Overvoltage:
        flag = OVP_INT_BIT;
        break;
    case SimFault::ThermalShutdown:
        flag = TSD_INT_BIT;
        break;
    }
    // ORing keeps flags that are already pending.
    m_registers["MDCR2"].value |= flag;
}

void SimChipModel::updateComparators()
{
    updateComparator(m_registers["CCFG"]);
    updateComparator(m_registers["CCFG2"]);
}

// Both comparators share the thresholds and the hysteresis; each has its own
// enables and outputs.
void SimChipModel::updateComparator(Register& ccfg)
{
    const int l2Threshold = entry(alsL2CodeTable(), m_registers["L2_TRP"].value);
    const int l2Hysteresis = entry(alsL2CodeTable(), m_registers["L2_HYS"].value);
    const int l3Threshold = entry(alsL3CodeTable(), m_registers["L3_TRP"].value);
    const int l3Hysteresis = entry(alsL3CodeTable(), m_registers["L3_HYS"].value);
    // The output bit of the previous evaluation goes in as wasOn, so ccfg must be read before its
    // bits are replaced below; a cleared enable forces its output to 0.
    const bool l2 = detectorOutput(ccfg.value & L2_EN_BIT, ccfg.value & L2_OUT_BIT, m_light, l2Threshold, l2Hysteresis);
    const bool l3 = detectorOutput(ccfg.value & L3_EN_BIT, ccfg.value & L3_OUT_BIT, m_light, l3Threshold, l3Hysteresis);
    ccfg.value = (ccfg.value & ~(L2_OUT_BIT | L3_OUT_BIT)) | (l2 ? L2_OUT_BIT : 0) | (l3 ? L3_OUT_BIT : 0);
}

bool SimChipModel::isReadOnly(const std::string& name) const
{
    const auto it = m_registers.find(name);
    return it != m_registers.end() && it->second.readOnly;
}

bool SimChipModel::answersRead(const std::string& name) const
{
    return !(m_chip == SimChip::None && name == "MFDVID");
}

int SimChipModel::value(const std::string& name) const
{
    const auto it = m_registers.find(name);
    return it == m_registers.end() ? -1 : it->second.value;
}

void SimChipModel::setValue(const std::string& name, int value)
{
    const auto it = m_registers.find(name);
    if (it != m_registers.end())
        it->second.value = value & 0xFF;
}
