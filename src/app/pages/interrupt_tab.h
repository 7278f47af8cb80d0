#pragma once
// The interrupt page: the chip's interrupt output enabled per protection event
// (short circuit, over-voltage, thermal shutdown), and pending interrupts
// cleared.

#include <QIcon>
#include <QPushButton>

#include "app/pages/feature_tab_base.h"

class Setting_Label;
class Setting_Main_Label;

// Round checkable event button, 120 x 120 with an 80 x 80 picture.
class Interrupt_Button : public QPushButton {
    Q_OBJECT
public:
    explicit Interrupt_Button(const QIcon& icon, QWidget* parent = nullptr);
};

// The wide "CLEAR INTERRUPT" push button, 210 x 60.
class Clear_Intr_Button : public QPushButton {
    Q_OBJECT
public:
    explicit Clear_Intr_Button(QWidget* parent = nullptr);
};

class Interrupt_Setting_Tab : public Feature_Tab_Base {
    Q_OBJECT
public:
    Interrupt_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent = nullptr);

    // Puts the chip into interrupt configuration, once per connection.
    void load_init() override;
    void restoreStartState() override;

    QLabel* Title_label = nullptr;
    Interrupt_Button* Short_Button = nullptr;
    Interrupt_Button* OVP_Button = nullptr;
    Interrupt_Button* TSD_Button = nullptr;
    Setting_Main_Label* Short_Heading = nullptr;
    Setting_Main_Label* OVP_Heading = nullptr;
    Setting_Main_Label* TSD_Heading = nullptr;
    Setting_Label* Short_Description = nullptr;
    Setting_Label* OVP_Description = nullptr;
    Setting_Label* TSD_Description = nullptr;
    Clear_Intr_Button* Clear_Button = nullptr;

public slots:
    void short_state_change();
    void ovp_state_change();
    void tsd_state_change();
    void clear_interrupt();
};
