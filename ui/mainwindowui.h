#ifndef MAINWINDOWUI_H
#define MAINWINDOWUI_H

#ifndef TESSAVO_LAYER_UI
#error "ui/mainwindowui.h: only targets that link tessavo_ui include it"
#endif

class QComboBox;
class QFormLayout;
class QLabel;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QVBoxLayout;
class QWidget;

// The window's widgets. Owns nothing: the widgets belong to the window.
class MainWindowUi
{
public:
    QWidget *centralwidget = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QFormLayout *formLayout = nullptr;
    QLabel *label = nullptr;
    QComboBox *cbDevice = nullptr;
    QLabel *label_4 = nullptr;
    QTextEdit *teSalt = nullptr;
    QPushButton *btnEncrypt = nullptr;
    QLabel *label_3 = nullptr;
    QTextEdit *teHex = nullptr;
    QPushButton *btnWrite = nullptr;
    QPushButton *btnRead = nullptr;
    QPushButton *btnRefresh = nullptr;
    QMenuBar *menubar = nullptr;
    QStatusBar *statusbar = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

#endif
