/*
 * Keeps the register model reference for the derived pages and builds their 40-pixel title strip,
 * which stays an empty label when the picture cannot be loaded.
 */
#include "app/pages/feature_tab_base.h"

#include <QLabel>
#include <QPixmap>

#include "app/style/picture_paths.h"

FeatureTabBase::FeatureTabBase(RegisterClass& registers, QWidget* parent)
    : QWidget(parent), m_registers(registers)
{
}

QLabel* FeatureTabBase::makeTitleStrip(const QString& picture)
{
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("Title_label"));
    label->setFixedHeight(40);
    const QPixmap pm(picturePath(picture));
    if (!pm.isNull())
        label->setPixmap(scaledForScreen(pm, label->size(), label->devicePixelRatioF()));
    return label;
}
