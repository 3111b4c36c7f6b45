#include "digest/contentdigest.h"
#include "ui/mainwindow.h"
#include "ui/mainwindowui.h"

#include <QDebug>
#include <QTextEdit>

void MainWindow::on_btnEncrypt_clicked()
{
    const QByteArray digest = contentDigest(ui->teSalt->toPlainText());
    const QByteArray hex = digest.toHex();
    qDebug() << hex << digest.size();
    ui->teHex->setPlainText(QString::fromLatin1(hex));
}
