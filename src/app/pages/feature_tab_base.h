#pragma once
// What the four feature pages share: the system object and the register model
// they work on, their two report signals, the title strip, and the two moments
// the tab container calls them at.

#include <QString>
#include <QWidget>

#include "model/log_level.h"

class RegisterClass;
class SequenceWaiter;
class QLabel;

class FeatureTabBase : public QWidget {
    Q_OBJECT
public:
    FeatureTabBase(RegisterClass& registers, QWidget* parent = nullptr);

    // Writes the page's registers; runs each time the page becomes current.
    virtual void load_init() = 0;

    // The connection has ended and the mirror is back to its reset state:
    // the controls return to their start positions with their signals
    // blocked, so no handler runs and nothing is written.
    virtual void restoreStartState() {}

    // Registers were written from outside the pages (the register map, a
    // settings file): the controls take what the mirror holds, with their
    // signals blocked, so nothing is written.
    virtual void followChip() {}

    // The window's waiter, for a page that runs a long sequence of its own.
    void setSequenceWaiter(SequenceWaiter* waiter) { m_waiter = waiter; }

signals:
    void statusUpdated(const QString& text);
    void updateLogs(LogLevel level, const QString& text);

protected:
    // The page title strip ("GUI_Images/..._label.png"), 40 pixels high,
    // for the page's own layout to place at the top right.
    QLabel* makeTitleStrip(const QString& picture);

    RegisterClass& m_registers;
    SequenceWaiter* m_waiter = nullptr;
};
