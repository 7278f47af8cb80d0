#include "app/shell/page_scroll_area.h"

#include <QGridLayout>
#include <QLayout>
#include <QScrollBar>

#include "app/style/widget_configs.h"

PageScrollArea::PageScrollArea(QWidget* content, Qt::Orientations scrolled, QWidget* parent)
    : QScrollArea(parent), m_scrolled(scrolled)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
    if (!(scrolled & Qt::Horizontal)) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // As wide as the content may become, as the content's layout would
        // be if it stood in the window's layout itself.
        const int widest = content->layout() ? content->layout()->maximumSize().width() : content->maximumWidth();
        setMaximumWidth(qMin(widest, QWIDGETSIZE_MAX));
    }
    if (!(scrolled & Qt::Vertical))
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes on into the content, and QScrollArea scrolls the control that
    // takes the focus into view.
    setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setStyleSheet(scrollBarStyle());
    horizontalScrollBar()->setStyleSheet(scrollBarStyle());
}

void narrowGridSpacing(QGridLayout* grid, int natural, int tightest, const QWidget* page, int width)
{
    const int gaps = grid->columnCount() - 1;
    const int spacing = grid->horizontalSpacing();
    if (gaps <= 0)
        return;
    const int widest = page->minimumSizeHint().width() + gaps * (natural - spacing);
    const int shortBy = widest - width;
    const int wanted = shortBy <= 0 ? natural : qMax(tightest, natural - (shortBy + gaps - 1) / gaps);
    if (wanted != spacing)
        grid->setHorizontalSpacing(wanted);
}

void PageScrollArea::resizeEvent(QResizeEvent* event)
{
    if (auto* narrowing = dynamic_cast<NarrowsToFit*>(widget()))
        narrowing->narrowTo(viewport()->width());
    QScrollArea::resizeEvent(event);
}

QSize PageScrollArea::sizeHint() const
{
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    return content->sizeHint().expandedTo(content->minimumSizeHint());
}

QSize PageScrollArea::minimumSizeHint() const
{
    const QWidget* content = widget();
    const QSize own = content ? content->minimumSizeHint() : QSize(0, 0);
    // A scroll bar in the one scrolled direction takes room across it.
    const int bar = verticalScrollBar()->sizeHint().width();
    return {m_scrolled & Qt::Horizontal ? kMinimumWidth : own.width() + (m_scrolled & Qt::Vertical ? bar : 0),
            m_scrolled & Qt::Vertical ? kMinimumHeight : own.height()};
}
