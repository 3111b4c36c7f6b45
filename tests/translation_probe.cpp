// The program's own start-up, then a report of what the window shows: each
// form text, the example content, the font it resolves to, the Encrypt
// digest, the camera list and the warning box (its title, text and button).
// Debug lines go to standard error as the program writes them.
#include "app/application.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString &key, const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::printf("%s=%s\n", qPrintable(key), escaped.toUtf8().constData());
}

void report(QWidget *window)
{
    print(QStringLiteral("title"), window->windowTitle());
    for (const char *name : {"label", "label_4", "label_3"})
        print(QLatin1String(name), window->findChild<QLabel *>(QLatin1String(name))->text());
    for (const char *name : {"btnEncrypt", "btnWrite", "btnRead", "btnRefresh"})
        print(QLatin1String(name), window->findChild<QPushButton *>(QLatin1String(name))->text());

    auto *teSalt = window->findChild<QTextEdit *>(QStringLiteral("teSalt"));
    print(QStringLiteral("example"), teSalt->toPlainText());
    const QFont font = teSalt->document()->firstBlock().begin().fragment().charFormat().font();
    print(QStringLiteral("exampleFont"),
          QStringLiteral("%1 %2pt %3").arg(font.family()).arg(font.pointSizeF()).arg(font.weight()));
    print(QStringLiteral("exampleFace"), QFontInfo(font).family());

    auto *cbDevice = window->findChild<QComboBox *>(QStringLiteral("cbDevice"));
    print(QStringLiteral("camera"), cbDevice->itemText(0));

    auto *teHex = window->findChild<QTextEdit *>(QStringLiteral("teHex"));
    window->findChild<QPushButton *>(QStringLiteral("btnEncrypt"))->click();
    print(QStringLiteral("digest"), teHex->toPlainText());

    // The warning of an empty field, recorded and closed as soon as it shows.
    teHex->clear();
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        print(QStringLiteral("warningTitle"), box->windowTitle());
        print(QStringLiteral("warningText"), box->text());
        print(QStringLiteral("warningButton"), box->buttons().value(0)->text());
        box->done(QMessageBox::Ok);
    });
    window->findChild<QPushButton *>(QStringLiteral("btnWrite"))->click();
    std::fflush(stdout);
}

void arrangeReport()
{
    QTimer::singleShot(0, [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("MainWindow")) {
                report(window);
                window->close();
            }
        }
    });
}
Q_COREAPP_STARTUP_FUNCTION(arrangeReport)

}

int main(int argc, char *argv[])
{
    return runTessavo(argc, argv);
}
