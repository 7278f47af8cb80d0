#include "app/shell/register_map_window.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

#include "model/chip_ids.h"
#include "model/register_export.h"
#include "model/register_meanings.h"
#include "model/register_profile.h"
#include "session/connection_session.h"
#include "session/register_sweep.h"

namespace {

using Value = RegisterClass::Value;

enum Role { ValueRole = Qt::UserRole, FieldRole, ShiftRole, WidthRole, EditableRole };

const QColor kDiffered(255, 214, 214);

QString hexText(int v)
{
    return profile::hexByte(v);
}

QString binaryText(int v, int width)
{
    return QString::number(v & ((1 << width) - 1), 2).rightJustified(width, QLatin1Char('0'));
}

// Only the value column of a writable register or field is edited.
class ValueDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != RegisterMapWindow::ValueColumn || !index.data(EditableRole).toBool())
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
};

bool isRegisterValue(Value v)
{
    return static_cast<std::size_t>(v) < RegisterClass::RegisterCount;
}

int commandCode(Value reg)
{
    return ConnectionSession::commandCode(QStringLiteral("BKL52X_MOD_") + RegisterClass::valueName(reg)).value_or(-1);
}

std::vector<RegisterClass::FieldPlacement> shownFields(Value reg)
{
    auto fields = RegisterClass::fieldPlacements(reg);
    for (const auto& f : meanings::statusFlags(reg))
        fields.push_back(f);
    return fields;
}

} // namespace

