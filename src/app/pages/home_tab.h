/*
 * Declares the page that passes connection results on to the window as signals; it holds the
 * dialog and the register model by reference, so both must outlive it.
 */
#pragma once
// The first page: connect/disconnect and reset buttons, the detected device's
// picture, a short description; judges the connection by the chip's identifier.

#include <QPushButton>
#include <QString>
#include <QWidget>

#include "model/log_level.h"

class RegisterClass;
class UARTSetting;
class QLabel;
class QTabWidget;
class Setting_Label;

class Home_Tab : public QWidget {
    Q_OBJECT
public:
    Home_Tab(UARTSetting& dialog, RegisterClass& registers, QWidget* parent = nullptr);

    void Disconnect();
    void load_init();

    QPushButton* Activate_button = nullptr;
    QPushButton* Reset_button = nullptr;
    QLabel* Title_label = nullptr;
    QTabWidget* Device_page = nullptr;
    QTabWidget* About_page = nullptr;
    // Declared as a plain label, but showDevicePicture() casts it to the scaling label the
    // constructor creates, so no other kind of label may be assigned here.
    QLabel* Dev_img = nullptr;
    Setting_Label* Description = nullptr;
    QString devicePicture() const { return m_devicePicture; }

public slots:
    void ConfigureUart();
    void check_connected();
    void CheckMFDVID();

signals:
    void statusUpdated(const QString& text);
    void updateLogs(LogLevel level, const QString& text);
    void fwVersionDisplay(const QString& text);
    void toggleLED(const QString& led, bool on);
    void enableTab(int index, bool enabled);
    void enableGenRW(bool enabled);

private:
    void showDevicePicture(const QString& path);

    UARTSetting& m_dialog;
    RegisterClass& m_registers;
    // The path as passed in, before picturePath() resolves it.
    QString m_devicePicture;
};
