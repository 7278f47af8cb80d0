// The window on the screens engineers have: a 1366 x 768 laptop, a 1920 x 1080
// screen with a desktop panel, and the same screen scaled by Qt (this program
// runs a second and a third time with QT_SCALE_FACTOR 1.25 and 1.5; sizes here
// are in Qt's logical pixels). Every control of every page stays reachable
// and usable, nothing overlaps or shrinks below its fixed size, pictures are
// drawn at the screen's resolution, and every control without a text of its
// own says what it is.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>

#include "app/shell/page_scroll_area.h"
#include "app/shell/recorder_window.h"
#include "app/shell/register_map_window.h"
#include "app/shell/rw_widget.h"
#include "app/style/picture_paths.h"
#include "app/style/qt_compat.h"
#include "rig/connection_rig.h"

using namespace rig;
using namespace std::chrono_literals;

namespace {

// Window sizes (logical pixels) of the screens the window must fit, each
// less a title bar and a 40-pixel desktop panel.
struct Screen {
    const char* name;
    QSize window;
};

qreal scaleFactor()
{
    bool ok = false;
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && factor > 0 ? factor : 1.0;
}

QList<Screen> screens()
{
    const qreal scale = scaleFactor();
    QList<Screen> list;
    if (scale == 1.0)
        list.append({"1366x768 laptop", QSize(1366, 690)});
    // 1920 x 1080 with its panel and title bar, in logical pixels.
    list.append({"1920x1080 with panel", QSize(qRound(1920 / scale), qRound(1080 / scale) - 70)});
    return list;
}

bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w)
        || qobject_cast<const QComboBox*>(w) || qobject_cast<const QTabBar*>(w);
}

// The controls a user can reach on the page: shown (an inner tab's hidden
// page does not count), and not the parts that make up a combo box.
QList<QWidget*> controlsOf(QWidget* page)
{
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!isControl(w) || !w->isVisibleTo(page))
            continue;
        if (qobject_cast<QScrollBar*>(w))
            continue;
        QWidget* up = w->parentWidget();
        bool insideCombo = false;
        for (; up && up != page; up = up->parentWidget())
            insideCombo = insideCombo || qobject_cast<QComboBox*>(up);
        if (!insideCombo)
            controls << w;
    }
    return controls;
}

QRect rectIn(const QWidget* w, const QWidget* ancestor)
{
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 \"%2\" %3").arg(QLatin1String(w->metaObject()->className()), w->objectName(),
                                              w->accessibleName());
}

} // namespace

class tst_WindowFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void minimumSizeFitsTheSmallestScreen();
    void toolWindowsFitTheSmallestScreen_data();
    void toolWindowsFitTheSmallestScreen();
    void everyPageFits_data();
    void everyPageFits();
    void bottomMostControlCanBeScrolledToAndUsed_data();
    void bottomMostControlCanBeScrolledToAndUsed();
    void shellStaysInSight_data();
    void shellStaysInSight();
    void largeScreenGivesPagesTheirFullSize();
    void pagesKeepTheirHeightBeforeTheLogDoes();
    void picturesAreDrawnAtTheScreensResolution();
    void iconOnlyControlsSayWhatTheyAre();
    void tabReachesEveryControlAndArrowsMoveSliders_data();
    void tabReachesEveryControlAndArrowsMoveSliders();
    void picturesFoundWhenStartedElsewhere();
    void missingPicturesAreSaidOnce();
    void programFarFromItsPicturesSaysWhereItLooked();

private:
    void showAt(const QSize& size, int tab);
    std::unique_ptr<Rig> m_rig;
    bool m_fontsLoaded = false;
};

void tst_WindowFit::initTestCase()
{
    // The faces the style sheets name, as the build fetched them (the
    // program has them installed); without them Qt substitutes a wider face.
    const QDir fonts(QStringLiteral("fonts"));
    for (const QString& face : fonts.entryList({QStringLiteral("*.ttf")}))
        m_fontsLoaded = QFontDatabase::addApplicationFont(fonts.filePath(face)) >= 0 || m_fontsLoaded;
    m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
    QVERIFY(m_rig->sim.start());
    connectToBoard(*m_rig);
    QVERIFY(linkSettled(*m_rig));
    m_rig->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_rig->window.get()));
    QCOMPARE(m_rig->window->devicePixelRatioF(), scaleFactor());
}

