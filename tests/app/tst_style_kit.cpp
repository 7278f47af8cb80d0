// The widget style kit: start values, orientation rules, what the user can
// type, and the round shapes the style sheets give the buttons.

#include <QImage>
#include <QLineEdit>
#include <QtTest>

#include <memory>

#include "app/style/widget_configs.h"

namespace {

// Renders a widget on a white parent so that the corners show what the
// style sheet leaves unpainted.
QImage renderOnWhite(QWidget* widget)
{
    // The host lives on the stack and would delete its children when it goes out of scope. The
    // widget is therefore detached again before returning, because the caller still owns it.
    QWidget host;
    host.setStyleSheet(QStringLiteral("background: white"));
    widget->setParent(&host);
    widget->move(0, 0);
    host.resize(widget->size());
    host.show();
    // Grabs the widget's area of the host, so unpainted pixels show the host's white. RGB32 gives
    // plain opaque colours to compare.
    QImage image = host.grab(widget->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    widget->setParent(nullptr);
    return image;
}

// Allows a little rounding: every channel has to be 251 or more.
bool isWhite(QRgb px)
{
    return qRed(px) > 250 && qGreen(px) > 250 && qBlue(px) > 250;
}

} // namespace

// A slot whose name ends in _data fills the table for the slot of the same name, which then runs
// once for each row.
class tst_StyleKit : public QObject {
    Q_OBJECT
private slots:
    void textEditStartValue_data();
    void textEditStartValue();
    void dividerOrientation_data();
    void dividerOrientation();
    void typing_data();
    void typing();
    void slidersStartDisabled_data();
    void slidersStartDisabled();
    void roundButtons_data();
    void roundButtons();
    void sinkButtonToggles();
    void labelsShowTheirText();
};

void tst_StyleKit::textEditStartValue_data()
{
    QTest::addColumn<QString>("valType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("current") << "current" << "0.0mA";
    QTest::newRow("time") << "time" << "0s";
    // The kind is matched exactly, including its case. Anything unknown, even an empty string,
    // leaves the read-out blank.
    QTest::newRow("capitalised Current is no kind") << "Current" << "";
    QTest::newRow("TIME in upper case is no kind") << "TIME" << "";
    QTest::newRow("other kind") << "voltage" << "";
    QTest::newRow("empty kind") << "" << "";
}

void tst_StyleKit::textEditStartValue()
{
    QFETCH(QString, valType);
    QFETCH(QString, expected);
    Setting_Text_Edit edit(valType);
    QCOMPARE(edit.text(), expected);
    QCOMPARE(edit.alignment(), Qt::AlignCenter);
}

void tst_StyleKit::dividerOrientation_data()
{
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<int>("shape");
    QTest::newRow("Horizontal") << "Horizontal" << int(QFrame::HLine);
    // Only the exact word "Horizontal" gives a horizontal line; every other text falls through to
    // vertical.
    QTest::newRow("lower-case horizontal is vertical") << "horizontal" << int(QFrame::VLine);
    QTest::newRow("HORIZONTAL is vertical") << "HORIZONTAL" << int(QFrame::VLine);
    QTest::newRow("Vertical") << "Vertical" << int(QFrame::VLine);
    QTest::newRow("empty") << "" << int(QFrame::VLine);
}

void tst_StyleKit::dividerOrientation()
{
    QFETCH(QString, orientation);
    QFETCH(int, shape);
    Frame_Divider divider(orientation);
    QCOMPARE(int(divider.frameShape()), shape);
    QCOMPARE(divider.frameShadow(), QFrame::Sunken);
}

void tst_StyleKit::typing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("makeWritable");
    QTest::addColumn<QString>("expected");
    QTest::newRow("combo box refuses typed text") << "Setting_Cbox" << false << "first";
    QTest::newRow("combo box made writable (port dialog) accepts it") << "Setting_Cbox" << true << "firstX";
    QTest::newRow("read-out refuses typed text") << "Setting_Text_Edit" << false << "0.0mA";
    QTest::newRow("text input accepts it") << "SettingTextInput" << false << "0x0X";
}

// Creates the widget named by kind and types one letter at its end. widget owns whatever was
// created, while edit only points to the line edit that receives the key: the widget itself, or
// the one inside the combo box.
void tst_StyleKit::typing()
{
    QFETCH(QString, kind);
    QFETCH(bool, makeWritable);
    QFETCH(QString, expected);

    std::unique_ptr<QWidget> widget;
    QLineEdit* edit = nullptr;
    if (kind == QLatin1String("Setting_Cbox")) {
        auto* box = new Setting_Cbox;
        box->addItems({QStringLiteral("first"), QStringLiteral("second")});
        widget.reset(box);
        edit = box->lineEdit();
        // Qt returns null here for a combo box that is not editable, so the box must be editable
        // with a read-only line edit.
        QVERIFY(edit);
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
        // This flag is looked at for the combo box alone; the other two kinds ignore it.
        if (makeWritable)
            edit->setReadOnly(false);
    } else if (kind == QLatin1String("Setting_Text_Edit")) {
        edit = new Setting_Text_Edit(QStringLiteral("current"));
        widget.reset(edit);
    } else {
        edit = new SettingTextInput(QStringLiteral("0x0"));
        widget.reset(edit);
    }

    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    edit->setFocus();
    // Puts the cursor at the end without selecting, so an accepted key is appended: "first"
    // becomes "firstX".
    edit->end(false);
    QTest::keyClicks(edit, QStringLiteral("X"));
    QCOMPARE(edit->text(), expected);
}

void tst_StyleKit::slidersStartDisabled_data()
{
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("pageStep");
    // The ranges match the sink page's units: 3000 hundredths of a milliampere are 30 mA, and 3
    // off-time steps of 0.6 s are 1.8 s. A current page step of 10 is therefore 0.1 mA.
    QTest::newRow("current slider") << false << 3000 << 10;
    QTest::newRow("time-out slider") << true << 3 << 1;
}

void tst_StyleKit::slidersStartDisabled()
{
    QFETCH(bool, timeout);
    QFETCH(int, maximum);
    QFETCH(int, pageStep);
    // The casts give both branches the common type QSlider*, which the conditional expression
    // needs.
    std::unique_ptr<QSlider> slider(timeout ? static_cast<QSlider*>(new Sink_Timeout_Slider)
                                            : static_cast<QSlider*>(new Sink_Current_Slider));
    QVERIFY(!slider->isEnabled());
    QCOMPARE(slider->orientation(), Qt::Vertical);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), maximum);
    QCOMPARE(slider->pageStep(), pageStep);

    // Once the sink page enables it, a page step moves by whole steps.
    slider->setEnabled(true);
    // Starts from the minimum 0, so the new value equals exactly one page step.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(slider->value(), pageStep);
}

