/*
 * Drives a real LibrarianWindow and checks what the user sees: drawn contrast, the state at start,
 * the port chooser and the connection label. Each test builds its own window from a
 * ScriptedPrompts, which records the notices, and a callable that supplies the port names, so the
 * tests share no state. A connection is started by emitting the chooser's activated signal, either
 * with a pty standing in for the pedal or with a path that cannot be opened. The colour helpers at
 * the top serve the contrast test, which measures pixels grabbed from the list.
 */
#include "history/history_store.h"
#include "librarian/librarian_window.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

using namespace kv;

namespace {
// WCAG's relative luminance and contrast ratio.
double luminance(QColor c) {
    // Turns an 8-bit channel into linear light from 0 to 1. The scale is not proportional: 128
    // gives about 0.22, not 0.5.
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
// The order of the arguments does not matter, as the lighter colour always goes on top. Black and
// white give 1.05 / 0.05 = 21, two equal colours give 1.
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The pixel of an area that stands out most from `background`.
QColor strongest(const QImage& image, const QRect& area, QColor background) {
    // Starting from the background means that an area with nothing drawn in it returns the
    // background itself. Its contrast is then 1, so a missing number fails the 4.5 check instead
    // of passing unnoticed.
    QColor best = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (contrast(image.pixelColor(x, y), background) > contrast(best, background))
                best = image.pixelColor(x, y);
    return best;
}
} // namespace

class TestLibrarianWindow : public QObject {
    Q_OBJECT
  private slots:
    // Slot numbers and the mark of a row that differs, as drawn: at least 4.5:1 against the row.
    void slotNumbersAndMarksAreReadable() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Two rows drawn by the list's own delegate: slot 88 as it is, slot 89 changed here.
        QStandardItemModel rowsShown;
        for (int slot : {88, 89}) {
            auto* row = new QStandardItem(QStringLiteral("Patch %1").arg(slot));
            row->setData(slot, LibrarianWindow::slotRole);
            row->setData(static_cast<int>(slot == 89 ? Standing::BankChanged : Standing::Same),
                         LibrarianWindow::standingRole);
            rowsShown.appendRow(row);
        }
        w.listBox1->setModel(&rowsShown);
        QTest::qWait(50); // laid out and drawn
        const QImage image = w.listBox1->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        // Row rectangles are in widget coordinates, the grabbed image in device pixels. At a ratio
        // of 2, a row at y 20 and 20 high is found at y 40 and 40 high.
        const auto pixels = [ratio](const QRect& r) {
            return QRect((r.topLeft() * ratio), (r.size() * ratio));
        };
        const QRect first = w.listBox1->rowRect(0);
        const QRect second = w.listBox1->rowRect(1);
        // Sampled just inside the corner of the first row, and used as the background for both
        // rows.
        const QColor background = image.pixelColor(pixels(first).topLeft() + QPoint(1, 1));
        // The gutter: the number, then the mark, left of the name.
        const int nameLeft = w.listBox1->fontMetrics().horizontalAdvance("000");
        // The right edge is moved so that the width left is nameLeft: for a row 200 wide and a
        // nameLeft of 24 it moves by -176, leaving 24. One pixel is cut at top and bottom to keep
        // out the neighbouring rows.
        const QColor number = strongest(
            image, pixels(first.adjusted(0, 1, -first.width() + nameLeft, -1)), background);
        QVERIFY2(contrast(number, background) >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3")
                                .arg(number.name(), background.name())
                                .arg(contrast(number, background))));
        const QColor mark = strongest(image,
                                      pixels(QRect(second.left() + nameLeft / 2, second.top() + 1,
                                                   nameLeft, second.height() - 2)),
                                      background);
        QVERIFY2(contrast(mark, background) >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3")
                                .arg(mark.name(), background.name())
                                .arg(contrast(mark, background))));
    }

    void startsEmptyAndNotConnected() {
        ScriptedPrompts prompts;
        // The ports are given in descending order, so the check of the choices below also proves
        // that the chooser sorts them and preselects the first.
        LibrarianWindow w(prompts, [] { return QStringList{"/dev/ttyUSB1", "/dev/ttyUSB0"}; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), "Kestova Librarian Version " + kv::suiteVersion);
        QCOMPARE(w.layout()->sizeConstraint(), QLayout::SetFixedSize);
        // Compared after the window is shown, because the layout sets both limits when it is
        // activated.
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
        // Only the beginning and the end of the help are pinned; the text between may change.
        QVERIFY(LibrarianWindow::helpText.startsWith(
            "Double click an item in the 'Patches' list to add it to the end"));
        QVERIFY(LibrarianWindow::helpText.endsWith(
            "\n\n<Control> + Left-click to clear the selection."));

        // Captions and buttons are matched by index: 0 to 2 are the set list's buttons, 3 to 6
        // those of the patches. The colour check below splits at the same place, so a new button
        // has to go into both lists at the same position.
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

    // A history that is off is said as soon as the window is up, before anything is asked of it.
    void saysAtStartThatTheHistoryIsOff() {
        QTemporaryDir data;
        const QByteArray was = qgetenv("XDG_DATA_HOME");
        // Set before defaultPath() is asked and before the window is built, so that both work with
        // the temporary directory.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        // Runs on an early return from a failed check too. As it is declared before the window and
        // after the directory, the window goes first, then the variable is put back, then the
        // directory is removed.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", was); });
        // Opening a file for writing creates the file but not its directories.
        QVERIFY(QDir().mkpath(QFileInfo(HistoryStore::defaultPath()).absolutePath()));
        QFile shared(HistoryStore::defaultPath()); // others may write it: not used
        QVERIFY(shared.open(QIODevice::WriteOnly));
        // setPermissions replaces the whole set, so the present bits are kept and one is added.
        QVERIFY(shared.setPermissions(shared.permissions() | QFileDevice::WriteOther));
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Waits, since the notice may come only once the event loop runs.
        QTRY_COMPARE(prompts.notices.size(), 1);
        QVERIFY2(prompts.notices.at(0).text.startsWith("History is off"),
                 qPrintable(prompts.notices.at(0).text));
        QVERIFY(!w.historyNote->isHidden());
        QVERIFY(!w.historyOn());
    }

    void noPortsDisablesTheChooser() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        QCOMPARE(w.portMenu->choices(), QStringList{"No Serial Ports"});
        QCOMPARE(w.portMenu->currentText(), QString("No Serial Ports"));
        QVERIFY(!w.portMenu->isEnabled());
        // Emitting the signal by hand works on a disabled chooser as well, so the handler itself
        // must refuse the placeholder entry.
        emit w.portMenu->activated(0);
        QVERIFY(!w.link().serialPort());
    }

    void identificationKeepsTheWindowAliveButDeaf() {
        PtyPedal pedal;
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        // Leaves room for the callback at 200 ms to run while identification is still waiting.
        w.link().setIdentifyWait(800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy clicks(w.getPatchesButton, &QPushButton::clicked);

        // Each starts at the value that fails its check, so a callback that never ran cannot pass.
        bool closed = true;
        bool busyShown = false;
        int paints = 0;
        // Runs from inside the activated signal below, which returns only when identification is
        // over. The reply is written first, but the window cannot act on it until this callback
        // returns, so the click and the close still meet a busy window.
        QTimer::singleShot(200, [&] {
            pedal.send("KV\n");
            busyShown = w.busyLabel->isVisible() && w.busyLabel->text().contains(pedal.slavePath());
            QTest::mouseClick(w.getPatchesButton, Qt::LeftButton);
            // close() returns false when the window ignores the close event.
            closed = w.close();
            w.repaint();
            // Counts runs that got past the repaint, not paint events.
            ++paints;
        });
        // A pick from the menu, as the user makes it.
        emit w.portMenu->activated(0);

        QVERIFY(busyShown);
        QVERIFY(!closed);
        QCOMPARE(paints, 1);
        // Gives a click that was merely held back the time to arrive.
        QTest::qWait(50);
        QCOMPARE(clicks.count(), 0); // dropped, not replayed afterwards
        QVERIFY(w.isVisible());
        QVERIFY(!w.busyLabel->isVisible());
        QCOMPARE(w.connectedLabel->text(), QString("  Connected  "));
        QVERIFY(w.connectedLabel->styleSheet().contains("#98fb98"));
        // The visible text is padded with spaces; the accessible name is not.
        QCOMPARE(w.connectedLabel->accessibleName(), QString("Connected"));
        QTest::mouseClick(w.getPatchesButton, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1); // and the window takes input again
    }

    void failedOpenIsReported() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{"/dev/kestova-no-such-port"}; });
        emit w.portMenu->activated(0);
        // Compared without waiting: the notice has to be there when the signal returns.
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QVERIFY(prompts.notices[0].text.startsWith(
            "Could not open the serial port /dev/kestova-no-such-port."));
        QCOMPARE(w.connectedLabel->text(), QString("Not Connected"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TestLibrarianWindow)
#include "test_librarian_window.moc"
