#pragma once
// Mirror of the BKL52X chip: one value per register and per named bit field
// (register_mirror.cpp), the transactions that move them to and from the chip
// through the controller board (register_transactions.cpp) and the decoder of
// the board's replies (register_decoder.cpp). Every value is an individually
// atomic integer because the GUI thread, the read-data thread and the
// comparator thread use the mirror without a common lock.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "common/wait_function.h"

#include "model/log_level.h"
#include "model/register_list.h"

#include "mw/frame_protocol.h"

class BKL52XSystem;

class RegisterClass : public QObject {
    Q_OBJECT

    // Registers
    Q_PROPERTY(int MFDVID READ MFDVID WRITE setMFDVID)
    Q_PROPERTY(int MDCR READ MDCR WRITE setMDCR)
    Q_PROPERTY(int MDCR2 READ MDCR2 WRITE setMDCR2)
    Q_PROPERTY(int INTR_EN READ INTR_EN WRITE setINTR_EN)
    Q_PROPERTY(int CFGR READ CFGR WRITE setCFGR)
    Q_PROPERTY(int BLSEN READ BLSEN WRITE setBLSEN)
    Q_PROPERTY(int BLOFF READ BLOFF WRITE setBLOFF)
    Q_PROPERTY(int BLDIM READ BLDIM WRITE setBLDIM)
    Q_PROPERTY(int BLFR READ BLFR WRITE setBLFR)
    Q_PROPERTY(int BLMX1 READ BLMX1 WRITE setBLMX1)
    Q_PROPERTY(int BLDM1 READ BLDM1 WRITE setBLDM1)
    Q_PROPERTY(int BLMX2 READ BLMX2 WRITE setBLMX2)
    Q_PROPERTY(int BLDM2 READ BLDM2 WRITE setBLDM2)
    Q_PROPERTY(int BLMX3 READ BLMX3 WRITE setBLMX3)
    Q_PROPERTY(int BLDM3 READ BLDM3 WRITE setBLDM3)
    Q_PROPERTY(int ISCFR READ ISCFR WRITE setISCFR)
    Q_PROPERTY(int ISCC READ ISCC WRITE setISCC)
    Q_PROPERTY(int ISCT1 READ ISCT1 WRITE setISCT1)
    Q_PROPERTY(int ISCT2 READ ISCT2 WRITE setISCT2)
    Q_PROPERTY(int ISCF READ ISCF WRITE setISCF)
    Q_PROPERTY(int ISC7 READ ISC7 WRITE setISC7)
    Q_PROPERTY(int ISC6 READ ISC6 WRITE setISC6)
    Q_PROPERTY(int ISC5 READ ISC5 WRITE setISC5)
    Q_PROPERTY(int ISC4 READ ISC4 WRITE setISC4)
    Q_PROPERTY(int ISC3 READ ISC3 WRITE setISC3)
    Q_PROPERTY(int ISC2 READ ISC2 WRITE setISC2)
    Q_PROPERTY(int ISC1 READ ISC1 WRITE setISC1)
    Q_PROPERTY(int CCFG READ CCFG WRITE setCCFG)
    Q_PROPERTY(int CCFG2 READ CCFG2 WRITE setCCFG2)
    Q_PROPERTY(int L2_TRP READ L2_TRP WRITE setL2_TRP)
    Q_PROPERTY(int L2_HYS READ L2_HYS WRITE setL2_HYS)
    Q_PROPERTY(int L3_TRP READ L3_TRP WRITE setL3_TRP)
    Q_PROPERTY(int L3_HYS READ L3_HYS WRITE setL3_HYS)
    Q_PROPERTY(int PH1LEVL READ PH1LEVL WRITE setPH1LEVL)
    Q_PROPERTY(int PH1LEVH READ PH1LEVH WRITE setPH1LEVH)
    Q_PROPERTY(int PH2LEVL READ PH2LEVL WRITE setPH2LEVL)
    Q_PROPERTY(int PH2LEVH READ PH2LEVH WRITE setPH2LEVH)

