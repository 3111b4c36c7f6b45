#include "ui/mainwindowui.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QVBoxLayout>

void MainWindowUi::setupUi(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromUtf8("MainWindow"));
    window->resize(582, 383);

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
    verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    formLayout = new QFormLayout();
    formLayout->setObjectName(QString::fromUtf8("formLayout"));

    label = new QLabel(centralwidget);
    label->setObjectName(QString::fromUtf8("label"));
    formLayout->setWidget(0, QFormLayout::LabelRole, label);

    cbDevice = new QComboBox(centralwidget);
    cbDevice->setObjectName(QString::fromUtf8("cbDevice"));
    formLayout->setWidget(0, QFormLayout::FieldRole, cbDevice);

    label_4 = new QLabel(centralwidget);
    label_4->setObjectName(QString::fromUtf8("label_4"));
    formLayout->setWidget(2, QFormLayout::LabelRole, label_4);

    teSalt = new QTextEdit(centralwidget);
    teSalt->setObjectName(QString::fromUtf8("teSalt"));
    formLayout->setWidget(2, QFormLayout::FieldRole, teSalt);

    btnEncrypt = new QPushButton(centralwidget);
    btnEncrypt->setObjectName(QString::fromUtf8("btnEncrypt"));
    formLayout->setWidget(3, QFormLayout::FieldRole, btnEncrypt);

    label_3 = new QLabel(centralwidget);
    label_3->setObjectName(QString::fromUtf8("label_3"));
    formLayout->setWidget(4, QFormLayout::LabelRole, label_3);

    teHex = new QTextEdit(centralwidget);
    teHex->setObjectName(QString::fromUtf8("teHex"));
    formLayout->setWidget(4, QFormLayout::FieldRole, teHex);

    btnWrite = new QPushButton(centralwidget);
    btnWrite->setObjectName(QString::fromUtf8("btnWrite"));
    formLayout->setWidget(5, QFormLayout::FieldRole, btnWrite);

    btnRead = new QPushButton(centralwidget);
    btnRead->setObjectName(QString::fromUtf8("btnRead"));
    formLayout->setWidget(6, QFormLayout::FieldRole, btnRead);

    // Created last but shown under the camera list.
    btnRefresh = new QPushButton(centralwidget);
    btnRefresh->setObjectName(QString::fromUtf8("btnRefresh"));
    formLayout->setWidget(1, QFormLayout::FieldRole, btnRefresh);

    verticalLayout->addLayout(formLayout, 0);
    window->setCentralWidget(centralwidget);

    menubar = new QMenuBar(window);
    menubar->setObjectName(QString::fromUtf8("menubar"));
    menubar->setGeometry(QRect(0, 0, 582, 22));
    window->setMenuBar(menubar);

    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QString::fromUtf8("statusbar"));
    window->setStatusBar(statusbar);

    retranslateUi(window);

    QMetaObject::connectSlotsByName(window);
}

void MainWindowUi::retranslateUi(QMainWindow *window)
{
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Tessavo", nullptr));
    label->setText(QCoreApplication::translate("MainWindow", "Cameras", nullptr));
    label_4->setText(QCoreApplication::translate(
        "MainWindow", "Users fixed content \n (As salt or key \n fixed in program)", nullptr));
    teSalt->setHtml(QCoreApplication::translate(
        "MainWindow",
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'SimSun'; font-size:9pt; font-weight:400; font-style:normal;\">\n"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\">Tessavo-Camera01</p></body></html>",
        nullptr));
    btnEncrypt->setText(QCoreApplication::translate("MainWindow", "Encrypt", nullptr));
    label_3->setText(QCoreApplication::translate("MainWindow", "Encrypted content\n (write on camera)", nullptr));
    btnWrite->setText(QCoreApplication::translate("MainWindow", "Write to Camera", nullptr));
    btnRead->setText(QCoreApplication::translate("MainWindow", "Read from Camera", nullptr));
    btnRefresh->setText(QCoreApplication::translate("MainWindow", "Refresh", nullptr));
}
