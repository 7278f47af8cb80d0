/*
 * Shows the chip's registers as a tree, one top row per register with its fields beneath, and
 * turns a value typed into a row into a write. Drawing runs one way: signals from RegisterClass
 * reach showRegister or showMirror, which rewrite the value, binary and meaning texts. Edits run
 * the other way: itemEdited parses the text and queues writeRegister or writeField, which hand the
 * work to RegisterMapActions. Both paths raise the tree's itemChanged, so m_showing is set while
 * the code itself touches the Value column. Reading, saving, loading and exporting use the same
 * actions object, with callbacks that move the progress bar.
 */
#include "app/shell/register_map_window.h"

#include <QBrush>
#include <QColor>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>
#include <vector>

#include "model/register_meanings.h"
#include "model/register_profile.h"
#include "model/register_table.h"
#include "session/connection_session.h"
#include "session/register_map_actions.h"

namespace {

using Value = RegisterClass::Value;

// ValueRole, FieldRole, ShiftRole and WidthRole are kept on the Name column, and EditableRole on
// the Value column. Shift and width are set on field rows alone, so test FieldRole before using
// them.
enum Role { ValueRole = Qt::UserRole, FieldRole, ShiftRole, WidthRole, EditableRole };

// Background of a register row whose chip value differed from the mirror at the last full read.
const QColor kDiffered(255, 214, 214);

QString hexText(int v)
{
    return profile::hexByte(v);
}

// Masks v to its low width bits, then pads with zeros on the left: 5 with width 8 gives 00000101,
// and 5 with width 3 gives 101.
QString binaryText(int v, int width)
{
    return QString::number(v & ((1 << width) - 1), 2).rightJustified(width, QLatin1Char('0'));
}

// Only the value column of a writable register or field is edited.
class ValueDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // An item's editable flag covers its whole row, so the limit to one column has to be made
    // here. Returning no editor leaves the cell closed even though the flag is set.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != RegisterMapWindow::ValueColumn || !index.data(EditableRole).toBool())
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
};

// Register ids are taken to be those below RegisterCount. Field ids must lie above them, because
// registerItem uses a register's id directly as a row number.
bool isRegisterValue(Value v)
{
    return static_cast<std::size_t>(v) < RegisterClass::RegisterCount;
}

int commandCode(Value reg)
{
    return regtable::commandCode(reg);
}

} // namespace

