/*
 * Draws recorded signals on one chart, stacked in horizontal bands that share a single vertical
 * row scale. setSignals first works out the bands and creates one series per signal; draw then
 * needs that state at each refresh. A refresh fetches the points, converts current codes to mA,
 * fits each value band's scale to what is in view, and only then turns values into rows through
 * rowOf. All series hang on the lane axis, while the value axis only carries numbers placed at
 * matching rows.
 */
#include "app/shell/recorder_chart.h"

#include "recorder/sample_store.h"
#include "model/led_current_tables.h"
#include "model/register_meanings.h"

#include <QPen>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>

#include <algorithm>
#include <cmath>

using Reading = regtable::Reading;

namespace {

// Distinct colours for up to ten traces (the chart theme has five).
const QColor kColours[] = {QColor(0x1f77b4), QColor(0xff7f0e), QColor(0x2ca02c), QColor(0xd62728),
                           QColor(0x9467bd), QColor(0x8c564b), QColor(0xe377c2), QColor(0x7f7f7f),
                           QColor(0xbcbd22), QColor(0x17becf)};

// A lane draws 0 and 1 at these parts of its height: the gap between two
// lanes keeps one lane's high level apart from the next lane's low one.
constexpr double kLaneLow = 0.2;
constexpr double kLaneHigh = 0.8;
// A value band keeps this part of its height free at the top and bottom, so
// its end numbers stay clear of the next band's.
constexpr double kBandMargin = 0.1;

// A tick step of 1, 2 or 5 times a power of ten giving at most about six
// ticks; whole numbers for codes.
double tickStep(double span, bool wholeNumbers)
{
    // The lower bound keeps log10 finite. A span of 12 gives raw 2.4 and magnitude 1, so the step
    // is 5; a span of 37 gives raw 7.4, which none of the three multiples reaches, so the preset
    // 10 stands.
    const double raw = std::max(span, 1e-9) / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * magnitude;
    for (const double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= raw) {
            step = m * magnitude;
            break;
        }
    // A step of 0.2 would round to 0 and the tick loop would never advance, hence the minimum of
    // 1.
    return wholeNumbers ? std::max(1.0, std::round(step)) : step;
}

QString tickText(double v)
{
    // Rounded to the step's precision, so 0.30000000000000004 reads 0.3.
    return QString::number(std::abs(v) < 1e-9 ? 0.0 : v, 'g', 6);
}

// Leaves the axis without categories, the state in which setStartValue sets where the first
// category begins. Callers therefore clear, set the start, then append.
void clearCategories(QCategoryAxis* axis)
{
    const QStringList labels = axis->categoriesLabels();
    for (const QString& l : labels)
        axis->remove(l);
}

} // namespace

// Heights are in rows, one per lane. With four one-bit signals and one value signal, the value
// band takes rows 0 to 3 and the lanes 3 to 7, the first signal's lane being 6 to 7.
RecorderChart::Layout RecorderChart::layoutFor(const std::vector<SignalRef>& signalRefs, bool milliamps)
{
    Layout layout;
    layout.bandOf.assign(signalRefs.size(), -1);
    int lanes = 0;
    bool anyValues = false, anyCurrents = false;
    for (const SignalRef& s : signalRefs) {
        // These tests must match those in the second loop: a band is created only if a signal was
        // counted for it here, and a mismatch would leave a signal with band -1, which draw uses
        // as an index.
        if (s.width == 1)
            ++lanes;
        else if (milliamps && currentReading(s))
            anyCurrents = true;
        else
            anyValues = true;
    }
    const double bandHeight = lanes > 0 ? std::max(3.0, lanes / 2.0) : 10.0;
    double row = 0;
    const auto addBand = [&](Band::Kind kind, const QString& label, double height) {
        layout.bands.push_back({kind, label, row, row + height});
        row += height;
        return static_cast<int>(layout.bands.size()) - 1;
    };
    // From the bottom: the currents in mA, the other values, then the lanes
    // with the first signal's at the top.
    const int currentBand = anyCurrents ? addBand(Band::Kind::Milliamps, QStringLiteral("mA"), bandHeight) : -1;
    const int valueBand = anyValues ? addBand(Band::Kind::Values, QStringLiteral("value"), bandHeight) : -1;
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter is
    // not used after wrapping.
    for (std::size_t i = signalRefs.size(); i-- > 0;) {
        const SignalRef& s = signalRefs[i];
        if (s.width == 1)
            layout.bandOf[i] = addBand(Band::Kind::Lane, s.name, 1.0);
        else
            layout.bandOf[i] = milliamps && currentReading(s) ? currentBand : valueBand;
    }
    // Without signals no band is added; one row keeps the axis range from being empty.
    layout.height = std::max(row, 1.0);
    return layout;
}

