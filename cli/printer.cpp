#include "cli/printer.h"

#include "cli/report.h"

#include <QFileDevice>
#include <QJsonDocument>

namespace cli {

void Printer::line(const QString &text)
{
    write(text);
}

void Printer::object(const QJsonObject &object)
{
    write(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void Printer::error(const QString &message)
{
    m_err << "tessavo-cli: " << message << '\n';
    m_err.flush();
}

void Printer::tryHelp()
{
    m_err << "Try 'tessavo-cli --help' for more.\n";
    m_err.flush();
}

int Printer::finish(int code)
{
    m_out.flush();
    check();
    if (!m_lost)
        return code;
    const auto *file = qobject_cast<QFileDevice *>(m_out.device());
    error(QStringLiteral("standard output could not be written%1")
              .arg(file && file->error() != QFileDevice::NoError ? QStringLiteral(": ") + file->errorString()
                                                                 : QString()));
    return kExitOutputLost;
}

void Printer::write(const QString &text)
{
    if (m_lost)
        return;
    m_out << text << '\n';
    m_out.flush();
    check();
}

void Printer::check()
{
    if (m_out.status() != QTextStream::Ok)
        m_lost = true;
}

}
