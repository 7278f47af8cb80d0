// The transactions: the write and read operations of the registers, each one
// request frame to the controller board through the system module. The reply
// is decoded later, on the thread that receives it (register_decoder.cpp).

#include "model/register_class.h"

#include "model/register_hex.h"
#include "model/register_table.h"

#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"

using V = RegisterClass::Value;

std::vector<RegisterClass::Value> RegisterClass::writableRegisters()
{
    // Returns a copy, so callers may change their list without touching the table's shared order.
    return regtable::writableRegisters();
}

bool RegisterClass::isWritable(Value reg)
{
    // The order of the two tests matters: row() indexes without a check, so a field must be turned
    // away first.
    return regtable::isRegister(reg) && regtable::row(reg).writable();
}
void RegisterClass::loadValue(Value reg)
{
    // A field or a read-only register is ignored without a log entry or a status text.
    if (isWritable(reg))
        loadRegister(reg);
}

bool RegisterClass::readValue(Value reg, Pacing pacing)
{
    // Read-only registers are allowed here. True means the request frame went out, not that a
    // value has arrived: the reply is decoded later on the receiving thread.
    return index(reg) < RegisterCount && readRegister(reg, pacing);
}
// The variant holds a number for a known name and a text for an unknown one. Callers must look at
// its type, since converting the text to a number gives 0.
QVariant RegisterClass::BKL52X_MOD_COMMAND(const QString& command)
{
    if (const auto code = commandCodeOf(command.toStdString()))
        return *code;
    return QStringLiteral("Invalid Command");
}

QVariant RegisterClass::BKL52X_MOD_RESPONSE(const QString& response)
{
    if (const auto code = replyCodeOf(response.toStdString()))
        return *code;
    return QStringLiteral("Invalid Response");
}

void RegisterClass::pause() const
{
    // A pause of zero skips the wait altogether, so nothing is waited on when pacing is switched
    // off.
    if (m_transactionPause.count() > 0)
        waitWith(m_wait, m_transactionPause);
}

// Sends a bare frame under the same lock as transaction but reports no status text; the caller has
// just the returned bool.
bool RegisterClass::send(int command, int d0, int d1, Pacing pacing)
{
    // The pause spaces frames out for the board and is taken before the lock, so
    // a waiting caller does not hold up one that is already due.
    if (pacing == Pacing::Window)
        pause();
    std::lock_guard<std::mutex> guard(lock());
    return BKL52X_System.system_module.SYS_MOD_Register(command, LENGTH, d0, d1);
}

// The common path of the register reads and writes. d0 tells a write from a read and d1 carries
// the value; the result goes both to the status text and to the caller.
bool RegisterClass::transaction(int code, int d0, int d1, const QString& success_msg, const QString& fail_msg,
                                Pacing pacing)
{
    if (pacing == Pacing::Window)
        pause();
    // The status text under the lock too: the status bar tells the frames in
    // the order the board got them.
    std::lock_guard<std::mutex> guard(lock());
    const bool written = BKL52X_System.system_module.SYS_MOD_Register(code, LENGTH, d0, d1);
    // Directly connected slots run while the lock is held. The mutex is not recursive, so such a
    // slot must not start another transaction.
    emit statusUpdated(written ? success_msg : fail_msg);
    return written;
}

bool RegisterClass::load_register(int current_command, int current_reg, const QString& success_msg,
                                  const QString& fail_msg, Pacing pacing)
{
    // Despite its name, current_reg is the value to write; the register is chosen by the command
    // code.
    return transaction(current_command, WRITE, current_reg, success_msg, fail_msg, pacing);
}

bool RegisterClass::read_register(int current_command, const QString& success_msg, const QString& fail_msg,
                                  Pacing pacing)
{
    // A read carries no value, so the second data byte is a filler.
    return transaction(current_command, READ, DONTCARE, success_msg, fail_msg, pacing);
}

// Sends the mirror's own state. reg must be writable, which loadValue checks and the load_ methods
// ensure by naming a writable register.
void RegisterClass::loadRegister(Value reg)
{
    const bool composed = regtable::row(reg).write == regtable::Write::Composed;
    // The value composed (or stored) is the one sent: reading the mirror
    // again could pick up a reply decoded in between.
    const int v = composed ? composedValue(reg) : value(reg);
    // A composed value goes into the mirror before it is sent, so register and fields agree there;
    // a stored one is already in place.
    if (composed)
        setValue(reg, v);
    sendRegister(reg, v);
    emit registerWritten(static_cast<int>(reg), v);
}

