#pragma once

#include "app/pages/feature_tab_base.h"

class ComparatorPoller;
class QLabel;

class ALS_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    ALS_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, ComparatorPoller& poller,
                    QWidget* parent = nullptr);
    ~ALS_Setting_Tab() override;
    void load_init() override;
    void read_backlight_setting();
    // The comparator poller runs while the mirror's CMP_AUTOEN is set.
    void startALSThread();
    // Ends the poller (clears nothing in the mirror) and waits for it.
    void stopALSThread();
    bool comparatorThreadRunning() const;
    QLabel* Backlight_Summary = nullptr;
    QLabel* Level_Disp = nullptr;

public slots:
    void setBLVDisplay();

private:
    ComparatorPoller& m_poller;
};
