#include "librarian_window.h"
#include "pty_pedal.h"
#include "scripted_prompts.h"

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace kv;

class TestLibrarianWindow : public QObject {
    Q_OBJECT
  private slots:
    void startsEmptyAndNotConnected() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{"/dev/ttyUSB1", "/dev/ttyUSB0"}; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QString("Kestova Librarian Version 1.2.2"));
        QCOMPARE(w.layout()->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QCOMPARE(w.listBox1->count(), 0);
        QCOMPARE(w.listBox2->count(), 0);
        QCOMPARE(w.connectedLabel->text(), QString("Not Connected"));
        QVERIFY(w.connectedLabel->styleSheet().contains("#ff0000"));
        QVERIFY(w.connectedLabel->styleSheet().contains("#ffc0cb"));
        QCOMPARE(w.portMenu->choices(), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
        QCOMPARE(w.portMenu->userChoice(), QString("/dev/ttyUSB0"));
        QVERIFY(w.portMenu->isEnabled());
        QVERIFY(!w.identified());
        QVERIFY(!w.link().serialPort()); // nothing opened at start, even with ports listed
        QCOMPARE(w.msg->text(), LibrarianWindow::helpText);
        QVERIFY(LibrarianWindow::helpText.startsWith(
            "Double click an item in the 'Patches' list to add it to the end"));
        QVERIFY(LibrarianWindow::helpText.endsWith(
            "\n\n<Control> + Left-click to clear the selection."));

        const QStringList captions{"Send to Pedal",  "Save to Disk",  "Load from Disk",
                                   "Get from Pedal", "Send to Pedal", "Save to Disk",
                                   "Load from Disk"};
        const QList<QPushButton*> buttons{
            w.sendSetListButton, w.saveSetListButton, w.loadSetListButton, w.getPatchesButton,
            w.sendPatchesButton, w.savePatchesButton, w.loadPatchesButton};
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->text(), captions[i]);
            QVERIFY(buttons[i]->styleSheet().contains(i < 3 ? "#00ffff" : "#ffff00"));
        }
        QCOMPARE(w.listBox1->accessibleName(), QString("Patches"));
        QCOMPARE(w.listBox2->accessibleName(), QString("Set List"));
        QCOMPARE(w.portMenu->accessibleName(), QString("Select Serial Port"));
        QCOMPARE(w.connectedLabel->accessibleName(), QString("Not Connected"));
    }

    void noPortsDisablesTheChooser() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        QCOMPARE(w.portMenu->choices(), QStringList{"No Serial Ports"});
        QCOMPARE(w.portMenu->currentText(), QString("No Serial Ports"));
        QVERIFY(!w.portMenu->isEnabled());
        emit w.portMenu->activated(0);
        QVERIFY(!w.link().serialPort());
    }

    void identificationKeepsTheWindowAliveButDeaf() {
        PtyPedal pedal;
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        w.link().setIdentifyWait(800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy clicks(w.getPatchesButton, &QPushButton::clicked);

        bool closed = true;
        bool busyShown = false;
        int paints = 0;
        QTimer::singleShot(200, [&] {
            pedal.send("KV\n");
            busyShown = w.busyLabel->isVisible() && w.busyLabel->text().contains(pedal.slavePath());
            QTest::mouseClick(w.getPatchesButton, Qt::LeftButton);
            closed = w.close();
            w.repaint();
            ++paints;
        });
        // A pick from the menu, as the user makes it.
        emit w.portMenu->activated(0);

        QVERIFY(busyShown);
        QVERIFY(!closed);
        QCOMPARE(paints, 1);
        QTest::qWait(50);
        QCOMPARE(clicks.count(), 0); // dropped, not replayed afterwards
        QVERIFY(w.isVisible());
        QVERIFY(!w.busyLabel->isVisible());
        QCOMPARE(w.connectedLabel->text(), QString("  Connected  "));
        QVERIFY(w.connectedLabel->styleSheet().contains("#98fb98"));
        QCOMPARE(w.connectedLabel->accessibleName(), QString("Connected"));
        QTest::mouseClick(w.getPatchesButton, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1); // and the window takes input again
    }

    void failedOpenIsReported() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{"/dev/kestova-no-such-port"}; });
        emit w.portMenu->activated(0);
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QVERIFY(prompts.notices[0].text.startsWith(
            "Could not open the serial port /dev/kestova-no-such-port."));
        QCOMPARE(w.connectedLabel->text(), QString("Not Connected"));
    }
};

QTEST_MAIN(TestLibrarianWindow)
#include "test_librarian_window.moc"
