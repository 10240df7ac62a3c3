/*
 * Exercises the serial link to the pedal over a pseudo-terminal that plays the device, and the
 * line assembler by itself. In the link tests `change_dropdown` opens the pty's slave path and
 * waits for the identity line; after `startPolling` the receiver answers contact lines with `R`
 * and gives other lines to the line handler. Nothing is answered before polling starts, or while
 * the device has not identified itself. The test slots share no objects, so they can run alone or
 * in any order.
 */
#include "core/busy.h"
#include "core/line_assembler.h"
#include "core/paced_sender.h"
#include "core/pedal_link.h"
#include "core/trace.h"
#include "support/pty_pedal.h"

#include <QTimer>
#include <QtTest>

#include <grp.h>
#include <unistd.h>

using namespace kv;

namespace {
// Must stay well above the 150 ms after which `pick` lets the pedal answer, or the verdict falls
// before the identity has come.
constexpr int shortWait = 600; // the identification logic is the same as with the real 4 s

// Opens the pty through the link, the pedal answering `identity` a moment after the open.
bool pick(PedalLink& link, PtyPedal& pedal, const QByteArray& identity) {
    // With an empty identity no answer is scheduled, and the link's wait runs its full time. The
    // timer holds the pedal by reference, so the pedal has to outlive it.
    if (!identity.isEmpty())
        QTimer::singleShot(150, [&pedal, identity] { pedal.send(identity); });
    // True means the port opened, not that the pedal was recognised: it is true for a foreign
    // device as well, so callers check `identified()` separately.
    return link.change_dropdown(pedal.slavePath());
}
} // namespace

class TestPedalLink : public QObject {
    Q_OBJECT
  private slots:
    void assemblesLines() {
        struct Case {
            QByteArray bytes;
            QStringList contacts, lines;
            QString left;
        };
        // A contact line starts with lower-case `hello` in its first column; other text may
        // follow. Carriage returns vanish wherever they stand, so `ab\rcd\n` gives `abcd\n`, and
        // an empty line still counts as a line.
        const QList<Case> cases = {
            {"hello\r\n", {"hello\n"}, {}, {}},
            {"hello there\n", {"hello there\n"}, {}, {}},
            {"HELLO\n hello\n", {}, {"HELLO\n", " hello\n"}, {}},
            {"ab\rcd\n", {}, {"abcd\n"}, {}},
            {"\n\r\n", {}, {"\n", "\n"}, {}},
            {"hello\nhello\n", {"hello\n", "hello\n"}, {}, {}},
            {"partial", {}, {}, "partial"},
        };
        for (const Case& c : cases) {
            LineAssembler a;
            QStringList contacts, lines;
            for (char byte : c.bytes) {
                // Each byte gives one result, and a line is reported on the byte that ends it.
                // `partial` therefore reports nothing and stays in the buffer.
                const auto r = a.feed(byte);
                if (r.kind == LineAssembler::Kind::Contact)
                    contacts << r.line;
                if (r.kind == LineAssembler::Kind::Line)
                    lines << r.line;
            }
            QCOMPARE(contacts, c.contacts);
            QCOMPARE(lines, c.lines);
            QCOMPARE(a.buffer(), c.left);
        }
    }

    // With a limit of 8, eight characters fill the buffer; the ninth throws those eight away and
    // starts the buffer anew, so the line that ends next is `9\n`. The byte 0xC3 sent first takes
    // no room, or the eighth digit would already overflow.
    void assemblerDropsNonAsciiAndCapsLongLines() {
        LineAssembler a(8);
        QCOMPARE(a.feed(char(0xC3)).kind, LineAssembler::Kind::NonAscii);
        for (char c : QByteArray("12345678"))
            QCOMPARE(a.feed(c).kind, LineAssembler::Kind::None);
        const auto over = a.feed('9');
        QCOMPARE(over.kind, LineAssembler::Kind::Overflow);
        QCOMPARE(over.dropped, 8);
        QCOMPARE(a.feed('\n').line, QString("9\n"));
    }