    // Fields
    Q_PROPERTY(int MFID READ MFID WRITE setMFID)
    Q_PROPERTY(int DVID READ DVID WRITE setDVID)
    Q_PROPERTY(int INT_CFG READ INT_CFG WRITE setINT_CFG)
    Q_PROPERTY(int NSTBY READ NSTBY WRITE setNSTBY)
    Q_PROPERTY(int DIM_EN READ DIM_EN WRITE setDIM_EN)
    Q_PROPERTY(int SIS_EN READ SIS_EN WRITE setSIS_EN)
    Q_PROPERTY(int CMP_AUTOEN READ CMP_AUTOEN WRITE setCMP_AUTOEN)
    Q_PROPERTY(int BLEN READ BLEN WRITE setBLEN)
    Q_PROPERTY(int SHORT_INT READ SHORT_INT WRITE setSHORT_INT)
    Q_PROPERTY(int TSD_INT READ TSD_INT WRITE setTSD_INT)
    Q_PROPERTY(int OVP_INT READ OVP_INT WRITE setOVP_INT)
    Q_PROPERTY(int CMP2_INT READ CMP2_INT WRITE setCMP2_INT)
    Q_PROPERTY(int CMP_INT READ CMP_INT WRITE setCMP_INT)
    Q_PROPERTY(int SHORT_IEN READ SHORT_IEN WRITE setSHORT_IEN)
    Q_PROPERTY(int TSD_IEN READ TSD_IEN WRITE setTSD_IEN)
    Q_PROPERTY(int OVP_IEN READ OVP_IEN WRITE setOVP_IEN)
    Q_PROPERTY(int CMP2_IEN READ CMP2_IEN WRITE setCMP2_IEN)
    Q_PROPERTY(int CMP_IEN READ CMP_IEN WRITE setCMP_IEN)
    Q_PROPERTY(int SEL_AB READ SEL_AB WRITE setSEL_AB)
    Q_PROPERTY(int CMP2_SEL READ CMP2_SEL WRITE setCMP2_SEL)
    Q_PROPERTY(int BLV READ BLV WRITE setBLV)
    Q_PROPERTY(int Law READ Law WRITE setLaw)
    Q_PROPERTY(int FOVR READ FOVR WRITE setFOVR)
    Q_PROPERTY(int D7EN READ D7EN WRITE setD7EN)
    Q_PROPERTY(int D6EN READ D6EN WRITE setD6EN)
    Q_PROPERTY(int D5EN READ D5EN WRITE setD5EN)
    Q_PROPERTY(int D4EN READ D4EN WRITE setD4EN)
    Q_PROPERTY(int D3EN READ D3EN WRITE setD3EN)
    Q_PROPERTY(int D2EN READ D2EN WRITE setD2EN)
    Q_PROPERTY(int D1EN READ D1EN WRITE setD1EN)
    Q_PROPERTY(int BL_FO READ BL_FO WRITE setBL_FO)
    Q_PROPERTY(int BL_FI READ BL_FI WRITE setBL_FI)
    Q_PROPERTY(int SC7_EN READ SC7_EN WRITE setSC7_EN)
    Q_PROPERTY(int SC6_EN READ SC6_EN WRITE setSC6_EN)
    Q_PROPERTY(int SC5_EN READ SC5_EN WRITE setSC5_EN)
    Q_PROPERTY(int SC4_EN READ SC4_EN WRITE setSC4_EN)
    Q_PROPERTY(int SC3_EN READ SC3_EN WRITE setSC3_EN)
    Q_PROPERTY(int SC2_EN READ SC2_EN WRITE setSC2_EN)
    Q_PROPERTY(int SC1_EN READ SC1_EN WRITE setSC1_EN)
    Q_PROPERTY(int SCON READ SCON WRITE setSCON)
    Q_PROPERTY(int SC7OFF READ SC7OFF WRITE setSC7OFF)
    Q_PROPERTY(int SC6OFF READ SC6OFF WRITE setSC6OFF)
    Q_PROPERTY(int SC5OFF READ SC5OFF WRITE setSC5OFF)
    Q_PROPERTY(int SC4OFF READ SC4OFF WRITE setSC4OFF)
    Q_PROPERTY(int SC3OFF READ SC3OFF WRITE setSC3OFF)
    Q_PROPERTY(int SC2OFF READ SC2OFF WRITE setSC2OFF)
    Q_PROPERTY(int SC1OFF READ SC1OFF WRITE setSC1OFF)
    Q_PROPERTY(int SCFO READ SCFO WRITE setSCFO)
    Q_PROPERTY(int SCFI READ SCFI WRITE setSCFI)
    Q_PROPERTY(int SCR READ SCR WRITE setSCR)
    Q_PROPERTY(int SCD7 READ SCD7 WRITE setSCD7)
    Q_PROPERTY(int FILT READ FILT WRITE setFILT)
    Q_PROPERTY(int FORCE_RD READ FORCE_RD WRITE setFORCE_RD)
    Q_PROPERTY(int L3_OUT READ L3_OUT WRITE setL3_OUT)
    Q_PROPERTY(int L2_OUT READ L2_OUT WRITE setL2_OUT)
    Q_PROPERTY(int L3_EN READ L3_EN WRITE setL3_EN)
    Q_PROPERTY(int L2_EN READ L2_EN WRITE setL2_EN)
    Q_PROPERTY(int FILT2 READ FILT2 WRITE setFILT2)
    Q_PROPERTY(int FORCE_RD2 READ FORCE_RD2 WRITE setFORCE_RD2)
    Q_PROPERTY(int L3_OUT2 READ L3_OUT2 WRITE setL3_OUT2)
    Q_PROPERTY(int L2_OUT2 READ L2_OUT2 WRITE setL2_OUT2)
    Q_PROPERTY(int L3_EN2 READ L3_EN2 WRITE setL3_EN2)
    Q_PROPERTY(int L2_EN2 READ L2_EN2 WRITE setL2_EN2)

