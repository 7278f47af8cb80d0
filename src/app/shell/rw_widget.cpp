#include "app/shell/rw_widget.h"

RWWidget::RWWidget(RegisterClass& registers, BKL52XSystem& sys_mod, QWidget* parent)
    : QWidget(parent), m_registers(registers), m_system(sys_mod)
{
    setMaximumWidth(300);
}
