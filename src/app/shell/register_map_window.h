#pragma once
// The register map: every register of the chip with its bit fields, as the
// register mirror holds them, updated as the pages and the replies change
// them. Its buttons and edits hand over to the session's RegisterMapActions:
// reading every register from the chip (the view marks those whose chip
// value differed from the mirror's), writing a register or a field where the
// user edits its value, and saving and loading settings files in the profile
// format of bkl52x-cli. A separate, non-modal window; it sends only through
// the register model, its replies come back by the read-data thread.

#include <QString>
#include <QWidget>

#include <memory>
#include <set>

#include "model/register_class.h"
#include "model/log_level.h"

class ConnectionSession;
class RegisterMapActions;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class RegisterMapWindow : public QWidget {
    Q_OBJECT
public:
    using Value = RegisterClass::Value;

    enum Column { NameColumn, CodeColumn, ValueColumn, BinaryColumn, MeaningColumn };

    RegisterMapWindow(RegisterClass& registers, ConnectionSession& session, QWidget* parent = nullptr);
    ~RegisterMapWindow() override;

    QTreeWidget* Register_Tree = nullptr;
    QPushButton* Read_All_Button = nullptr;
    QPushButton* Save_Button = nullptr;
    QPushButton* Load_Button = nullptr;
    QPushButton* Export_Button = nullptr;
    QProgressBar* Read_Progress = nullptr;

    QTreeWidgetItem* registerItem(Value reg) const;
    QTreeWidgetItem* fieldItem(Value field) const;
    // The registers the last "Read all" found different on the chip.
    const std::set<Value>& differing() const { return m_differing; }

    // Each returns whether it did what it says; what went wrong is logged.
    bool readAllFromChip();
    // Writes the whole register (value 0..255) and reads it back.
    bool writeRegister(Value reg, int value);
    // Writes the field's register with the field changed and reads it back.
    bool writeField(Value field, int value);
    bool saveSettings(const QString& path);
    // A profile of the other chip is loaded only when the user confirms.
    bool loadSettings(const QString& path);
    // Reads the writable registers and writes them as C (or JSON when json)
    // for a product's firmware.
    bool exportForFirmware(const QString& path, bool json);

    // Whether the map may send now; whyNot becomes the tool tip of the
    // buttons and of the values while it may not. Requests made all the same
    // are refused by linkReady.
    void setRequestsAllowed(bool allowed, const QString& whyNot = QString());
    bool requestsAllowed() const { return m_whyNot.isEmpty(); }

signals:
    void updateLogs(LogLevel level, const QString& text);
    // Registers were written from here, not from a page: the pages should
    // show what the mirror now holds.
    void registersWrittenOutsidePages();

public slots:
    // Shows the register's value (registerWritten, registerDecoded).
    void showRegister(int reg, int value);
    void showMirror();

private slots:
    void itemEdited(QTreeWidgetItem* item, int column);
    void chooseSaveFile();
    void chooseLoadFile();
    void chooseExportFile();

private:
    void build();
    // Buttons, editing and tool tips from the actions' busy state and m_whyNot.
    void updateControls();

    RegisterClass& m_registers;
    std::unique_ptr<RegisterMapActions> m_actions;
    std::set<Value> m_differing;
    bool m_showing = false; // the tree is being filled in, not edited
    QString m_whyNot = QStringLiteral("Not connected to a board");
};
