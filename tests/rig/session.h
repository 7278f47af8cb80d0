#pragma once
// The connection session over the register model: what the window and
// bkl52x-cli build on a port.

#include <QString>

#include "board.h"
#include "model.h"
#include "session/connection_session.h"

namespace testrig {

// The model and the connection session.
struct Session : Model {
    explicit Session(const Waits& waits = {}) : Model(waits), session(system, registers, waits.disconnect) {}
    // Stops what open() started.
    ~Session() { close(); }

    // Opens the port and starts the read-data thread that decodes the
    // replies in the background, as bkl52x-cli serve does (no connect
    // sequence is sent).
    bool open(const QString& port)
    {
        const bool ok = session.openLink(port);
        session.setGenericMode(false);
        session.startReadData();
        m_opened = true;
        return ok;
    }
    void close()
    {
        if (!m_opened)
            return;
        m_opened = false;
        session.stopReadData();
        session.closeLink();
    }

    ConnectionSession session;

private:
    bool m_opened = false;
};

// A board and the session on it.
struct BoardSession : OnBoard, Session {
    explicit BoardSession(SimChip chip = SimChip::BKL520, const Waits& waits = {}) : OnBoard(chip), Session(waits) {}
    // Starts the board and opens the session on its port.
    bool start() { return sim.start() && open(portOf(sim)); }
};

} // namespace testrig
