#include "camera/simulated/simulatedcameras.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTranslator>
#include <QVBoxLayout>

// Records what passes through the translation function.
class RecordingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        seen << qMakePair(QString::fromLatin1(context), QString::fromUtf8(sourceText));
        return QString();
    }
    bool isEmpty() const override { return false; }
    mutable QList<QPair<QString, QString>> seen;
};

class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void widgets_data();
    void widgets();
    void layoutTree();
    void texts_data();
    void texts();
    void textsPassThroughTranslation();
    void windowFrame();
    void exampleContent();
    void buttonsReachTheirSlots_data();
    void buttonsReachTheirSlots();
    void refreshRunsBeforeTheWindowIsShown();
    void focusOrderFollowsCreation();
};

void TestForm::init()
{
    simulated::reset();
}

void TestForm::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");

    const int label = QFormLayout::LabelRole;
    const int field = QFormLayout::FieldRole;
    QTest::newRow("label") << "label"
                           << "QLabel" << 0 << label;
    QTest::newRow("cbDevice") << "cbDevice"
                              << "QComboBox" << 0 << field;
    QTest::newRow("btnRefresh") << "btnRefresh"
                                << "QPushButton" << 1 << field;
    QTest::newRow("label_4") << "label_4"
                             << "QLabel" << 2 << label;
    QTest::newRow("teSalt") << "teSalt"
                            << "QTextEdit" << 2 << field;
    QTest::newRow("btnEncrypt") << "btnEncrypt"
                                << "QPushButton" << 3 << field;
    QTest::newRow("label_3") << "label_3"
                             << "QLabel" << 4 << label;
    QTest::newRow("teHex") << "teHex"
                           << "QTextEdit" << 4 << field;
    QTest::newRow("btnWrite") << "btnWrite"
                              << "QPushButton" << 5 << field;
    QTest::newRow("btnRead") << "btnRead"
                             << "QPushButton" << 6 << field;
}

void TestForm::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(int, row);
    QFETCH(int, role);

    MainWindow w;
    auto *formLayout = w.findChild<QFormLayout *>(QStringLiteral("formLayout"));
    QVERIFY(formLayout);
    auto *widget = w.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), type);
    QCOMPARE(widget->parentWidget()->objectName(), QStringLiteral("centralwidget"));

    int actualRow = -1;
    QFormLayout::ItemRole actualRole;
    formLayout->getWidgetPosition(widget, &actualRow, &actualRole);
    QCOMPARE(actualRow, row);
    QCOMPARE(int(actualRole), role);
}

void TestForm::layoutTree()
{
    MainWindow w;
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    QWidget *central = w.centralWidget();
    QVERIFY(central);
    QCOMPARE(central->objectName(), QStringLiteral("centralwidget"));
    QCOMPARE(central->parent(), &w);

    auto *verticalLayout = qobject_cast<QVBoxLayout *>(central->layout());
    QVERIFY(verticalLayout);
    QCOMPARE(verticalLayout->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(verticalLayout->count(), 1);
    auto *formLayout = qobject_cast<QFormLayout *>(verticalLayout->itemAt(0)->layout());
    QVERIFY(formLayout);
    QCOMPARE(formLayout->objectName(), QStringLiteral("formLayout"));
    QCOMPARE(verticalLayout->stretch(0), 0);
    QCOMPARE(formLayout->rowCount(), 7);
    for (int row : {1, 3, 5, 6})
        QVERIFY2(!formLayout->itemAt(row, QFormLayout::LabelRole), qPrintable(QString::number(row)));
}

void TestForm::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("label") << "label"
                           << "Cameras";
    QTest::newRow("label_4") << "label_4"
                             << "Users fixed content \n (As salt or key \n fixed in program)";
    QTest::newRow("btnEncrypt") << "btnEncrypt"
                                << "Encrypt";
    QTest::newRow("label_3") << "label_3"
                             << "Encrypted content\n (write on camera)";
    QTest::newRow("btnWrite") << "btnWrite"
                              << "Write to Camera";
    QTest::newRow("btnRead") << "btnRead"
                             << "Read from Camera";
    QTest::newRow("btnRefresh") << "btnRefresh"
                                << "Refresh";
}

void TestForm::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    MainWindow w;
    QWidget *widget = w.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->property("text").toString(), text);
}

