#include "buildsettings.h"
#include "camera/cameracontrol.h"
#include "camera/simulated/simulatedcameras.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTextEdit>

#include <memory>

// Whatever the operator and the cameras do, the salt never reaches a log line.
class TestNoSalt : public QObject
{
    Q_OBJECT

private slots:
    void saltNeverLogged();
};

static QStringList s_all;

static void captureAll(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_all << message;
}

void TestNoSalt::saltNeverLogged()
{
    const QString salt = QString::fromLatin1(buildsettings::salt);
    const QStringList functions{"MV_CC_EnumDevices", "MV_CC_CreateHandle", "MV_CC_OpenDevice",   "MV_CC_ReadMemory",
                                "MV_CC_WriteMemory", "MV_CC_CloseDevice",  "MV_CC_DestroyHandle"};
    const QtMessageHandler previous = qInstallMessageHandler(captureAll);
    QRandomGenerator random(20261231);
    simulated::reset();
    simulated::setCameras({{simulated::Transport::Usb3, "M", "S1"}});
    auto window = std::make_unique<MainWindow>();
    MessageBoxCloser boxes;

    auto someText = [&]() {
        switch (random.bounded(4)) {
        case 0:
            return QString(salt);
        case 1:
            return salt + QString::fromLatin1(buildsettings::suffix);
        case 2:
            return QString::fromLatin1(salt.toLatin1().toHex());
        default:
            return QString::number(random.generate64(), 16);
        }
    };

    for (int step = 0; step < 400; ++step) {
        switch (random.bounded(10)) {
        case 0:
            window->findChild<QTextEdit *>(QStringLiteral("teSalt"))->setPlainText(someText());
            break;
        case 1:
            clickButton(*window, QStringLiteral("btnEncrypt"));
            break;
        case 2:
            window->findChild<QTextEdit *>(QStringLiteral("teHex"))->setPlainText(someText());
            break;
        case 3:
            clickButton(*window, QStringLiteral("btnWrite"));
            break;
        case 4:
            clickButton(*window, QStringLiteral("btnRead"));
            break;
        case 5:
            clickButton(*window, QStringLiteral("btnRefresh"));
            break;
        case 6:
            simulated::failNext(functions[random.bounded(functions.size())], CAMERA_E_TIMEOUT);
            break;
        case 7: {
            std::vector<simulated::CameraSpec> cameras;
            for (int i = random.bounded(3); i > 0; --i)
                cameras.push_back({simulated::Transport::GigE, "G", QString::number(i)});
            simulated::setCameras(cameras);
            break;
        }
        case 8: {
            // A block holding the salt itself, with a length in or out of range.
            QByteArray block(512, '\0');
            block.replace(4, 17, salt.toLatin1());
            block[0] = char(random.bounded(2) ? 17 : 0xff);
            simulated::setMemory(0, simulated::kMemoryBase, block);
            break;
        }
        default:
            window = std::make_unique<MainWindow>();
            break;
        }
    }
    window.reset();
    qInstallMessageHandler(previous);

    QVERIFY(s_all.size() > 50);
    for (const QString &line : qAsConst(s_all))
        QVERIFY2(!line.contains(salt, Qt::CaseInsensitive), qPrintable(line));
}

QTEST_MAIN(TestNoSalt)
#include "tst_nosalt.moc"
