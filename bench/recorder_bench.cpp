// The recorder's figures, printed and never judged:
//  1. four registers sampled every 10 ms on the simulated board through the
//     endpoint's protocol and through the model's reads as the window's
//     recorder makes them (both reply-paced): achieved rate against the
//     requested one;
//  2. the recorder window's chart holding 4 signals x 10 minutes at 100 ms
//     (24 000 points, all in view) while it refreshes live: the GUI thread's
//     longest gap between two turns of its event loop;
//  3. the memory one hour at 10 ms x 4 signals (1.44 million values) adds to
//     the sample store, the samples made up rather than waited for.
//
//   recorder_bench [SECONDS]   (default 5: the length of runs 1 and 2)
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/recorder_bench

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "api/endpoint_protocol.h"
#include "api/protocol_register_reader.h"
#include "recorder/model_register_reader.h"
#include "recorder/sample_store.h"
#include "recorder/sampler.h"
#include "app/shell/recorder_window.h"
#include "rig/session.h"

using namespace std::chrono_literals;
using V = RegisterClass::Value;

namespace {

// The link, register model and session on a simulated board, its replies
// decoded by the read-data thread as in the window.
// The model keeps its own waits.
struct Board : testrig::BoardSession {
    bool opened = false;

    Board()
        : testrig::BoardSession(SimChip::BKL520, testrig::Waits{0ms, RegisterClass::DefaultTransactionPause,
                                                                RegisterClass::DefaultIdentifierWait})
    {
        opened = start();
        session.markConnected();
    }
};

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

void sampleRate(const char* what, RegisterReader& reader, RegisterClass& registers, double seconds, int intervalMs)
{
    Sampler sampler(reader, &registers);
    QElapsedTimer t;
    t.start();
    long long missing = 0;
    sampler.run({V::BLMX1, V::MDCR2, V::CCFG, V::CCFG2}, intervalMs, [&](const RecorderSample& s) {
        for (V r : {V::BLMX1, V::MDCR2, V::CCFG, V::CCFG2})
            missing += s.has(r) ? 0 : 1;
        return t.elapsed() < seconds * 1000;
    });
    const double elapsed = t.elapsed() / 1000.0;
    const double achieved = sampler.samplesTaken() / elapsed;
    const double requested = 1000.0 / intervalMs;
    std::printf("%-44s %6lld samples in %5.2f s: %7.1f /s of %6.1f /s requested (%5.1f %%; goal >= 90 %%), %lld values missing\n",
                what, sampler.samplesTaken(), elapsed, achieved, requested, 100.0 * achieved / requested, missing);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    std::printf("1. Four registers (BLMX1, MDCR2, CCFG, CCFG2) every 10 ms on the simulated board\n");
    {
        Board board;
        if (!board.opened) {
            std::fprintf(stderr, "recorder_bench: the simulated board did not open\n");
            return 1;
        }
        EndpointProtocol::Options options;
        options.server = QStringLiteral("cli");
        options.port = QString::fromStdString(board.sim.slavePath());
        EndpointProtocol protocol(board.registers, board.session, options);
        ProtocolRegisterReader protocolReader(protocol);
        sampleRate("   through the endpoint's protocol", protocolReader, board.registers, seconds, 10);
        ModelRegisterReader modelReader(board.registers, board.session);
        sampleRate("   through the model's reads (reply-paced)", modelReader, board.registers, std::min(seconds, 2.0), 10);
    }

    std::printf("2. Chart of 4 signals x 10 min at 100 ms (24 000 points in view), refreshed live\n");
    {
        Board board; // not connected: the window only draws
        RecorderWindow window(board.registers, board.session);
        window.resize(1366, 690);
        window.show();
        std::vector<SignalRef> signalRefs;
        for (const char* n : {"BLMX1", "CCFG", "MDCR2.SHORT", "CCFG.L3_OUT"})
            signalRefs.push_back(*resolveSignal(QString::fromLatin1(n)).signal);
        window.prepareView(signalRefs);
        window.Span_Box->setCurrentIndex(window.Span_Box->findText(QStringLiteral("all")));
        int k = 0;
        const auto add = [&] {
            const double t = k * 0.1;
            window.sampleStore().append(t, {(k * 7) % 256, (k / 30) % 16, (k / 50) % 2, (k / 80) % 2});
            ++k;
        };
        while (k < 6000)
            add();
        QElapsedTimer t;
        t.start();
        window.refreshChart();
        app.processEvents();
        std::printf("   first drawing of 24 000 points: %lld ms\n", static_cast<long long>(t.elapsed()));

        // New samples every 100 ms and the window's own refresh; a 1 ms timer
        // measures how long the event loop stays away.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, add);
        sampler.start(100);
        QTimer refresh;
        QObject::connect(&refresh, &QTimer::timeout, [&] { window.refreshChart(); });
        refresh.start(100);
        QElapsedTimer gap;
        gap.start();
        qint64 longest = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.elapsed());
            gap.restart();
        });
        tick.start(1);
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QApplication::quit);
        app.exec();
        std::printf("   %d samples drawn at the end; GUI thread's longest gap over %.0f s: %lld ms (goal < 50 ms)\n", k,
                    seconds, static_cast<long long>(longest));
    }

    std::printf("3. One hour at 10 ms x 4 signals (360 000 samples, 1.44 million values), made up\n");
    {
        const long before = residentKiB();
        SampleStore store(4);
        for (int i = 0; i < 360000; ++i)
            store.append(i * 0.01, {i % 256, (i / 7) % 256, (i / 100) % 2, (i / 300) % 2});
        // A view of all of it, as the chart takes one.
        const auto view = store.points(0, 0, 3600, 2000, false);
        const long after = residentKiB();
        std::printf("   memory added: %.1f MiB (the store holds %.1f MiB; goal < 50 MiB); a view of the hour: %d points\n",
                    (after - before) / 1024.0, store.bytesHeld() / 1048576.0, static_cast<int>(view.size()));
    }
    return 0;
}
