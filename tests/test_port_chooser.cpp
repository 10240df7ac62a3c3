// The port chooser follows the ports present, and the link finds its pedal again when the pedal's
// port comes back.

#include "common/port_chooser.h"
#include "core/busy.h"
#include "core/port_watcher.h"
#include "core/trace.h"
#include "firmware_updater/firmware_updater_window.h"
#include "librarian/librarian_window.h"
#include "support/pedal_rig.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"

#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace kv;

namespace {
struct Listing {
    QString device;
    QString description;
};
QStringList entries(const PortChooser& c) {
    QStringList e;
    for (int i = 0; i < c.count(); ++i)
        e << c.entryDescription(i);
    return e;
}
// The librarian picks the pedal on the chooser's first port; then the pedal's cable is pulled.
void pickThenUnplug(LibrarianWindow& w, PtyPedal& pedal) {
    QVERIFY(connectToPedal(w, pedal));
    pedal.unplug();
    QTRY_VERIFY(!w.identified());
}
} // namespace

class TestPortChooser : public QObject {
    Q_OBJECT
    QTemporaryDir config;
  private slots:
    void initTestCase() {
        // The remembered port lives in the user's settings: here, in a folder of the test's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }

    void followsThePortsPresent() {
        QList<Listing> present{{"/dev/ttyUSB1", ""}, {"/dev/ttyUSB0", "USB2.0-Serial (QinHeng)"}};
        int listings = 0;
        PortChooser chooser([&] {
            ++listings;
            QStringList names;
            for (const Listing& l : present)
                names << l.device;
            return names;
        });
        chooser.setDescriber([&](const QString& device) {
            for (const Listing& l : present)
                if (l.device == device)
                    return l.description;
            return QString();
        });
        QSignalSpy picks(&chooser, &PortChooser::picked);
        QCOMPARE(entries(chooser),
                 (QStringList{"/dev/ttyUSB0 \u2014 USB2.0-Serial (QinHeng)", "/dev/ttyUSB1"}));
        QCOMPARE(chooser.userChoice(), QString("/dev/ttyUSB0"));
        chooser.setCurrentIndex(1);

        // Plugged in: sorted in, the shown entry stays.
        present << Listing{"/dev/ttyACM0", "Kestova Pedal (Kestova)"};
        chooser.refresh();
        QCOMPARE(chooser.choices(), (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
        QCOMPARE(chooser.userChoice(), QString("/dev/ttyUSB1"));
        // The shown one unplugged: the first is shown.
        present.removeAt(0);
        chooser.refresh();
        QCOMPARE(chooser.userChoice(), QString("/dev/ttyACM0"));
        // Picks give the device name alone, never the description.
        emit chooser.activated(0);
        QCOMPARE(picks.count(), 1);
        QCOMPARE(picks[0][0].toString(), QString("/dev/ttyACM0"));
        // All gone, then one back: disabled with "No Serial Ports", usable again.
        present.clear();
        chooser.refresh();
        QCOMPARE(entries(chooser), QStringList{"No Serial Ports"});
        QVERIFY(!chooser.isEnabled());
        emit chooser.activated(0);
        QCOMPARE(picks.count(), 1);
        present << Listing{"/dev/ttyUSB3", ""};
        // The system's notice of a plug lists again (where no notices come, opening the list does).
        auto* watcher = chooser.findChild<PortWatcher*>();
        QVERIFY(watcher);
        const int before = listings;
        emit watcher->portsChanged();
        QCOMPARE(listings, before + 1);
        QCOMPARE(chooser.userChoice(), QString("/dev/ttyUSB3"));
        QVERIFY(chooser.isEnabled());
    }

    // Ports the system does not list, given with --port: first, in their order, marked, and
    // opened only when picked; the system's ports follow, sorted; a given one it also lists is
    // not shown twice.
    void portsGivenOnTheCommandLine() {
        QCOMPARE(givenPortsIn({"KV-Librarian", "--port", "/dev/pts/7", "-style", "fusion",
                               "--port=/dev/rfcomm0", "--port"}),
                 (QStringList{"/dev/pts/7", "/dev/rfcomm0"}));
        setGivenPorts({"/dev/pts/7", "/dev/rfcomm0"});
        const auto forget = qScopeGuard([] { setGivenPorts({}); });
        QStringList listed;
        PortChooser chooser([&] { return listed; });
        chooser.setDescriber([](const QString&) { return QStringLiteral("USB serial"); });
        QSignalSpy picks(&chooser, &PortChooser::picked);
        QCOMPARE(entries(chooser), (QStringList{"/dev/pts/7 \u2014 given on the command line",
                                                "/dev/rfcomm0 \u2014 given on the command line"}));
        QVERIFY(chooser.hasPorts() && chooser.isEnabled());
        listed = {"/dev/ttyUSB1", "/dev/rfcomm0", "/dev/ttyACM0"};
        chooser.refresh();
        QCOMPARE(chooser.choices(),
                 (QStringList{"/dev/pts/7", "/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyUSB1"}));
        QCOMPARE(chooser.entryDescription(2), QString("/dev/ttyACM0 \u2014 USB serial"));
        // The box shows the device alone, so no description widens a window; the tooltip and
        // the drop-down say what it is.
        QCOMPARE(chooser.currentText(), QString("/dev/pts/7"));
        QCOMPARE(chooser.toolTip(), QString("/dev/pts/7 \u2014 given on the command line"));
        const int boxWidth = chooser.sizeHint().width();
        chooser.setDescriber([](const QString&) { return QString(100, QChar('x')); });
        QCOMPARE(chooser.sizeHint().width(), boxWidth);
        QVERIFY(chooser.view()->minimumWidth() > boxWidth);
        QCOMPARE(picks.count(), 0);
        emit chooser.activated(1);
        QCOMPARE(picks.value(0).value(0).toString(), QString("/dev/rfcomm0"));
    }

    // The programs list the ports later: the box claims nothing (not even "No Serial Ports")
    // until the listing has come, once the window is on screen, or at once for whatever asks for
    // the choices sooner. Either way there is one listing, and the remembered port comes first.
    void firstListingOnceTheWindowIsUp_data() {
        QTest::addColumn<bool>("askedFirst");
        QTest::newRow("window shown") << false;
        QTest::newRow("asked before it is shown") << true;
    }
    void firstListingOnceTheWindowIsUp() {
        QFETCH(bool, askedFirst);
        rememberPort("/dev/ttyUSB1", "");
        std::atomic<int> listings = 0;
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, PortLister::listedLater([&] {
                                    ++listings;
                                    return QStringList{"/dev/ttyUSB1", "/dev/ttyUSB0"};
                                }));
        QSignalSpy listed(w.portMenu, &PortChooser::portsListed);
        QCOMPARE(w.portMenu->count(), 0);
        QVERIFY(!w.portMenu->isEnabled());
        if (askedFirst)
            QCOMPARE(w.portMenu->userChoice(), QString("/dev/ttyUSB1"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(listed.count(), 1);
        QCOMPARE(w.portMenu->choices(), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
        QCOMPARE(w.portMenu->currentText(), QString("/dev/ttyUSB1"));
        QVERIFY(w.portMenu->isEnabled());
        QTest::qWait(20); // the window's first frame has long been painted: nothing lists again
        QCOMPARE(listings, 1);
        QCOMPARE(listed.count(), 1);
    }

    void udevMonitorOrRescanFallback() {
        int listings = 0;
        PortChooser chooser([&] {
            ++listings;
            return QStringList{"/dev/ttyUSB0"};
        });
        chooser.show();
        const auto* watcher = chooser.findChild<PortWatcher*>();
        const int before = listings;
        chooser.showPopup();
        chooser.hidePopup();
        if (watcher->isLive()) {
            QCOMPARE(listings, before); // the system says when to list again
        } else {
            QCOMPARE(listings, before + 1); // no notices here: listed when opened
            QSKIP("no udev monitor on this machine (a container?); the fallback was checked");
        }
    }

    void remembersThePedalsPort() {
        PtyPedal pedal;
        {
            ScriptedPrompts prompts;
            LibrarianWindow w(prompts, [&] {
                return QStringList{"/dev/ttyAAA0", pedal.slavePath()};
            });
            // The usual wait: what is tested is the port remembered, not how fast a busy
            // machine identifies.
            QVERIFY(connectToPedal(w, pedal));
        }
        ScriptedPrompts prompts;
        LibrarianWindow next(prompts, [&] {
            return QStringList{"/dev/ttyAAA0", pedal.slavePath()};
        });
        QCOMPARE(next.portMenu->userChoice(), pedal.slavePath()); // shown first, and not opened
        QVERIFY(!next.link().serialPort());
        QCOMPARE(next.connectedLabel->text(), QString("Not Connected"));
    }

    // Another board that took the pedal's old name is not preselected where a pick flashes it:
    // the remembered port comes first only when its USB serial number matches.
    void preselectsOnlyTheSameDevice() {
        PtyPedal pedal;
        QString serialNow = "KS-0042";
        setPortSerialNumberSource([&](const QString& device) {
            return device == pedal.slavePath() ? serialNow : QString();
        });
        const auto forget = qScopeGuard([] { setPortSerialNumberSource({}); });
        const auto ports = [&] { return QStringList{"/dev/aaa0", pedal.slavePath()}; };
        {
            ScriptedPrompts prompts;
            LibrarianWindow w(prompts, ports);
            QVERIFY(connectToPedal(w, pedal, 300));
        }
        ScriptedPrompts prompts;
        QCOMPARE(FirmwareUpdaterWindow(prompts, ports).portMenu->userChoice(), pedal.slavePath());
        serialNow = "GPS-7"; // another device under that name now
        QCOMPARE(FirmwareUpdaterWindow(prompts, ports).portMenu->userChoice(),
                 QString("/dev/aaa0"));
        serialNow.clear(); // one without a serial number
        QCOMPARE(FirmwareUpdaterWindow(prompts, ports).portMenu->userChoice(),
                 QString("/dev/aaa0"));

        const RememberedPort noSerial{"/dev/ttyS1", ""};
        const QStringList choices{"/dev/ttyS0", "/dev/ttyS1"};
        QCOMPARE(preselectedPort(choices, noSerial, [](const QString&) { return QString(); }),
                 QString("/dev/ttyS1")); // neither has one: the same built-in port
        QCOMPARE(preselectedPort(choices, {"/dev/ttyS5", ""}, {}), QString("/dev/ttyS0"));
    }

    // Picking the port the pedal is connected on keeps the connection and says so; picking a port
    // that did not answer tries it afresh.
    void pickingTheConnectedPortAgain() {
        PtyPedal pedal;
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&] { return QStringList{pedal.slavePath()}; });
        w.link().setIdentifyWait(300);
        emit w.portMenu->activated(0); // says nothing: not the pedal yet
        QVERIFY(!w.identified());
        pedal.greetOnOpen(); // now it answers
        emit w.portMenu->activated(0);
        QVERIFY(w.identified());
        const int openings = pedal.openings();
        emit w.portMenu->activated(0);
        QVERIFY(w.identified());
        QCOMPARE(pedal.openings(), openings); // not opened again
        QVERIFY2(prompts.notices.isEmpty(), qPrintable(prompts.lastText()));
        QCOMPARE(w.busyLabel->text(),
                 QString("Already connected to the pedal on %1.").arg(pedal.slavePath()));

        // The same port under another name (a link, as the system's by-id names are).
        QTemporaryDir dir;
        const QString byId = dir.filePath("usb-Kestova-if00");
        QVERIFY(QFile::link(pedal.slavePath(), byId));
        QVERIFY(w.link().change_dropdown(byId));
        QVERIFY(w.identified());
        QCOMPARE(pedal.openings(), openings);
        QCOMPARE(w.busyLabel->text(), QString("Already connected to the pedal on %1.").arg(byId));
    }

    // The pedal's cable is pulled and put back: the port comes back under the same name and the
    // librarian connects by itself, when no busy work runs.
    void reconnectsWhenThePortComesBack() {
        QTemporaryDir dir;
        const QString port = dir.filePath("pedal"); // the name the system gives the pedal
        auto first = std::make_unique<PtyPedal>();
        QVERIFY(QFile::link(first->slavePath(), port));
        bool present = true;
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&] { return present ? QStringList{port} : QStringList{}; });
        pickThenUnplug(w, *first);
        if (QTest::currentTestFailed())
            return;
        prompts.notices.clear();
        present = false;
        w.portMenu->refresh(); // what the system's unplug notice does
        first.reset();

        PtyPedal second;
        QFile::remove(port);
        QVERIFY(QFile::link(second.slavePath(), port));
        present = true;
        {
            BusyScope busy("Sending"); // never in the middle of busy work
            w.portMenu->refresh();
            QTest::qWait(50);
            QVERIFY(!w.link().serialPort() || !w.link().serialPort()->isOpen());
        }
        second.greetOnOpen();
        QTRY_VERIFY_WITH_TIMEOUT(w.identified(), 3000);
        QTRY_COMPARE(w.busyLabel->text(), QString("Reconnected to the pedal on %1.").arg(port));
        QVERIFY(prompts.notices.isEmpty());
    }

    // Back under another name (another USB socket): found by its serial number, and shown.
    void reconnectsByUsbSerialNumber() {
        QTemporaryDir dir;
        QStringList present{dir.filePath("ttyUSB0")};
        auto first = std::make_unique<PtyPedal>();
        QVERIFY(QFile::link(first->slavePath(), present[0]));
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&] { return present; });
        w.link().serialNumberOf = [](const QString& device) {
            return device.endsWith("ttyUSB0") || device.endsWith("ttyUSB3") ? QString("KS-0042")
                                                                            : QString();
        };
        pickThenUnplug(w, *first);
        if (QTest::currentTestFailed())
            return;
        first.reset();

