#pragma once
// What the register map does with the chip, apart from showing it: the
// read-all pass, the write of an edited value or field with its checks, and
// saving, loading and exporting settings files (the profile format of
// bkl52x-cli, and C or JSON for a product's firmware). Each logs what it did
// or why not through updateLogs, with the texts the map's users know; the map
// window shows the values and asks the user where a question is needed. Runs
// on the caller's thread (the GUI thread) with a RegisterSweep, whose waits
// keep the window painting.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/log_level.h"
#include "model/register_class.h"
#include "model/register_profile.h"

class ConnectionSession;
class RegisterSweep;

class RegisterMapActions : public QObject {
    Q_OBJECT
public:
    using Value = RegisterClass::Value;
    // Called with (0, total) as a sweep of the chip starts, then with the
    // number of requests sent so far.
    using Progress = std::function<void(int done, int total)>;
    // Asks the user a yes-or-no question (title, text); true for yes.
    using Confirm = std::function<bool(const QString& title, const QString& text)>;

    RegisterMapActions(RegisterClass& registers, ConnectionSession& session, QObject* parent = nullptr);
    ~RegisterMapActions() override;

    // The fields shown under a register: those its writes compose, then the
    // status flags the chip sets.
    static std::vector<RegisterClass::FieldPlacement> shownFields(Value reg);

    // Whether the link can carry the map's requests now (connected, the
    // read-data thread decoding, no other action of the map running); logs
    // why not, naming what.
    bool linkReady(const QString& what);
    // linkReady, and the chip answering is one this program knows (a saved
    // or exported file names its chip): its identifier, or nullopt (logged).
    std::optional<int> linkReadyWithChip(const QString& what);
    // An action is waiting for the chip; busyChanged tells when this changes.
    bool busy() const { return m_busy; }

    // The read-all pass: every register once, in command-code order.
    struct ReadAll {
        std::vector<Value> regs;
        std::vector<int> before;              // what the mirror held before the pass
        std::vector<std::optional<int>> chip; // what the replies carried; nullopt: no reply
        bool differs(std::size_t i) const { return chip[i] && *chip[i] != before[i]; }
        bool complete() const;                // a reply for every register
    };
    // nullopt when the link refused (nothing sent).
    std::optional<ReadAll> readAll(const Progress& progress);

    enum class WriteOutcome {
        Verified,   // written, and reads back the bits the register keeps
        ReadsBack,  // written, reads back something else
        NotWritten, // refused, not sent or not read back: the mirror holds what it held
        Refused,    // a read-only field: nothing done
    };
    // Writes the whole register (value 0..255) and reads it back.
    WriteOutcome writeRegister(Value reg, int value);
    // Writes the field's register with the field changed and reads it back;
    // reg, where given, becomes the field's register.
    WriteOutcome writeField(Value field, int value, std::optional<Value>* reg = nullptr);

    // Each returns whether it did what it says; what went wrong is logged.
    bool saveSettings(const QString& path, const Progress& progress);
    // A profile of the other chip is loaded only when confirm says yes.
    bool loadSettings(const QString& path, const Confirm& confirm, const Progress& progress);
    // Reads the writable registers and writes them as C (or JSON when json).
    bool exportForFirmware(const QString& path, bool json, const Progress& progress);

signals:
    void updateLogs(LogLevel level, const QString& text);
    // Registers were written from the map, not from a page: the pages should
    // show what the mirror now holds.
    void registersWrittenOutsidePages();
    void busyChanged(bool busy);

private:
    // what: the running action, named in the refusal of another.
    void setBusy(bool busy, const QString& what = QString());
    // Reads the writable registers for a file (busy meanwhile); logs
    // "<nothingDone>: no reply for ..." and gives nullopt when one is missing.
    std::optional<profile::RegisterValues> readWritableRegisters(const QString& busyWhat, const QString& nothingDone,
                                                                 const Progress& progress);
    // Reads the writable registers and writes what content makes of them to
    // path through a new file renamed over it: the number of registers
    // written, or nullopt (logged). targetRefused logs and says whether the
    // path may not be written; it is asked again before the rename, as
    // something else may take the name while the chip is read.
    std::optional<int> writeChipFile(const QString& path, const QString& busyWhat, const QString& nothingDone,
                                     const std::function<bool()>& targetRefused,
                                     const std::function<QByteArray(const profile::RegisterValues&)>& content,
                                     const Progress& progress);
    // The controller board's firmware version as the files give it.
    QString firmwareText() const;

    RegisterClass& m_registers;
    ConnectionSession& m_session;
    std::unique_ptr<RegisterSweep> m_sweep;
    bool m_busy = false;
    QString m_busyWhat;
};
