#include "ui/mainwindow.h"

#include "ui/mainwindowui.h"

#include <QPushButton>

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