void tst_WindowFit::cleanupTestCase()
{
    m_rig.reset();
}

void tst_WindowFit::showAt(const QSize& size, int tab)
{
    MainWindow& w = *m_rig->window;
    m_rig->tabs().setCurrentIndex(tab);
    w.resize(size);
    // The layout settles over a few passes of the event loop (a page that
    // narrows its spacing lays out again).
    for (int pass = 0; pass < 5; ++pass)
        QTest::qWait(20);
    QCOMPARE(w.size(), size);
}

void tst_WindowFit::minimumSizeFitsTheSmallestScreen()
{
    MainWindow& w = *m_rig->window;
    // With every page enabled, the chip's pictures shown and generic mode on
    // and off: what the window can be shrunk to.
    for (bool generic : {false, true}) {
        w.Switch_RW_Button->setChecked(generic);
        QTest::qWait(50);
        const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
        QVERIFY2(least.width() <= 1366 && least.height() <= 690,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
    }
    w.Switch_RW_Button->setChecked(false);
    QVERIFY(linkSettled(*m_rig));
}

void tst_WindowFit::toolWindowsFitTheSmallestScreen_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("register map") << "map";
    QTest::newRow("recorder") << "recorder";
}

void tst_WindowFit::toolWindowsFitTheSmallestScreen()
{
    // The windows the MAP and Recorder buttons open shrink to the laptop too.
    QFETCH(QString, window);
    MainWindow& w = *m_rig->window;
    QWidget* tool = window == "map" ? static_cast<QWidget*>(w.Register_Map) : static_cast<QWidget*>(w.Recorder);
    QVERIFY(tool);
    const QSize least = tool->minimumSizeHint().expandedTo(tool->minimumSize());
    QVERIFY2(least.width() <= 1366 && least.height() <= 690,
             qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
}

void tst_WindowFit::everyPageFits_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tab");
    const char* const pages[] = {"home", "backlight", "sink", "interrupt", "ambient light"};
    for (const Screen& screen : screens()) {
        for (int tab = 0; tab < 5; ++tab)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(screen.name), QLatin1String(pages[tab]))))
                << screen.window << tab;
    }
}

void tst_WindowFit::everyPageFits()
{
    QFETCH(QSize, size);
    QFETCH(int, tab);
    showAt(size, tab);
    MainWindow& w = *m_rig->window;
    auto* area = qobject_cast<PageScrollArea*>(m_rig->tabs().currentWidget());
    QVERIFY(area);
    QWidget* page = area->page();

    // Every widget keeps at least its minimum, so a fixed size stays exact.
    for (QWidget* child : w.findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&w) || qobject_cast<QScrollBar*>(child))
            continue;
        QVERIFY2(child->width() >= child->minimumWidth() && child->height() >= child->minimumHeight(),
                 qPrintable(describe(child)));
    }

    // No two controls of the page overlap.
    const QList<QWidget*> controls = controlsOf(page);
    QVERIFY(!controls.isEmpty());
    for (int i = 0; i < controls.size(); ++i) {
        for (int j = i + 1; j < controls.size(); ++j) {
            if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i]))
                continue;
            QVERIFY2(!rectIn(controls[i], page).intersects(rectIn(controls[j], page)),
                     qPrintable(describe(controls[i]) + QStringLiteral(" / ") + describe(controls[j])));
        }
    }

    // The seven sinks and the ambient-light page fit the width: no sideways
    // scrolling on any page, with the faces the program is drawn in.
    // (A screen narrower than the laptop's, 1920 pixels at 150 %, scrolls.)
    if (m_fontsLoaded && size.width() >= 1366)
        QVERIFY2(page->width() <= area->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(page->width()).arg(area->viewport()->width())));
    else
        qWarning("Barlow fonts not in the build folder: the width of the pages is not checked");

    // Every control can be scrolled into view, and is then the widget under
    // its own centre.
    for (QWidget* control : controls) {
        area->showWhole(control);
        const QRect inViewport = rectIn(control, area->viewport());
        QVERIFY2(area->viewport()->rect().contains(inViewport), qPrintable(describe(control)));
        const QPoint centre = control->mapTo(&w, control->rect().center());
        QWidget* hit = w.childAt(centre);
        QVERIFY2(hit == control || control->isAncestorOf(hit), qPrintable(describe(control)));
    }

    // Every tab of the side bar is in sight: no scroll arrows on a screen of
    // the laptop's height or more. (On a shorter one, 1080 pixels at 150 %,
    // the tab bar's arrows reach the rest.)
    if (size.height() < 690)
        return;
    QTabBar* bar = m_rig->tabs().tabBar();
    for (int i = 0; i < bar->count(); ++i)
        QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(QString::number(i)));
}

