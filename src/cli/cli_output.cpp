/*
 * Encodes text in the local 8-bit encoding and flushes after each write. The JSON flag silences
 * lines, text and notes, so in that mode finish alone writes to m_out, once.
 */
#include "cli/cli_output.h"

void CliOutput::write(std::FILE* f, const QString& text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
    std::fflush(f);
}

void CliOutput::line(const QString& text)
{
    if (!m_json)
        write(m_out, text);
}

void CliOutput::text(const QString& text)
{
    if (m_json)
        return;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_out);
    std::fflush(m_out);
}

void CliOutput::note(const QString& text)
{
    if (!m_json)
        write(m_err, text);
}

void CliOutput::error(const QString& message)
{
    write(m_err, QStringLiteral("bkl52x-cli: ") + message);
}

int CliOutput::finish(int status, const QString& errorMessage)
{
    if (!errorMessage.isEmpty())
        error(errorMessage);
    if (m_json) {
        // These are set last, so they replace members of the same name that a command put in the
        // document; any status but 0 makes ok false.
        m_doc.set("ok", status == 0);
        m_doc.set("exit_status", status);
        if (!errorMessage.isEmpty())
            m_doc.set("error", jsonText(errorMessage));
        const std::string bytes = m_doc.sorted().dumpIndented();
        std::fwrite(bytes.data(), 1, bytes.size(), m_out);
        std::fflush(m_out);
    }
    return status;
}