// Decides whether a signal can be shown in mA. A whole register is judged by its own meaning,
// anything narrower by a field with exactly the same shift and width, so a slice of a field gives
// nothing.
std::optional<Reading> RecorderChart::currentReading(const SignalRef& s)
{
    if (!regtable::isRegister(s.reg))
        return std::nullopt;
    const regtable::RegisterRow& row = regtable::row(s.reg);
    Reading reading = Reading::None;
    if (s.shift == 0 && s.width == 8) {
        reading = row.meaning.reading;
    } else {
        for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f)
            if (f->shift == s.shift && f->width == s.width)
                reading = f->meaning.reading;
    }
    if (reading == Reading::BacklightCurrent || reading == Reading::SinkCurrent)
        return reading;
    return std::nullopt;
}

// Table entries are divided by 1000, so 20000 becomes 20 mA. The table is chosen from the mirror
// passed in at drawing time; no law is kept per sample, so old and new points are converted alike.
std::optional<double> RecorderChart::milliamps(Reading reading, int code, const RegisterClass& mirror)
{
    const LedCurrentTable& table = ledCurrentTableForLaw(meanings::lawOf(reading, mirror));
    if (code < 0 || code >= static_cast<int>(table.size()))
        return std::nullopt;
    return table[static_cast<std::size_t>(code)] / 1000.0;
}

RecorderChart::RecorderChart(QChart* chart, QValueAxis* timeAxis) : m_chart(chart), m_timeAxis(timeAxis)
{
    m_laneAxis = new QCategoryAxis(m_chart);
    m_laneAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    m_laneAxis->setGridLinePen(QPen(QColor(0xb0b0b0), 1));
    m_valueAxis = new QCategoryAxis(m_chart);
    // The label stands at its category's end value, which is why draw appends each number with its
    // tick's row as the end.
    m_valueAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_valueAxis->setGridLinePen(QPen(QColor(0xe4e4e4), 1, Qt::DotLine));
    m_chart->addAxis(m_laneAxis, Qt::AlignLeft);
    m_chart->addAxis(m_valueAxis, Qt::AlignRight);
}

RecorderChart::~RecorderChart() = default; // the chart owns its series and axes