void tst_WindowFit::bottomMostControlCanBeScrolledToAndUsed_data()
{
    everyPageFits_data();
}

void tst_WindowFit::bottomMostControlCanBeScrolledToAndUsed()
{
    QFETCH(QSize, size);
    QFETCH(int, tab);
    showAt(size, tab);
    auto* area = qobject_cast<PageScrollArea*>(m_rig->tabs().currentWidget());
    QVERIFY(area);
    QWidget* page = area->page();
    area->verticalScrollBar()->setValue(0);

    // The lowest enabled control that acts on the chip (tab bars only switch
    // views), the rightmost of a row.
    QWidget* lowest = nullptr;
    for (QWidget* control : controlsOf(page)) {
        if (!control->isEnabled() || qobject_cast<QTabBar*>(control))
            continue;
        const QRect r = rectIn(control, page);
        if (!lowest || r.bottom() > rectIn(lowest, page).bottom()
            || (r.bottom() == rectIn(lowest, page).bottom() && r.right() > rectIn(lowest, page).right()))
            lowest = control;
    }
    QVERIFY(lowest);

    area->showWhole(lowest);
    QVERIFY2(area->viewport()->rect().contains(rectIn(lowest, area->viewport())), qPrintable(describe(lowest)));
    QVERIFY(linkSettled(*m_rig));
    const std::size_t framesBefore = m_rig->sim.received().size();

    // Used the way a user does: a click on its visible centre, or the keys.
    if (auto* button = qobject_cast<QAbstractButton*>(lowest)) {
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(clicked.count(), 1);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(lowest)) {
        const int before = slider->value();
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_PageUp);
        QVERIFY(slider->value() != before);
    } else if (auto* combo = qobject_cast<QComboBox*>(lowest)) {
        const int before = combo->currentIndex();
        combo->setFocus();
        QTest::keyClick(combo, before + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
        QVERIFY(combo->currentIndex() != before);
    } else {
        QFAIL(qPrintable(describe(lowest)));
    }
    // What it does reaches the board.
    QVERIFY2(m_rig->sim.waitForReceived(framesBefore + 1, 3000ms), qPrintable(describe(lowest)));
    QVERIFY(linkSettled(*m_rig));
}

void tst_WindowFit::shellStaysInSight_data()
{
    QTest::addColumn<QSize>("size");
    for (const Screen& screen : screens())
        QTest::newRow(screen.name) << screen.window;
}

void tst_WindowFit::shellStaysInSight()
{
    QFETCH(QSize, size);
    MainWindow& w = *m_rig->window;
    for (int tab : {0, 3}) {
        showAt(size, tab);
        // Always in sight: the status bar with the version and both lamps,
        // the log with its clear button, the generic heading and switch.
        for (QWidget* shown : std::initializer_list<QWidget*>{w.Status_Bar, w.FW_Version_Disp, w.GreenLED, w.YellowLED,
                                                             w.CL_Button, w.Main_Logs, w.Switch_RW_Button}) {
            QVERIFY2(shown->isVisible(), qPrintable(describe(shown)));
            QVERIFY2(w.rect().contains(rectIn(shown, &w)), qPrintable(describe(shown)));
        }
        QVERIFY2(rectIn(w.Switch_RW_Button, w.Generic_Scroll->viewport()).top() >= 0, "switch scrolled away");
        // The whole generic panel is a scroll away, down to its buttons.
        for (QWidget* control : std::initializer_list<QWidget*>{w.Main_Read_Write->Read_Button,
                                                               w.Main_Read_Write->Write_Button}) {
            w.Generic_Scroll->showWhole(control);
            QVERIFY(w.Generic_Scroll->viewport()->rect().contains(rectIn(control, w.Generic_Scroll->viewport())));
        }
        w.Generic_Scroll->verticalScrollBar()->setValue(0);
    }
}

