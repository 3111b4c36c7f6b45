#include "ui/mainwindow.h"

#include "camera/devicewatcher.h"
#include "ui/mainwindowui.h"

#include <QPushButton>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowUi)
    , m_deviceList{}
{
    ui->setupUi(this);
    m_handle = nullptr;
    ui->btnRefresh->click();

    // Device changes reach a Linux window through udev, not window messages.
    auto *watcher = new DeviceWatcher(this);
    connect(watcher, &DeviceWatcher::devicesChanged, ui->btnRefresh, &QPushButton::click);
}

MainWindow::~MainWindow()
{
    releaseCamera();
    delete ui;
}
