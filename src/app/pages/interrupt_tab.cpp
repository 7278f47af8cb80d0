#include "app/pages/interrupt_tab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "model/page_defaults.h"

Interrupt_Setting_Tab::Interrupt_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : Feature_Tab_Base(system, registers, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeTitleStrip(QStringLiteral("GUI_Images/interrupt_label.png")), 0, Qt::AlignTop | Qt::AlignRight);
    layout->addStretch(1);
}

void Interrupt_Setting_Tab::load_init()
{
    writeInterruptDefaults(m_registers);
}