void tst_WindowFit::largeScreenGivesPagesTheirFullSize()
{
    // On a screen of 1920 x 1200 logical pixels the window is laid out as it
    // always was: every page at its full size with nothing to scroll, the
    // generic area whole.
    MainWindow& w = *m_rig->window;
    for (int tab = 0; tab < 5; ++tab) {
        showAt(QSize(1920, 1170), tab);
        auto* area = qobject_cast<PageScrollArea*>(m_rig->tabs().currentWidget());
        QVERIFY(area);
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(w.Generic_Scroll->verticalScrollBar()->maximum(), 0);
        QVERIFY(w.Main_Logs->height() >= 170);
    }
    if (scaleFactor() == 1.0) {
        // The sizes the window has there on a desktop, with Qt 5 and Qt 6
        // (the default font is the desktop's "Sans Serif" 9 pt offscreen too).
        showAt(QSize(1920, 1170), 0);
        QCOMPARE(m_rig->tabs().geometry(), QRect(9, 129, 1902, 645));
        QCOMPARE(w.Main_Logs->height(), 282);
        QCOMPARE(w.Main_Read_Write->size(), QSize(300, 272));
    }
}

void tst_WindowFit::pagesKeepTheirHeightBeforeTheLogDoes()
{
    // 1920 x 1080 with a panel leaves the window less than the height of all
    // its rows at their preferred sizes: the bottom row gives up height
    // (its generic area, unused on a feature page, scrolls) so that every
    // page shows whole.
    if (scaleFactor() != 1.0)
        QSKIP("sized for an unscaled 1920 x 1080 screen");
    MainWindow& w = *m_rig->window;
    const QSize size(1920, 1010);
    QVERIFY(w.sizeHint().height() > size.height());
    for (int tab = 0; tab < 5; ++tab) {
        showAt(size, tab);
        auto* area = qobject_cast<PageScrollArea*>(m_rig->tabs().currentWidget());
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        QVERIFY(area->height() >= area->sizeHint().height());
    }
    // On the home page, where generic mode is used, the generic panel is whole.
    showAt(size, 0);
    QCOMPARE(w.Generic_Scroll->verticalScrollBar()->maximum(), 0);
}

void tst_WindowFit::picturesAreDrawnAtTheScreensResolution()
{
    MainWindow& w = *m_rig->window;
    const qreal ratio = w.devicePixelRatioF();
    for (QLabel* label : {w.BKL_Logo, w.Vendrel_Logo, w.GreenLED, w.YellowLED}) {
        const QPixmap shown = qt_compat::labelPixmap(*label);
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.devicePixelRatio(), ratio);
        // Fills its box in device pixels, not a small picture blown up.
        const QSize device = shown.size();
        QVERIFY2(device.width() >= qFloor(label->height() * ratio) - 1 || device.height() >= qFloor(label->height() * ratio) - 1,
                 qPrintable(describe(label)));
    }
    // Icons come from their large sources at the device's resolution.
    const QIcon tabIcon = m_rig->tabs().tabIcon(0);
    const QPixmap drawn = qt_compat::iconPixmap(tabIcon, w, m_rig->tabs().iconSize());
    QCOMPARE(drawn.devicePixelRatio(), ratio);
}

