// The worker-thread helper every thread of the program runs on: one thread per
// owner, a stop that interrupts any wait at once, and no lost start when a
// start races with the thread deciding to end.

#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/exception_text.h"
#include "common/worker_thread.h"

using namespace std::chrono_literals;

namespace {
struct BoardGone {}; // a type that is no std::exception
} // namespace

class tst_WorkerThread : public QObject {
    Q_OBJECT
private slots:
    void stopInterruptsALongWait()
    {
        WorkerThread worker("test-wait");
        std::atomic<bool> returnedFalse{false};
        QVERIFY(worker.start([&] { returnedFalse = !worker.waitFor(std::chrono::hours(1)); }));
        QTRY_VERIFY(worker.running());
        QElapsedTimer t;
        t.start();
        worker.stop();
        QVERIFY(returnedFalse);
        QVERIFY(!worker.running());
        // the hour-long wait ended with the stop, not by itself
        QVERIFY(t.elapsed() < 60 * 1000);
    }

    void secondStartWhileRunningIsRefused()
    {
        WorkerThread worker("test-one");
        std::atomic<int> bodies{0};
        auto body = [&] {
            ++bodies;
            worker.waitUntil([] { return false; });
        };
        QVERIFY(worker.start(body));
        QVERIFY(!worker.start(body));
        worker.stop();
        QCOMPARE(bodies.load(), 1);
        QCOMPARE(worker.starts(), 1);
        // a stopped worker starts again
        QVERIFY(worker.start(body));
        worker.stop();
        QCOMPARE(bodies.load(), 2);
    }

    void wakeBeforeWaitIsKept()
    {
        WorkerThread worker("test-wake");
        std::atomic<bool> gate{false};
        std::atomic<bool> woke{false};
        worker.start([&] {
            while (!gate)
                std::this_thread::yield();
            woke = worker.waitFor(std::chrono::hours(1));
        });
        worker.wake();
        gate = true;
        QTRY_VERIFY(woke.load());
        worker.stop();
    }

    // The owner raises its flag and then starts; the thread ends only when it
    // saw the flag down under the helper's lock. However the two interleave,
    // exactly one thread is running at the end.
    void startRacingWithEndLeavesOneRunning()
    {
        WorkerThread worker("test-race");
        std::atomic<bool> wanted{false};
        auto body = [&] {
            for (;;) {
                if (worker.endIf([&] { return worker.stopRequested() || !wanted; }))
                    return;
                if (!worker.waitFor(1ms))
                    return;
            }
        };
        for (int round = 0; round < 200; ++round) {
            wanted = false; // the running thread ends on its own, soon
            std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 100));
            wanted = true;
            worker.start(body);
            QVERIFY2(worker.running(), qPrintable(QStringLiteral("round %1").arg(round)));
        }
        worker.stop();
        QVERIFY(!worker.running());
    }

    // A thread's last handler names what ended the thread, whatever was thrown.
    void lastHandlerNamesWhatItCaught_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("std::exception: its text") << 0 << "port lost";
        QTest::newRow("a type of ours: its name") << 1 << "exception of type (anonymous namespace)::BoardGone";
        QTest::newRow("a number: its type") << 2 << "exception of type int";
    }
    void lastHandlerNamesWhatItCaught()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        std::string caught;
        try {
            if (kind == 0)
                throw std::runtime_error("port lost");
            if (kind == 1)
                throw BoardGone{};
            throw 42;
        } catch (...) {
            caught = currentExceptionText();
        }
        QCOMPARE(QString::fromStdString(caught), text);
        QCOMPARE(QString::fromStdString(currentExceptionText()), QStringLiteral("no exception"));
    }
};

QTEST_GUILESS_MAIN(tst_WorkerThread)
#include "tst_worker_thread.moc"
