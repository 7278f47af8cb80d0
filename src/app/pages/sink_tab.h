#pragma once

#include "app/pages/feature_tab_base.h"

class Sink_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    Sink_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);
    void load_init() override;
};