RegisterMapWindow::RegisterMapWindow(RegisterClass& registers, ConnectionSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_registers(registers), m_session(session),
      m_sweep(std::make_unique<RegisterSweep>(registers))
{
    setWindowTitle(QStringLiteral("BKL52X register map"));
    build();
    updateControls();
    showMirror();
    // Sized with the fields shown: only shown rows are measured.
    Register_Tree->expandAll();
    for (int column = NameColumn; column < MeaningColumn; ++column)
        Register_Tree->resizeColumnToContents(column);
    Register_Tree->collapseAll();
    // The decoder runs on the read-data thread: these arrive queued.
    connect(&m_registers, &RegisterClass::registerWritten, this, &RegisterMapWindow::showRegister);
    connect(&m_registers, &RegisterClass::registerDecoded, this, &RegisterMapWindow::showRegister);
    connect(&m_registers, &RegisterClass::mirrorReset, this, &RegisterMapWindow::showMirror);
}

RegisterMapWindow::~RegisterMapWindow() = default;

void RegisterMapWindow::build()
{
    Register_Tree = new QTreeWidget(this);
    Register_Tree->setObjectName(QStringLiteral("Register_Tree"));
    Register_Tree->setColumnCount(5);
    Register_Tree->setHeaderLabels({QStringLiteral("Register / field"), QStringLiteral("Code / bits"),
                                    QStringLiteral("Value"), QStringLiteral("Binary"), QStringLiteral("Meaning")});
    Register_Tree->setItemDelegate(new ValueDelegate(Register_Tree));
    Register_Tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::SelectedClicked);
    Register_Tree->setAlternatingRowColors(true);
    Register_Tree->setAccessibleName(QStringLiteral("Registers"));

    for (const QString& name : RegisterClass::registerNames()) {
        const Value reg = *RegisterClass::valueId(name);
        auto* item = new QTreeWidgetItem(Register_Tree);
        item->setText(NameColumn, name);
        item->setText(CodeColumn, hexText(commandCode(reg)));
        item->setData(NameColumn, ValueRole, static_cast<int>(reg));
        item->setData(NameColumn, FieldRole, false);
        const bool writable = RegisterClass::isWritable(reg);
        item->setData(ValueColumn, EditableRole, writable);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setToolTip(ValueColumn, writable ? QStringLiteral("Double-click to write a value (0x.. or decimal)")
                                               : QStringLiteral("Read-only"));
        for (const auto& p : shownFields(reg)) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(NameColumn, RegisterClass::valueName(p.field));
            child->setText(CodeColumn, meanings::bitsText(p));
            child->setData(NameColumn, ValueRole, static_cast<int>(p.field));
            child->setData(NameColumn, FieldRole, true);
            child->setData(NameColumn, ShiftRole, p.shift);
            child->setData(NameColumn, WidthRole, p.width);
            child->setData(ValueColumn, EditableRole, writable && !p.readOnly);
            child->setFlags(child->flags() | Qt::ItemIsEditable);
            child->setToolTip(ValueColumn, writable && !p.readOnly ? QStringLiteral("Double-click to write the field")
                                                                   : QStringLiteral("Read-only: set by the chip"));
        }
    }
    // Sized once to the contents: a column that resizes to its contents
    // measures every row again at each change of a value.
    Register_Tree->header()->setStretchLastSection(true);

    Read_All_Button = new QPushButton(QStringLiteral("Read all from chip"), this);
    Read_All_Button->setObjectName(QStringLiteral("Read_All_Button"));
    Save_Button = new QPushButton(QStringLiteral("Save settings..."), this);
    Save_Button->setObjectName(QStringLiteral("Save_Button"));
    Load_Button = new QPushButton(QStringLiteral("Load settings..."), this);
    Load_Button->setObjectName(QStringLiteral("Load_Button"));
    Export_Button = new QPushButton(QStringLiteral("Export for firmware..."), this);
    Export_Button->setObjectName(QStringLiteral("Export_Button"));
    Read_Progress = new QProgressBar(this);
    Read_Progress->setObjectName(QStringLiteral("Read_Progress"));
    Read_Progress->setRange(0, static_cast<int>(RegisterClass::RegisterCount));
    Read_Progress->setValue(0);
    Read_Progress->setAccessibleName(QStringLiteral("Read progress"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Read_All_Button);
    buttons->addWidget(Read_Progress, 1);
    buttons->addWidget(Save_Button);
    buttons->addWidget(Load_Button);
    buttons->addWidget(Export_Button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(Register_Tree);
    resize(760, 640);

    connect(Register_Tree, &QTreeWidget::itemChanged, this, &RegisterMapWindow::itemEdited);
    connect(Read_All_Button, &QPushButton::clicked, this, [this] { readAllFromChip(); });
    connect(Save_Button, &QPushButton::clicked, this, &RegisterMapWindow::chooseSaveFile);
    connect(Load_Button, &QPushButton::clicked, this, &RegisterMapWindow::chooseLoadFile);
    connect(Export_Button, &QPushButton::clicked, this, &RegisterMapWindow::chooseExportFile);
}

QTreeWidgetItem* RegisterMapWindow::registerItem(Value reg) const
{
    const int i = static_cast<int>(reg);
    return isRegisterValue(reg) ? Register_Tree->topLevelItem(i) : nullptr;
}

QTreeWidgetItem* RegisterMapWindow::fieldItem(Value field) const
{
    for (int i = 0; i < Register_Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = Register_Tree->topLevelItem(i);
        for (int c = 0; c < top->childCount(); ++c)
            if (top->child(c)->data(NameColumn, ValueRole).toInt() == static_cast<int>(field))
                return top->child(c);
    }
    return nullptr;
}

void RegisterMapWindow::showRegister(int reg, int value)
{
    QTreeWidgetItem* item = registerItem(static_cast<Value>(reg));
    if (!item)
        return;
    const bool wasShowing = m_showing;
    m_showing = true;
    const Value r = static_cast<Value>(reg);
    item->setText(ValueColumn, hexText(value));
    item->setText(BinaryColumn, binaryText(value, 8));
    item->setText(MeaningColumn, meanings::ofRegister(r, value, m_registers));
    for (int c = 0; c < item->childCount(); ++c) {
        QTreeWidgetItem* child = item->child(c);
        const int shift = child->data(NameColumn, ShiftRole).toInt();
        const int width = child->data(NameColumn, WidthRole).toInt();
        const int v = RegisterClass::setBit(value, shift, width);
        child->setText(ValueColumn, QString::number(v));
        child->setText(BinaryColumn, binaryText(v, width));
        child->setText(MeaningColumn,
                       meanings::ofField(static_cast<Value>(child->data(NameColumn, ValueRole).toInt()), v, m_registers));
    }
    m_showing = wasShowing;
    // Currents are shown under the law the chip holds: a law change changes
    // the meaning of the current registers.
    if (r == Value::CFGR)
        for (Value cur : {Value::BLMX1, Value::BLMX2, Value::BLMX3, Value::BLDM1, Value::BLDM2, Value::BLDM3})
            registerItem(cur)->setText(MeaningColumn, meanings::ofRegister(cur, m_registers.value(cur), m_registers));
    if (r == Value::ISCFR) {
        for (Value cur : {Value::ISC1, Value::ISC2, Value::ISC3, Value::ISC4, Value::ISC5, Value::ISC6})
            registerItem(cur)->setText(MeaningColumn, meanings::ofRegister(cur, m_registers.value(cur), m_registers));
        showRegister(static_cast<int>(Value::ISC7), m_registers.ISC7());
    }
}

void RegisterMapWindow::showMirror()
{
    for (const QString& name : RegisterClass::registerNames()) {
        const Value reg = *RegisterClass::valueId(name);
        showRegister(static_cast<int>(reg), m_registers.value(reg));
    }
}

bool RegisterMapWindow::linkReady(const QString& what)
{
    if (m_busy) {
        // An edit made while a sweep runs would otherwise vanish unexplained.
        emit updateLogs(LogLevel::Error, QStringLiteral("%1: refused, %2 is still running").arg(what, m_busyWhat));
        return false;
    }
    if (!m_session.isConnected()) {
        emit updateLogs(LogLevel::Error, what + QStringLiteral(": not connected"));
        return false;
    }
    if (!m_session.readDataOn()) {
        // The generic panel takes the replies itself while it is on.
        emit updateLogs(LogLevel::Error, what + QStringLiteral(": turn the generic read/write mode off first"));
        return false;
    }
    return true;
}

std::optional<profile::RegisterValues> RegisterMapWindow::readWritableRegisters(const QString& busyWhat,
                                                                                const QString& nothingDone)
{
    setBusy(true, busyWhat);
    const auto regs = RegisterClass::writableRegisters();
    const auto values = m_sweep->readAll(regs, [this](int done, int) { Read_Progress->setValue(done); });
    setBusy(false);
    profile::RegisterValues out;
    QStringList missing;
    for (std::size_t i = 0; i < regs.size(); ++i) {
        if (values[i])
            out.emplace_back(regs[i], *values[i]);
        else
            missing << RegisterClass::valueName(regs[i]);
    }
    if (!missing.isEmpty()) {
        emit updateLogs(LogLevel::Error,
                        QStringLiteral("%1: no reply for %2").arg(nothingDone, missing.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return out;
}

QString RegisterMapWindow::firmwareText() const
{
    return QStringLiteral("%1.%2.%3").arg(m_registers._sw_maj_ver()).arg(m_registers._sw_feat_ver()).arg(m_registers._sw_min_ver());
}

void RegisterMapWindow::setBusy(bool busy, const QString& what)
{
    m_busy = busy;
    m_busyWhat = busy ? what : QString();
    updateControls();
}

void RegisterMapWindow::setRequestsAllowed(bool allowed, const QString& whyNot)
{
    const QString reason = allowed ? QString() : (whyNot.isEmpty() ? QStringLiteral("Not available now") : whyNot);
    if (reason == m_whyNot)
        return;
    m_whyNot = reason;
    updateControls();
}

void RegisterMapWindow::updateControls()
{
    const bool allowed = requestsAllowed();
    for (QPushButton* b : {Read_All_Button, Save_Button, Load_Button, Export_Button}) {
        b->setEnabled(allowed && !m_busy);
        b->setToolTip(m_whyNot);
    }
    Register_Tree->setEditTriggers(allowed ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                 QAbstractItemView::SelectedClicked
                                           : QAbstractItemView::NoEditTriggers);
    const bool wasShowing = m_showing;
    m_showing = true; // tool tips are no edits
    for (int i = 0; i < Register_Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = Register_Tree->topLevelItem(i);
        if (top->data(ValueColumn, EditableRole).toBool())
            top->setToolTip(ValueColumn, allowed ? QStringLiteral("Double-click to write a value (0x.. or decimal)") : m_whyNot);
        for (int c = 0; c < top->childCount(); ++c) {
            QTreeWidgetItem* child = top->child(c);
            if (child->data(ValueColumn, EditableRole).toBool())
                child->setToolTip(ValueColumn, allowed ? QStringLiteral("Double-click to write the field") : m_whyNot);
        }
    }
    m_showing = wasShowing;
}

bool RegisterMapWindow::readAllFromChip()
{
    if (!linkReady(QStringLiteral("Read all")))
        return false;
    setBusy(true, QStringLiteral("Read all"));
    std::vector<Value> regs;
    std::vector<int> before;
    for (const QString& name : RegisterClass::registerNames()) {
        regs.push_back(*RegisterClass::valueId(name));
        before.push_back(m_registers.value(regs.back()));
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("Reading all %1 registers from the chip").arg(regs.size()));
    Read_Progress->setValue(0);
    const auto values = m_sweep->readAll(regs, [this](int done, int) { Read_Progress->setValue(done); });

    m_differing.clear();
    // Colouring a row is a change of its items too: not an edit.
    const bool wasShowing = m_showing;
    m_showing = true;
    QStringList differing;
    QStringList missing;
    for (std::size_t i = 0; i < regs.size(); ++i) {
        QTreeWidgetItem* item = registerItem(regs[i]);
        const QString name = RegisterClass::valueName(regs[i]);
        const bool differs = values[i] && *values[i] != before[i];
        for (int c = 0; c < item->columnCount(); ++c)
            item->setBackground(c, differs ? QBrush(kDiffered) : QBrush());
        item->setToolTip(NameColumn, differs ? QStringLiteral("The chip held %1; the window had %2")
                                                   .arg(hexText(*values[i]), hexText(before[i]))
                                             : QString());
        if (!values[i])
            missing << name;
        else if (differs) {
            m_differing.insert(regs[i]);
            differing << QStringLiteral("%1 (chip %2, window %3)").arg(name, hexText(*values[i]), hexText(before[i]));
        }
    }
    m_showing = wasShowing;
    setBusy(false);
    if (!missing.isEmpty())
        emit updateLogs(LogLevel::Error, QStringLiteral("Read all: no reply for %1").arg(missing.join(", ")));
    if (differing.isEmpty())
        emit updateLogs(LogLevel::Info, QStringLiteral("Read all: the chip holds what the window had"));
    else
        emit updateLogs(LogLevel::Warning, QStringLiteral("Read all: %1 of %2 registers differed: %3")
                                                       .arg(differing.size())
                                                       .arg(regs.size())
                                                       .arg(differing.join(", ")));
    return missing.isEmpty();
}

bool RegisterMapWindow::writeRegister(Value reg, int value)
{
    const QString name = RegisterClass::valueName(reg);
    if (!RegisterClass::isWritable(reg) || value < 0 || value > 0xFF) {
        emit updateLogs(LogLevel::Error, QStringLiteral("%1 cannot be written with %2").arg(name).arg(value));
        showRegister(static_cast<int>(reg), m_registers.value(reg));
        return false;
    }
    if (!linkReady(QStringLiteral("Write ") + name)) {
        showRegister(static_cast<int>(reg), m_registers.value(reg));
        return false;
    }
    setBusy(true, QStringLiteral("Write ") + name);
    std::vector<bool> sent;
    const auto back = m_sweep->writeAndReadBack({{reg, value}}, {}, &sent).front();
    setBusy(false);
    emit registersWrittenOutsidePages();
    const int verified = profile::verifiedBits(reg);
    if (!back) {
        // A write that did not go out left the mirror as it was: show that.
        showRegister(static_cast<int>(reg), m_registers.value(reg));
        emit updateLogs(LogLevel::Error, sent.front() ? QStringLiteral("%1: no reply to the read-back").arg(name)
                                                      : QStringLiteral("%1: %2 could not be sent").arg(name, hexText(value)));
        return false;
    }
    if ((*back & verified) != (value & verified)) {
        emit updateLogs(LogLevel::Warning, QStringLiteral("%1 written %2, reads back %3")
                                                       .arg(name, hexText(value), hexText(*back)));
        return false;
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("%1 written %2, verified").arg(name, hexText(value)));
    return true;
}

bool RegisterMapWindow::writeField(Value field, int value)
{
    QTreeWidgetItem* item = fieldItem(field);
    if (!item || !item->data(ValueColumn, EditableRole).toBool()) {
        emit updateLogs(LogLevel::Error, QStringLiteral("%1 is read-only").arg(RegisterClass::valueName(field)));
        return false;
    }
    const Value reg = static_cast<Value>(item->parent()->data(NameColumn, ValueRole).toInt());
    const int shift = item->data(NameColumn, ShiftRole).toInt();
    const int width = item->data(NameColumn, WidthRole).toInt();
    const int mask = ((1 << width) - 1) << shift;
    if (value < 0 || value >= (1 << width)) {
        emit updateLogs(LogLevel::Error, QStringLiteral("%1 takes 0..%2")
                                                     .arg(RegisterClass::valueName(field))
                                                     .arg((1 << width) - 1));
        showRegister(static_cast<int>(reg), m_registers.value(reg));
        return false;
    }
    // The chip's own output bits go out as 0, as every write composes them.
    int status = 0;
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        if (p.readOnly)
            status |= ((1 << p.width) - 1) << p.shift;
    const int current = m_registers.value(reg) & ~status;
    return writeRegister(reg, (current & ~mask) | (value << shift));
}

void RegisterMapWindow::itemEdited(QTreeWidgetItem* item, int column)
{
    if (m_showing || column != ValueColumn)
        return;
    const auto id = static_cast<Value>(item->data(NameColumn, ValueRole).toInt());
    const bool isField = item->data(NameColumn, FieldRole).toBool();
    // Only a new value typed in is a request to write.
    const Value reg = isField ? static_cast<Value>(item->parent()->data(NameColumn, ValueRole).toInt()) : id;
    const int held = m_registers.value(reg);
    const QString shown = isField ? QString::number(RegisterClass::setBit(held, item->data(NameColumn, ShiftRole).toInt(),
                                                                          item->data(NameColumn, WidthRole).toInt()))
                                  : hexText(held);
    if (item->text(ValueColumn) == shown)
        return;
    const auto parsed = profile::parseNumber(item->text(ValueColumn), 0xFF);
    // Queued: the edit's own signal returns before the write's wait runs
    // the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, id, isField, parsed, text = item->text(ValueColumn)] {
            if (!parsed) {
                emit updateLogs(LogLevel::Error,
                                QStringLiteral("%1: '%2' is no value (0x.. or decimal)").arg(RegisterClass::valueName(id), text));
                showMirror();
                return;
            }
            if (isField)
                writeField(id, static_cast<int>(*parsed));
            else
                writeRegister(id, static_cast<int>(*parsed));
        },
        Qt::QueuedConnection);
}

bool RegisterMapWindow::saveSettings(const QString& path)
{
    if (!linkReady(QStringLiteral("Save settings")))
        return false;
    const int id = m_registers.MFDVID();
    if (!isKnownChip(id)) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Save settings: no known chip (MFDVID %1)").arg(hexText(id)));
        return false;
    }
    // The save renames a new file over the target: a FIFO or a device there
    // would be replaced by a regular file.
    const auto targetRefused = [&] {
        const QString problem = profile::saveTargetProblem(path);
        if (!problem.isEmpty())
            emit updateLogs(LogLevel::Error, QStringLiteral("Nothing saved: cannot write %1 (%2)").arg(path, problem));
        return !problem.isEmpty();
    };
    if (targetRefused())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Cannot write %1 (%2)").arg(path, file.errorString()));
        return false;
    }
    const auto out = readWritableRegisters(QStringLiteral("Save settings"), QStringLiteral("Nothing saved"));
    if (!out)
        return false;
    profile::Header header;
    header.chip = chipName(id);
    header.identifier = id;
    header.firmware = firmwareText();
    header.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray json = profile::toJson(header, *out);
    // Again: something else may have taken the name while the chip was read.
    if (targetRefused())
        return false;
    if (file.write(json) != json.size() || !file.commit()) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Cannot write %1 (%2)").arg(path, file.errorString()));
        return false;
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("Saved %1 registers of %2 (firmware %3) to %4")
                                                .arg(out->size())
                                                .arg(header.chip, header.firmware, path));
    return true;
}

