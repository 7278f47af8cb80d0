#pragma once
// Content that scrolls when the window is smaller than it. Where the content
// fits, it is laid out exactly as without the area: the area asks its layout
// for the content's own size and draws no frame; only its minimum is small,
// so the window fits a small screen and the content scrolls.

#include <QScrollArea>

class QGridLayout;

// Content that can give up some of its spacing to fit a narrower area before
// it has to scroll sideways.
class NarrowsToFit {
public:
    virtual ~NarrowsToFit() = default;
    // width: the room the area has; at or above the content's natural
    // minimum width the content is as it always is.
    virtual void narrowTo(int width) = 0;
};

// For a NarrowsToFit page: sets the grid's horizontal spacing to the widest
// value from natural down to tightest with which the page fits in width
// (tightest where none does).
void narrowGridSpacing(QGridLayout* grid, int natural, int tightest, QWidget* page, int width);

class PageScrollArea : public QScrollArea {
    Q_OBJECT
public:
    // scrolled: the directions in which the content may be smaller than its
    // own minimum; in the others the area keeps the content's minimum.
    explicit PageScrollArea(QWidget* content, Qt::Orientations scrolled = Qt::Horizontal | Qt::Vertical,
                            QWidget* parent = nullptr);

    // The content's own size: where there is room, it gets it in full.
    QSize sizeHint() const override;
    // Room for a scrolled view of the content in the scrolled directions.
    QSize minimumSizeHint() const override;

    // Scrolls so that the whole of child (a widget of the content) is in
    // view where it fits. QScrollArea::ensureWidgetVisible shows only the
    // text cursor of an editable combo box or a line edit.
    void showWhole(QWidget* child);

    // The page (or other content) this area scrolls.
    QWidget* page() const { return widget(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    static constexpr int kMinimumHeight = 60;
    static constexpr int kMinimumWidth = 300;

private:
    Qt::Orientations m_scrolled;
};
