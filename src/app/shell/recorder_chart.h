#pragma once
// The recorder's chart, drawn as a logic analyser draws: each one-bit signal
// (a comparator output, a fault flag, any one-bit field) in a lane of its
// own, named at the left, the lanes stacked from the top in the order of the
// signals, so two flags that rise together show as two edges. The wider
// values are drawn beneath the lanes on one shared value scale, numbered at
// the right. With currents in mA, the registers and fields that set an LED
// current are drawn in milliamperes by the current table of the law the chip
// holds (CFGR.Law for the backlight, ISCFR for the sinks), on a scale of
// their own beneath the other values.
//
// Everything is drawn on one vertical scale of "rows": a lane is one row
// high; a value band is as high as half the lanes, and at least three rows.

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "model/register_class.h"
#include "model/register_table.h"
#include "model/signal_names.h"

#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QT_CHARTS_USE_NAMESPACE
#endif

class SampleStore;

class RecorderChart {
public:
    struct Band {
        enum class Kind { Lane, Values, Milliamps };
        Kind kind = Kind::Lane;
        QString label;     // the signal's name for a lane; "value" or "mA"
        double bottom = 0; // in rows
        double top = 1;
    };
    // Where the signals go, from the bottom of the chart up.
    struct Layout {
        std::vector<Band> bands;
        std::vector<int> bandOf; // per signal, an index into bands
        double height = 1;       // rows in all
    };
    static Layout layoutFor(const std::vector<SignalRef>& signalRefs, bool milliamps);

    // How the register table reads the signal, when it is an LED current:
    // BacklightCurrent or SinkCurrent.
    static std::optional<regtable::Reading> currentReading(const SignalRef& s);
    // The milliamperes of a current code under the law the mirror holds;
    // nullopt for a code outside the current table.
    static std::optional<double> milliamps(regtable::Reading reading, int code, const RegisterClass& mirror);

    // The chart and its time axis belong to the caller; the series and the
    // two vertical axes to this.
    RecorderChart(QChart* chart, QValueAxis* timeAxis);
    ~RecorderChart();
    RecorderChart(const RecorderChart&) = delete;
    RecorderChart& operator=(const RecorderChart&) = delete;

    // New series for these signals (removing the old ones).
    void setSignals(const std::vector<SignalRef>& signalRefs, bool milliamps);
    bool showsMilliamps() const { return m_milliamps; }
    // Draws the samples kept between t0 and t1, at most maxPoints a signal,
    // and the trigger's mark.
    void draw(const SampleStore& store, double t0, double t1, int maxPoints, std::optional<double> triggerAt,
              const RegisterClass& mirror);

    const Layout& layout() const { return m_layout; }
    const QList<QLineSeries*>& series() const { return m_series; }
    QLineSeries* triggerLine() const { return m_triggerLine; }
    QCategoryAxis* laneAxis() const { return m_laneAxis; }
    QCategoryAxis* valueAxis() const { return m_valueAxis; }
    // The row at which a signal's value (in mA for a current shown in mA)
    // is drawn now; nullopt before the first draw for a value band.
    std::optional<double> rowOf(int signal, double value) const;
    // The range a value band shows now (after draw()).
    std::optional<std::pair<double, double>> bandRange(int band) const;

private:
    QChart* m_chart;
    QValueAxis* m_timeAxis;
    QCategoryAxis* m_laneAxis = nullptr;
    QCategoryAxis* m_valueAxis = nullptr;
    QList<QLineSeries*> m_series;
    QLineSeries* m_triggerLine = nullptr;
    std::vector<SignalRef> m_signals;
    std::vector<std::optional<regtable::Reading>> m_currents; // per signal, when shown in mA
    bool m_milliamps = false;
    Layout m_layout;
    std::vector<std::optional<std::pair<double, double>>> m_ranges; // per band
};
