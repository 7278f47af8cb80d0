#pragma once
// Polls the selected ambient-light comparator once a second while the mirror's
// CMP_AUTOEN is set: a read request per pass, then polled() so that the GUI
// thread can show the level. The reply is decoded by the read-data thread, so
// a pass shows the outputs as the mirror holds them at that moment.

#include <QObject>

#include <atomic>
#include <chrono>

#include "common/worker_thread.h"

class RegisterClass;

class ComparatorPoller : public QObject {
    Q_OBJECT
public:
    enum Selection { NoComparator = 0, Comparator1 = 1, Comparator2 = 2 };
    static constexpr std::chrono::milliseconds kPeriod{1000};

    explicit ComparatorPoller(RegisterClass& registers, std::chrono::milliseconds period = kPeriod,
                              QObject* parent = nullptr);
    ~ComparatorPoller() override;

    // Which comparator the passes read (comparator 1 at start).
    void setSelection(Selection s) { m_selection = s; }
    Selection selection() const { return m_selection.load(); }

    // Starts polling unless a poller is still running: however quickly the
    // page is re-entered, exactly one polls.
    void start();
    // Ends the poller at once (no further read) and waits for it.
    void stop();
    bool running() const { return m_worker.running(); }

signals:
    // Emitted on the poller's thread after each pass's read request.
    void polled();

private:
    void loop();

    RegisterClass& m_registers;
    const std::chrono::milliseconds m_period;
    std::atomic<Selection> m_selection{Comparator1};
    WorkerThread m_worker{"comparator"};
};
