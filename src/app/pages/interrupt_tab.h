#pragma once
// The interrupt page: the chip's interrupt output enabled per protection event
// (short circuit, over-voltage, thermal shutdown), pending interrupts read
// from the status register and shown, and cleared.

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

class Interrupt_Setting_Tab : public FeatureTabBase {
    Q_OBJECT
public:
    Interrupt_Setting_Tab(RegisterClass& registers, QWidget* parent = nullptr);

    // Puts the chip into interrupt configuration, once per connection.
    void load_init() override;
    void restoreStartState() override;
    void followChip() override;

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
    Clear_Intr_Button* Read_Status_Button = nullptr;

    // Whether the last status read showed the event's flag (the button's
    // red ring); cleared by CLEAR INTERRUPT and at disconnect.
    bool shortPending() const { return m_shown & kShortFlag; }
    bool ovpPending() const { return m_shown & kOvpFlag; }
    bool tsdPending() const { return m_shown & kTsdFlag; }

    // Interrupt status flags of MDCR2, laid out as INTR_EN's enables.
    static constexpr int kShortFlag = 0x10;
    static constexpr int kTsdFlag = 0x08;
    static constexpr int kOvpFlag = 0x04;

public slots:
    void short_state_change();
    void ovp_state_change();
    void tsd_state_change();
    void clear_interrupt();
    // Reads MDCR2 once; its reply, decoded by the read-data thread, is shown.
    void readStatus();

private:
    void registerDecoded(int reg, int value);
    // Rings the buttons of the flags set in mdcr2; 0 clears the display.
    void showFlags(int mdcr2);

    bool m_statusRequested = false;
    int m_shown = 0;
};
