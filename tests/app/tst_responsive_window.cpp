// The window stays alive during its long sequences: events and timers are
// handled while the connect sequence waits, user input is held back until it
// has ended, and what the board receives does not change.

#include <QSignalSpy>
#include <QtGui/qpa/qwindowsysteminterface.h>

#include "connection_rig.h"

using namespace rig;

namespace {

// A click as the windowing system delivers it: queued, so that an event loop
// that excludes user input holds it back.
void postSystemClick(QWidget* target)
{
    QWindow* window = target->window()->windowHandle();
    QVERIFY(window);
    const QPointF local = target->mapTo(target->window(), target->rect().center());
    const QPointF global = target->mapToGlobal(target->rect().center());
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

} // namespace

class tst_ResponsiveWindow : public QObject {
    Q_OBJECT

private slots:
    void connectSequenceHandlesEventsButHoldsInputBack()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QSignalSpy clearClicks(rig.window->CL_Button, &QPushButton::clicked);

        bool inSequence = false;
        int ticksDuring = 0;
        bool replyLoggedDuring = false;
        bool clickPosted = false;
        int clicksDuring = -1;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!inSequence)
                return;
            ++ticksDuring;
            const std::size_t received = rig.sim.received().size();
            // the replies of the bulk write reach the log while it goes on
            if (received < 30 && rig.log().contains(QStringLiteral("RESPONSE: Success")))
                replyLoggedDuring = true;
            if (!clickPosted && received >= 10) {
                clickPosted = true;
                postSystemClick(rig.window->CL_Button);
            }
        });
        timer.start();

        inSequence = true;
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        inSequence = false;
        clicksDuring = clearClicks.count();

        expectConnected(rig, true);
        QVERIFY2(ticksDuring >= 20, qPrintable(QString::number(ticksDuring)));
        QVERIFY(replyLoggedDuring);
        QVERIFY(clickPosted);
        QCOMPARE(clicksDuring, 0); // nothing acted on the window meanwhile
        QTRY_COMPARE(clearClicks.count(), 1); // held back, not lost

        // the board saw the sequence as ever: identifier, versions, bulk write, lamp
        QVERIFY(rig.sim.waitForReceived(37, std::chrono::milliseconds(3000)));
        const auto frames = rig.sim.received();
        QCOMPARE(int(frames[0].frame[2]), codeOf("MFDVID"));
        for (int i = 0; i < kBulkOrder.size(); ++i)
            QCOMPARE(int(frames[4 + i].frame[2]), codeOf(kBulkOrder[i]));
        for (std::size_t i = 5; i < 36; ++i)
            QVERIFY(frames[i].when - frames[i - 1].when >= std::chrono::milliseconds(40));
    }

    // A close request from the desktop during a sequence does not stop it
    // behind a modal question.
    void closeDuringSequenceIsIgnored()
    {
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        BoxAnswerer answerer(QMessageBox::Yes);
        bool closed = false;
        QTimer::singleShot(300, [&] { closed = true; rig.window->close(); });
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        QVERIFY(closed);
        expectConnected(rig, true);
        QVERIFY(rig.window->isVisible());
        QVERIFY(answerer.titles.isEmpty());
    }
};

QTEST_MAIN(tst_ResponsiveWindow)
#include "tst_responsive_window.moc"