    Q_PROPERTY(QString SWVER READ SWVER CONSTANT)

public:
    // Every register and field, registers first; the index into the value table.
    enum class Value : int {
#define BKL52X_ENUMERATOR(name) name,
        BKL52X_REGISTER_LIST(BKL52X_ENUMERATOR) BKL52X_FIELD_LIST(BKL52X_ENUMERATOR)
#undef BKL52X_ENUMERATOR
    };
    static constexpr std::size_t RegisterCount = 37;
    static constexpr std::size_t ValueCount = static_cast<std::size_t>(Value::L2_EN2) + 1;

    static constexpr std::chrono::milliseconds DefaultTransactionPause{50};

    // How a frame is spaced from the one before it. Window: the transaction
    // pause is taken first, as for every request of the pages (the board is
    // given its time between frames whatever the sender waits for). Reply:
    // sent at once; the sender sends its next frame only once the reply to
    // this one has been decoded (scripts, the recorder, the command-line tool).
    enum class Pacing { Window, Reply };
    static constexpr std::chrono::milliseconds DefaultIdentifierWait{1000};

    // transactionPause: wait before every transaction; identifierWait: extra wait
    // before the identifier request. Only tests pass other values than the defaults.
    explicit RegisterClass(BKL52XSystem& system, QObject* parent = nullptr,
                           std::chrono::milliseconds transactionPause = DefaultTransactionPause,
                           std::chrono::milliseconds identifierWait = DefaultIdentifierWait);
    ~RegisterClass() override;

    BKL52XSystem& BKL52X_System;

    // How the transaction pause and the identifier wait are spent (a plain
    // sleep unless set; the window lets its event loop run meanwhile).
    void setWaitFunction(WaitFunction wait) { m_wait = std::move(wait); }

