#include "sim_chip_model.h"

#include "mw/frame_protocol.h"

namespace {

bool isPhotoLevel(const std::string& name)
{
    return name == "PH1LEVL" || name == "PH1LEVH" || name == "PH2LEVL" || name == "PH2LEVH";
}

} // namespace

SimChipModel::SimChipModel(SimChip chip)
    : m_chip(chip)
{
    for (const auto& e : frameCodeTable()) {
        if (e.short_name[0] == '\0')
            continue;
        const std::string name = e.short_name;
        Register r;
        // The identifier and the ambient-light measurements are produced by the chip itself.
        r.readOnly = name == "MFDVID" || isPhotoLevel(name);
        m_registers[name] = r;
        m_nameByCommand[e.command_code] = name;
    }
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
    if (!it->second.readOnly)
        it->second.value = value & 0xFF;
    return it->second.value;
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