    void identification_data() {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("hint"); // what the window's status row says after it
        // Filled in two steps: the rows put the answer in for %2 and put `%1` back in for itself,
        // so the port's path can be set in the test, where the pty is known.
        const QString foreign = "The device on %1 answered \"%2\", which is not the pedal.";
        QTest::newRow("KV LF") << QByteArray("KV\n") << true << "";
        QTest::newRow("KV CR LF") << QByteArray("KV\r\n") << true << "";
        QTest::newRow("KV blanks") << QByteArray("KV  \n") << true << "";
        QTest::newRow("KV no line end") << QByteArray("KV") << true << "";
        QTest::newRow("leading blank") << QByteArray(" KV\n") << false << foreign.arg("%1", " KV");
        QTest::newRow("lower case") << QByteArray("kv\n") << false << foreign.arg("%1", "kv");
        QTest::newRow("more text") << QByteArray("KVx\n") << false << foreign.arg("%1", "KVx");
        // The first whole line decides, so a correct identity behind it no longer helps.
        QTest::newRow("another line first")
            << QByteArray("hello\nKV\n") << false << foreign.arg("%1", "hello");
        // The hint quotes 40 characters at most: of the 60 letters 40 are shown, and the control
        // byte after them falls outside the quote.
        QTest::newRow("long and binary") << QByteArray(60, 'A').append('\x01').append('\n') << false
                                         << foreign.arg("%1", QString(40, 'A'));
        QTest::newRow("nothing")
            << QByteArray() << false
            << "No answer from the pedal on %1. Is it powered and is this its port?";
    }
    void identification() {
        QFETCH(QByteArray, identity);
        QFETCH(bool, connected);
        QFETCH(QString, hint);
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(shortWait);
        QSignalSpy changes(&link, &PedalLink::connectionChanged);
        QSignalSpy hints(&link, &PedalLink::identificationHint);
        TraceCapture trace;
        QVERIFY(pick(link, pedal, identity));
        QCOMPARE(link.identified(), connected);
        // One signal for each attempt, also when the device is turned down.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(trace.lines.value(0), pedal.slavePath()); // the librarian traces the name alone
        // The port stays open after a wrong identity; only `identified()` tells the two outcomes
        // apart.
        QVERIFY(link.serialPort()->isOpen());
        QCOMPARE(hints.count(), 1);
        QCOMPARE(hints[0][0].toString(), hint.arg(pedal.slavePath()));
    }

    // The wait ends with the first whole line; with none it lasts its full time, and what came
    // without a line end is judged then.
    void identificationEndsWithTheFirstLine() {
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(4000);
        QElapsedTimer timer;
        timer.start();
        QTimer::singleShot(300, [&pedal] { pedal.send("KV\nhello\n"); });
        QVERIFY(link.change_dropdown(pedal.slavePath()));
        // Not the whole 4 s: the line ends the wait (0.3 s, with room for a busy machine).
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(link.identified());
        // The six bytes are `hello\n`: the wait takes the identity line and nothing after it.
        QCOMPARE(link.serialPort()->bytesAvailable(),
                 qint64(6)); // behind it, left for the receiver

        PtyPedal quiet;
        link.setIdentifyWait(800);
        timer.restart();
        QTimer::singleShot(300, [&quiet] { quiet.send("KV"); }); // no line end: judged at the end
        QVERIFY(link.change_dropdown(quiet.slavePath()));
        // `KV` is there after 300 ms, but without a line end more could follow, so the verdict has
        // to wait for the full 800 ms.
        QVERIFY(timer.elapsed() >= 800);
        QVERIFY(link.identified());
    }

    void contactLineBehindIdentityIsAnsweredByFirstRun() {
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(shortWait);
        QVERIFY(pick(link, pedal, "KV\nhello\n"));
        QVERIFY(link.identified());
        QCOMPARE(pedal.received(), QByteArray()); // nothing answered during the wait
        link.startPolling(0);
        QVERIFY(pedal.waitFor([](const QByteArray& got) { return got == "R"; }));
    }

    void receiverHandsOnLinesAndAnswersContacts() {
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(shortWait);
        QStringList lines;
        link.setLineHandler([&lines](const QString& line) { lines << line; });
        QVERIFY(pick(link, pedal, "KV\n"));
        // Set up after the pick, so that the port's path is not among the lines compared at the
        // end.
        TraceCapture trace;
        link.startPolling(0);

        pedal.send("hello\r\n");
        QVERIFY(pedal.waitFor([](const QByteArray& got) { return got == "R"; }));
        pedal.send("hello there\n");
        QVERIFY(pedal.waitFor([](const QByteArray& got) { return got == "RR"; }));
        // Four whole lines and a rest in one write. Neither `HELLO` nor ` hello` is a contact
        // line, so the pedal's count of answers must stay at two.
        pedal.send("HELLO\n hello\nab\rcd\n\r\npart");
        QTRY_COMPARE(lines, (QStringList{"HELLO\n", " hello\n", "abcd\n", "\n"}));
        QCOMPARE(link.serBuffer(), QString("part")); // kept across runs
        pedal.send("ial,1\n");
        QTRY_COMPARE(lines.size(), 5);
        QCOMPARE(lines.last(), QString("partial,1\n"));
        QCOMPARE(pedal.received(), QByteArray("RR"));
        QCOMPARE(trace.lines.mid(0, 2), (QStringList{"Sending: R", "Contact!"}));
    }

    void nothingIsReadWhileNotConnected() {
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(shortWait);
        QStringList lines;
        link.setLineHandler([&lines](const QString& line) { lines << line; });
        QVERIFY(pick(link, pedal, "XX\n"));
        QVERIFY(!link.identified());
        link.startPolling(0);
        TraceCapture trace;
        pedal.send("hello\nrecord,1\n");
        // A fixed wait, as there is no event to wait for when nothing should happen.
        QTest::qWait(300);
        QCOMPARE(pedal.received(), QByteArray());
        QVERIFY(lines.isEmpty());
        // Not kept either: a device that is not the pedal and never stops sending does not fill
        // the program's memory.
        const QByteArray flood(256 * 1024, 'x');
        // Eight chunks of 256 KiB make 2 MiB in all; the limit is checked after each, so growth
        // shows at once and not only at the end.
        for (int i = 0; i < 8; ++i) {
            pedal.send(flood);
            QVERIFY(link.serialPort()->bytesAvailable() <= PedalLink::readBufferBytes);
        }
        QTRY_COMPARE(link.serialPort()->bytesAvailable(), qint64(0));
        QCOMPARE(pedal.received(), QByteArray());
        QVERIFY(lines.isEmpty());
        QVERIFY(!trace.errorLines.isEmpty() && trace.errorLines.last().startsWith("Dropped "));
    }

