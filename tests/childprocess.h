#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// What a program run in a child process left: its exit code (-1 when it did
// not end normally or in time) and its two output streams.
struct ChildRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Where the child's standard output goes.
enum class ChildOutput {
    Captured,
    Full,       // /dev/full: every write fails with ENOSPC
    ClosedPipe, // a pipe nobody reads any more: every write fails with EPIPE
};

namespace childprocess {

#ifdef Q_OS_UNIX
// Hands the child a pipe whose reading end is already closed.
class ClosedPipeProcess : public QProcess
{
public:
    ClosedPipeProcess()
    {
        if (::pipe(m_pipe) == 0)
            ::close(m_pipe[0]);
    }
    ~ClosedPipeProcess() override { ::close(m_pipe[1]); }

protected:
    void setupChildProcess() override { ::dup2(m_pipe[1], STDOUT_FILENO); }

private:
    int m_pipe[2] = {-1, -1};
};
#endif

}

inline ChildRun runChild(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                         int timeoutMs = 60000, ChildOutput output = ChildOutput::Captured)
{
#ifdef Q_OS_UNIX
    childprocess::ClosedPipeProcess closedPipe;
    QProcess plain;
    QProcess &p = output == ChildOutput::ClosedPipe ? closedPipe : plain;
#else
    QProcess p;
#endif
    p.setProcessEnvironment(environment);
    if (output == ChildOutput::Full)
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(program, arguments);
    ChildRun run;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

#endif
