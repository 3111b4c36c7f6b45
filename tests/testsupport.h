#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstring>

// Collects the lines written to the default debug category (the window's own
// log) while it lives. Other categories (device watcher, simulated cameras)
// are kept apart in otherLines.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines;
    QStringList otherLines;

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (!s_current)
            return;
        if (!context.category || std::strcmp(context.category, "default") == 0)
            s_current->lines << message;
        else
            s_current->otherLines << QString::fromLatin1(context.category) + QLatin1String(": ") + message;
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// A left click on the window's push button of that object name, as a person would.
inline void clickButton(QWidget &window, const QString &name)
{
    QTest::mouseClick(window.findChild<QPushButton *>(name), Qt::LeftButton);
}

// The entries of the window's Cameras list, in order.
inline QStringList cameraEntries(const QWidget &window)
{
    QStringList out;
    if (const auto *cb = window.findChild<QComboBox *>(QStringLiteral("cbDevice"))) {
        for (int i = 0; i < cb->count(); ++i)
            out << cb->itemText(i);
    }
    return out;
}

// While it lives, records and closes every modal message box as soon as it
// shows, so that actions that open one can be tested without a person.
class MessageBoxCloser : public QObject
{
public:
    struct Box
    {
        QPointer<QWidget> parent;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };

    MessageBoxCloser()
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes.append(
                Box{box->parentWidget(), box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
            box->done(QMessageBox::Ok);
        });
        m_timer.start();
    }

    QList<Box> boxes;

private:
    QTimer m_timer;
};

#endif
