#pragma once
// The recorder: a separate, non-modal window that samples chosen registers
// and fields at a steady interval and draws them as they move (each one-bit
// signal in a lane of its own, the wider values on a shared scale, currents
// in mA on request: recorder_chart.h), records them
// to CSV (waiting for a trigger condition, with the samples before it, until
// a stop condition or a duration), exports the chart as PNG or SVG, and on
// its "Curves" tab draws the LED current laws of the chip with the currents
// now set. The sampling, the kept samples and the CSV file are one
// Recording (recorder/recording.h), as bkl52x-cli record makes it; it samples
// on the sampler's thread, through a register reader (the model's reads,
// paced by the replies, or the scripting endpoint's protocol). The window only
// draws what the recording's sample store holds.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "recorder/recording.h"
#include "model/log_level.h"
#include "model/register_class.h"
#include "model/signal_names.h"

class ConnectionSession;
class RecorderChart;
class ModelRegisterReader;
class RegisterReader;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QTabWidget;
class QTimer;

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
// Qt 5 keeps the charts in a namespace of their own; Qt 6 does not.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QT_CHARTS_USE_NAMESPACE
#endif

class RecorderWindow : public QWidget {
    Q_OBJECT
public:
    RecorderWindow(RegisterClass& registers, ConnectionSession& session, QWidget* parent = nullptr);
    ~RecorderWindow() override;

    // The two comparators' level outputs and MDCR2's protection flags.
    static QStringList defaultSignals();

    QTabWidget* Tabs = nullptr;
    QLineEdit* Signal_Input = nullptr;
    QPushButton* Add_Button = nullptr;
    QPushButton* Remove_Button = nullptr;
    QListWidget* Signal_List = nullptr;
    QSpinBox* Interval_Box = nullptr;
    QLabel* Rate_Label = nullptr;
    QPushButton* Start_Button = nullptr;
    QPushButton* Stop_Button = nullptr;
    QPushButton* Record_Button = nullptr;
    QLineEdit* Trigger_Input = nullptr;
    QSpinBox* Pre_Box = nullptr;
    QLineEdit* Stop_Input = nullptr;
    QDoubleSpinBox* Duration_Box = nullptr;
    QPushButton* Pause_Button = nullptr;
    QComboBox* Span_Box = nullptr;
    QCheckBox* Milliamps_Box = nullptr;
    QScrollBar* Scroll_Bar = nullptr;
    QPushButton* Png_Button = nullptr;
    QPushButton* Svg_Button = nullptr;
    QLabel* Cursor_Label = nullptr;
    QLabel* Recording_Label = nullptr;
    QChartView* Chart_View = nullptr;
    QChartView* Curves_View = nullptr;

    // Each returns whether it did what it says; what went wrong is logged
    // (and shown beside the controls).
    bool addSignal(const QString& name);
    bool startSampling();
    // Records to path from the next sample (starting the sampling if it
    // does not run), through the trigger and stop settings.
    bool recordTo(const QString& path);
    void stopSampling();
    bool sampling() const;
    bool recording() const;
    bool exportPng(const QString& path);
    bool exportSvg(const QString& path);

    // Whether sampling may run now; a running one is stopped when not.
    void setSamplingAllowed(bool allowed, const QString& whyNot = QString());
    // Where the samples are read from now on; null: the model's reads,
    // paced by the replies (the default).
    void setReader(std::unique_ptr<RegisterReader> reader);
    // The port named in the CSV file's first line.
    void setPortName(std::function<QString()> portName) { m_portName = std::move(portName); }

    const SampleStore& store() const { return m_recording.store(); }
    // For benchmarks and pictures: the chart shows these signals, and the
    // samples appended to sampleStore() as if they had been taken.
    void prepareView(const std::vector<SignalRef>& signalRefs);
    SampleStore& sampleStore() { return m_recording.store(); }
    const std::vector<SignalRef>& signalRefs() const { return m_signals; }
    // The chart's traces, one per signal in their order, and how it places them.
    const QList<QLineSeries*>& chartSeries() const;
    const RecorderChart& chart() const;
    // "t = 12.345 s   BLMX1 = 40   MDCR2.SHORT = 1" for the sample nearest t.
    QString cursorText(double t) const;
    double requestedRate() const;
    double achievedRate() const;
    // Draws the kept samples now (the window does it ten times a second).
    void refreshChart();
    void refreshCurves();
    // The curves tab's series: the two laws, the backlight and sink marks.
    QList<QLineSeries*> lawSeries() const { return m_lawSeries; }
    QScatterSeries* backlightMarks() const { return m_backlightMarks; }
    QScatterSeries* sinkMarks() const { return m_sinkMarks; }

signals:
    void updateLogs(LogLevel level, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildChartTab();
    QWidget* buildCurvesTab();
    void chooseRecordFile();
    void chooseExport(bool svg);
    void removeSignal();
    void rebuildSeries();
    void updateControls();
    void samplingEnded(int end, const QString& error);
    void endRecording(const QString& why, LogLevel level);
    void report(LogLevel level, const QString& text);
    std::optional<TriggerGate::Settings> triggerSettings(QString* error) const;
    std::pair<double, double> visibleSpan() const;

    RegisterClass& m_registers;
    ConnectionSession& m_session;
    std::unique_ptr<ModelRegisterReader> m_modelReader;
    std::unique_ptr<RegisterReader> m_ownReader;
    RegisterReader* m_reader = nullptr;
    // The sampling, the kept samples and the file; after the readers, which it reads through.
    Recording m_recording;
    std::function<QString()> m_portName;
    QString m_whyNot = QStringLiteral("Not connected to a board");

    std::vector<SignalRef> m_signals; // the columns, as sampled now
    QTimer* m_refresh = nullptr;

    QChart* m_chart = nullptr;
    QValueAxis* m_timeAxis = nullptr;
    std::unique_ptr<RecorderChart> m_view; // the lanes, the value scales and the traces
    QList<QLineSeries*> m_lawSeries;
    QScatterSeries* m_backlightMarks = nullptr;
    QScatterSeries* m_sinkMarks = nullptr;
    QChart* m_curves = nullptr;
};