// The tree is built and filled before the register signals are connected, so showRegister always
// finds its rows. Qt::Window makes this a window of its own even when it has a parent.
RegisterMapWindow::RegisterMapWindow(RegisterClass& registers, ConnectionSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_registers(registers),
      m_actions(std::make_unique<RegisterMapActions>(registers, session))
{
    connect(m_actions.get(), &RegisterMapActions::updateLogs, this, &RegisterMapWindow::updateLogs);
    connect(m_actions.get(), &RegisterMapActions::registersWrittenOutsidePages, this,
            &RegisterMapWindow::registersWrittenOutsidePages);
    connect(m_actions.get(), &RegisterMapActions::busyChanged, this, [this] { updateControls(); });
    setWindowTitle(QStringLiteral("BKL52X register map"));
    build();
    updateControls();
    // The texts must be in place before the columns are measured below, or the widths would fit
    // empty cells.
    showMirror();
    // Sized with the fields shown: only shown rows are measured.
    Register_Tree->expandAll();
    // The Meaning column is left out because, as the last section, it stretches over the remaining
    // width.
    for (int column = NameColumn; column < MeaningColumn; ++column)
        Register_Tree->resizeColumnToContents(column);
    Register_Tree->collapseAll();
    // The decoder runs on the read-data thread: these arrive queued.
    connect(&m_registers, &RegisterClass::registerWritten, this, &RegisterMapWindow::showRegister);
    connect(&m_registers, &RegisterClass::registerDecoded, this, &RegisterMapWindow::showRegister);
    connect(&m_registers, &RegisterClass::mirrorReset, this, &RegisterMapWindow::showMirror);
}

// Defined here, where RegisterMapActions is a complete type, as the unique_ptr needs that to
// delete it.
RegisterMapWindow::~RegisterMapWindow() = default;

void RegisterMapWindow::build()
{
    Register_Tree = new QTreeWidget(this);
    Register_Tree->setObjectName(QStringLiteral("Register_Tree"));
    Register_Tree->setColumnCount(5);
    Register_Tree->setHeaderLabels({QStringLiteral("Register / field"), QStringLiteral("Code / bits"),
                                    QStringLiteral("Value"), QStringLiteral("Binary"), QStringLiteral("Meaning")});
    // A view does not take ownership of its delegate, so the tree is made its parent and frees it.
    Register_Tree->setItemDelegate(new ValueDelegate(Register_Tree));
    Register_Tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::SelectedClicked);
    Register_Tree->setAlternatingRowColors(true);
    Register_Tree->setAccessibleName(QStringLiteral("Registers"));

    // Rows are appended in the order of registerNames(), which must be the order of the ids:
    // registerItem looks a row up by position. Each name must also resolve, since the id is
    // dereferenced without a test.
    for (const QString& name : RegisterClass::registerNames()) {
        const Value reg = *RegisterClass::valueId(name);
        auto* item = new QTreeWidgetItem(Register_Tree);
        item->setText(NameColumn, name);
        item->setText(CodeColumn, hexText(commandCode(reg)));
        item->setData(NameColumn, ValueRole, static_cast<int>(reg));
        item->setData(NameColumn, FieldRole, false);
        const bool writable = RegisterClass::isWritable(reg);
        // The delegate reads this role to decide whether an editor opens, and updateControls reads
        // it to leave the tool tips of read-only rows alone.
        item->setData(ValueColumn, EditableRole, writable);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setToolTip(ValueColumn, writable ? QStringLiteral("Double-click to write a value (0x.. or decimal)")
                                               : QStringLiteral("Read-only"));
        for (const auto& p : RegisterMapActions::shownFields(reg)) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(NameColumn, RegisterClass::valueName(p.field));
            child->setText(CodeColumn, meanings::bitsText(p));
            child->setData(NameColumn, ValueRole, static_cast<int>(p.field));
            child->setData(NameColumn, FieldRole, true);
            // showRegister and itemEdited cut the field out of the register's byte with this shift
            // and width.
            child->setData(NameColumn, ShiftRole, p.shift);
            child->setData(NameColumn, WidthRole, p.width);
            // A field can be edited only if its register is writable and the field itself is not
            // set by the chip, so a writable register may still have locked fields.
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
    // The normal range, one step per register. loadSettings changes it for the length of a load
    // and puts it back.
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

    // Connected after the rows are filled, so the texts and roles set above do not reach
    // itemEdited. Later changes need m_showing for that.
    connect(Register_Tree, &QTreeWidget::itemChanged, this, &RegisterMapWindow::itemEdited);
    connect(Read_All_Button, &QPushButton::clicked, this, [this] { readAllFromChip(); });
    connect(Save_Button, &QPushButton::clicked, this, &RegisterMapWindow::chooseSaveFile);
    connect(Load_Button, &QPushButton::clicked, this, &RegisterMapWindow::chooseLoadFile);
    connect(Export_Button, &QPushButton::clicked, this, &RegisterMapWindow::chooseExportFile);
}

// Gives null for a field id, so callers that may receive one must test the result.
QTreeWidgetItem* RegisterMapWindow::registerItem(Value reg) const
{
    const int i = static_cast<int>(reg);
    return isRegisterValue(reg) ? Register_Tree->topLevelItem(i) : nullptr;
}

// Searches the children of each register row for the stored id and gives null if no row shows that
// field.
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

// Redraws one register row and its fields from the value passed in, while the meaning texts also
// consult the mirror. An id that is not a register's is ignored.
void RegisterMapWindow::showRegister(int reg, int value)
{
    QTreeWidgetItem* item = registerItem(static_cast<Value>(reg));
    if (!item)
        return;
    // The old state is saved and put back instead of cleared, so a call made while the flag is
    // already up leaves it up for its caller.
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
        // The fields are worked out from the same byte as the register row, so parent and children
        // cannot show different values.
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
    // The current registers' values have not changed, so only their meaning is rewritten.
    // m_showing is already back to its old state here, which does no harm because itemEdited
    // ignores columns other than Value.
    if (r == Value::ISCFR) {
        for (Value cur : {Value::ISC1, Value::ISC2, Value::ISC3, Value::ISC4, Value::ISC5, Value::ISC6})
            registerItem(cur)->setText(MeaningColumn, meanings::ofRegister(cur, m_registers.value(cur), m_registers));
        // ISC7 is redrawn as a whole so that its field rows are renewed too. The recursion ends
        // there, as ISC7 is neither CFGR nor ISCFR.
        showRegister(static_cast<int>(Value::ISC7), m_registers.ISC7());
    }
}

// Redraws the whole tree from the mirror. It also serves to throw away text typed into a cell that
// was not accepted.
void RegisterMapWindow::showMirror()
{
    for (const QString& name : RegisterClass::registerNames()) {
        const Value reg = *RegisterClass::valueId(name);
        showRegister(static_cast<int>(reg), m_registers.value(reg));
    }
}

void RegisterMapWindow::setRequestsAllowed(bool allowed, const QString& whyNot)
{
    // The reason is empty exactly when requests are allowed. A refusal without a text is stored as
    // "Not available now", so it cannot be mistaken for permission.
    const QString reason = allowed ? QString() : (whyNot.isEmpty() ? QStringLiteral("Not available now") : whyNot);
    // Repeated calls with the same state end here and spare a pass over every row's tool tips.
    if (reason == m_whyNot)
        return;
    m_whyNot = reason;
    updateControls();
}

void RegisterMapWindow::updateControls()
{
    const bool allowed = requestsAllowed();
    for (QPushButton* b : {Read_All_Button, Save_Button, Load_Button, Export_Button}) {
        // The buttons also go off while an action runs; busyChanged brings the code back here when
        // that changes.
        b->setEnabled(allowed && !m_actions->busy());
        b->setToolTip(m_whyNot);
    }
    Register_Tree->setEditTriggers(allowed ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                 QAbstractItemView::SelectedClicked
                                           : QAbstractItemView::NoEditTriggers);
    const bool wasShowing = m_showing;
    m_showing = true; // tool tips are no edits
    for (int i = 0; i < Register_Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = Register_Tree->topLevelItem(i);
        // Rows that are read-only keep the tool tip given in build(), whatever the connection
        // state.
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

// Reads the registers and marks the rows where chip and mirror disagreed. If no pass was made, the
// colours and m_differing from the last read stay. An incomplete pass is still shown, but the
// result is false.
bool RegisterMapWindow::readAllFromChip()
{
    const auto pass = m_actions->readAll([this](int done, int) { Read_Progress->setValue(done); });
    if (!pass)
        return false;
    m_differing.clear();
    // Colouring a row is a change of its items too: not an edit.
    const bool wasShowing = m_showing;
    m_showing = true;
    // regs, chip and before run in parallel: index i means the same register in each.
    for (std::size_t i = 0; i < pass->regs.size(); ++i) {
        QTreeWidgetItem* item = registerItem(pass->regs[i]);
        const bool differs = pass->differs(i);
        // The empty brush takes away the colour left by an earlier read.
        for (int c = 0; c < item->columnCount(); ++c)
            item->setBackground(c, differs ? QBrush(kDiffered) : QBrush());
        // chip[i] is dereferenced only when the row differs, so differs(i) must be true only where
        // the chip gave a value.
        item->setToolTip(NameColumn, differs ? QStringLiteral("The chip held %1; the window had %2")
                                                   .arg(hexText(*pass->chip[i]), hexText(pass->before[i]))
                                             : QString());
        if (differs)
            m_differing.insert(pass->regs[i]);
    }
    m_showing = wasShowing;
    return pass->complete();
}

// True means the write was verified. Any other outcome gives false, and only NotWritten redraws
// the row here.
bool RegisterMapWindow::writeRegister(Value reg, int value)
{
    const auto outcome = m_actions->writeRegister(reg, value);
    // Refused or not sent: the value typed in is replaced by what the mirror holds.
    if (outcome == RegisterMapActions::WriteOutcome::NotWritten)
        showRegister(static_cast<int>(reg), m_registers.value(reg));
    return outcome == RegisterMapActions::WriteOutcome::Verified;
}

// The action fills in the register that holds the field. If it is left unset there is no row to
// restore; otherwise the whole register is redrawn, which also resets the field's cell.
bool RegisterMapWindow::writeField(Value field, int value)
{
    std::optional<Value> reg;
    const auto outcome = m_actions->writeField(field, value, &reg);
    if (outcome == RegisterMapActions::WriteOutcome::NotWritten && reg)
        showRegister(static_cast<int>(*reg), m_registers.value(*reg));
    return outcome == RegisterMapActions::WriteOutcome::Verified;
}

// Called for any change to an item, including tool tips and colours, so changes made by the code
// and those in other columns are dropped first.
void RegisterMapWindow::itemEdited(QTreeWidgetItem* item, int column)
{
    if (m_showing || column != ValueColumn)
        return;
    const auto id = static_cast<Value>(item->data(NameColumn, ValueRole).toInt());
    const bool isField = item->data(NameColumn, FieldRole).toBool();
    // Only a new value typed in is a request to write.
    const Value reg = isField ? static_cast<Value>(item->parent()->data(NameColumn, ValueRole).toInt()) : id;
    // The typed text is compared with the text the mirror's value would show. For a field holding
    // 2, leaving "2" stops here, while "0x2" differs as text and goes on as a write of 2.
    const int held = m_registers.value(reg);
    const QString shown = isField ? QString::number(RegisterClass::setBit(held, item->data(NameColumn, ShiftRole).toInt(),
                                                                          item->data(NameColumn, WidthRole).toInt()))
                                  : hexText(held);
    if (item->text(ValueColumn) == shown)
        return;
    // The bound is a full byte for fields too, so 9 typed into a three-bit field gets past this
    // line and is passed to writeField as it is.
    const auto parsed = profile::parseNumber(item->text(ValueColumn), 0xFF);
    // Queued: the edit's own signal returns before the write's wait runs
    // the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, id, isField, parsed, text = item->text(ValueColumn)] {
            // The lambda holds copies of the id, the parsed number and the text, not the item,
            // because it runs after itemEdited has returned.
            if (!parsed) {
                emit updateLogs(LogLevel::Error,
                                QStringLiteral("%1: '%2' is no value (0x.. or decimal)").arg(RegisterClass::valueName(id), text));
                // Puts the held value back in place of the text that could not be parsed.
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
    return m_actions->saveSettings(path, [this](int done, int) {
        // A call with done at 0 leaves the bar as it was; it moves from the first finished
        // register on.
        if (done > 0)
            Read_Progress->setValue(done);
    });
}

bool RegisterMapWindow::loadSettings(const QString& path)
{
    const auto ask = [this](const QString& title, const QString& text) {
        // No is the default button, so pressing Enter declines; only a chosen Yes lets the load go
        // on.
        return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
            QMessageBox::Yes;
    };
    // The bar counts the profile's registers while they are written.
    const bool loaded = m_actions->loadSettings(path, ask, [this](int done, int total) {
        // The first call, with done at 0, brings the total. For a profile of 12 registers the
        // range becomes 0 to 12, and the later calls count up to 12.
        if (done == 0)
            Read_Progress->setRange(0, total);
        else
            Read_Progress->setValue(done);
    });
    // Restored whether the load succeeded or not, since a full read counts up to RegisterCount.
    Read_Progress->setRange(0, static_cast<int>(RegisterClass::RegisterCount));
    return loaded;
}

void RegisterMapWindow::chooseSaveFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save settings"), QString(),
                                                      QStringLiteral("Settings (*.json);;All files (*)"));
    // The path is empty when the dialog was cancelled; nothing is saved then.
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
    return m_actions->exportForFirmware(path, json, [this](int done, int) {
        if (done > 0)
            Read_Progress->setValue(done);
    });
}

void RegisterMapWindow::chooseExportFile()
{
    const QString cFilter = QStringLiteral("C header (*.h *.c)");
    const QString jsonFilter = QStringLiteral("JSON (*.json)");
    // Filled in by the dialog and compared below with the very string offered, so both must come
    // from jsonFilter.
    QString chosenFilter;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export for firmware"), QString(),
                                                      cFilter + QStringLiteral(";;") + jsonFilter, &chosenFilter);
    // Either sign is enough for JSON: "map.JSON" under the C filter and "map.h" under the JSON
    // filter are both written as JSON. Anything else becomes a C header.
    if (!path.isEmpty())
        exportForFirmware(path, chosenFilter == jsonFilter || path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive));
}