bool RegisterMapWindow::loadSettings(const QString& path)
{
    profile::Header header;
    profile::RegisterValues values;
    try {
        values = profile::read(path, &header);
    } catch (const profile::Error& e) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Nothing loaded: ") + e.message);
        return false;
    }
    if (!linkReady(QStringLiteral("Load settings")))
        return false;
    const int id = m_registers.MFDVID();
    const auto match = profile::matchChip(header, id);
    if (match == profile::ChipMatch::Other || match == profile::ChipMatch::UnknownChip) {
        const QString board = isKnownChip(id) ? chipName(id) : QStringLiteral("no known chip");
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Load settings"),
            QStringLiteral("%1 was saved from a %2, but the board has %3%4. Its values mean other things there.\n\n"
                           "Load it all the same?")
                .arg(path, header.chip, isKnownChip(id) ? QStringLiteral("a ") : QString(), board),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            emit updateLogs(LogLevel::Warning, QStringLiteral("Nothing loaded: %1 is a profile of a %2, the board has %3")
                                                           .arg(path, header.chip, board));
            return false;
        }
        // The board may have gone, or another taken its place, while the
        // question was open: the answer was given for the board it named.
        if (!linkReady(QStringLiteral("Load settings")))
            return false;
        if (m_registers.MFDVID() != id) {
            emit updateLogs(LogLevel::Error,
                            QStringLiteral("Nothing loaded: the board changed while %1 was being confirmed").arg(path));
            return false;
        }
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("Loading %1 registers from %2").arg(values.size()).arg(path));
    setBusy(true, QStringLiteral("Load settings"));
    Read_Progress->setRange(0, static_cast<int>(values.size()));
    std::vector<bool> sent;
    const auto back =
        m_sweep->writeAndReadBack(values, [this](int done, int) { Read_Progress->setValue(done); }, &sent);
    Read_Progress->setRange(0, static_cast<int>(RegisterClass::RegisterCount));
    setBusy(false);
    emit registersWrittenOutsidePages();

    int differing = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto [reg, value] = values[i];
        const int verified = profile::verifiedBits(reg);
        const QString name = RegisterClass::valueName(reg);
        if (!back[i]) {
            ++differing;
            emit updateLogs(LogLevel::Error, sent[i] ? QStringLiteral("%1: no reply to the read-back").arg(name)
                                                     : QStringLiteral("%1: %2 could not be sent").arg(name, hexText(value)));
        } else if ((*back[i] & verified) != (value & verified)) {
            ++differing;
            emit updateLogs(LogLevel::Warning, QStringLiteral("%1 differs: written %2, reads back %3")
                                                           .arg(name, hexText(value), hexText(*back[i])));
        }
    }
    if (differing == 0)
        emit updateLogs(LogLevel::Info,
                        QStringLiteral("Loaded %1 registers from %2, all verified").arg(values.size()).arg(path));
    else
        emit updateLogs(LogLevel::Warning, QStringLiteral("%1 of %2 registers differ after loading %3")
                                                       .arg(differing)
                                                       .arg(values.size())
                                                       .arg(path));
    return differing == 0;
}

