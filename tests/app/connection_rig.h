#pragma once
// Shared fixture of the whole-window tests: the main window on its own link,
// the simulated board on a pseudo-terminal, and small helpers to drive them.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/feature_tabs.h"
#include "app/home_tab.h"
#include "app/log_box_base.h"
#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/register_class.h"
#include "app/uart_setting.h"
#include "app/widget_configs.h"
#include "board_sim.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

Q_DECLARE_METATYPE(SimChip)

namespace rig {

inline const QStringList kBulkOrder = {"MDCR",  "MDCR2", "INTR_EN", "CFGR",   "BLSEN",  "BLOFF",  "BLDIM",  "BLFR",
                                "BLMX1", "BLMX2", "BLMX3",   "BLDM1",  "BLDM2",  "BLDM3",  "ISCFR",  "ISCC",
                                "ISCT1", "ISCT2", "ISCF",    "ISC7",   "ISC6",   "ISC5",   "ISC4",   "ISC3",
                                "ISC2",  "ISC1",  "CCFG",    "CCFG2",  "L2_TRP", "L2_HYS", "L3_TRP", "L3_HYS"};

inline int codeOf(const QString& reg)
{
    return *commandCodeOf(("BKL52X_MOD_" + reg).toStdString());
}

inline int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Threads of the link and the window, by the names they give themselves.
inline int linkThreadCount()
{
    static const QStringList ours = {"uart-rx", "sysmod-rx", "read-data", "comparator"};
    int n = 0;
    for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/") + t + QStringLiteral("/comm"));
        if (f.open(QIODevice::ReadOnly) && ours.contains(QString::fromLatin1(f.readAll().trimmed())))
            ++n;
    }
    return n;
}

// Answers the next modal message box with the given button and records its text.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer(QMessageBox::StandardButton answer, std::function<void()> onShown = {})
        : m_answer(answer), m_onShown(std::move(onShown))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    QStringList texts;
    QStringList titles;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == m_last)
            return;
        m_last = box;
        texts << box->text();
        titles << box->windowTitle();
        if (m_onShown)
            m_onShown();
        if (QAbstractButton* b = box->button(m_answer))
            b->click();
    }

    QMessageBox::StandardButton m_answer;
    std::function<void()> m_onShown;
    QTimer m_timer;
    QMessageBox* m_last = nullptr;
};


struct Rig {
    BoardSim sim;
    std::shared_ptr<UART_Shared_State> transport = std::make_shared<UART_Shared_State>();
    std::unique_ptr<System_Mod> module;
    std::unique_ptr<MainWindow> window;

    explicit Rig(SimChip chip) : sim(BoardSimOptions{chip, {}, nullptr})
    {
        module = std::make_unique<System_Mod>(transport);
        window = std::make_unique<MainWindow>(*module);
    }
    MainTab& tabs() { return *window->Main_Tab_Widget; }
    Home_Tab& home() { return *tabs().Home_Widget; }
    UARTSetting& dialog() { return *tabs().uart_dialog; }
    BKL52XSystem& system() { return *window->BKL52X_System; }
    RegisterClass& registers() { return *window->Registers; }
    QString log() { return window->Main_Logs->toPlainText(); }
};

// Presses the connect button of the home page, types the port into the
// dialog and presses Connect: the sequence runs before click() returns.
inline void connectTo(Rig& rig, const QString& port)
{
    rig.home().Activate_button->click();
    QVERIFY(rig.dialog().isVisible());
    rig.dialog().COM_cbox->setEditText(port);
    rig.dialog().Connect_Button_->click();
    QVERIFY(!rig.dialog().isVisible());
}

inline void expectConnected(Rig& rig, bool bkl520)
{
    QVERIFY(rig.system().connected_flag);
    QVERIFY(rig.system().uart_open_flag);
    QVERIFY(rig.system().read_loop);
    QVERIFY(rig.home().Activate_button->isChecked());
    for (int tab = 1; tab <= 3; ++tab)
        QVERIFY(rig.tabs().isTabEnabled(tab));
    QCOMPARE(rig.tabs().isTabEnabled(4), bkl520);
}


} // namespace rig