// Builds the texts and sends v as given, without touching the mirror. A row may replace the log
// lead and the failure text; otherwise MDCR gives "Loading MDCR: " and "Loading MDCR failed..".
bool RegisterClass::sendRegister(Value reg, int v, Pacing pacing)
{
    const regtable::RegisterRow& rule = regtable::row(reg);
    const QString name = valueName(reg);
    const QString lead = rule.debugLead ? QString::fromLatin1(rule.debugLead) : QStringLiteral("Loading ") + name + QStringLiteral(": ");
    const QString fail = rule.failText ? QString::fromLatin1(rule.failText) : QStringLiteral("Loading ") + name + QStringLiteral(" failed..");
    emit updateLogs(LogLevel::Debug, lead + hex(v));
    return load_register(regtable::commandCode(reg), v, name + QStringLiteral(" Updated"), fail, pacing);
}

// Writes a given byte instead of composing one from the mirror's fields. It stores after the send,
// where loadRegister stores before it.
bool RegisterClass::writeWholeValue(Value reg, int value, Pacing pacing)
{
    // A register holds one byte, so 256 or -1 is refused here, before a frame, a log entry or a
    // signal.
    if (!isWritable(reg) || value < 0 || value > 0xFF)
        return false;
    if (!sendRegister(reg, value, pacing))
        return false;
    // Stored only now: a value that never reached the chip must not go out
    // with the next connect's bulk write to whatever board is attached then.
    storeRegisterValue(reg, value);
    emit registerWritten(static_cast<int>(reg), value);
    return true;
}

// Shared by the read_ methods and readValue. It just asks: the mirror still holds the old value
// when this returns.
bool RegisterClass::readRegister(Value reg, Pacing pacing)
{
    const QString name = valueName(reg);
    emit updateLogs(LogLevel::Debug, QStringLiteral("Reading ") + name);
    return read_register(regtable::commandCode(reg), name + QStringLiteral(" is Read"),
                         QStringLiteral("Reading Register ") + name + QStringLiteral(" failed.."), pacing);
}

// The load_ methods name writable registers of the table, so they skip the check in loadValue.
// They return nothing; a failed send shows in the status text.
void RegisterClass::load_MDCR() { loadRegister(V::MDCR); }
// The mirror's MDCR2 goes out as it stands, and its 1s clear flags on the chip: a stored 0x04
// clears OVP_INT alone.
void RegisterClass::load_MDCR2() { loadRegister(V::MDCR2); }
void RegisterClass::load_INTR_EN() { loadRegister(V::INTR_EN); }
void RegisterClass::load_CFGR() { loadRegister(V::CFGR); }
// BLSEN is sent as stored, so changed sink enables must have been composed into it by
// set_BLSEN_reg beforehand.
void RegisterClass::load_BLSEN() { loadRegister(V::BLSEN); }
void RegisterClass::load_BLOFF() { loadRegister(V::BLOFF); }
void RegisterClass::load_BLDIM() { loadRegister(V::BLDIM); }
void RegisterClass::load_BLFR() { loadRegister(V::BLFR); }
void RegisterClass::load_BLMX1() { loadRegister(V::BLMX1); }
void RegisterClass::load_BLDM1() { loadRegister(V::BLDM1); }
void RegisterClass::load_BLMX2() { loadRegister(V::BLMX2); }
void RegisterClass::load_BLDM2() { loadRegister(V::BLDM2); }
void RegisterClass::load_BLMX3() { loadRegister(V::BLMX3); }
void RegisterClass::load_BLDM3() { loadRegister(V::BLDM3); }
void RegisterClass::load_ISCFR() { loadRegister(V::ISCFR); }
void RegisterClass::load_ISCC() { loadRegister(V::ISCC); }
void RegisterClass::load_ISCT1() { loadRegister(V::ISCT1); }
void RegisterClass::load_ISCT2() { loadRegister(V::ISCT2); }
void RegisterClass::load_ISCF() { loadRegister(V::ISCF); }
void RegisterClass::load_ISC7() { loadRegister(V::ISC7); }
void RegisterClass::load_ISC6() { loadRegister(V::ISC6); }
void RegisterClass::load_ISC5() { loadRegister(V::ISC5); }
void RegisterClass::load_ISC4() { loadRegister(V::ISC4); }
void RegisterClass::load_ISC3() { loadRegister(V::ISC3); }
void RegisterClass::load_ISC2() { loadRegister(V::ISC2); }
void RegisterClass::load_ISC1() { loadRegister(V::ISC1); }
void RegisterClass::load_CCFG() { loadRegister(V::CCFG); }
void RegisterClass::load_CCFG2() { loadRegister(V::CCFG2); }
void RegisterClass::load_L2_TRP() { loadRegister(V::L2_TRP); }
void RegisterClass::load_L2_HYS() { loadRegister(V::L2_HYS); }
void RegisterClass::load_L3_TRP() { loadRegister(V::L3_TRP); }
void RegisterClass::load_L3_HYS() { loadRegister(V::L3_HYS); }

