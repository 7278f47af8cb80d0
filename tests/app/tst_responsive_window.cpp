// The window stays alive during its long sequences: events and timers are
// handled while the connect sequence waits, user input is held back until it
// has ended, and what the board receives does not change.

#include <QSignalSpy>
#include <QtGui/qpa/qwindowsysteminterface.h>

#include "app/pages/als_tab.h"
#include "rig/connection_rig.h"
#include "session/sequence_waiter.h"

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
        // Held input is delivered as the sequence ends, before the handler
        // that ran it returns: what counts is that no sequence runs then.
        int clicksDuring = 0;
        QObject::connect(rig.window->CL_Button, &QPushButton::clicked, [&] {
            if (rig.window->Waiter->inSequence())
                ++clicksDuring;
        });

        bool inSequence = false;
        int ticksDuring = 0;
        bool replyLoggedDuring = false;
        bool clickPosted = false;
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
        // Each of the 31 bulk writes after the first waited its 50 ms pause.
        // Taken over the whole run: a frame the board's thread took in late
        // (a loaded machine) shortens one gap and lengthens the one before.
        QVERIFY2(frames[35].when - frames[4].when >= 31 * std::chrono::milliseconds(40),
                 qPrintable(QStringLiteral("%1 ms for 31 paced writes")
                                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(frames[35].when - frames[4].when)
                                         .count())));
    }

    // A press on the control that started a sequence (or on another one that
    // starts one), made while the sequence runs, is dropped when it ends;
    // a click elsewhere made meanwhile still acts, once the sequence is over.
    void heldPressOnAStarterStartsNothing_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::newRow("connect") << "connect";
        QTest::newRow("disconnect") << "disconnect";
        QTest::newRow("reset") << "reset";
        QTest::newRow("reload") << "reload";
    }

    void heldPressOnAStarterStartsNothing()
    {
        QFETCH(QString, sequence);
        Rig rig(SimChip::BKL520, Waits::Short);
        QVERIFY(rig.sim.start());
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        const QString port = QString::fromStdString(rig.sim.slavePath());
        if (sequence != QLatin1String("connect")) {
            connectTo(rig, port);
            expectConnected(rig, true);
        }
        if (sequence == QLatin1String("reload")) {
            rig.tabs().setCurrentIndex(4);
            QTest::qWait(200);
        }

        QAbstractButton* starter = nullptr;
        if (sequence == QLatin1String("connect")) {
            rig.home().Activate_button->click();
            QVERIFY(rig.dialog().isVisible());
            rig.dialog().COM_cbox->setEditText(port);
            starter = rig.dialog().Connect_Button_;
        } else if (sequence == QLatin1String("disconnect")) {
            starter = rig.home().Activate_button;
        } else if (sequence == QLatin1String("reset")) {
            starter = rig.home().Reset_button;
        } else {
            starter = rig.tabs().ALS_Widget->Reload_Button;
        }

        QSignalSpy clearClicks(rig.window->CL_Button, &QPushButton::clicked);
        int clicksDuring = 0;
        QObject::connect(rig.window->CL_Button, &QPushButton::clicked, [&] {
            if (rig.window->Waiter->inSequence())
                ++clicksDuring;
        });
        int resets = 0;
        QObject::connect(&rig.tabs(), &MainTab::statusUpdated, [&](const QString& text) {
            if (text == QLatin1String("RESET Successful"))
                ++resets;
        });
        const std::size_t before = rig.sim.received().size();
        bool postedDuring = false;
        QTimer::singleShot(0, [&] {
            postedDuring = rig.window->Waiter->inSequence();
            postSystemClick(starter);
            postSystemClick(rig.window->CL_Button);
        });
        starter->click();
        QTest::qWait(400);

        QVERIFY(postedDuring);
        QCOMPARE(clicksDuring, 0);
        QCOMPARE(clearClicks.count(), 1); // held back, not lost
        std::vector<int> codes;
        for (const auto& f : rig.sim.received())
            codes.push_back(f.frame[2]);
        const auto countOf = [&](const QString& reg) {
            return std::count(codes.begin() + long(before), codes.end(), codeOf(reg));
        };
        if (sequence == QLatin1String("connect")) {
            expectConnected(rig, true);
            QVERIFY(!rig.dialog().isVisible());
            QCOMPARE(countOf(QStringLiteral("MFDVID")), 1L);
        } else if (sequence == QLatin1String("disconnect")) {
            QVERIFY(!rig.system().uart_open_flag);
            QVERIFY(!rig.home().Activate_button->isChecked());
            QVERIFY(!rig.dialog().isVisible()); // the port dialog did not open again
        } else if (sequence == QLatin1String("reset")) {
            QCOMPARE(resets, 1);
        } else {
            QCOMPARE(countOf(QStringLiteral("L3_HYS")), 1L); // the last register of one reload
        }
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
