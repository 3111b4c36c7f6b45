// The smallest Qt Core program that prints a line: what any Qt command-line
// program pays to start.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "start_qtcore 1.0\n";
    return 0;
}