        PtyPedal second;
        QVERIFY(QFile::link(second.slavePath(), dir.filePath("ttyUSB3")));
        QVERIFY(QFile::link("/dev/null", dir.filePath("ttyS9"))); // another port, no serial number
        present = {dir.filePath("ttyS9"), dir.filePath("ttyUSB3")};
        second.greetOnOpen();
        w.portMenu->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(w.identified(), 3000);
        QCOMPARE(w.portMenu->userChoice(), dir.filePath("ttyUSB3"));
    }

    // Another device under the pedal's old name (another serial number) is left alone: opening
    // it would toggle its DTR and hold it from its own program.
    void noReconnectToAnotherDevice() {
        QTemporaryDir dir;
        const QString port = dir.filePath("ttyUSB0");
        auto first = std::make_unique<PtyPedal>();
        QVERIFY(QFile::link(first->slavePath(), port));
        bool pedalThere = true;
        ScriptedPrompts prompts;
        QStringList present{port};
        LibrarianWindow w(prompts, [&] { return present; });
        w.link().serialNumberOf = [&](const QString&) {
            return pedalThere ? QString("KS-0042") : QString("GPS-7");
        };
        pickThenUnplug(w, *first);
        if (QTest::currentTestFailed())
            return;
        first.reset();
        w.portMenu->refresh(); // the name gone for a moment
        PtyPedal other;
        other.greetOnOpen("$GPGGA\n");
        QFile::remove(port);
        QVERIFY(QFile::link(other.slavePath(), port));
        pedalThere = false;
        w.portMenu->refresh();
        QTest::qWait(500);
        QCOMPARE(other.openings(), 0);
        QVERIFY(!w.identified());

        // The pedal comes back under another name meanwhile: found by its serial number.
        PtyPedal back;
        back.greetOnOpen();
        const QString newName = dir.filePath("ttyUSB1");
        QVERIFY(QFile::link(back.slavePath(), newName));
        present << newName;
        w.link().serialNumberOf = [&](const QString& device) {
            return device == newName ? QString("KS-0042") : QString("GPS-7");
        };
        w.portMenu->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(w.identified(), 3000);
        QCOMPARE(other.openings(), 0);
        QCOMPARE(w.portMenu->userChoice(), newName);
    }
};

QTEST_MAIN(TestPortChooser)
#include "test_port_chooser.moc"
