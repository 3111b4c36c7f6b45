// A writing batch under way while the station goes on: an event noted before
// it, a sync while it is answered, an event noted meanwhile. Run by
// record-batch.py against a throwaway server, which counts what arrived.
//   record-batch URI
#include "camera/cameracontrol.h"
#include "record/record.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTextStream>

#include <poll.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc != 2)
        return 2;
    QString error;
    QString warning;
    std::unique_ptr<record::Record> r =
        record::open(QString::fromLocal8Bit(argv[1]), QStringLiteral("batch"), &error, &warning);
    if (!r) {
        out << "open: " << error << "\n";
        return 1;
    }
    CameraIdentity camera;
    camera.transport = CAMERA_TL_USB3;
    camera.serial = QStringLiteral("B1");
    const QJsonObject fields{{QStringLiteral("transport"), QStringLiteral("usb3")},
                             {QStringLiteral("serial"), QStringLiteral("B1")},
                             {QStringLiteral("model"), QStringLiteral("U")},
                             {QStringLiteral("content"), QStringLiteral("0a")}};
    r->note(QStringLiteral("before"), fields);
    r->beginWriting({record::Writing{camera, fields, QByteArray("\x0a"), false}});
    // The batch is under way until its answers are read below.
    const bool synced = r->sync();
    r->note(QStringLiteral("meanwhile"), fields);
    std::optional<std::vector<record::Verdict>> verdicts;
    while (!(verdicts = r->writingDone())) {
        pollfd fd{r->fd(), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    const bool after = r->sync();
    out << "synced " << synced << " " << after << " verdicts " << verdicts->size() << " " << int(verdicts->front().is)
        << "\n";
    return synced && after ? 0 : 1;
}