void RegisterClass::read_MFDVID()
{
    // The board needs time after the port opens before the chip answers.
    waitWith(m_wait, m_identifierWait);
    // Counted before the frame is sent, because the reply is handled on another thread and could
    // otherwise be there before its request was counted.
    m_identifierRequests.fetch_add(1);
    emit updateLogs(LogLevel::Debug, QStringLiteral("Getting sensor ID..."));
    read_register(regtable::commandCode(V::MFDVID), QStringLiteral("MFDVID is Read"),
                  QStringLiteral("Reading Register MFDVID failed.."));
}

void RegisterClass::read_BLSEN()
{
    // Composes the sink enables into the mirror's BLSEN before the request goes out; done
    // afterwards, it could overwrite the value decoded from the reply.
    set_BLSEN_reg();
    readRegister(V::BLSEN);
}

// Each of these sends one request and returns without waiting for the answer.
void RegisterClass::read_MDCR() { readRegister(V::MDCR); }
void RegisterClass::read_MDCR2() { readRegister(V::MDCR2); }
void RegisterClass::read_INTR_EN() { readRegister(V::INTR_EN); }
void RegisterClass::read_CFGR() { readRegister(V::CFGR); }
void RegisterClass::read_BLOFF() { readRegister(V::BLOFF); }
void RegisterClass::read_BLDIM() { readRegister(V::BLDIM); }
void RegisterClass::read_BLFR() { readRegister(V::BLFR); }
void RegisterClass::read_BLMX1() { readRegister(V::BLMX1); }
void RegisterClass::read_BLDM1() { readRegister(V::BLDM1); }
void RegisterClass::read_BLMX2() { readRegister(V::BLMX2); }
void RegisterClass::read_BLDM2() { readRegister(V::BLDM2); }
void RegisterClass::read_BLMX3() { readRegister(V::BLMX3); }
void RegisterClass::read_BLDM3() { readRegister(V::BLDM3); }
void RegisterClass::read_ISCFR() { readRegister(V::ISCFR); }
void RegisterClass::read_ISCC() { readRegister(V::ISCC); }
void RegisterClass::read_ISCT1() { readRegister(V::ISCT1); }
void RegisterClass::read_ISCT2() { readRegister(V::ISCT2); }
void RegisterClass::read_ISCF() { readRegister(V::ISCF); }
void RegisterClass::read_ISC7() { readRegister(V::ISC7); }
void RegisterClass::read_ISC6() { readRegister(V::ISC6); }
void RegisterClass::read_ISC5() { readRegister(V::ISC5); }
void RegisterClass::read_ISC4() { readRegister(V::ISC4); }
void RegisterClass::read_ISC3() { readRegister(V::ISC3); }
void RegisterClass::read_ISC2() { readRegister(V::ISC2); }
void RegisterClass::read_ISC1() { readRegister(V::ISC1); }
void RegisterClass::read_CCFG() { readRegister(V::CCFG); }
void RegisterClass::read_CCFG2() { readRegister(V::CCFG2); }
void RegisterClass::read_L2_TRP() { readRegister(V::L2_TRP); }
void RegisterClass::read_L2_HYS() { readRegister(V::L2_HYS); }
void RegisterClass::read_L3_TRP() { readRegister(V::L3_TRP); }
void RegisterClass::read_L3_HYS() { readRegister(V::L3_HYS); }
// PH1LEVL to PH2LEVH have read-only rows, so there are no load_ methods for them and the bulk
// write leaves them out.
void RegisterClass::read_PH1LEVL() { readRegister(V::PH1LEVL); }
void RegisterClass::read_PH1LEVH() { readRegister(V::PH1LEVH); }
void RegisterClass::read_PH2LEVL() { readRegister(V::PH2LEVL); }
void RegisterClass::read_PH2LEVH() { readRegister(V::PH2LEVH); }

void RegisterClass::read_sw_version()
{
    // No lock: the system module's send mutex already keeps these frames whole.
    for (const char* command : {"CMD_Major", "CMD_Feature", "CMD_Minor"}) {
        // One pause per frame, so the three requests are spaced like other paced frames.
        pause();
        // The version commands belong to no register, so their codes are looked up by name instead
        // of through the register table. value() throws if a name is missing there.
        BKL52X_System.system_module.SYS_MOD_Register(commandCodeOf(command).value(), LENGTH, READ, DONTCARE);
    }
}

// Sends 32 frames, MDCR first and L3_HYS last. A failed frame does not stop the rest. Each
// composed register is put together just before its own frame, so a field changed midway still
// reaches registers not yet sent.
void RegisterClass::LoadAllRegisters()
{
    for (const Value reg : regtable::writableRegisters())
        loadRegister(reg);
}
