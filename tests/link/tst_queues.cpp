// The bounded FIFO shared by the transport (frames) and the middleware
// (parsed replies).

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "link_fixtures.h"
#include "common/queues_class.h"

using namespace linktest;

namespace {
// An item type distinct from the queue's integer status results.
struct Item {
    int v;
};
} // namespace

class tst_Queues : public QObject {
    Q_OBJECT
private slots:
    void putsUpToCapacityThenDropsTheNewest_data();
    void putsUpToCapacityThenDropsTheNewest();
    void emptyQueueGivesZero();
    void capacityCanChangeWithItemsInside();
    void waitForDataWakesOnPutAndOnWake_data();
    void waitForDataWakesOnPutAndOnWake();
    void wakeIsUsedUpByOneWait();
    void producerAndConsumerThreadsLoseNothingBelowCapacity();
};

void tst_Queues::putsUpToCapacityThenDropsTheNewest_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("puts");
    QTest::newRow("default capacity 12") << -1 << 13;
    QTest::newRow("middleware queue: 10") << 10 << 12;
    QTest::newRow("transport queue: 100") << 100 << 101;
    QTest::newRow("one place") << 1 << 3;
}

void tst_Queues::putsUpToCapacityThenDropsTheNewest()
{
    QFETCH(int, capacity);
    QFETCH(int, puts);
    Queues_Class<Frame> q;
    if (capacity < 0)
        capacity = 12;
    else
        q._set_queues_maxsize(std::size_t(capacity));
    QCOMPARE(int(q._get_queues_maxsize()), capacity);
    for (int i = 0; i < puts; ++i)
        QCOMPARE(q._set_queues_data(buildFrame(i, 2, 0, i)), i < capacity ? 0 : -1);
    QCOMPARE(int(q._get_queues_size()), capacity);
    // The oldest items are the ones kept, in order.
    for (int i = 0; i < capacity; ++i) {
        const auto r = q._get_queues_data();
        QVERIFY(std::holds_alternative<Frame>(r));
        QCOMPARE(std::get<Frame>(r), buildFrame(i, 2, 0, i));
    }
    QVERIFY(q._get_queues_status_if_empty());
}

void tst_Queues::emptyQueueGivesZero()
{
    Queues_Class<ParsedReply> q;
    QVERIFY(q._get_queues_status_if_empty());
    const auto r = q._get_queues_data();
    QVERIFY(std::holds_alternative<int>(r));
    QCOMPARE(std::get<int>(r), 0);
    QCOMPARE(int(q._get_queues_size()), 0);
}

void tst_Queues::capacityCanChangeWithItemsInside()
{
    Queues_Class<Item> q(4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(q._set_queues_data(Item{i}), 0);
    q._set_queues_maxsize(2);
    // Nothing already queued is lost; new items wait until there is room.
    QCOMPARE(int(q._get_queues_size()), 4);
    QCOMPARE(q._set_queues_data(Item{9}), -1);
    q._set_queues_maxsize(6);
    QCOMPARE(q._set_queues_data(Item{9}), 0);
    QCOMPARE(std::get<Item>(q._get_queues_data()).v, 0);
}

void tst_Queues::waitForDataWakesOnPutAndOnWake_data()
{
    QTest::addColumn<bool>("byPut");   // else by wake()
    QTest::addColumn<bool>("whileWaiting"); // else before the wait begins
    QTest::addColumn<int>("waiters");
    QTest::newRow("put while waiting") << true << true << 1;
    QTest::newRow("wake while waiting") << false << true << 1;
    QTest::newRow("put before the wait") << true << false << 1;
    QTest::newRow("wake before the wait is kept") << false << false << 1;
    QTest::newRow("wake releases every waiter") << false << true << 3;
}

void tst_Queues::waitForDataWakesOnPutAndOnWake()
{
    QFETCH(bool, byPut);
    QFETCH(bool, whileWaiting);
    QFETCH(int, waiters);
    Queues_Class<Item> q;
    QVERIFY(!q.waitForData(1ms));

    // The waits are far longer than the test may take, so an end can only
    // come from the put or the wake; "while waiting" starts only once every
    // waiter is inside the wait, so no sleep decides the order.
    const auto signal = [&] {
        if (byPut)
            q._set_queues_data(Item{1});
        else
            q.wake();
    };
    if (!whileWaiting)
        signal();
    std::atomic<int> done{0};
    std::atomic<int> withData{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&] {
            if (q.waitForData(60s))
                ++withData;
            ++done;
        });
    bool inside = true;
    bool endedEarly = false;
    if (whileWaiting) {
        inside = waitUntil([&] { return int(q.waitingConsumers()) == waiters || done > 0; }, 30s);
        endedEarly = done > 0;
        signal();
    }
    const bool ended = waitUntil([&] { return done == waiters; }, 30s);
    if (!ended) {
        // Let the threads go before failing, so that they can be joined.
        for (int i = 0; i < waiters; ++i)
            q._set_queues_data(Item{2});
    }
    for (auto& t : threads)
        t.join();
    QVERIFY2(inside, "the waiters never began to wait");
    QVERIFY2(!endedEarly, "a wait ended with nothing put and no wake");
    QVERIFY2(ended, "a wait did not end on the put or wake");
    QCOMPARE(withData.load(), byPut ? waiters : 0);
    QCOMPARE(int(q.waitingConsumers()), 0);
}

void tst_Queues::wakeIsUsedUpByOneWait()
{
    Queues_Class<Item> q;
    q.wake();
    q.wake(); // wakes do not add up
    QVERIFY(!q.waitForData(60s));
    // Nothing is pending any more: only the put from the other thread, made
    // once the wait has begun, can end this one.
    std::atomic<bool> result{false};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        result = q.waitForData(60s);
        done = true;
    });
    const bool inside = waitUntil([&] { return q.waitingConsumers() == 1 || done; }, 30s);
    const bool endedEarly = done.load();
    q._set_queues_data(Item{1});
    waiter.join();
    QVERIFY(inside);
    QVERIFY2(!endedEarly, "a used-up wake ended a second wait");
    QVERIFY(result.load());
}

void tst_Queues::producerAndConsumerThreadsLoseNothingBelowCapacity()
{
    Queues_Class<Item> q(100000);
    constexpr int kItems = 50000;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i)
            q._set_queues_data(Item{i});
    });
    int expected = 0;
    bool inOrder = true;
    while (expected < kItems) {
        if (!q.waitForData(5s))
            break;
        const auto r = q._get_queues_data();
        if (const Item* item = std::get_if<Item>(&r)) {
            inOrder = inOrder && item->v == expected;
            ++expected;
        }
    }
    producer.join();
    QVERIFY(inOrder);
    QCOMPARE(expected, kItems);
}

QTEST_GUILESS_MAIN(tst_Queues)
#include "tst_queues.moc"