void RecorderChart::setSignals(const std::vector<SignalRef>& signalRefs, bool milliamps)
{
    // removeSeries hands ownership back to the caller, so the series must be deleted here as well.
    for (QLineSeries* s : m_series)
        m_chart->removeSeries(s), delete s;
    m_series.clear();
    if (m_triggerLine)
        m_chart->removeSeries(m_triggerLine), delete m_triggerLine;
    m_triggerLine = nullptr;

    m_signals = signalRefs;
    m_milliamps = milliamps;
    m_layout = layoutFor(signalRefs, milliamps);
    // Scales stay empty until the next draw, and until then rowOf gives nothing for value bands.
    m_ranges.assign(m_layout.bands.size(), std::nullopt);
    // Kept index for index with m_signals; one-bit signals are left out, as in layoutFor, because
    // they are drawn in lanes.
    m_currents.clear();
    for (const SignalRef& s : signalRefs)
        m_currents.push_back(milliamps && s.width > 1 ? currentReading(s) : std::nullopt);

    clearCategories(m_laneAxis);
    clearCategories(m_valueAxis);
    m_laneAxis->setStartValue(0);
    // append takes only rising end values, which holds because the bands are stored from the
    // bottom up.
    for (const Band& b : m_layout.bands)
        m_laneAxis->append(b.label, b.top);
    m_laneAxis->setRange(0, m_layout.height);
    m_valueAxis->setRange(0, m_layout.height);

    for (std::size_t i = 0; i < m_signals.size(); ++i) {
        const SignalRef& sig = m_signals[i];
        auto* s = new QLineSeries;
        s->setName(m_currents[i] ? sig.name + QStringLiteral(" (mA)") : sig.name);
        s->setPen(QPen(kColours[i % 10], 2));
        s->setUseOpenGL(false);
        // The series must belong to the chart before axes can be attached, and its legend markers
        // exist only from here on.
        m_chart->addSeries(s);
        s->attachAxis(m_timeAxis);
        // Value signals use this axis too, since draw hands over rows and not values.
        s->attachAxis(m_laneAxis);
        // A lane is named on the axis; the legend keeps the values' colours.
        if (sig.width == 1)
            for (QLegendMarker* m : m_chart->legend()->markers(s))
                m->setVisible(false);
        m_series << s;
    }
    m_triggerLine = new QLineSeries;
    m_triggerLine->setName(QStringLiteral("trigger"));
    m_triggerLine->setPen(QPen(Qt::red, 1, Qt::DashLine));
    m_chart->addSeries(m_triggerLine);
    m_triggerLine->attachAxis(m_timeAxis);
    m_triggerLine->attachAxis(m_laneAxis);
    const bool anyValues = std::any_of(m_layout.bands.begin(), m_layout.bands.end(),
                                       [](const Band& b) { return b.kind != Band::Kind::Lane; });
    m_valueAxis->setVisible(anyValues);
}

// In a lane with bottom 3, level 0 lands on 3.2 and level 1 on 3.8. In a value band from 0 to 3
// scaled 0 to 20, the value 5 lands on 3 * (0.1 + 0.8 * 0.25) = 0.9.
std::optional<double> RecorderChart::rowOf(int signal, double value) const
{
    if (signal < 0 || signal >= static_cast<int>(m_layout.bandOf.size()))
        return std::nullopt;
    const int b = m_layout.bandOf[static_cast<std::size_t>(signal)];
    const Band& band = m_layout.bands[static_cast<std::size_t>(b)];
    if (band.kind == Band::Kind::Lane)
        return band.bottom + kLaneLow + (kLaneHigh - kLaneLow) * std::clamp(value, 0.0, 1.0);
    const auto& r = m_ranges[static_cast<std::size_t>(b)];
    if (!r)
        return std::nullopt;
    const double height = band.top - band.bottom;
    return band.bottom + height * (kBandMargin + (1 - 2 * kBandMargin) * (value - r->first) / (r->second - r->first));
}

// Lanes never receive a range, so they give nothing, as does any band before the first draw.
std::optional<std::pair<double, double>> RecorderChart::bandRange(int band) const
{
    if (band < 0 || band >= static_cast<int>(m_ranges.size()))
        return std::nullopt;
    return m_ranges[static_cast<std::size_t>(band)];
}

