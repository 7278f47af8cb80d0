// The window from the keyboard: Tab and Shift+Tab go around the whole window
// in reading order (the page tabs on the left, the page, the log area, the
// generic area) whichever page is shown, and every control they reach has a
// name a screen reader can say.

#include <QAbstractButton>
#include <QAccessible>
#include <QTabBar>
#include <QtTest>

#include "app/shell/rw_widget.h"
#include "rig/connection_rig.h"

using namespace rig;

namespace {

QString describe(const QWidget* w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString s = QString::fromLatin1(w->metaObject()->className());
    if (!w->accessibleName().isEmpty())
        s += QStringLiteral(" '") + w->accessibleName() + QLatin1Char('\'');
    else if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        s += QStringLiteral(" '") + b->text() + QLatin1Char('\'');
    if (!w->objectName().isEmpty())
        s += QStringLiteral(" (") + w->objectName() + QLatin1Char(')');
    return s;
}

QString describe(const QList<QWidget*>& ws)
{
    QStringList names;
    for (const QWidget* w : ws)
        names << describe(w);
    return names.join(QStringLiteral(", "));
}

bool takesTab(const QWidget* w)
{
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() && w->isEnabled() &&
        w->isVisible();
}

// The controls of part that Tab can reach now.
QList<QWidget*> stopsIn(QWidget* part)
{
    QList<QWidget*> stops;
    for (QWidget* w : part->findChildren<QWidget*>())
        if (takesTab(w))
            stops << w;
    return stops;
}

// Where the focus goes from each stop, pressing key count times.
QList<QWidget*> walk(int count, bool backwards)
{
    QList<QWidget*> seen;
    for (int i = 0; i < count; ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            break;
        QTest::keyClick(focused, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        seen << QApplication::focusWidget();
    }
    return seen;
}

} // namespace

class tst_Keyboard : public QObject {
    Q_OBJECT
private slots:
    void tabGoesAroundTheWholeWindow_data();
    void tabGoesAroundTheWholeWindow();
};

void tst_Keyboard::tabGoesAroundTheWholeWindow_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("genericMode");
    QTest::addColumn<QSize>("size");
    QTest::newRow("home, not connected") << 0 << false << false << QSize(1600, 1000);
    QTest::newRow("home, generic mode on") << 0 << true << true << QSize(1600, 1000);
    QTest::newRow("home, generic mode on, a laptop's screen") << 0 << true << true << QSize(1366, 690);
    QTest::newRow("backlight") << 1 << true << false << QSize(1600, 1000);
    QTest::newRow("sink") << 2 << true << false << QSize(1600, 1000);
    QTest::newRow("interrupt") << 3 << true << false << QSize(1600, 1000);
    QTest::newRow("ambient light") << 4 << true << false << QSize(1600, 1000);
}

void tst_Keyboard::tabGoesAroundTheWholeWindow()
{
    QFETCH(int, page);
    QFETCH(bool, connected);
    QFETCH(bool, genericMode);
    QFETCH(QSize, size);
    Rig rig(SimChip::BKL520, Waits::Short);
    QVERIFY(rig.sim.start());
    MainWindow& w = *rig.window;
    w.resize(size);
    w.show();
    if (connected)
        connectToBoard(rig);
    if (genericMode)
        w.Switch_RW_Button->click();
    rig.tabs().setCurrentIndex(page);
    QCOMPARE(rig.tabs().currentIndex(), page);
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_VERIFY(linkSettled(rig));

    // Reading order: the page tabs down the left side, the page, then below
    // it the log area (its heading's Clear Logs, the log) and the generic
    // area (MAP and Recorder beside its heading, Switch, the panel).
    QWidget* tabBar = rig.tabs().tabBar();
    QWidget* shown = rig.tabs().page(static_cast<PageIndex>(page));
    const QList<QWidget*> pageStops = stopsIn(shown);
    QVERIFY(!pageStops.isEmpty());
    QList<QWidget*> below{w.CL_Button, w.Main_Logs, w.Register_Map_Button, w.Recorder_Button};
    if (connected)
        below << w.Switch_RW_Button;
    if (genericMode) {
        RWWidget& panel = *w.Main_Read_Write;
        below << panel.Register_Cbox << panel.Write_Data_Text_Edit << panel.Read_Data_Label << panel.Write_Button
              << panel.Read_Button;
    }
    // Nothing else in the window takes Tab.
    QList<QWidget*> others = stopsIn(&w);
    for (QWidget* stop : pageStops + below + QList<QWidget*>{tabBar})
        others.removeAll(stop);
    QVERIFY2(others.isEmpty(), qPrintable(describe(others)));

    // Once around from the page tabs: every control of the page, each once,
    // then the areas below it in their order, and back to the page tabs.
    const int n = 1 + static_cast<int>(pageStops.size() + below.size());
    tabBar->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> forwards = walk(n, false);
    QCOMPARE(forwards.size(), n);
    QCOMPARE(forwards.last(), tabBar);
    const QList<QWidget*> onPage = forwards.mid(0, pageStops.size());
    QCOMPARE(QSet<QWidget*>(onPage.begin(), onPage.end()).size(), onPage.size());
    for (QWidget* stop : pageStops)
        QVERIFY2(onPage.contains(stop), qPrintable(describe(stop) + QStringLiteral(" not reached: ") + describe(forwards)));
    QCOMPARE(describe(forwards.mid(pageStops.size(), below.size())), describe(below));
    if (page == 0) {
        // The home page: its two round buttons side by side, then the
        // device and the about panels' tabs.
        Home_Tab& home = rig.home();
        QList<QWidget*> homeOrder;
        for (QWidget* c : QList<QWidget*>{home.Activate_button, home.Reset_button, home.Device_page->tabBar(),
                                          home.About_page->tabBar()})
            if (takesTab(c))
                homeOrder << c;
        QCOMPARE(describe(onPage), describe(homeOrder));
    }

    // Shift+Tab: the same stops the other way round.
    tabBar->setFocus(Qt::TabFocusReason);
    QList<QWidget*> expectedBack;
    for (int i = n - 2; i >= 0; --i)
        expectedBack << forwards[i];
    expectedBack << tabBar;
    QCOMPARE(describe(walk(n, true)), describe(expectedBack));

    // Every stop has a name to say: the log panel, the read-outs and the
    // generic panel's fields too.
    for (QWidget* stop : forwards) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
        QVERIFY(accessible);
        QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(describe(stop)));
    }
}

QTEST_MAIN(tst_Keyboard)
#include "tst_keyboard.moc"
