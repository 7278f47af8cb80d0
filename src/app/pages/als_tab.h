#pragma once
// The ambient-light page: which of the chip's two light comparators is used,
// its filter and level detectors, the shared L2/L3 thresholds and hysteresis,
// the brightness level the selected comparator reports (polled once a second
// while the page is shown), a summary of the backlight currents and a button
// that writes every register again.

#include <QIcon>
#include <QPushButton>
#include <QString>

#include <memory>
#include <vector>

#include "app/pages/feature_tab_base.h"
#include "app/shell/page_scroll_area.h"

class QSignalBlocker;

class ComparatorPoller;
class QLabel;
class QSlider;
class Setting_Cbox;
class Setting_Label;
class Setting_Text_Edit;

// Round checkable comparator button, 140 x 140 with a 100 x 100 picture.
class ALS_Button : public QPushButton {
    Q_OBJECT
public:
    explicit ALS_Button(const QIcon& icon, QWidget* parent = nullptr);
};

// Checkable level-detector enable ("L2 EN", "L3 EN"), 120 x 60.
class ALS_EN_Button : public QPushButton {
    Q_OBJECT
public:
    explicit ALS_EN_Button(const QString& text, QWidget* parent = nullptr);
};

// "Reload Settings", 210 x 60, in the look of the enable buttons.
class Reload_Button : public QPushButton {
    Q_OBJECT
public:
    explicit Reload_Button(const QString& text, QWidget* parent = nullptr);
};

class QGridLayout;

class ALS_Setting_Tab : public FeatureTabBase, public NarrowsToFit {
    Q_OBJECT
public:
    // Narrows the page grid's column spacing (15 pixels where the page fits)
    // so that the page needs no sideways scrolling on a narrow screen.
    void narrowTo(int width) override;

    ALS_Setting_Tab(RegisterClass& registers, ComparatorPoller& poller,
                    QWidget* parent = nullptr);
    ~ALS_Setting_Tab() override;

    // Comparator mode on the chip, the backlight summary, and polling.
    void load_init() override;
    void restoreStartState() override;
    // Comparator choice, filters, level enables, thresholds and hysteresis,
    // the level display and the backlight summary from the mirror, with the
    // controls' signals blocked: nothing is sent. CFGR's SEL_AB names the
    // comparator in use (0 comparator 1; 1 with CMP2_SEL comparator 2; 1
    // without it none, as turning comparator 1 off leaves it).
    void followChip() override;
    void read_backlight_setting();
    // The comparator poller runs while the mirror's CMP_AUTOEN is set.
    void startALSThread();
    // Ends the poller (clears nothing in the mirror) and waits for it.
    void stopALSThread();
    bool comparatorThreadRunning() const;

    QLabel* ALS_label = nullptr;
    Setting_Label* Note_Text = nullptr;
    ALS_Button* COMP1_Button = nullptr;
    ALS_Button* COMP2_Button = nullptr;
    Setting_Cbox* COMP1_Filter = nullptr;
    Setting_Cbox* COMP2_Filter = nullptr;
    ALS_EN_Button* COMP1_L2_EN = nullptr;
    ALS_EN_Button* COMP1_L3_EN = nullptr;
    ALS_EN_Button* COMP2_L2_EN = nullptr;
    ALS_EN_Button* COMP2_L3_EN = nullptr;
    QSlider* L2_Threshold = nullptr;
    QSlider* L2_Hysteresis = nullptr;
    QSlider* L3_Threshold = nullptr;
    QSlider* L3_Hysteresis = nullptr;
    Setting_Text_Edit* L2_Threshold_Edit = nullptr;
    Setting_Text_Edit* L2_Hysteresis_Edit = nullptr;
    Setting_Text_Edit* L3_Threshold_Edit = nullptr;
    Setting_Text_Edit* L3_Hysteresis_Edit = nullptr;
    Setting_Label* Level_Label = nullptr;
    Setting_Label* Level_Disp = nullptr;
    Setting_Label* Backlight_Values_Indicator = nullptr;
    ::Reload_Button* Reload_Button = nullptr;

public slots:
    void Comp1Clicked();
    void Comp2Clicked();
    void Comp1FilterTextChanged();
    void Comp2FilterTextChanged();
    void Comp1L2EnClicked();
    void Comp1L3EnClicked();
    void Comp2L2EnClicked();
    void Comp2L3EnClicked();
    void L2ThresholdSliderChanged();
    void L2HysteresisSliderChanged();
    void L3ThresholdSliderChanged();
    void L3HysteresisSliderChanged();
    void L2ThresholdTextChanged();
    void L2HysteresisTextChanged();
    void L3ThresholdTextChanged();
    void L3HysteresisTextChanged();
    // Shows the level of the selected comparator's outputs as the mirror
    // holds them; with no comparator selected the text stays.
    void setBLVDisplay();

private:
    void buildWidgets();
    void buildLayout();
    QGridLayout* m_pageGrid = nullptr;
    void connectSignals();
    void setComparator1ControlsEnabled(bool enabled);
    void setComparator2ControlsEnabled(bool enabled);
    void reloadSettings();
    // Blocks the signals of every control that restoreStartState() and
    // followChip() set, for as long as the result lives.
    std::vector<std::unique_ptr<QSignalBlocker>> blockControlSignals();

    ComparatorPoller& m_poller;
};