    void failedOpenKeepsTheWorkingConnection() {
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(shortWait);
        QVERIFY(pick(link, pedal, "KV\n"));
        QSignalSpy failures(&link, &PedalLink::openFailed);
        QVERIFY(!link.change_dropdown("/dev/kestova-no-such-port"));
        QCOMPARE(failures.count(), 1);
        QVERIFY(failures.at(0).at(1).toString().startsWith(
            "Could not open the serial port /dev/kestova-no-such-port."));
        QVERIFY(link.identified());
        // The flag alone would not show that the old port still works; an answered contact line
        // does.
        link.startPolling(0);
        pedal.send("hello\n");
        QVERIFY(pedal.waitFor([](const QByteArray& got) { return got == "R"; }));
    }

    // A refused port names the group that owns its device file, through a link too.
    void permissionNoticeNamesTheDevicesGroup() {
        QTemporaryDir dir;
        const QString node = dir.filePath("ttyACM9");
        QFile f(node);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::link(node, dir.filePath("by-id")));
        // The file just made normally belongs to the process's effective group, so that is the
        // name the notice should give.
        const struct group* mine = ::getgrgid(::getegid());
        QVERIFY(mine);
        const QString said =
            describeOpenFailure(dir.filePath("by-id"), QSerialPort::PermissionError, QString());
        QVERIFY2(said.endsWith(QStringLiteral("add yourself to the group '%1' and log in again.")
                                   .arg(QString::fromLocal8Bit(mine->gr_name))),
                 qPrintable(said));
        // No such file exists, so no group can be looked up and the notice falls back to general
        // wording.
        QVERIFY(describeOpenFailure(dir.filePath("gone"), QSerialPort::PermissionError, QString())
                    .contains("add yourself to the group that owns"));
    }

    void receiverPausesWhileBusy() {
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(shortWait);
        QVERIFY(pick(link, pedal, "KV\n"));
        link.startPolling(0);
        {
            BusyScope busy("pacing");
            pedal.send("hello\n");
            Busy::instance().wait(200);
            QCOMPARE(pedal.received(), QByteArray()); // a pacing wait reads nothing
            // An explicit repaint lets a run that has come due take place.
            QElapsedTimer timer;
            timer.start();
            while (pedal.received() != "R" && timer.elapsed() < 2000) {
                // Sleeping runs no events, so the answer can only come from the repaint below. It
                // is tried repeatedly because the receiver's run must first come due.
                QThread::msleep(5);
                Busy::instance().repaintNow();
            }
            QCOMPARE(pedal.received(), QByteArray("R"));
        }
    }

    // Two messages the pedal reads as one line: a contact line between them is answered after
    // the second, and a stop asked for after the first takes effect after the second.
    void joinedMessagesStayTogether() {
        PtyPedal pedal;
        PedalLink link;
        link.setIdentifyWait(shortWait);
        QVERIFY(pick(link, pedal, "KV\n"));
        link.startPolling(0);
        // Only the preface carries the final `true`, which ties it to the message after it. It has
        // no line end, so the pedal reads `HX0!!,0,16\n` as one line.
        const QList<PacedMessage> messages = {
            {"HX0", 150, {}, QString(), std::nullopt, true},
            {"!!,0,16\n", 50, {}, QString(), std::nullopt},
            {"HEXEND\n", 50, {}, QString(), std::nullopt},
        };
        // Puts the contact line exactly between the joined messages, where an early `R` would land
        // inside the pedal's line.
        pedal.whenReceived([](const QByteArray& got) { return got == "HX0"; },
                           [&] { pedal.send("hello\n"); });
        // Every message gets its repaint moment, as the windows' progress gives it; the stop is
        // asked for as soon as the preface is out.
        const PacedResult sent = sendPaced(
            link, messages,
            [](int) {
                Busy::instance().repaintNow();
                return QString();
            },
            {}, [&] { return pedal.received().startsWith("HX0"); });
        QVERIFY(sent.stopped);
        // The stop is wanted from the first message on, yet two go out and `HEXEND` never does.
        QCOMPARE(sent.sent, 2);
        const QByteArray expected = "HX0!!,0,16\nR";
        // Waits for the length, not the content, so a misplaced `R` fails the comparison below
        // with the bytes shown.
        QVERIFY(
            pedal.waitFor([&](const QByteArray& got) { return got.size() >= expected.size(); }));
        QTest::qWait(100); // and nothing after it
        QCOMPARE(pedal.received(), expected);
    }
};

QTEST_MAIN(TestPedalLink)
#include "test_pedal_link.moc"
