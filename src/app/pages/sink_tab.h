#pragma once
// The sink page: any of the seven LED outputs can leave the backlight group
// and run as an independent sink with its own current and off time; on time,
// current law and fades are shared by all sinks.

#include <QStringList>

#include <array>

#include "app/pages/feature_tab_base.h"
#include "app/shell/page_scroll_area.h"

class QGridLayout;
class Setting_Cbox;
class Setting_Text_Edit;
class Sink_Button_Setting;
class Sink_Current_Slider;
class Sink_Timeout_Slider;

class Sink_Setting_Tab : public FeatureTabBase, public NarrowsToFit {
    Q_OBJECT
public:
    Sink_Setting_Tab(RegisterClass& registers, QWidget* parent = nullptr);

    // Sink mode: BLSEN rebuilt from the sink buttons, then MDCR.
    void load_init() override;
    void restoreStartState() override;
    void followChip() override;

    static constexpr int SinkCount = 7;
    // The spacing between the sink grid's columns, and the least it is
    // narrowed to where the window is too narrow for the seven sinks.
    static constexpr int kSinkColumnSpacing = 20;
    static constexpr int kTightestSinkColumnSpacing = 4;

    // Narrows the sink grid's column spacing so that all seven sinks stay in
    // sight on a narrow screen; 20 pixels wherever they fit with it.
    void narrowTo(int width) override;

    // Off time of each 2-bit off-time code, in tenths of a second (0, 0.6, 1.2, 1.8 s).
    static constexpr std::array<int, 4> Offtime_List{0, 6, 12, 18};
    static const QStringList OnTime_List;
    static const QStringList Law_List;
    static const QStringList Fade_List;

    // The reset sequence of the tab container drives these directly.
    Sink_Button_Setting* S1_button = nullptr;
    Sink_Button_Setting* S2_button = nullptr;
    Sink_Button_Setting* S3_button = nullptr;
    Sink_Button_Setting* S4_button = nullptr;
    Sink_Button_Setting* S5_button = nullptr;
    Sink_Button_Setting* S6_button = nullptr;
    Sink_Button_Setting* S7_button = nullptr;

    Sink_Current_Slider* S1_Current_slider = nullptr;
    Sink_Current_Slider* S2_Current_slider = nullptr;
    Sink_Current_Slider* S3_Current_slider = nullptr;
    Sink_Current_Slider* S4_Current_slider = nullptr;
    Sink_Current_Slider* S5_Current_slider = nullptr;
    Sink_Current_Slider* S6_Current_slider = nullptr;
    Sink_Current_Slider* S7_Current_slider = nullptr;

    Sink_Timeout_Slider* S1_Timeout_Slider = nullptr;
    Sink_Timeout_Slider* S2_Timeout_Slider = nullptr;
    Sink_Timeout_Slider* S3_Timeout_Slider = nullptr;
    Sink_Timeout_Slider* S4_Timeout_Slider = nullptr;
    Sink_Timeout_Slider* S5_Timeout_Slider = nullptr;
    Sink_Timeout_Slider* S6_Timeout_Slider = nullptr;
    Sink_Timeout_Slider* S7_Timeout_Slider = nullptr;

    Setting_Text_Edit* Sink_Current_Line_Edit1 = nullptr;
    Setting_Text_Edit* Sink_Current_Line_Edit2 = nullptr;
    Setting_Text_Edit* Sink_Current_Line_Edit3 = nullptr;
    Setting_Text_Edit* Sink_Current_Line_Edit4 = nullptr;
    Setting_Text_Edit* Sink_Current_Line_Edit5 = nullptr;
    Setting_Text_Edit* Sink_Current_Line_Edit6 = nullptr;
    Setting_Text_Edit* Sink_Current_Line_Edit7 = nullptr;

    Setting_Text_Edit* Sink_Offtime_Line_Edit1 = nullptr;
    Setting_Text_Edit* Sink_Offtime_Line_Edit2 = nullptr;
    Setting_Text_Edit* Sink_Offtime_Line_Edit3 = nullptr;
    Setting_Text_Edit* Sink_Offtime_Line_Edit4 = nullptr;
    Setting_Text_Edit* Sink_Offtime_Line_Edit5 = nullptr;
    Setting_Text_Edit* Sink_Offtime_Line_Edit6 = nullptr;
    Setting_Text_Edit* Sink_Offtime_Line_Edit7 = nullptr;

    Setting_Cbox* Sink_On_Time_Cbox = nullptr;
    Setting_Cbox* Sink_Law_Cbox = nullptr;
    Setting_Cbox* Sink_Fade_In = nullptr;
    Setting_Cbox* Sink_Fade_Out = nullptr;

public slots:
    void SinkButtonClicked(Sink_Button_Setting* button);
    void CurrentSliderChanged(Sink_Current_Slider* slider, Setting_Text_Edit* edit, Sink_Button_Setting* button);
    void CurrentTextChanged(Sink_Current_Slider* slider, Setting_Text_Edit* edit);
    void OfftimeSliderChanged(Sink_Timeout_Slider* slider, Setting_Text_Edit* edit, Sink_Button_Setting* button);
    void OnTimeLawCboxChanged();
    void SinkLawCboxChanged();
    void SinkFadeInChanged();
    void SinkFadeOutChanged();
    void LoadCurrentSliderIndex();

private:
    struct Sink {
        int n = 0; // 1 to 7
        Sink_Button_Setting* button = nullptr;
        Sink_Current_Slider* current = nullptr;
        Sink_Timeout_Slider* offtime = nullptr;
        Setting_Text_Edit* currentEdit = nullptr;
        Setting_Text_Edit* offtimeEdit = nullptr;
    };

    void buildSink(int index);
    void connectSink(const Sink& sink);
    void buildLayout();
    QGridLayout* m_sinkGrid = nullptr;
    const Sink* sinkOf(const QObject* widget) const;
    int currentCode(const Sink& sink) const;
    QString currentText(int code) const;
    void bringChipInStep(const Sink& sink);

    std::array<Sink, SinkCount> m_sinks;
};
