#include "app/shell/page_scroll_area.h"

#include <QApplication>
#include <QFocusEvent>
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
    // Tab goes on into the content, and a control reached by Tab or Backtab
    // is scrolled into view, also when the focus comes from outside (the tab
    // bar). Focus given otherwise (a dialog closing) leaves the view alone.
    setFocusPolicy(Qt::NoFocus);
    qApp->installEventFilter(this);
    verticalScrollBar()->setStyleSheet(scrollBarStyle());
    horizontalScrollBar()->setStyleSheet(scrollBarStyle());
}

void narrowGridSpacing(QGridLayout* grid, int natural, int tightest, QWidget* page, int width)
{
    // From the natural spacing down, the first with which the page fits. A
    // grid's minimum does not always shrink by a pixel a gap (items that
    // span columns), so each step asks the page's layout afresh.
    if (grid->horizontalSpacing() == natural && page->minimumSizeHint().width() <= width)
        return;
    int spacing = natural;
    grid->setHorizontalSpacing(spacing);
    page->layout()->invalidate();
    while (spacing > tightest && page->minimumSizeHint().width() > width) {
        grid->setHorizontalSpacing(--spacing);
        page->layout()->invalidate();
    }
}

void PageScrollArea::resizeEvent(QResizeEvent* event)
{
    if (auto* narrowing = dynamic_cast<NarrowsToFit*>(widget()))
        narrowing->narrowTo(viewport()->width());
    QScrollArea::resizeEvent(event);
}

bool PageScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && watched->isWidgetType() && widget()) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        auto* target = static_cast<QWidget*>(watched);
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && widget()->isAncestorOf(target))
            showWhole(target);
    }
    return QScrollArea::eventFilter(watched, event);
}

void PageScrollArea::showWhole(QWidget* child)
{
    if (!widget() || !widget()->isAncestorOf(child))
        return;
    const QRect whole(child->mapTo(widget(), QPoint(0, 0)), child->size());
    ensureVisible(whole.center().x(), whole.center().y(), whole.width() / 2 + 1, whole.height() / 2 + 1);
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
