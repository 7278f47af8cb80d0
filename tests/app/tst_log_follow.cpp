// The log panel keeps the newest line in view unless the user has scrolled up
// to read an older one; then it stays where the user put it until the user is
// back at the bottom. Driven as the user does it: wheel turns on the panel.

#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "rig/connection_rig.h"

using namespace rig;

namespace {

void wheel(LogBoxBase& box, int notches)
{
    const QPointF at(box.viewport()->width() / 2.0, box.viewport()->height() / 2.0);
    // One notch is 120; positive turns scroll up, towards older lines.
    QWheelEvent event(at, box.viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box.viewport(), &event);
}

void wheelToBottom(LogBoxBase& box)
{
    for (int i = 0; i < 100 && box.verticalScrollBar()->value() < box.verticalScrollBar()->maximum(); ++i)
        wheel(box, -1);
}

// Whether the last line of the panel is inside its visible area.
bool newestLineShown(LogBoxBase& box)
{
    QTextCursor end(box.document());
    end.movePosition(QTextCursor::End);
    // Shown: its line lies within the panel's height. A line longer than the
    // panel is wide still counts (its start is in view; the panel does not
    // wrap log lines), so only the vertical extent is checked.
    const QRect line = box.cursorRect(end);
    const QRect view = box.viewport()->rect();
    return line.top() >= view.top() && line.bottom() <= view.bottom();
}

void addLines(LogBoxBase& box, const QString& what, int n)
{
    for (int i = 0; i < n; ++i)
        box.log(LogLevel::Info, what + QString::number(i));
    QCoreApplication::processEvents();
}

} // namespace

class tst_LogFollow : public QObject {
    Q_OBJECT
private slots:
    void followOrStay_data();
    void followOrStay();
    void lostBoardAndReconnect_followsUnlessScrolledUp();
};

void tst_LogFollow::followOrStay_data()
{
    // What happens before new lines arrive, in order: "up" (the user turns
    // the wheel up), "bottom" (the user turns it back down to the end),
    // "lines" (lines arrive), "shorter" (the window's layout makes the panel
    // shorter), "clear" (the clear button).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("follows");

    QTest::newRow("at the bottom: follows") << QStringList{} << true;
    QTest::newRow("scrolled up: stays") << QStringList{"up"} << false;
    QTest::newRow("scrolled up while lines arrive: stays") << QStringList{"up", "lines"} << false;
    QTest::newRow("back at the bottom: follows again") << QStringList{"up", "bottom"} << true;
    QTest::newRow("back at the bottom after lines arrived: follows again")
        << QStringList{"up", "lines", "bottom"} << true;
    QTest::newRow("panel made shorter at the bottom: still follows") << QStringList{"shorter"} << true;
    QTest::newRow("panel made shorter, then lines: still follows") << QStringList{"shorter", "lines"} << true;
    QTest::newRow("panel made shorter while scrolled up: stays") << QStringList{"up", "shorter"} << false;
    QTest::newRow("cleared while scrolled up: follows") << QStringList{"up", "clear"} << true;
}

void tst_LogFollow::followOrStay()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, follows);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new LogBoxBase;
    layout->addWidget(box);
    window.resize(500, 320);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    addLines(*box, QStringLiteral("older line "), 60);
    QScrollBar* bar = box->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    for (const QString& step : steps) {
        if (step == QLatin1String("up")) {
            wheel(*box, 3);
            QVERIFY(bar->value() < bar->maximum());
        } else if (step == QLatin1String("bottom")) {
            wheelToBottom(*box);
        } else if (step == QLatin1String("lines")) {
            addLines(*box, QStringLiteral("line while away "), 5);
        } else if (step == QLatin1String("shorter")) {
            window.resize(500, 240);
            QTRY_VERIFY(box->height() < 300);
        } else if (step == QLatin1String("clear")) {
            box->clear();
            addLines(*box, QStringLiteral("after clearing "), 30);
        }
    }
    const int before = bar->value();
    const QString topLineBefore = box->cursorForPosition(QPoint(5, 5)).block().text();

    addLines(*box, QStringLiteral("newest line "), 5);

    QVERIFY(box->toPlainText().endsWith(QStringLiteral("newest line 4")));
    if (follows) {
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(newestLineShown(*box));
    } else {
        QCOMPARE(bar->value(), before);
        QCOMPARE(box->cursorForPosition(QPoint(5, 5)).block().text(), topLineBefore);
        QVERIFY(!newestLineShown(*box));
    }
    // One more turn down to the end always brings the panel back to following.
    wheelToBottom(*box);
    addLines(*box, QStringLiteral("after returning "), 3);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(newestLineShown(*box));
}

void tst_LogFollow::lostBoardAndReconnect_followsUnlessScrolledUp()
{
    Rig rig(SimChip::BKL520, Waits::Short);
    rig.window->resize(1000, 900);
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    LogBoxBase& box = *rig.window->Main_Logs;
    QScrollBar* bar = box.verticalScrollBar();
    const auto loseAndReconnect = [&] {
        BoxAnswerer answerer(QMessageBox::Ok);
        rig.sim.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 10000);
        QVERIFY(rig.sim.start());
        connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
        expectConnected(rig, true);
        QTRY_VERIFY(rig.log().endsWith(QStringLiteral("RESPONSE: Success")));
        QTest::qWait(200); // the last replies of the bulk write
    };

    QVERIFY(rig.sim.start());
    connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
    expectConnected(rig, true);
    QTRY_VERIFY(rig.log().endsWith(QStringLiteral("RESPONSE: Success")));
    QVERIFY(bar->maximum() > 0);

    // Left at the bottom: every line of the loss and of the new connection
    // comes into view, and so do the lines of a page after it.
    loseAndReconnect();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(newestLineShown(box));
    rig.tabs().setCurrentIndex(1);
    QTRY_VERIFY(rig.log().contains(QStringLiteral("--- BACKLIGHT TAB ---")));
    QTest::qWait(300);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(newestLineShown(box));
    rig.tabs().setCurrentIndex(0);

    // Scrolled up before the board is lost: the panel stays on the line the
    // user reads through the loss and the new connection.
    wheel(box, 3);
    const int reading = bar->value();
    QVERIFY(reading < bar->maximum());
    const QString topLine = box.cursorForPosition(QPoint(5, 5)).block().text();
    loseAndReconnect();
    QCOMPARE(bar->value(), reading);
    QCOMPARE(box.cursorForPosition(QPoint(5, 5)).block().text(), topLine);

    // Back at the bottom: it follows again.
    wheelToBottom(box);
    rig.tabs().setCurrentIndex(2);
    QTRY_VERIFY(rig.log().contains(QStringLiteral("--- SINK TAB ---")));
    QTest::qWait(300);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(newestLineShown(box));
}

QTEST_MAIN(tst_LogFollow)
#include "tst_log_follow.moc"
