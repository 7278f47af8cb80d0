/*
 * Sends one register request at a time and waits for its reply before the slot returns. Reading
 * and writing run the same steps: look up the chosen entry, empty the reply queue, send through
 * the register model, then take the reply that belongs to the register. A read ends by showing the
 * value, while a write also stores the value reported back and signals that the mirror has
 * changed. The order matters because the reply queue is shared with earlier requests of the
 * session.
 */
#include "app/shell/rw_widget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <optional>

#include "app/style/widget_configs.h"
#include "model/register_class.h"
#include "model/register_table.h"
#include "session/connection_session.h"

namespace {

QString hexText(int value)
{
    // The digits are not padded, so 5 gives 0x5 and 171 gives 0xab. The cast makes a negative
    // value print as its unsigned bit pattern instead of with a minus sign.
    return QStringLiteral("0x") + QString::number(static_cast<unsigned>(value), 16);
}

} // namespace

RWWidget::RWWidget(RegisterClass& registers, ConnectionSession& session, QWidget* parent)
    : QWidget(parent), m_registers(registers), m_session(session)
{
    // The combo box below is filled from this list in the same order, so its current index also
    // finds the request code here. Sorting or filtering one without the other would send requests
    // to the wrong register.
    for (const auto& row : regtable::rows())
        m_registerList.emplace_back(RegisterClass::valueName(row.reg), regtable::commandCode(row.reg));

    Reg_Addr_Label = new Setting_Label(QStringLiteral("Register: "), this);
    Register_Cbox = new Setting_Cbox(this);
    for (const auto& entry : m_registerList)
        Register_Cbox->addItem(entry.first);
    WData_Label = new Setting_Label(QStringLiteral("Write Data(Hex):"), this);
    Write_Data_Text_Edit = new SettingTextInput(QStringLiteral("0x0"), this);
    // Typing is limited to 0x and two hex digits, which keeps a typed value within 0..255. Shorter
    // text such as 0x5 can stand in the field as an unfinished entry, and text set by code is not
    // checked.
    Write_Data_Text_Edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("0x[0-9A-Fa-f]{2}")), Write_Data_Text_Edit));
    RData_Label = new Setting_Label(QStringLiteral("Read Data(Hex):"), this);
    Read_Data_Label = new SettingTextInput(QStringLiteral("0x0"), this);
    Read_Data_Label->setReadOnly(true);
    Register_Cbox->setAccessibleName(QStringLiteral("Register"));
    Write_Data_Text_Edit->setAccessibleName(QStringLiteral("Write data"));
    Read_Data_Label->setAccessibleName(QStringLiteral("Read data"));
    HDivider = new Frame_Divider(QStringLiteral("Horizontal"), this);
    Write_Button = new RWButton(QStringLiteral("Write"), this);
    Read_Button = new RWButton(QStringLiteral("Read"), this);

    setMaximumWidth(300);
    auto* grid = new QGridLayout(this);
    grid->setSpacing(15);
    grid->addWidget(Reg_Addr_Label, 0, 0);
    grid->addWidget(Register_Cbox, 0, 1, 1, 3);
    grid->addWidget(WData_Label, 1, 0);
    grid->addWidget(Write_Data_Text_Edit, 1, 2);
    grid->addWidget(RData_Label, 2, 0);
    grid->addWidget(Read_Data_Label, 2, 2);
    grid->addWidget(HDivider, 3, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Write_Button, 0, Qt::AlignCenter);
    buttons->addWidget(Read_Button, 0, Qt::AlignCenter);
    grid->addLayout(buttons, 4, 0, 1, 4);

    connect(Read_Button, &QPushButton::clicked, this, &RWWidget::read_reg);
    connect(Write_Button, &QPushButton::clicked, this, &RWWidget::write_reg);
}

void RWWidget::discardEarlierReplies()
{
    // Whatever is queued now answers an earlier request (the home page's
    // writes when this mode started, the comparator poller's last read, an
    // answer of ours that came too late): taken for the answer to this one,
    // it would show another request's value, and a full queue would leave
    // no room for the answer at all.
    m_session.discardReplies();
}

std::optional<int> RWWidget::takeAnswer(const QString& name, const QString& what)
{
    // The list holds request codes, but replies are matched by their reply code, so the name is
    // turned back into the register first. A name that gives no register skips the wait and ends
    // in the same error as a missing reply.
    const auto reg = RegisterClass::valueId(name);
    std::optional<ParsedReply> reply;
    if (reg && regtable::isRegister(*reg))
        reply = m_session.takeReply(regtable::replyCode(*reg), kReplyWait);
    if (!reply) {
        // Showing whatever reply came last would pass another register's
        // value off as this one's.
        emit updateLogs(LogLevel::Error, QStringLiteral("No reply to the %1 of %2").arg(what, name));
        return std::nullopt;
    }
    m_registers.decodeReply(*reply);
    return reply->value();
}

void RWWidget::read_reg()
{
    const int index = Register_Cbox->currentIndex();
    // A combo box without a selection reports -1, which the cast to size_t below would turn into a
    // huge index.
    if (index < 0 || index >= static_cast<int>(m_registerList.size()))
        return;
    const QString name = m_registerList[static_cast<std::size_t>(index)].first;
    const int code = m_registerList[static_cast<std::size_t>(index)].second;
    emit updateLogs(LogLevel::Debug, QStringLiteral("Reading ") + name);
    // This has to come before the request goes out: afterwards it could throw away the very answer
    // being waited for.
    discardEarlierReplies();
    m_registers.read_register(code, name + QStringLiteral(" is Read"), QStringLiteral("Reading ") + name +
                                                                          QStringLiteral(" failed.."));
    // Without an answer the field keeps its earlier text, and the log tells that the read failed.
    if (const auto value = takeAnswer(name, QStringLiteral("read")))
        Read_Data_Label->setText(hexText(*value));
}

void RWWidget::write_reg()
{
    // An emptied field counts as zero, and the text is put back so that the user sees what is
    // written.
    if (Write_Data_Text_Edit->text().isEmpty())
        Write_Data_Text_Edit->setText(QStringLiteral("0x0"));
    const int index = Register_Cbox->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_registerList.size()))
        return;
    const QString name = m_registerList[static_cast<std::size_t>(index)].first;
    const int code = m_registerList[static_cast<std::size_t>(index)].second;
    QString text = Write_Data_Text_Edit->text();
    // With the prefix gone, 0x1F becomes 1F and is parsed as 31, while a bare 0x leaves an empty
    // text and nothing is sent.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    if (text.isEmpty() || !ok)
        return;
    emit updateLogs(LogLevel::Debug, QStringLiteral("Loading ") + name + QStringLiteral(": ") + hexText(value));
    discardEarlierReplies();
    m_registers.load_register(code, value, name + QStringLiteral(" Updated"),
                              QStringLiteral("Loading ") + name + QStringLiteral(" failed.."));
    const auto held = takeAnswer(name, QStringLiteral("write"));
    // The reply tells what the chip holds after the write. Stored with its
    // fields, the pages' next writes compose from it; no reply, no change.
    const auto reg = RegisterClass::valueId(name);
    if (held && reg && RegisterClass::isWritable(*reg)) {
        // The value is stored before the signal goes out, so whoever redraws on it already finds
        // the new value in the mirror. A register that is not writable gets neither.
        m_registers.storeRegisterValue(*reg, *held);
        emit registerWrittenOutsidePages();
    }
}
