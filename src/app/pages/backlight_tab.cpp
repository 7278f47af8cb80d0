#include "app/pages/backlight_tab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "model/page_defaults.h"

Backlight_Setting_Tab::Backlight_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : Feature_Tab_Base(system, registers, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeTitleStrip(QStringLiteral("GUI_Images/backlight_label.png")), 0, Qt::AlignTop | Qt::AlignRight);
    layout->addStretch(1);
}

void Backlight_Setting_Tab::load_init()
{
    writeBacklightDefaults(m_registers);
}
