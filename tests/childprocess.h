#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// What a program run in a child process left: its exit code (-1 when it did
// not end normally or in time) and its two output streams.
struct ChildRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ChildRun runChild(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                         int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessEnvironment(environment);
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
