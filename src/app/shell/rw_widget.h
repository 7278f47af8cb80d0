#pragma once
// The generic register read/write panel in the lower right of the main window.
// Its selector, fields and buttons come with the register read/write work;
// for now it holds its place in the layout.

#include <QString>
#include <QWidget>

class BKL52XSystem;
class RegisterClass;

class RWWidget : public QWidget {
    Q_OBJECT
public:
    RWWidget(RegisterClass& registers, BKL52XSystem& sys_mod, QWidget* parent = nullptr);

signals:
    void updateLogs(const QString& level, const QString& text);

private:
    RegisterClass& m_registers;
    BKL52XSystem& m_system;
};