void TestForm::textsPassThroughTranslation()
{
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    {
        MainWindow w;
    }
    QCoreApplication::removeTranslator(&translator);

    QStringList mainWindowTexts;
    for (const auto &entry : translator.seen) {
        if (entry.first == QLatin1String("MainWindow"))
            mainWindowTexts << entry.second;
    }
    for (const char *text :
         {"Tessavo", "Cameras", "Users fixed content \n (As salt or key \n fixed in program)", "Encrypt",
          "Encrypted content\n (write on camera)", "Write to Camera", "Read from Camera", "Refresh"}) {
        QVERIFY2(mainWindowTexts.contains(QString::fromUtf8(text)), text);
    }
    const bool exampleTranslated = std::any_of(mainWindowTexts.cbegin(), mainWindowTexts.cend(), [](const QString &t) {
        return t.contains(QLatin1String("Tessavo-Camera01"));
    });
    QVERIFY(exampleTranslated);
}

void TestForm::windowFrame()
{
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Tessavo"));
    QCOMPARE(w.size(), QSize(582, 383));

    QMenuBar *menubar = w.menuBar();
    QCOMPARE(menubar->objectName(), QStringLiteral("menubar"));
    QCOMPARE(menubar->parent(), &w);
    QCOMPARE(menubar->geometry(), QRect(0, 0, 582, 22));
    QVERIFY(menubar->actions().isEmpty());

    QStatusBar *statusbar = w.statusBar();
    QCOMPARE(statusbar->objectName(), QStringLiteral("statusbar"));
    QCOMPARE(statusbar->parent(), &w);
    QVERIFY(statusbar->currentMessage().isEmpty());

    QVERIFY(w.findChild<QTextEdit *>(QStringLiteral("teHex"))->toPlainText().isEmpty());
    QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("cbDevice"))->count(), 0);
}

void TestForm::exampleContent()
{
    MainWindow w;
    auto *teSalt = w.findChild<QTextEdit *>(QStringLiteral("teSalt"));
    QCOMPARE(teSalt->toPlainText(), QStringLiteral("Tessavo-Camera01"));
    QCOMPARE(teSalt->toPlainText().size(), 16);

    QTextDocument *doc = teSalt->document();
    QCOMPARE(doc->blockCount(), 1);
    const QTextBlock block = doc->firstBlock();
    const QTextBlockFormat blockFormat = block.blockFormat();
    QCOMPARE(blockFormat.topMargin(), 0.0);
    QCOMPARE(blockFormat.bottomMargin(), 0.0);
    QCOMPARE(blockFormat.leftMargin(), 0.0);
    QCOMPARE(blockFormat.rightMargin(), 0.0);
    QCOMPARE(blockFormat.indent(), 0);
    QCOMPARE(blockFormat.textIndent(), 0.0);

    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        QCOMPARE(format.font().family(), QStringLiteral("SimSun"));
        QCOMPARE(format.font().pointSizeF(), 9.0);
        QCOMPARE(format.font().weight(), int(QFont::Normal));
    }
}

void TestForm::buttonsReachTheirSlots_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("call");

    // Each slot's first library call shows that the click got there.
    QTest::newRow("btnRefresh") << "btnRefresh"
                                << "MV_CC_CloseDevice(h1)";
    QTest::newRow("btnWrite") << "btnWrite"
                              << "MV_CC_WriteMemory(h1, 0x7200000, 512)";
    QTest::newRow("btnRead") << "btnRead"
                             << "MV_CC_ReadMemory(h1, 0x7200000, 512)";
}

void TestForm::buttonsReachTheirSlots()
{
    QFETCH(QString, button);
    QFETCH(QString, call);

    simulated::setCameras({{simulated::Transport::Usb3, QStringLiteral("M"), QStringLiteral("S1")}});
    MainWindow w;
    w.findChild<QTextEdit *>(QStringLiteral("teHex"))->setPlainText(QStringLiteral("0a"));
    simulated::clearJournal();
    clickButton(w, button);
    QVERIFY(!simulated::journal().isEmpty());
    QCOMPARE(simulated::journal().first(), call);
}

void TestForm::refreshRunsBeforeTheWindowIsShown()
{
    simulated::setCameras({{simulated::Transport::Usb3, QStringLiteral("M"), QStringLiteral("S1")}});
    MainWindow w;
    QVERIFY(!w.isVisible());
    QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("cbDevice"))->count(), 1);
    QCOMPARE(simulated::journal().first(), QStringLiteral("MV_CC_EnumDevices(5)"));
}

void TestForm::focusOrderFollowsCreation()
{
    MainWindow w;
    // The widgets that Tab reaches, in the chain's order; the text edits' own
    // viewports and scroll bars are not the form's.
    QStringList order;
    QWidget *central = w.centralWidget();
    for (QWidget *next = central->nextInFocusChain(); next != central; next = next->nextInFocusChain()) {
        if (next->parentWidget() == central && (next->focusPolicy() & Qt::TabFocus))
            order << next->objectName();
    }
    QCOMPARE(order, (QStringList{"cbDevice", "teSalt", "btnEncrypt", "teHex", "btnWrite", "btnRead", "btnRefresh"}));
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