void tst_WindowFit::iconOnlyControlsSayWhatTheyAre()
{
    MainTab& tabs = m_rig->tabs();
    const QStringList tabNames = {"Home", "Backlight Setting", "Sink Setting", "Interrupt Enable",
                                  "Ambient Light Sensing"};
    for (int i = 0; i < tabs.count(); ++i) {
        QCOMPARE(tabs.tabBar()->accessibleTabName(i), tabNames[i]);
        QCOMPARE(tabs.tabToolTip(i), tabNames[i]);
    }
    // Every button without a text of its own, and every slider, has a name.
    for (QWidget* page : std::initializer_list<QWidget*>{tabs.Home_Widget, tabs.Backlight_Widget, tabs.Sink_Widget,
                                                        tabs.Interrupt_Widget, tabs.ALS_Widget}) {
        for (QWidget* w : page->findChildren<QWidget*>()) {
            auto* button = qobject_cast<QAbstractButton*>(w);
            const bool nameless = (button && button->text().isEmpty()) || qobject_cast<QAbstractSlider*>(w);
            if (!nameless || qobject_cast<QScrollBar*>(w) || w->parentWidget()->inherits("QTabBar"))
                continue;
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(describe(w)));
            QVERIFY2(!w->toolTip().isEmpty(), qPrintable(describe(w)));
        }
    }
    QCOMPARE(tabs.Backlight_Widget->Office_bright_slider->accessibleName(), QStringLiteral("Office bright current"));
    QCOMPARE(tabs.Sink_Widget->S3_button->accessibleName(), QStringLiteral("LED3 sink"));
    // The names given by the pages themselves stay: the level buttons' tips.
    QCOMPARE(tabs.Backlight_Widget->Level_daylight_button->toolTip(), QStringLiteral("Daylight"));
    QCOMPARE(tabs.Home_Widget->Activate_button->accessibleName(), QStringLiteral("Disconnect"));
}

void tst_WindowFit::tabReachesEveryControlAndArrowsMoveSliders_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("home") << 0;
    QTest::newRow("backlight") << 1;
    QTest::newRow("sink") << 2;
    QTest::newRow("interrupt") << 3;
    QTest::newRow("ambient light") << 4;
}

void tst_WindowFit::tabReachesEveryControlAndArrowsMoveSliders()
{
    QFETCH(int, tab);
    showAt(screens().first().window, tab);
    MainWindow& w = *m_rig->window;
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* area = qobject_cast<PageScrollArea*>(m_rig->tabs().currentWidget());
    QWidget* page = area->page();

    m_rig->tabs().tabBar()->setFocus(Qt::TabFocusReason);
    QSet<QWidget*> reached;
    for (int step = 0; step < 300; ++step) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        if (page->isAncestorOf(focused)) {
            reached.insert(focused);
            // The focused control is scrolled into view.
            QVERIFY2(area->viewport()->rect().intersects(rectIn(focused, area->viewport())), qPrintable(describe(focused)));
        }
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    for (QWidget* control : controlsOf(page)) {
        if (!control->isEnabled() || control->focusPolicy() == Qt::NoFocus)
            continue;
        // A combo box takes the focus through its line edit.
        bool got = reached.contains(control);
        for (QWidget* r : reached)
            got = got || control->isAncestorOf(r);
        QVERIFY2(got, qPrintable(describe(control)));
    }

    // Arrow keys move a focused slider.
    for (QWidget* control : controlsOf(page)) {
        auto* slider = qobject_cast<QAbstractSlider*>(control);
        if (!slider || !slider->isEnabled())
            continue;
        QVERIFY(linkSettled(*m_rig));
        slider->setFocus(Qt::TabFocusReason);
        const int before = slider->value();
        QTest::keyClick(slider, before < slider->maximum() ? Qt::Key_Up : Qt::Key_Down);
        QVERIFY2(slider->value() != before, qPrintable(describe(slider)));
        break;
    }
    QVERIFY(linkSettled(*m_rig));
}