    // Whether a reply to the latest identifier request has been decoded
    // (with a good CRC) since that request went out.
    bool identifierAnswered() const { return m_identifierAnsweredFor.load() == m_identifierRequests.load(); }

    // --- access by name -------------------------------------------------------
    static QStringList registerNames(); // the 37 registers, command-code order
    static QStringList fieldNames();
    static QStringList valueNames();    // registers, then fields
    static std::optional<Value> valueId(const QString& name);
    static QString valueName(Value v);

    int value(Value v) const { return m_values[index(v)].load(); }
    void setValue(Value v, int x) { m_values[index(v)].store(x); }
    // Unknown names read as 0 (with *ok false) and are not stored.
    int value(const QString& name, bool* ok = nullptr) const;
    bool setValue(const QString& name, int x);

    // --- property accessors: store or return one value, nothing else -----------
#define BKL52X_ACCESSORS(name)                                                                     \
    int name() const { return value(Value::name); }                                                \
    void set##name(int x) { setValue(Value::name, x); }
    BKL52X_REGISTER_LIST(BKL52X_ACCESSORS)
    BKL52X_FIELD_LIST(BKL52X_ACCESSORS)
#undef BKL52X_ACCESSORS

    // The reply being decoded; empty means "no reply".
    std::optional<ParsedReply> Response_Byte() const;
    void setResponse_Byte(const std::optional<ParsedReply>& reply);

    // Controller board firmware version, filled from the version replies.
    int _sw_maj_ver() const { return m_swMajVer.load(); }
    int _sw_feat_ver() const { return m_swFeatVer.load(); }
    int _sw_min_ver() const { return m_swMinVer.load(); }

    QString SWVER() const;

    // Serialises register transactions on the link (shared by every mirror on
    // the same system object, of which the program has one).
    std::mutex& lock() const;

    // --- local operations (register_mirror.cpp) ------------------------------------
    void set_BLSEN_reg();
    void ResetRegisterTable();
    void ResetBLSEN();
    // The `length`-bit field of `data` starting at bit `position` (changes nothing).
    static int setBit(int data, int position, int length);
    // Composes a register from its fields (the register itself for registers without fields).
    int composedValue(Value reg) const;

    // Where a field sits in its register. readOnly marks the comparator
    // outputs, which the chip sets and no write composes.
    struct FieldPlacement {
        Value field;
        int shift;
        int width;
        bool readOnly;
    };
    // The named fields of a register, highest bit first; empty for a register
    // held whole. Fields no register is composed from (MFID, DVID, the
    // interrupt flags, FORCE_RD, FORCE_RD2) have no placement.
    static std::vector<FieldPlacement> fieldPlacements(Value reg);
    // The 32 registers that have a write operation, in LoadAllRegisters' order.
    static std::vector<Value> writableRegisters();
    static bool isWritable(Value reg);

    // Stores a whole register value as a page would: the register, and each
    // of its fields that a write composes (the sink-enable fields of BLSEN
    // too), so that the next write of any page sends this value and the pages
    // can show it. The chip's own output bits are left as decoded. Sends nothing.
    void storeRegisterValue(Value reg, int value);

    // --- transactions (register_transactions.cpp) ---------------------------------
    static QVariant BKL52X_MOD_COMMAND(const QString& command);
    static QVariant BKL52X_MOD_RESPONSE(const QString& response);

    // Return whether the frame was written to the open port.
    bool load_register(int current_command, int current_reg, const QString& success_msg, const QString& fail_msg,
                       Pacing pacing = Pacing::Window);
    bool read_register(int current_command, const QString& success_msg, const QString& fail_msg,
                       Pacing pacing = Pacing::Window);

