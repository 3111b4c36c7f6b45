#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "storage/storageblock.h"
#include "ui/mainwindow.h"
#include "ui/mainwindowui.h"
#include "ui/waitcursor.h"

#include <QDebug>
#include <QMessageBox>
#include <QTextEdit>

void MainWindow::on_btnWrite_clicked()
{
    if (!m_handle)
        return;
    const QByteArray content = storage::decodeHexText(ui->teHex->toPlainText());
    if (content.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Warning"), QStringLiteral("Content is empty."));
        return;
    }
    const std::optional<QByteArray> block = storage::buildBlock(content);
    if (!block) {
        QMessageBox::information(this, QStringLiteral("Warning"),
                                 QStringLiteral("Content is too long (at most %1 bytes).").arg(storage::kMaxContentSize));
        return;
    }
    WaitCursor wait;
    const int nRet = MV_CC_WriteMemory(m_handle, block->constData(), storage::kBlockAddress, storage::kBlockSize);
    if (nRet != 0)
        qDebug() << "WriteMemory fail! nRet\n" << returnCodeText(nRet);
}

void MainWindow::on_btnRead_clicked()
{
    if (!m_handle)
        return;
    QByteArray block(storage::kBlockSize, '\0');
    int nRet;
    {
        WaitCursor wait;
        nRet = MV_CC_ReadMemory(m_handle, block.data(), storage::kBlockAddress, storage::kBlockSize);
    }
    if (nRet != 0) {
        // The buffer holds nothing read from the camera: keep the field.
        qDebug() << "MV_CC_ReadMemory fail! nRet\n" << nRet;
        return;
    }
    const std::optional<QByteArray> content = storage::parseBlock(block);
    if (!content) {
        qDebug() << "Stored content length out of range:" << storage::storedLength(block);
        return;
    }
    qDebug() << content->size();
    ui->teHex->setPlainText(QString::fromLatin1(content->toHex()));
}