void tst_WindowFit::picturesFoundWhenStartedElsewhere()
{
    // Started from a folder without GUI_Images (a terminal anywhere, the
    // source folder): the pictures beside the program are found all the same
    // (this test's folder has them, as the program's folder does).
    const QString home = QDir::currentPath();
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    const QString found = picturePath(QStringLiteral("GUI_Images/home.png"));
    auto transport = std::make_shared<UartSharedState>(0ms);
    transport->debugSink().setOutput(nullptr);
    System_Mod module(transport);
    auto window = std::make_unique<MainWindow>(module);
    const QString log = window->Main_Logs->toPlainText();
    const QIcon connectIcon = window->Main_Tab_Widget->Home_Widget->Activate_button->icon();
    const QString comboStyle = window->Main_Read_Write->Register_Cbox->styleSheet();
    window.reset();
    QVERIFY(QDir::setCurrent(home));

    QVERIFY2(QFileInfo(found).isAbsolute() && QFileInfo::exists(found), qPrintable(found));
    QCOMPARE(log, QStringLiteral("--- HOME TAB ---"));
    QVERIFY(!connectIcon.isNull());
    QVERIFY(!connectIcon.pixmap(100, 100).isNull());
    QVERIFY2(comboStyle.contains(QFileInfo(found).absolutePath() + QStringLiteral("/down_arrow.png")),
             qPrintable(comboStyle));

    // Where the working folder has the pictures, they are read from there as
    // they always were.
    QCOMPARE(picturePath(QStringLiteral("GUI_Images/home.png")), QStringLiteral("GUI_Images/home.png"));
}

void tst_WindowFit::missingPicturesAreSaidOnce()
{
    QTemporaryDir empty;
    QTemporaryDir withPictures;
    QVERIFY(QDir(withPictures.path()).mkdir(QStringLiteral("GUI_Images")));
    const QStringList nowhere = {empty.path(), empty.path() + QStringLiteral("/share/bkl52x")};

    QCOMPARE(findPictureFolder(nowhere), QString());
    const QString message = missingPicturesMessage(nowhere);
    QVERIFY(message.startsWith(QStringLiteral("Pictures not found")));
    for (const QString& folder : nowhere)
        QVERIFY2(message.contains(folder + QStringLiteral("/GUI_Images")), qPrintable(message));

    // The first folder that has them wins, in the order given.
    QCOMPARE(findPictureFolder({empty.path(), withPictures.path()}), withPictures.path());
    QCOMPARE(missingPicturesMessage({empty.path(), withPictures.path()}), QString());
}

void tst_WindowFit::programFarFromItsPicturesSaysWhereItLooked()
{
    const QString installed = QStringLiteral(BKL52X_DATA_DIR);
    if (QFileInfo(installed + QStringLiteral("/GUI_Images")).isDir())
        QSKIP("the program is installed on this machine: its pictures would be found there");
    // The program copied where no pictures are, started from another folder
    // that has none either.
    QTemporaryDir programFolder;
    QTemporaryDir workingFolder;
    const QString program = programFolder.filePath(QStringLiteral("bkl52x"));
    QVERIFY(QFile::copy(QStringLiteral(BKL52X_PROGRAM), program));
    QProcess run;
    run.setWorkingDirectory(workingFolder.path());
    run.setProcessChannelMode(QProcess::SeparateChannels);
    run.start(program, {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(run.waitForStarted());
    QByteArray errors;
    QElapsedTimer waited;
    waited.start();
    while (!errors.contains("Pictures not found") && waited.elapsed() < 15000 && run.state() == QProcess::Running) {
        run.waitForReadyRead(200);
        errors += run.readAllStandardError();
    }
    // Said once, not for every picture.
    QTest::qWait(500);
    errors += run.readAllStandardError();
    run.kill();
    run.waitForFinished();

    const QStringList lines = QString::fromLocal8Bit(errors).split(QLatin1Char('\n')).filter(QStringLiteral("Pictures not found"));
    QCOMPARE(lines.size(), 1);
    for (const QString& folder : {workingFolder.path(), programFolder.path(),
                                  QDir::cleanPath(programFolder.path() + QStringLiteral("/../share/bkl52x")), installed})
        QVERIFY2(lines.first().contains(folder + QStringLiteral("/GUI_Images")), qPrintable(lines.first()));
}

int main(int argc, char* argv[])
{
    // As the program does before its application object exists.
    enableHighDpiPictures();
    QApplication app(argc, argv);
    tst_WindowFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_fit.moc"
