#pragma once
// The four feature pages. Each writes its page's registers when it becomes
// the current page (load_init); their controls are built page by page.

#include <QString>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class BKL52XSystem;
class RegisterClass;
class QLabel;

// Home and backlight pages: chip awake, backlight group on with every LED
// in it, no sinks, no comparator polling; writes BLSEN, CFGR, MDCR.
void writeBacklightDefaults(RegisterClass& registers);

class Feature_Tab_Base : public QWidget {
    Q_OBJECT
public:
    Feature_Tab_Base(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);
    virtual void load_init() = 0;

signals:
    void statusUpdated(const QString& text);
    void updateLogs(const QString& level, const QString& text);

protected:
    // Page title strip at the top right, as every page shows it.
    QLabel* addTitleStrip(const QString& picture);

    BKL52XSystem& m_system;
    RegisterClass& m_registers;
};

class Backlight_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    Backlight_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);
    void load_init() override;
};

class Sink_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    Sink_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);
    void load_init() override;
};

class Interrupt_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    Interrupt_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);
    void load_init() override;
};

class ALS_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    ALS_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);
    ~ALS_Setting_Tab() override;
    void load_init() override;
    void read_backlight_setting();
    void startALSThread();
    // Ends the comparator thread (clears nothing in the mirror) and joins it.
    void stopALSThread();
    bool comparatorThreadRunning() const { return m_threadAlive.load(); }
    QLabel* Backlight_Summary = nullptr;
    QLabel* Level_Disp = nullptr;

public slots:
    void setBLVDisplay();

signals:
    void levelDisplayRequested();

private:
    void readComparator();

    std::thread m_thread;
    std::atomic<bool> m_threadAlive{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_waitMutex;
    std::condition_variable m_waitCv;
};
