#include "ui/mainwindow.h"

#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"
#include "ui/devicechange.h"
#include "ui/mainwindowui.h"
#include "ui/waitcursor.h"

#include <QComboBox>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>
#include <cstring>

#ifdef TESSAVO_HAVE_UDEV
#include "camera/devicewatcher.h"
#endif

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowUi)
    , m_deviceList{}
{
    ui->setupUi(this);
    m_handle = nullptr;
    ui->btnRefresh->click();

#ifdef TESSAVO_HAVE_UDEV
    // Device changes reach a Linux window through udev, not window messages.
    auto *watcher = new DeviceWatcher(this);
    connect(watcher, &DeviceWatcher::devicesChanged, ui->btnRefresh, &QPushButton::click);
#endif
}

MainWindow::~MainWindow()
{
    releaseCamera();
    delete ui;
}

void MainWindow::on_btnWrite_clicked()
{
    if (!m_handle)
        return;
    const QByteArray content = storage::decodeHexText(ui->teHex->toPlainText());
    if (const QString refusal = storage::contentRefusal(content); !refusal.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Warning"), refusal);
        return;
    }
    const QByteArray block = *storage::buildBlock(content);
    WaitCursor wait;
    const int nRet = MV_CC_WriteMemory(m_handle, block.constData(), storage::kBlockAddress, storage::kBlockSize);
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

void MainWindow::on_btnEncrypt_clicked()
{
    const QByteArray digest = contentDigest(ui->teSalt->toPlainText());
    const QByteArray hex = digest.toHex();
    qDebug() << hex << digest.size();
    ui->teHex->setPlainText(QString::fromLatin1(hex));
}

void MainWindow::releaseCamera()
{
    if (!m_handle)
        return;
    int nRet = MV_CC_CloseDevice(m_handle);
    if (nRet != 0)
        qDebug() << "ClosDevice fail! nRet " << returnCodeText(nRet);
    nRet = MV_CC_DestroyHandle(m_handle);
    if (nRet != 0)
        qDebug() << "Destroy Handle fail! nRet " << returnCodeText(nRet);
    m_handle = nullptr;
}

void MainWindow::on_btnRefresh_clicked()
{
    WaitCursor wait;
    releaseCamera();
    ui->cbDevice->clear();

    std::memset(&m_deviceList, 0, sizeof m_deviceList);
    int nRet = MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &m_deviceList);
    if (nRet != 0) {
        qDebug() << "Enum Devices fail! nRet " << returnCodeText(nRet);
        return;
    }
    if (m_deviceList.deviceCount == 0) {
        qDebug() << "Find No Devices!";
        return;
    }
    // One addItems: the list lays itself out once, not once per camera.
    QStringList labels;
    labels.reserve(int(std::min<unsigned int>(m_deviceList.deviceCount, CAMERA_MAX_DEVICES)));
    for (unsigned int i = 0; i < m_deviceList.deviceCount && i < CAMERA_MAX_DEVICES; ++i) {
        const CameraDeviceInfo *info = m_deviceList.devices[i];
        if (!info)
            break;
        labels << deviceLabel(*info);
    }
    ui->cbDevice->addItems(labels);
    if (ui->cbDevice->count() == 0)
        return;

    nRet = MV_CC_CreateHandle(&m_handle, m_deviceList.devices[0]);
    if (nRet != 0) {
        m_handle = nullptr;
        qDebug() << "Create Handle fail! nRet " << returnCodeText(nRet);
        return;
    }
    nRet = MV_CC_OpenDevice(m_handle, 1, 0);
    if (nRet != 0)
        qDebug() << "Open Device fail! nRet " << returnCodeText(nRet);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    if (isDeviceChangeMessage(eventType, message))
        ui->btnRefresh->click();
    return QMainWindow::nativeEvent(eventType, message, result);
}
