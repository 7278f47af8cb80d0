#pragma once
// The board as the commands use it: register reads and writes, the chip's
// identifier and the controller board's firmware, each a whole request that
// throws CliError when it fails. Two kinds: CliDevice opens the port itself;
// EndpointBoard sends through the endpoint of the program that serves the port.

#include <array>
#include <chrono>
#include <optional>

#include "cli/cli_names.h"

class SignalWatcher;

class CliBoard {
public:
    explicit CliBoard(SignalWatcher* interrupts) : m_interrupts(interrupts) {}
    virtual ~CliBoard() = default;
    CliBoard(const CliBoard&) = delete;
    CliBoard& operator=(const CliBoard&) = delete;

    // Each of these throws CliError: no reply, a bad reply, connection lost,
    // interrupted.
    virtual int readRegister(cli::Value reg) = 0;
    virtual void writeRegister(cli::Value reg, int value) = 0;
    // The identifier, or nullopt when nothing answers its read (no chip).
    // firmwareNext: readFirmware() follows at once (the endpoint then asks
    // for both in one request).
    virtual std::optional<int> readIdentifier(bool firmwareNext) = 0;
    // Major, feature and minor version of the controller board's firmware.
    virtual std::array<int, 3> readFirmware() = 0;

    // Throws CliError (Interrupted) once a signal has come.
    void checkInterrupted() const;
    // Sleeps, ending early with CliError when a signal comes (Interrupted)
    // or the link is lost (ConnectionLost).
    void sleep(std::chrono::milliseconds d) const;

protected:
    SignalWatcher* interrupts() const { return m_interrupts; }
    // Whether the link under the board is gone (a board unplugged, a network
    // port's server ended). A sleep looks at it every kLinkCheck.
    virtual bool linkGone() const { return false; }
    static constexpr std::chrono::milliseconds kLinkCheck{50};

private:
    SignalWatcher* m_interrupts;
};
