/*
 * Converts slider positions to threshold codes and codes to display text, with currents held as
 * whole hundredths of a microampere.
 */
#include "model/als_tables.h"

const AlsCodeTable& L2_List()
{
    return alsL2CodeTable();
}

const AlsCodeTable& L3_List()
{
    return alsL3CodeTable();
}

int l2CodeForSliderPosition(int position)
{
    // Tenths become the table's hundredths: position 43 searches for 430, which is 4.3 uA.
    return alsCodeFor(L2_List(), position * 10);
}

int l3CodeForSliderPosition(int position)
{
    return alsCodeFor(L3_List(), position);
}

QString alsCurrentDisplayText(int hundredths)
{
    QString s = QString::number(hundredths / 100);
    const int fraction = hundredths % 100;
    if (fraction == 0)
        return s;
    // Padding keeps 5 as ".05". A zero fraction has already returned, so at most one trailing zero
    // remains.
    s += QLatin1Char('.') + QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
    if (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    return s;
}

QString alsCurrentText(const AlsCodeTable& table, int code)
{
    if (code < 0 || code >= static_cast<int>(table.size()))
        return QStringLiteral("code %1").arg(code);
    return alsCurrentDisplayText(table[static_cast<std::size_t>(code)]) + QStringLiteral("uA");
}