    // The one way a frame goes to the board: spaced as pacing says, then
    // written whole under lock(). No status or log line (the operations
    // above add theirs; the endpoint logs one line per request). Returns
    // whether the frame was written to the open port.
    bool send(int command, int d0, int d1, Pacing pacing);
    std::chrono::milliseconds transactionPause() const { return m_transactionPause; }
    // The reply code whose decoding adds no log line (the answer an unpaced
    // frame waits for); -1 for none. Errors are logged all the same.
    void setQuietReply(int replyCode) { m_quietReply.store(replyCode); }

    Q_INVOKABLE void load_MDCR();
    Q_INVOKABLE void load_MDCR2();
    Q_INVOKABLE void load_INTR_EN();
    Q_INVOKABLE void load_CFGR();
    Q_INVOKABLE void load_BLSEN();
    Q_INVOKABLE void load_BLOFF();
    Q_INVOKABLE void load_BLDIM();
    Q_INVOKABLE void load_BLMX1();
    Q_INVOKABLE void load_BLDM1();
    Q_INVOKABLE void load_BLMX2();
    Q_INVOKABLE void load_BLDM2();
    Q_INVOKABLE void load_BLMX3();
    Q_INVOKABLE void load_BLDM3();
    Q_INVOKABLE void load_ISCFR();
    Q_INVOKABLE void load_ISCC();
    Q_INVOKABLE void load_ISCT1();
    Q_INVOKABLE void load_ISCT2();
    Q_INVOKABLE void load_ISCF();
    Q_INVOKABLE void load_ISC7();
    Q_INVOKABLE void load_ISC6();
    Q_INVOKABLE void load_ISC5();
    Q_INVOKABLE void load_ISC4();
    Q_INVOKABLE void load_ISC3();
    Q_INVOKABLE void load_ISC2();
    Q_INVOKABLE void load_ISC1();
    Q_INVOKABLE void load_CCFG();
    Q_INVOKABLE void load_CCFG2();
    Q_INVOKABLE void load_L2_TRP();
    Q_INVOKABLE void load_L2_HYS();
    Q_INVOKABLE void load_L3_TRP();
    Q_INVOKABLE void load_L3_HYS();

    Q_INVOKABLE void read_MFDVID();
    Q_INVOKABLE void read_MDCR();
    Q_INVOKABLE void read_MDCR2();
    Q_INVOKABLE void read_INTR_EN();
    Q_INVOKABLE void read_CFGR();
    Q_INVOKABLE void read_BLSEN();
    Q_INVOKABLE void read_BLOFF();
    Q_INVOKABLE void read_BLDIM();
    Q_INVOKABLE void read_BLFR();
    Q_INVOKABLE void read_BLMX1();
    Q_INVOKABLE void read_BLDM1();
    Q_INVOKABLE void read_BLMX2();
    Q_INVOKABLE void read_BLDM2();
    Q_INVOKABLE void read_BLMX3();
    Q_INVOKABLE void read_BLDM3();
    Q_INVOKABLE void read_ISCFR();
    Q_INVOKABLE void read_ISCC();
    Q_INVOKABLE void read_ISCT1();
    Q_INVOKABLE void read_ISCT2();
    Q_INVOKABLE void read_ISCF();
    Q_INVOKABLE void read_ISC7();
    Q_INVOKABLE void read_ISC6();
    Q_INVOKABLE void read_ISC5();
    Q_INVOKABLE void read_ISC4();
    Q_INVOKABLE void read_ISC3();
    Q_INVOKABLE void read_ISC2();
    Q_INVOKABLE void read_ISC1();
    Q_INVOKABLE void read_CCFG();
    Q_INVOKABLE void read_CCFG2();
    Q_INVOKABLE void read_L2_TRP();
    Q_INVOKABLE void read_L2_HYS();
    Q_INVOKABLE void read_L3_TRP();
    Q_INVOKABLE void read_L3_HYS();
    Q_INVOKABLE void read_PH1LEVL();
    Q_INVOKABLE void read_PH1LEVH();
    Q_INVOKABLE void read_PH2LEVL();
    Q_INVOKABLE void read_PH2LEVH();

    Q_INVOKABLE void read_sw_version();

