/*
 * Each function sets the mode fields in the mirror, then sends the registers concerned; the
 * setters come first because load_MDCR composes its value from those fields.
 */
#include "model/page_defaults.h"

#include "model/register_class.h"

void writeBacklightDefaults(RegisterClass& registers)
{
    registers.setNSTBY(1);
    registers.setBLEN(1);
    registers.setCMP_AUTOEN(0);
    registers.setSIS_EN(0);
    registers.setBLSEN(0);
    // Sends the stored 0 as it is; D1EN to D7EN keep their values.
    registers.load_BLSEN();
    registers.load_CFGR();
    registers.load_MDCR();
}

void writeSinkDefaults(RegisterClass& registers)
{
    registers.setNSTBY(1);
    registers.setSIS_EN(1);
    registers.setBLEN(0);
    registers.setCMP_AUTOEN(0);
    // Needed before load_BLSEN, which sends the stored register and not the fields.
    registers.set_BLSEN_reg();
    registers.load_BLSEN();
    registers.load_MDCR();
}

bool writeInterruptDefaults(RegisterClass& registers)
{
    // Setting INT_CFG below makes later calls stop here.
    if (registers.INT_CFG() != 0)
        return false;
    registers.setNSTBY(1);
    registers.setBLEN(0);
    registers.setSIS_EN(0);
    registers.setBLSEN(0);
    registers.setINT_CFG(1);
    registers.setCMP_AUTOEN(0);
    registers.load_BLSEN();
    registers.load_MDCR();
    return true;
}

void writeAlsDefaults(RegisterClass& registers)
{
    registers.setNSTBY(1);
    registers.setBLEN(1);
    registers.setCMP_AUTOEN(1);
    registers.setSIS_EN(0);
    registers.setBLSEN(0);
    registers.load_BLSEN();
    registers.load_CFGR();
    registers.load_MDCR();
    registers.read_CFGR();
}
