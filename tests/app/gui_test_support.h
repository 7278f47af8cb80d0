#pragma once
// Helpers of the window tests: thread counts and an answerer for modal boxes.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace gui_test {

inline int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Threads of the link and the window, by the names they give themselves
// (all of them, or those named in `ours`).
inline int linkThreadCount(const QStringList& ours = {"uart-rx", "sysmod-rx", "read-data", "comparator"})
{
    int n = 0;
    for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/") + t + QStringLiteral("/comm"));
        if (f.open(QIODevice::ReadOnly) && ours.contains(QString::fromLatin1(f.readAll().trimmed())))
            ++n;
    }
    return n;
}

// Answers the next modal message box with the given button and records its text.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer(QMessageBox::StandardButton answer, std::function<void()> onShown = {})
        : m_answer(answer), m_onShown(std::move(onShown))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    QStringList texts;
    QStringList titles;
    QList<QMessageBox::StandardButtons> buttons;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == m_last)
            return;
        m_last = box;
        texts << box->text();
        titles << box->windowTitle();
        buttons << box->standardButtons();
        if (m_onShown)
            m_onShown();
        if (QAbstractButton* b = box->button(m_answer))
            b->click();
    }

    QMessageBox::StandardButton m_answer;
    std::function<void()> m_onShown;
    QTimer m_timer;
    QMessageBox* m_last = nullptr;
};

} // namespace gui_test
