#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#ifndef TESSAVO_LAYER_UI
#error "ui/mainwindow.h: only targets that link tessavo_ui include it"
#endif

#include "camera/cameracontrol.h"

#include <QMainWindow>

class MainWindowUi;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private slots:
    void on_btnWrite_clicked();
    void on_btnRead_clicked();
    void on_btnEncrypt_clicked();
    void on_btnRefresh_clicked();

private:
    void releaseCamera();

    MainWindowUi *ui = nullptr;
    void *m_handle = nullptr;
    CameraDeviceList m_deviceList;
};

#endif
