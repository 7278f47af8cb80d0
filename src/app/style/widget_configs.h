#pragma once
// The style kit: small widgets that fix the look of every page (white
// background, blue values, cyan captions, light grey rounded buttons). Each
// class only sets style, size and basic behaviour; pages connect the signals.

#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QString>

// The scroll bars of the log panel and of the scrolled pages. The window's
// "background: white" reaches scroll bars too and leaves them without a
// visible handle, so they are drawn here.
QString scrollBarStyle();

// Gives a control that shows only a picture, or nothing that names it (a
// slider), a name for screen readers, keyboard users and tests, and the same
// text as its tool tip unless it has one already.
void describeControl(QWidget* control, const QString& name);

class Setting_Cbox : public QComboBox {
    Q_OBJECT
public:
    explicit Setting_Cbox(QWidget* parent = nullptr);
};

class Setting_Main_Label : public QLabel {
    Q_OBJECT
public:
    explicit Setting_Main_Label(QWidget* parent = nullptr);
};

class Setting_Label : public QLabel {
    Q_OBJECT
public:
    explicit Setting_Label(const QString& label, QWidget* parent = nullptr);
};

// Read-only value display. val_type "current" starts at "0.0mA", "time" at
// "0s"; any other kind starts empty.
class Setting_Text_Edit : public QLineEdit {
    Q_OBJECT
public:
    explicit Setting_Text_Edit(const QString& val_type, QWidget* parent = nullptr);
};

class SettingTextInput : public QLineEdit {
    Q_OBJECT
public:
    explicit SettingTextInput(const QString& text, QWidget* parent = nullptr);
};

// Only the exact text "Horizontal" gives a horizontal line.
class Frame_Divider : public QFrame {
    Q_OBJECT
public:
    explicit Frame_Divider(const QString& orientation, QWidget* parent = nullptr);
};

class RWButton : public QPushButton {
    Q_OBJECT
public:
    explicit RWButton(const QString& text, QWidget* parent = nullptr);
};

class Sink_Button_Setting : public QPushButton {
    Q_OBJECT
public:
    explicit Sink_Button_Setting(const QIcon& icon, QWidget* parent = nullptr);
};

class Sink_Current_Slider : public QSlider {
    Q_OBJECT
public:
    explicit Sink_Current_Slider(QWidget* parent = nullptr);
};

class Sink_Timeout_Slider : public QSlider {
    Q_OBJECT
public:
    explicit Sink_Timeout_Slider(QWidget* parent = nullptr);
};
