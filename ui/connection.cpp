#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "ui/devicechange.h"
#include "ui/mainwindow.h"
#include "ui/mainwindowui.h"
#include "ui/waitcursor.h"

#include <QComboBox>
#include <QDebug>
#include <QPushButton>

#include <algorithm>
#include <cstring>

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
