#ifndef CLIPRINTER_H
#define CLIPRINTER_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/printer.h: only targets that link tessavo_cli include it"
#endif

#include <QIODevice>
#include <QJsonObject>
#include <QString>
#include <QTextStream>

namespace cli {

// Results to standard output, each line flushed and checked at once, as GNU
// tools do: a lost output (a full disk, a closed pipe) stops the run after
// the camera in hand. Errors and notes to standard error.
class Printer
{
public:
    Printer(QTextStream &out, QTextStream &err, bool json)
        : m_out(out)
        , m_err(err)
        , m_json(json)
    {
    }

    bool json() const { return m_json; }
    bool lost() const { return m_lost; }

    void line(const QString &text);
    void object(const QJsonObject &object);
    void error(const QString &message);
    void tryHelp();
    // A run that ends before any camera: the message on standard error and,
    // for JSON, the closing object. Returns the exit status.
    int endEarly(int code, const QString &message, bool tryHelp = false);

    // The exit status, once the output has been checked a last time.
    int finish(int code);

private:
    void write(const QString &text);
    void check();

    QTextStream &m_out;
    QTextStream &m_err;
    bool m_json;
    bool m_lost = false;
};

// Standard output as the printer needs it: each line reaches it whole or not
// at all. A line that finds a full disk half-way is taken back (a regular
// file is cut back to where it was), so that a log never ends in half a
// line; the error is kept for the message.
class WholeLines : public QIODevice
{
public:
    explicit WholeLines(int fd);
    bool isSequential() const override { return true; }
    QString errorText() const { return m_error; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override;

private:
    int m_fd;
    QString m_error;
};

}

#endif
