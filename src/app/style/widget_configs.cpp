/*
 * Builds styled Qt controls: each constructor applies its own style sheet and then sets text,
 * size, range or mode, keeping no state beyond what the Qt base class holds. Beside them, one
 * function returns scroll bar style text for the caller to apply, and another names a control.
 * Corner radii on the buttons match their fixed sizes, so the two must change together. Both
 * sliders start disabled and ignore the user until their owner calls setEnabled(true).
 */
#include "app/style/widget_configs.h"

#include "app/style/picture_paths.h"

// The add-line and sub-line rules shrink the arrow buttons to nothing, leaving the groove to the
// handle. The 30px minimum keeps the handle large enough to grab when the content is very long.
// The pressed rule must stay after the hover rule: both match while the mouse holds the handle,
// and the later one wins.
QString scrollBarStyle()
{
    return QStringLiteral(
        "QScrollBar:vertical { background: #f1f1f1; width: 10px; margin: 0; border-radius: 5px }"
        "QScrollBar:horizontal { background: #f1f1f1; height: 10px; margin: 0; border-radius: 5px }"
        "QScrollBar::handle { background: #c9ced6; border-radius: 5px }"
        "QScrollBar::handle:vertical { min-height: 30px }"
        "QScrollBar::handle:horizontal { min-width: 30px }"
        "QScrollBar::handle:hover { background: #4dcfe0 }"
        "QScrollBar::handle:pressed { background: #1185e0 }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none }");
}

void describeControl(QWidget* control, const QString& name)
{
    control->setAccessibleName(name);
    // Only an empty tool tip is filled. Calling this with "A" and then "B" leaves the accessible
    // name "B" but the tool tip "A".
    if (control->toolTip().isEmpty())
        control->setToolTip(name);
}

Setting_Cbox::Setting_Cbox(QWidget* parent) : QComboBox(parent)
{
    // The arrow's url is the picture's path as found, so it shows wherever
    // the program was started.
    setStyleSheet(QStringLiteral(
        "QComboBox { border: none; border-radius: 3px; font-family: 'Verdana'; font-size: 11pt; color: #1185e0; "
        "padding: 0px 0px 0px 0px}QComboBox:editable {background: white; } QComboBox:on {padding-top: 3px; "
        "padding-left: 4px; }QComboBox:down-arrow {image: url(%1); width: 25px; height: "
        "15px; }QComboBox:drop-down:button{ border: none;}QComboBox:disabled { color:#9f9f9f} ")
                      .arg(picturePath(QStringLiteral("GUI_Images/down_arrow.png"))));
    // Editable only so that the current item can be shown centred in the line
    // edit; typing is refused. The port dialog makes it writable again.
    setEditable(true);
    // lineEdit() is null until the box is editable, so setEditable(true) has to come first.
    lineEdit()->setReadOnly(true);
    lineEdit()->setAlignment(Qt::AlignCenter);
    setMinimumWidth(100);
}

Setting_Main_Label::Setting_Main_Label(QWidget* parent) : QLabel(parent)
{
    setStyleSheet(QStringLiteral("border: none; font: bold 23px 'Barlow Black'; color: #1185e0; "));
}

Setting_Label::Setting_Label(const QString& label, QWidget* parent) : QLabel(parent)
{
    setStyleSheet(QStringLiteral("font: 15px 'Barlow ExtraBold'; color: #4dcfe0"));
    setText(label);
}

Setting_Text_Edit::Setting_Text_Edit(const QString& val_type, QWidget* parent) : QLineEdit(parent)
{
    setStyleSheet(QStringLiteral("border: none; font: bold 23px 'Barlow Black'; color: #1185e0; padding: 4px"));
    setAlignment(Qt::AlignCenter);
    // Blocks typing only; setText() from code still works, as the start values below rely on.
    setReadOnly(true);
    setMinimumWidth(65);
    if (val_type == QLatin1String("current"))
        setText(QStringLiteral("0.0mA"));
    else if (val_type == QLatin1String("time"))
        setText(QStringLiteral("0s"));
}

// Looks much like Setting_Text_Edit but stays writable, and it starts with the caller's text.
SettingTextInput::SettingTextInput(const QString& text, QWidget* parent) : QLineEdit(parent)
{
    setStyleSheet(QStringLiteral("border: none; font: 20px 'Barlow Black'; color: #1185e0; padding: 4px"));
    setAlignment(Qt::AlignCenter);
    setText(text);
    setMinimumWidth(65);
}

Frame_Divider::Frame_Divider(const QString& orientation, QWidget* parent) : QFrame(parent)
{
    setStyleSheet(QStringLiteral("border-color: gray"));
    // The comparison is case-sensitive, so "horizontal" gives a vertical line.
    setFrameShape(orientation == QLatin1String("Horizontal") ? QFrame::HLine : QFrame::VLine);
    setFrameShadow(QFrame::Sunken);
}

RWButton::RWButton(const QString& text, QWidget* parent) : QPushButton(parent)
{
    setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 25px; "
        "border-color: beige; font: bold 20px 'Barlow ExtraBold'; color: #1185e0} QPushButton:hover { "
        "background-color: #f0f1fc}QPushButton:checked { background-color: #e6e8ff; border-style: "
        "inset}QPushButton:pressed { background-color: #e6e8ff; border-style: inset}QPushButton:disabled { "
        "color:#9f9f9f }"));
    setText(text);
    // The 25px radius in the style is half of this height, which makes the ends round.
    setFixedSize(100, 50);
}

Sink_Button_Setting::Sink_Button_Setting(const QIcon& icon, QWidget* parent) : QPushButton(parent)
{
    // 90 x 90 with a 45 px radius: a circle.
    setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #f1f1f1; border-style: outset; border-width: 2px; border-radius: 45px; "
        "border-color: beige; font: bold 14px;} QPushButton:hover { background-color: "
        "#f0f1fc}QPushButton:checked { background-color: #e6e8ff; border-style: inset;}QPushButton:pressed { "
        "background-color: #e6e8ff; border-style: inset;}"));
    setIcon(icon);
    // A 70px icon in a 90px button leaves 10px on each side, inside the round border.
    setIconSize(QSize(70, 70));
    setFixedSize(90, 90);
    // Without this the button could not stay down, and the :checked style would never apply.
    setCheckable(true);
}

Sink_Current_Slider::Sink_Current_Slider(QWidget* parent) : QSlider(parent)
{
    setRange(0, 3000);
    setEnabled(false);
}

Sink_Timeout_Slider::Sink_Timeout_Slider(QWidget* parent) : QSlider(Qt::Vertical, parent)
{
    setRange(0, 3);
    setSingleStep(1);
    // Qt's default page step of 10 would jump from 0 straight to 3; with 1, paging visits each of
    // the four positions.
    setPageStep(1);
    setEnabled(false);
}
