#pragma once

#include "app/pages/feature_tab_base.h"

class Interrupt_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    Interrupt_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);
    void load_init() override;
};
