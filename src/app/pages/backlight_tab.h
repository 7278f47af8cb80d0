#pragma once
// The backlight page: active brightness level, current law, bright and dim
// current of each level, off and dim time-outs, fade-in and fade-out times.
// Every control is turned into a register code at once and written to the
// chip; the current and fade registers only when their read-out text changes.

#include <QStringList>

#include <array>

#include "app/pages/feature_tab_base.h"
#include "model/register_class.h"
#include "model/register_table.h"

class QPushButton;
class QSlider;
class QTabWidget;
class Setting_Cbox;
class Setting_Label;
class Setting_Text_Edit;

class Backlight_Setting_Tab : public FeatureTabBase {
    Q_OBJECT
public:
    Backlight_Setting_Tab(RegisterClass& registers, QWidget* parent = nullptr);

    void load_init() override;
    void restoreStartState() override;
    void followChip() override;

    // Writes CFGR (with the level in BLV), then MDCR.
    void check_BLV();
    // Maps the six current sliders through the table of the law now chosen,
    // then puts the level back as it was.
    void LoadCurrentSliderIndex();

    // Items of Law_cbox; the index is the law code. From the register table.
    const QStringList LAW_List = regtable::lawNames();
    // Fade time of each 4-bit fade code, in tenths of a second (0.1 s .. 5.5 s),
    // kept as integers so that a slider position compares exactly. From the
    // register table.
    static constexpr std::array<int, 16> FOVR_List = regtable::kBacklightFadeTenths;
    // Time-out code of each time-out in seconds; entry n is n.
    static const std::array<int, 128>& Backlight_Timeout_list();

    QPushButton* Level_daylight_button = nullptr;
    QPushButton* Level_office_button = nullptr;
    QPushButton* Level_dark_button = nullptr;
    Setting_Cbox* Law_cbox = nullptr;
    QTabWidget* Backlight_Tab = nullptr;

    QSlider* Day_bright_slider = nullptr;
    QSlider* Office_bright_slider = nullptr;
    QSlider* Dark_bright_slider = nullptr;
    QSlider* Day_dim_slider = nullptr;
    QSlider* Office_dim_slider = nullptr;
    QSlider* Dark_dim_slider = nullptr;
    QSlider* Off_timeout_slider = nullptr;
    QSlider* Dim_timeout_slider = nullptr;
    QSlider* Fade_in_slider = nullptr;
    QSlider* Fade_out_slider = nullptr;

    Setting_Text_Edit* Day_bright_edit = nullptr;
    Setting_Text_Edit* Office_bright_edit = nullptr;
    Setting_Text_Edit* Dark_bright_edit = nullptr;
    Setting_Text_Edit* Day_dim_edit = nullptr;
    Setting_Text_Edit* Office_dim_edit = nullptr;
    Setting_Text_Edit* Dark_dim_edit = nullptr;
    Setting_Text_Edit* Off_timeout_edit = nullptr;
    Setting_Text_Edit* Dim_timeout_edit = nullptr;
    Setting_Text_Edit* Fade_in_edit = nullptr;
    Setting_Text_Edit* Fade_out_edit = nullptr;

public slots:
    void check_disable_day(bool checked);
    void check_disable_office(bool checked);
    void check_disable_dark(bool checked);
    void LawCboxChanged(const QString& text);
    void tabSelected(int index);

    void DayBrightSliderChanged(int value);
    void OfficeBrightSliderChanged(int value);
    void DarkBrightSliderChanged(int value);
    void DayBrightTextChanged(const QString& text);
    void OfficeBrightTextChanged(const QString& text);
    void DarkBrightTextChanged(const QString& text);

    void DayDimSliderChanged(int value);
    void OfficeDimSliderChanged(int value);
    void DarkDimSliderChanged(int value);
    void DayDimTextChanged(const QString& text);
    void OfficeDimTextChanged(const QString& text);
    void DarkDimTextChanged(const QString& text);

    void OffTimeoutSliderChanged(int value);
    void DimTimeoutSliderChanged(int value);
    void FadeInSliderChanged(int value);
    void FadeOutSliderChanged(int value);

private:
    QWidget* makeCurrentPage(const std::array<QSlider*, 3>& sliders, const std::array<Setting_Text_Edit*, 3>& edits,
                             const QStringList& captions, QSlider* timeoutSlider, Setting_Text_Edit* timeoutEdit,
                             const QString& timeoutCaption);
    QWidget* makeFadePage();
    void buildLayout();
    void connectHandlers();

    // One procedure for the six current sliders: code, mirror field, read-out,
    // then the slider's level button.
    void applyCurrentSlider(QSlider* slider, Setting_Text_Edit* edit, RegisterClass::Value field,
                            QPushButton* levelButton);
    // One procedure for the three level buttons (level 0 Daylight, 1 Office, 2 Dark).
    void levelToggled(int level, bool checked);
    void applyFadeSlider(int position, Setting_Text_Edit* edit, RegisterClass::Value field);

    std::array<QPushButton*, 3> levelButtons() const
    {
        return {Level_daylight_button, Level_office_button, Level_dark_button};
    }
};