    // Writes a whole register value as given, every bit of it, also the bits
    // no named field covers (the pages' load_ operations compose from the
    // fields and would drop those). For the register map, profile loads and
    // scripting clients. Logs and reports like the register's load_
    // operation, with the value sent. Only once the frame went out is the
    // value stored in the mirror, as storeRegisterValue stores it (register
    // and fields): a write that failed leaves the mirror as it was. Returns
    // whether the frame was written; false also for a register without a
    // write operation or a value outside 0..255 (nothing sent, nothing logged).
    bool writeWholeValue(Value reg, int value, Pacing pacing = Pacing::Window);

    // The write operation of a writable register (load_MDCR for MDCR, ...),
    // and the plain read of any register (read_MFDVID without its first
    // wait, read_BLSEN without composing BLSEN first).
    // readValue returns whether its frame went out (false also for a name
    // that is no register).
    void loadValue(Value reg);
    bool readValue(Value reg, Pacing pacing = Pacing::Window);
    const WaitFunction& waitFunction() const { return m_wait; }

    // Decodes the reply held in Response_Byte into the mirror and the log
    // (register_decoder.cpp).
    Q_INVOKABLE void UpdateRegisterTable();
    // Holds the reply and decodes it (setResponse_Byte, then
    // UpdateRegisterTable) as one step: a reply another thread hands over
    // meanwhile waits until this one is decoded, so that each reply is
    // decoded as itself and once. The read-data thread, the generic panel and
    // the command-line tool decode through it.
    void decodeReply(const ParsedReply& reply);

public slots:
    void load_BLFR();
    void LoadAllRegisters();

signals:
    void statusUpdated(const QString& text);
    void updateLogs(LogLevel level, const QString& text);
    // What the mirror's register values go through, for views that follow
    // the chip (reg is a Value of a register, as int so that it crosses
    // threads without a registered type). Neither changes what is sent.
    // A write operation has composed value and sent it (or failed to).
    void registerWritten(int reg, int value);
    // A reply's value has been decoded into the register; emitted on the
    // thread that decodes (the read-data thread, or the GUI thread in
    // generic mode).
    void registerDecoded(int reg, int value);
    // Every reply the decoder was handed, on the decoding thread: its reply
    // code, its value, and whether it is good (its CRC matched, the board
    // reported success and the value is a byte).
    void replyDecoded(int code, int value, bool good);
    // The same moment with the whole reply (its status and CRC verdict as
    // the decoder leaves them), for the one that waits for it; emitted right
    // before replyDecoded.
    void replyReceived(const ParsedReply& reply, bool good);
    // ResetRegisterTable has set every value back to 0.
    void mirrorReset();

private:
    static constexpr std::size_t index(Value v) { return static_cast<std::size_t>(v); }

    void loadRegister(Value reg);
    // Logs, sends v as reg's write and reports the outcome; returns whether
    // the frame was written.
    bool sendRegister(Value reg, int v, Pacing pacing = Pacing::Window);
    bool readRegister(Value reg, Pacing pacing = Pacing::Window);
    bool transaction(int code, int d0, int d1, const QString& success_msg, const QString& fail_msg, Pacing pacing);
    void pause() const;

    std::array<std::atomic<int>, ValueCount> m_values;
    std::atomic<int> m_swMajVer{0};
    std::atomic<int> m_swFeatVer{0};
    std::atomic<int> m_swMinVer{0};

    mutable std::mutex m_responseMutex; // guards m_response only
    std::mutex m_decodeMutex;           // one reply held and decoded at a time (decodeReply)
    std::optional<ParsedReply> m_response;

    const std::chrono::milliseconds m_transactionPause;
    const std::chrono::milliseconds m_identifierWait;
    std::atomic<int> m_identifierRequests{0};
    std::atomic<int> m_identifierAnsweredFor{0}; // the request count when the last answer was decoded
    WaitFunction m_wait;
    std::atomic<int> m_quietReply{-1};
};
