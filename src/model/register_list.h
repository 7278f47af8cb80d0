#pragma once
// The register map by name: the chip's 37 registers and its named bit fields,
// as X-macro lists from which the register model builds its value table,
// its names and its accessors. What a register is beyond its name (write,
// fields, reading, codes) is in its row of the register table
// (register_table.h).

// The 37 registers in command-code order (MFDVID .. PH2LEVH).
#define BKL52X_REGISTER_LIST(X)                                                                    \
    X(MFDVID) X(MDCR) X(MDCR2) X(INTR_EN) X(CFGR) X(BLSEN) X(BLOFF) X(BLDIM) X(BLFR) X(BLMX1)      \
    X(BLDM1) X(BLMX2) X(BLDM2) X(BLMX3) X(BLDM3) X(ISCFR) X(ISCC) X(ISCT1) X(ISCT2) X(ISCF)        \
    X(ISC7) X(ISC6) X(ISC5) X(ISC4) X(ISC3) X(ISC2) X(ISC1) X(CCFG) X(CCFG2) X(L2_TRP) X(L2_HYS)   \
    X(L3_TRP) X(L3_HYS) X(PH1LEVL) X(PH1LEVH) X(PH2LEVL) X(PH2LEVH)

// The named fields, grouped by the register that holds them.
#define BKL52X_FIELD_LIST(X)                                                                       \
    X(MFID) X(DVID)                                                                                \
    X(INT_CFG) X(NSTBY) X(DIM_EN) X(SIS_EN) X(CMP_AUTOEN) X(BLEN)                                  \
    X(SHORT_INT) X(TSD_INT) X(OVP_INT) X(CMP2_INT) X(CMP_INT)                                      \
    X(SHORT_IEN) X(TSD_IEN) X(OVP_IEN) X(CMP2_IEN) X(CMP_IEN)                                      \
    X(SEL_AB) X(CMP2_SEL) X(BLV) X(Law) X(FOVR)                                                    \
    X(D7EN) X(D6EN) X(D5EN) X(D4EN) X(D3EN) X(D2EN) X(D1EN)                                        \
    X(BL_FO) X(BL_FI)                                                                              \
    X(SC7_EN) X(SC6_EN) X(SC5_EN) X(SC4_EN) X(SC3_EN) X(SC2_EN) X(SC1_EN)                          \
    X(SCON) X(SC7OFF) X(SC6OFF) X(SC5OFF)                                                          \
    X(SC4OFF) X(SC3OFF) X(SC2OFF) X(SC1OFF)                                                        \
    X(SCFO) X(SCFI)                                                                                \
    X(SCR) X(SCD7)                                                                                 \
    X(FILT) X(FORCE_RD) X(L3_OUT) X(L2_OUT) X(L3_EN) X(L2_EN)                                      \
    X(FILT2) X(FORCE_RD2) X(L3_OUT2) X(L2_OUT2) X(L3_EN2) X(L2_EN2)