void RecorderChart::draw(const SampleStore& store, double t0, double t1, int maxPoints,
                         std::optional<double> triggerAt, const RegisterClass& mirror)
{
    // Signal i is also index i in the store, so the store's signals must be in the order given to
    // setSignals.
    const std::size_t n = std::min<std::size_t>(m_signals.size(), static_cast<std::size_t>(m_series.size()));
    std::vector<QVector<QPointF>> points(n);
    std::vector<std::optional<std::pair<double, double>>> seen(m_layout.bands.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A field holds its level until the next sample: drawn in steps.
        QVector<QPointF> pts = store.points(static_cast<int>(i), t0, t1, maxPoints, m_signals[i].isField());
        // Converted before the extremes are taken, so the band's scale is in mA too. Codes outside
        // the table are dropped.
        if (const auto reading = m_currents[i]) {
            QVector<QPointF> inMilliamps;
            inMilliamps.reserve(pts.size());
            for (const QPointF& p : pts)
                if (const auto mA = milliamps(*reading, static_cast<int>(p.y()), mirror))
                    inMilliamps.append(QPointF(p.x(), *mA));
            pts = inMilliamps;
        }
        const std::size_t b = static_cast<std::size_t>(m_layout.bandOf[i]);
        if (m_layout.bands[b].kind != Band::Kind::Lane)
            for (const QPointF& p : pts) {
                // Shared by all signals of the band, so they end up on one common scale.
                auto& r = seen[b];
                if (!r)
                    r = std::make_pair(p.y(), p.y());
                r->first = std::min(r->first, p.y());
                r->second = std::max(r->second, p.y());
            }
        points[i] = std::move(pts);
    }

    // Each value band's scale: the values shown, widened to whole ticks.
    struct Tick {
        double row;
        QString text;
    };
    std::vector<Tick> ticks;
    for (std::size_t b = 0; b < m_layout.bands.size(); ++b) {
        const Band& band = m_layout.bands[b];
        if (band.kind == Band::Kind::Lane)
            continue;
        const bool codes = band.kind == Band::Kind::Values;
        // A band with no points in view is scaled from 0 to 1.
        double lo = seen[b] ? seen[b]->first : 0;
        double hi = seen[b] ? seen[b]->second : 1;
        // A constant signal would give a zero span and a division by zero in rowOf; a steady code
        // 7 is shown on a scale of 7 to 8.
        if (hi - lo < (codes ? 1.0 : 0.01))
            hi = lo + (codes ? 1.0 : 0.01);
        const double step = tickStep(hi - lo, codes);
        // Codes from 13 to 50 have step 10 and widen to 10 to 50. The 1e-9 keeps a quotient such
        // as 2.9999999999 from slipping a whole tick outwards.
        lo = std::floor(lo / step + 1e-9) * step;
        hi = std::ceil(hi / step - 1e-9) * step;
        // Must be stored before the points are mapped below, because rowOf reads it.
        m_ranges[b] = std::make_pair(lo, hi);
        const double height = band.top - band.bottom;
        // The extra half step keeps the last tick when repeated addition overshoots hi slightly.
        // The row formula must stay the same as in rowOf, or the numbers would no longer line up
        // with the traces.
        for (double v = lo; v <= hi + step / 2; v += step)
            ticks.push_back({band.bottom + height * (kBandMargin + (1 - 2 * kBandMargin) * (v - lo) / (hi - lo)),
                             tickText(v)});
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (QPointF& p : points[i])
            p.setY(rowOf(static_cast<int>(i), p.y()).value_or(0));
        m_series[static_cast<int>(i)]->replace(points[i]);
    }

    // The value scale's numbers, made again only when they move. A label
    // names one category, so one shown twice (0 in mA and 0 as a code)
    // gets an invisible trailing space.
    QStringList labels;
    std::vector<double> rows;
    for (const Tick& t : ticks) {
        QString text = t.text;
        while (labels.contains(text))
            text += QLatin1Char(' ');
        labels << text;
        rows.push_back(t.row);
    }
    // Labels alone are not enough: the same numbers can stand at other rows, so the positions are
    // compared as well.
    bool same = labels == m_valueAxis->categoriesLabels();
    for (int k = 0; same && k < labels.size(); ++k)
        same = std::abs(m_valueAxis->endValue(labels[k]) - rows[static_cast<std::size_t>(k)]) < 1e-9;
    if (!same) {
        clearCategories(m_valueAxis);
        m_valueAxis->setStartValue(0);
        for (int k = 0; k < labels.size(); ++k)
            m_valueAxis->append(labels[k], rows[static_cast<std::size_t>(k)]);
        m_valueAxis->setRange(0, m_layout.height);
    }

    m_timeAxis->setRange(t0, t1);
    // Two points at the same time draw a vertical line through all bands. Without a trigger the
    // series is emptied but kept for later draws.
    if (triggerAt)
        m_triggerLine->replace(QVector<QPointF>{QPointF(*triggerAt, 0), QPointF(*triggerAt, m_layout.height)});
    else
        m_triggerLine->clear();
}