void RegisterMapWindow::chooseSaveFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save settings"), QString(),
                                                      QStringLiteral("Settings (*.json);;All files (*)"));
    if (!path.isEmpty())
        saveSettings(path);
}

void RegisterMapWindow::chooseLoadFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load settings"), QString(),
                                                      QStringLiteral("Settings (*.json);;All files (*)"));
    if (!path.isEmpty())
        loadSettings(path);
}

bool RegisterMapWindow::exportForFirmware(const QString& path, bool json)
{
    if (!linkReady(QStringLiteral("Export for firmware")))
        return false;
    const int id = m_registers.MFDVID();
    if (!isKnownChip(id)) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Export for firmware: no known chip (MFDVID %1)").arg(hexText(id)));
        return false;
    }
    // A FIFO or a device is neither opened nor replaced.
    const QString refused = regexport::refuseOutputPath(path);
    if (!refused.isEmpty()) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Nothing exported: ") + refused);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Cannot write %1 (%2)").arg(path, file.errorString()));
        return false;
    }
    const auto out = readWritableRegisters(QString(), QStringLiteral("Nothing exported"));
    if (!out)
        return false;
    regexport::Header header;
    header.chip = chipName(id);
    header.identifier = id;
    header.firmware = firmwareText();
    const QByteArray text = regexport::generate(json ? regexport::Format::Json : regexport::Format::C, header, *out);
    if (file.write(text) != text.size() || !file.commit()) {
        emit updateLogs(LogLevel::Error, QStringLiteral("Cannot write %1 (%2)").arg(path, file.errorString()));
        return false;
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("Exported %1 registers of %2 to %3").arg(out->size()).arg(header.chip, path));
    return true;
}

void RegisterMapWindow::chooseExportFile()
{
    const QString cFilter = QStringLiteral("C header (*.h *.c)");
    const QString jsonFilter = QStringLiteral("JSON (*.json)");
    QString chosenFilter;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export for firmware"), QString(),
                                                      cFilter + QStringLiteral(";;") + jsonFilter, &chosenFilter);
    if (!path.isEmpty())
        exportForFirmware(path, chosenFilter == jsonFilter || path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive));
}
