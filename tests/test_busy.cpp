// The busy state as a person meets it: what it drops, what it refuses, what it greys, and the
// dialog that can always be answered.

#include "common/busy_window.h"
#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/trace.h"
#include "support/user_input.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace kv;

namespace {
struct Window : QWidget {
    QPushButton* coloured = makeColouredButton("Update Pedal", "CYAN", 15, this);
    QPushButton* off = makeColouredButton("Off anyway", "YELLOW", 2, this);
    QComboBox* chooser = new QComboBox(this);
    Window() {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(coloured);
        layout->addWidget(off);
        layout->addWidget(chooser);
        chooser->addItem("/dev/ttyUSB0");
        off->setEnabled(false);
        new BusyLook(this);
    }
};

QColor background(QPushButton* button) {
    return button->grab().toImage().pixelColor(6, 6);
}
} // namespace

class TestBusy : public QObject {
    Q_OBJECT
  private slots:
    void dropsWindowInputButAnswersItsDialog() {
        Window w;
        WidgetPrompts prompts(&w);
        prompts.setNativeDialogs(false);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy clicks(w.coloured, &QPushButton::clicked);
        const QColor cyan = background(w.coloured);
        QCOMPARE(cyan, QColor(0x00, 0xFF, 0xFF));

        {
            // Busy work that is over at once does not flash the window grey (when the machine
            // let it be over before the grey was due).
            QElapsedTimer briefly;
            briefly.start();
            BusyScope brief("Identifying");
            QTest::qWait(20);
            if (briefly.elapsed() < BusyLook::greyAfterMs - 10)
                QVERIFY(w.coloured->isEnabled());
        }
        QVERIFY(w.coloured->isEnabled());
        {
            BusyScope busy("Uploading");
            QTest::qWait(BusyLook::greyAfterMs + 50);
            // Greyed: disabled, and the colour gone.
            QVERIFY(!w.coloured->isEnabled() && !w.chooser->isEnabled());
            QVERIFY(background(w.coloured) != cyan);
            QVERIFY(background(w.coloured).saturation() < cyan.saturation() / 2);

            w.coloured->setEnabled(true); // even a live button hears nothing while busy
            user::click(w.coloured);
            user::key(&w, Qt::Key_Space);
            QCOMPARE(clicks.count(), 0);
            QVERIFY(!user::closeWindow(&w));
            w.coloured->setEnabled(false);

            // A notice shown now is a mistake, said so on stderr; it can still be answered.
            TraceCapture trace;
            DialogDriver dialogs;
            dialogs.expect("Information", "Shown while busy", DialogDriver::press(Qt::Key_Return));
            prompts.popupInfo("Shown while busy");
            QVERIFY2(dialogs.failures.isEmpty() && dialogs.pending() == 0,
                     qPrintable(dialogs.report()));
            QCOMPARE(trace.errorLines.size(), 1);
            QVERIFY(trace.errorLines[0].startsWith(
                "Programming error: \"Shown while busy\" shown while busy (Uploading)"));
        }

        // Back as it was: the coloured button live and cyan, the one that was off still off.
        QVERIFY(w.coloured->isEnabled() && w.chooser->isEnabled());
        QVERIFY(!w.off->isEnabled());
        QCOMPARE(background(w.coloured), cyan);
        user::click(w.coloured);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(user::closeWindow(&w));
    }
};

QTEST_MAIN(TestBusy)
#include "test_busy.moc"
