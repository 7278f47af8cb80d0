#include "app/pages/sink_tab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "model/page_defaults.h"

Sink_Setting_Tab::Sink_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : Feature_Tab_Base(system, registers, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeTitleStrip(QStringLiteral("GUI_Images/sink_label.png")), 0, Qt::AlignTop | Qt::AlignRight);
    layout->addStretch(1);
}

void Sink_Setting_Tab::load_init()
{
    writeSinkDefaults(m_registers);
}