void tst_StyleKit::roundButtons_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::newRow("sink button is a 90 px circle") << "Sink_Button_Setting" << QSize(90, 90);
    QTest::newRow("read/write button is a 100 x 50 pill") << "RWButton" << QSize(100, 50);
}

void tst_StyleKit::roundButtons()
{
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QPushButton* button = kind == QLatin1String("RWButton") ? static_cast<QPushButton*>(new RWButton("Read"))
                                                            : new Sink_Button_Setting(QIcon());
    std::unique_ptr<QPushButton> owner(button);
    QCOMPARE(button->size(), size);
    // Equal minimum and maximum sizes keep a layout from stretching the button, which would spoil
    // its round shape.
    QCOMPARE(button->minimumSize(), size);
    QCOMPARE(button->maximumSize(), size);

    const QImage image = renderOnWhite(button);
    // The rounded border leaves the corners to the white background, while
    // the face in the middle is the light grey of the palette.
    QVERIFY(isWhite(image.pixel(1, 1)));
    // Pixels this close to a corner lie outside the curve: on the 90 px circle, (1, 1) is about 62
    // px from the centre, with a radius of 45.
    QVERIFY(isWhite(image.pixel(image.width() - 2, image.height() - 2)));
    // Half the width, but only 4 px below the top edge: still inside both shapes, and clear of the
    // button's text. The colour must be light without passing as white.
    const QRgb centre = image.pixel(image.width() / 2, 4);
    QVERIFY2(!isWhite(centre) && qRed(centre) > 230, qPrintable(QColor(centre).name()));
}

void tst_StyleKit::sinkButtonToggles()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::blue);
    // Braces are needed: with parentheses this line would declare a function instead of a button.
    Sink_Button_Setting button{QIcon(pixmap)};
    // The icon size is set by the button and does not follow the 16 px picture.
    QCOMPARE(button.iconSize(), QSize(70, 70));
    QVERIFY(!button.isChecked());
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(button.isChecked());
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(!button.isChecked());
}

void tst_StyleKit::labelsShowTheirText()
{
    Setting_Label label(QStringLiteral("GENERIC R/W"));
    QCOMPARE(label.text(), QStringLiteral("GENERIC R/W"));
    RWButton button(QStringLiteral("Switch"));
    QCOMPARE(button.text(), QStringLiteral("Switch"));
    // A read/write button only triggers an action, unlike the sink button, which holds its state.
    QVERIFY(!button.isCheckable());
    SettingTextInput input(QStringLiteral("0x0"));
    QCOMPARE(input.text(), QStringLiteral("0x0"));
    QVERIFY(!input.isReadOnly());
}

QTEST_MAIN(tst_StyleKit)
#include "tst_style_kit.moc"
