// kvtool end to end: the real program against the pedal model on a pty, real files, a stand-in
// avrdude. What it puts on the wire, what it writes, what it says and how it exits.

#include "core/dsp_upload.h"
#include "core/firmware_image.h"
#include "core/intel_hex.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/set_list.h"
#include "core/version.h"
#include "support/bank_fixture.h"
#include "support/fixture_file.h"
#include "support/hex_writer.h"
#include "support/pacing.h"
#include "support/pty_pedal.h"
#include "support/raw_pty.h"
#include "support/stk500_bootloader.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

// The record of `from` as it stands in slot `to`: its field 1 says so.
QString movedTo(int from, int to) {
    // The commas and the 0 are part of the search text, so a number in the name is left alone:
    // movedTo(1, 0) turns "Patch 1,1,0," into "Patch 1,0,0,". The name goes along with the record.
    return record(from).replace(QStringLiteral(",%1,0,").arg(from),
                                QStringLiteral(",%1,0,").arg(to));
}

// What one run of the program left behind. An exit code of -1 stands for a program that did not
// start or did not end by itself, so it matches none of the codes the tests expect.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

// Runs kvtool while the test's event loop goes on (the pedal's watches run in it). `during` is
// called once the program has started. With a `terminal`, its standard output and error go there.
Run kvtool(const QStringList& args, const QString& dir = QString(),
           const std::function<void(QProcess&)>& during = {}, const QString& terminal = QString()) {
    QProcess p;
    p.setProgram(QStringLiteral(KVTOOL_PROGRAM));
    p.setArguments(args);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    if (!terminal.isEmpty()) {
        p.setStandardOutputFile(terminal);
        p.setStandardErrorFile(terminal);
    }
    QSignalSpy finished(&p, &QProcess::finished);
    QElapsedTimer timer;
    timer.start();
    p.start();
    if (!p.waitForStarted(5000))
        return {};
    if (during)
        during(p);
    if (finished.isEmpty() && !finished.wait(60000)) {
        p.kill();
        p.waitForFinished();
    }
    Run r;
    r.ms = timer.elapsed();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (terminal.isEmpty()) {
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
    }
    return r;
}

// The last line kvtool wrote to standard error: its reason for failing.
QString reason(const Run& r) {
    // Trimming comes first: the output ends in a line feed, and the last section would otherwise
    // be empty.
    return r.err.trimmed().section(QLatin1Char('\n'), -1);
}

// kvtool with its standard output and error on a terminal, as a person runs it: what the terminal
// was sent, byte for byte, in Run::out.
Run kvtoolOnTerminal(const QStringList& args, const QString& dir = QString()) {
    const RawPty pty = openRawPty(); // raw: a line end arrives as the program wrote it
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    QByteArray got;
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pty.master, buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
    };
    // Read as it comes: a terminal's buffer is small, and a program that fills it waits.
    QSocketNotifier readable(pty.master, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, drain);
    Run r = kvtool(args, dir, {}, pty.slavePath);
    drain();
    ::close(pty.master);
    ::close(pty.slave);
    r.out = QString::fromLocal8Bit(got);
    return r;
}

// The lines a terminal shows after `text`: a carriage return goes back to the line's start, and
// "ESC [K" clears the rest of the line.
QStringList screenOf(const QString& text) {
    QStringList lines{QString()};
    qsizetype column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString& line = lines.last();
        if (text.mid(i, 3) == QLatin1String("\033[K")) {
            line.truncate(column);
            i += 2;
        } else if (text.at(i) == QLatin1Char('\r')) {
            column = 0;
        } else if (text.at(i) == QLatin1Char('\n')) {
            lines.append(QString());
            column = 0;
        } else {
            line = line.left(column).leftJustified(column) + text.at(i) + line.mid(column + 1);
            ++column;
        }
    }
    return lines;
}

// A missing file reads as empty here, so tests that need a file not to exist ask QFile::exists
// instead.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestKvtool : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QTemporaryDir dataFolder; // the history database of this run's kvtool
    QString path(const QString& name) const { return dir.filePath(name); }

  private slots:
    void initTestCase() { qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder.path())); }
    void getWritesTheDumpAsSaveToDiskDoes() {
        PtyPedal pedal;
        const QStringList bank = bankOf("Held");
        pedal.playBank(bank);
        pedal.greetOnOpen();
        const Run r = kvtool({"get", "--port", pedal.slavePath(), path("backup.txt")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readAll(path("backup.txt")), formatPatchFile(bank).toUtf8());
        QVERIFY2(r.out.contains("Received 128 patches"), qPrintable(r.out));
        QCOMPARE(pedal.received(), QByteArray("RX-"));
        // In a log the progress comes a tenth at a time, not a line a record.
        const QStringList logged = r.err.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(logged.size() <= 12, qPrintable(r.err));
        QVERIFY2(logged.last().endsWith("(100%)"), qPrintable(r.err));
        // The history kept the bank it got, with the port it came from.
        const Run listed = kvtool({"history", "list", "--kind", "get"});
        QVERIFY2(listed.out.contains("\tget\t" + pedal.slavePath()), qPrintable(listed.out));
        QVERIFY(kvtool({"history", "search", "Held 127"}).out.contains("\tslot 127\tHeld 127"));
        // The kind also in the History window's words, any case.
        QCOMPARE(kvtool({"history", "list", "--kind", "get FROM Pedal"}).out, listed.out);

        // A history that cannot be kept (its folder is a file here) costs one line, not the get.
        QTemporaryDir unusable;
        writeFixture(unusable.filePath("kestova"), "a file where the folder would be\n");
        qputenv("XDG_DATA_HOME", QFile::encodeName(unusable.path()));
        const Run off = kvtool({"get", "--port", pedal.slavePath(), path("again.txt")});
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder.path()));
        QCOMPARE(off.exitCode, 0);
        QCOMPARE(readAll(path("again.txt")), formatPatchFile(bank).toUtf8());
        const QStringList said = off.err.split('\n').filter("history");
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.at(0).startsWith("kvtool: The history folder"), qPrintable(off.err));
    }

    // diff as diff does (0 the same, 1 different, 2 trouble) over files of either format, the
    // pedal and a snapshot; dups a group a line.
    void diffAndDupsOfAnyTwoBanks_data() {
        QTest::addColumn<QStringList>("banks"); // "a", "b", "old" (a in the old format), "@b"
                                                // (b kept as a snapshot), "pedal" (holding b)
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        const QString ab = "5\tPatch 5\tRenamed\tname\n9\tPatch 9\tPatch 9\tvalue 5\n"
                           "20\tPatch 20\tPatch 20\tflag\n"
                           "77\tPatch 77\tSame sound\tname, field 3\n";
        QTest::newRow("the same file") << QStringList{"a", "a"} << 0 << "";
        QTest::newRow("two files") << QStringList{"a", "b"} << 1 << ab;
        QTest::newRow("an old-format file and its own") << QStringList{"old", "a"} << 0 << "";
        QTest::newRow("a snapshot and its file") << QStringList{"@b", "b"} << 0 << "";
        QTest::newRow("a file and a snapshot") << QStringList{"a", "@b"} << 1 << ab;
        QTest::newRow("a file and the pedal") << QStringList{"a", "pedal"} << 1 << ab;
        QTest::newRow("no such snapshot") << QStringList{"a", "@99999"} << 2 << "";
        QTest::newRow("not a snapshot") << QStringList{"a", "@one"} << 2 << "";
        QTest::newRow("no such file") << QStringList{"a", "missing"} << 2 << "";
        QTest::newRow("the pedal without a port") << QStringList{"nopedal", "a"} << 2 << "";
    }
    void diffAndDupsOfAnyTwoBanks() {
        QFETCH(QStringList, banks);
        QFETCH(int, exit);
        QFETCH(QString, out);
        QStringList a;
        for (int slot = 0; slot < 128; ++slot) // values that survive the old format's scale
            a << QStringLiteral("Patch %1,%1,0,fx%1,0,51,255\n").arg(slot);
        QStringList b = a;
        b[5] = "Renamed,5,0,fx5,0,51,255\n";
        b[9] = "Patch 9,9,0,fx9,0,0,255\n";
        b[20] = "Patch 20,20,1,fx20,0,51,255\n";
        b[77] = "Same sound,77,0,fx3,0,51,255\n"; // sounds as slot 3
        writeFixture(path("a.txt"), formatPatchFile(a).toUtf8());
        writeFixture(path("b.txt"), formatPatchFile(b).toUtf8());
        QVERIFY(kvtool({"convert", "--to-old", path("a.txt"), path("old.txt")}).exitCode == 0);
        const Run kept = kvtool({"history", "import", path("b.txt")});
        const QString snapshot =
            kept.out.section("snapshot ", 1).section(QRegularExpression("\\D"), 0, 0);
        QVERIFY2(!snapshot.isEmpty(), qPrintable(kept.out + kept.err));
        PtyPedal pedal;
        pedal.playBank(b);
        pedal.greetOnOpen();
        QStringList args{"diff"};
        for (const QString& bank : banks)
            args << (bank == "@b"                              ? "@" + snapshot
                     : bank == "nopedal"                       ? "pedal"
                     : bank == "pedal" || bank.startsWith('@') ? bank
                                                               : path(bank + ".txt"));
        if (banks.contains("pedal"))
            args << "--port" << pedal.slavePath();
        const Run r = kvtool(args);
        QVERIFY2(r.exitCode == exit, qPrintable(r.err));
        QCOMPARE(r.out, out);
        if (exit == 2)
            QVERIFY2(!r.err.isEmpty(), "trouble is said");
        if (banks.contains("old"))
            QVERIFY2(r.err.contains("old-format"), qPrintable(r.err));

        const Run dups = kvtool({"dups", path("b.txt")});
        QCOMPARE(dups.exitCode, 0);
        QCOMPARE(dups.out, QString("3 Patch 3\t77 Same sound\n"));
        const Run none = kvtool({"dups", path("a.txt")});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.out, QString());
        QVERIFY2(none.err.contains("No two patches sound the same."), qPrintable(none.err));
    }

    // The set list as a page for the stage, read back as a reader of the PDF sees it: the title on
    // every page, each entry in order with its place, its pedal slot and its name; as many pages
    // as the entries need.
    void theSetListPageForTheStage_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("pages");
        QTest::newRow("20 entries, one page") << 20 << 1;
        QTest::newRow("60 entries go on over three") << 60 << 3;
    }
    void theSetListPageForTheStage() {
        QFETCH(int, entries);
        QFETCH(int, pages);
        if (QStandardPaths::findExecutable("pdftotext").isEmpty() ||
            QStandardPaths::findExecutable("pdftoppm").isEmpty())
            QSKIP("needs poppler-utils (scripts/setup.sh test installs it)");
        QList<SetListEntry> list;
        for (int k = 0; k < entries; ++k)
            list << SetListEntry{(k * 7) % 128, QStringLiteral("Song %1 Lead").arg(k + 1)};
        writeFixture(path("gig.txt"), formatSetListFile(list).toUtf8());
        writeFixture(path("bank.txt"), formatPatchFile(bankOf()).toUtf8());
        const QString pdf = path(QStringLiteral("gig-%1.pdf").arg(entries));
        const Run r = kvtool({"setlist", "--pdf", pdf, "--title", "Friday at the Crown",
                              path("gig.txt"), path("bank.txt")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out,
                 QStringLiteral("Wrote the set list (%1 entries) to %2.\n").arg(entries).arg(pdf));

        QProcess text;
        text.start("pdftotext", {"-layout", pdf, "-"});
        QVERIFY(text.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(text.readAllStandardOutput()).split('\n');
        QStringList found;
        for (const QString& line : lines)
            if (QRegularExpression("^\\s*\\d+\\.").match(line).hasMatch())
                found << line.simplified();
        QStringList expected;
        for (int k = 0; k < entries; ++k)
            expected << QStringLiteral("%1. %2 Song %1 Lead").arg(k + 1).arg(65 + k);
        QCOMPARE(found, expected);
        QCOMPARE(lines.filter("Friday at the Crown").size(), pages);

        QTemporaryDir rendered;
        QProcess render;
        render.start("pdftoppm", {"-r", "20", "-png", pdf, rendered.filePath("page")});
        QVERIFY(render.waitForFinished(30000));
        QCOMPARE(QDir(rendered.path()).entryList({"page*.png"}).size(), pages);

        // Only what can be sent is printed: a set list naming a slot with no patch is refused.
        QStringList holey = bankOf();
        holey[7] = placeholderRecord;
        writeFixture(path("holey.txt"), formatPatchFile(holey).toUtf8());
        const Run refused =
            kvtool({"setlist", "--pdf", path("no.pdf"), path("gig.txt"), path("holey.txt")});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(!QFile::exists(path("no.pdf")));
        QCOMPARE(kvtool({"setlist", path("gig.txt"), path("bank.txt")}).exitCode, 2); // neither
        // The option as the parser also takes it, with one dash: the page is drawn all the same.
        const Run oneDash =
            kvtool({"setlist", "-pdf=" + path("one-dash.pdf"), path("gig.txt"), path("bank.txt")});
        QVERIFY2(oneDash.exitCode == 0, qPrintable(oneDash.err));
        QVERIFY(QFile::exists(path("one-dash.pdf")));
    }

    // The file to be written already exists, which shows that a get puts nothing in it until the
    // whole dump is there.
    void aBrokenDumpLeavesTheFileAlone() {
        PtyPedal pedal;
        pedal.greetOnOpen();
        writeFixture(path("kept.txt"), "what was there\n");
        // The pedal sends 50 records and goes quiet.
        QByteArray half;
        for (int slot = 0; slot < 50; ++slot)
            half += record(slot).toUtf8();
        // The records go out when the request arrives, not before. `half` is captured by
        // reference, which works because it lives until the test ends and kvtool has finished by
        // then.
        pedal.whenReceived([](const QByteArray& got) { return got.contains("RX-"); },
                           [&] { pedal.send(half); });
        const Run r = kvtool({"get", "--port", pedal.slavePath(), path("kept.txt")});
        QCOMPARE(r.exitCode, 1);
        // The number of records that did arrive is part of the message, next to the 128 that were
        // expected.
        QVERIFY2(reason(r).contains("after 50 of 128 patches"), qPrintable(r.err));
        QVERIFY2(reason(r).contains("was not written"), qPrintable(r.err));
        QCOMPARE(readAll(path("kept.txt")), QByteArray("what was there\n"));
    }

    // Compares the bank twice, as the pedal model stored it and as the lines came over the wire,
    // and then checks the gaps between the lines.
    void sendPacesTheWholeBank() {
        PtyPedal pedal;
        pedal.playBank(bankOf("Old"));
        pedal.greetOnOpen();
        const QStringList bank = bankOf("New");
        writeFixture(path("new.txt"), formatPatchFile(bank).toUtf8());
        // With --no-backup no request for the old patches goes out first, so the lines the pedal
        // gets are the 128 records and nothing else.
        const Run r = kvtool({"send", "--no-backup", "--port", pedal.slavePath(), path("new.txt")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(pedal.bank(), bank);
        const auto lines = linesAt(pedal);
        QCOMPARE(int(lines.size()), patchCount);
        for (int i = 0; i < patchCount; ++i)
            QCOMPARE(lines[i].line, bank.at(i).toUtf8());
        // pacingFault describes what is wrong with the gaps; an empty text means that patchPauseMs
        // was kept.
        const QString fault = pacingFault(lines, {patchPauseMs});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // A device that repeats slots never ends a dump: kvtool says so and stops (exit 1), the
    // file untouched.
    void aDumpThatNeverEndsStopsTheGet() {
        PtyPedal pedal;
        pedal.greetOnOpen();
        // Three rounds of slots 0 to 99 make 300 records, more than a whole bank, yet slots 100 to
        // 127 never come. Counting records alone would take this for a full dump; the repeated
        // slot 0, record 101, gives it away.
        QByteArray looping;
        for (int round = 0; round < 3; ++round)
            for (int slot = 0; slot < 100; ++slot)
                looping += record(slot).toUtf8();
        pedal.whenReceived([](const QByteArray& got) { return got == "RX-"; },
                           [&pedal, looping] { pedal.send(looping); });
        const Run r = kvtool({"get", "--port", pedal.slavePath(), path("looped.txt")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains("The pedal's dump did not end: the pedal sent slot 0 a second "
                                    "time, after 100 records."),
                 qPrintable(r.err));
        // The file did not exist before, and a failed get must not leave an empty or partial one
        // behind.
        QVERIFY(!QFile::exists(path("looped.txt")));
    }

    // Without --no-backup the pedal is read first and what it held kept in the history; a pedal
    // that does not answer stops the send (exit 1) before a record goes out.
    void sendKeepsThePedalsPatchesFirst() {
        // A history folder of its own, so the list below holds what this test put there and the
        // first "read" row is the right one.
        QTemporaryDir data;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        PtyPedal pedal;
        pedal.playBank(bankOf("Old"));
        pedal.greetOnOpen();
        writeFixture(path("new.txt"), formatPatchFile(bankOf("New")).toUtf8());
        Run r = kvtool({"send", "--port", pedal.slavePath(), path("new.txt")});
        QCOMPARE(r.exitCode, 0);
        // The first new record follows directly on the request, which proves that the reading came
        // before the sending.
        QVERIFY(pedal.received().startsWith("RX-" + bankOf("New").at(0).toUtf8()));
        QCOMPARE(pedal.bank(), bankOf("New"));
        r = kvtool({"history", "list"});
        QVERIFY2(r.out.contains("\tread\t" + pedal.slavePath()), qPrintable(r.out));
        // Each row of the list starts with the snapshot's number, then a tab; that number is what
        // "history show" takes.
        const QString readNumber = r.out.split('\n').filter("\tread\t").first().section('\t', 0, 0);
        r = kvtool({"history", "show", readNumber});
        // The snapshot holds the old name of slot 5, so it was taken from the pedal and not from
        // the file being sent.
        QVERIFY2(r.out.contains("\n5\tOld 5\n"), qPrintable(r.out));

        PtyPedal mute; // answers nothing to "RX-"
        mute.greetOnOpen();
        r = kvtool({"send", "--port", mute.slavePath(), path("new.txt")});
        QCOMPARE(r.exitCode, 1);
        // The message has to name the option that lets the user send without a copy of the old
        // patches.
        QVERIFY2(r.err.contains("The pedal did not answer the request for its patches") &&
                     r.err.contains("--no-backup"),
                 qPrintable(r.err));
        // The request is all that went out; not one record reached a pedal whose patches could not
        // be kept.
        QCOMPARE(mute.received(), QByteArray("RX-"));
        // The tests that follow share this variable, and the folder it points to is deleted when
        // this test ends.
        qputenv("XDG_DATA_HOME", saved);
    }

    // Runs two sends against the same pedal: one that arrives whole and one in which a record is
    // lost on purpose, so both outcomes of --verify are seen.
    void sendChangesOnlyAndVerify() {
        PtyPedal pedal;
        QStringList held = bankOf("Same");
        pedal.playBank(held);
        pedal.greetOnOpen();
        QStringList bank = held;
        // Slots 3 and 17 differ from what the pedal holds; the other 126 records are the same and
        // must stay off the wire.
        bank[3] = record(3, "Changed");
        bank[17] = record(17, "Changed too");
        writeFixture(path("changed.txt"), formatPatchFile(bank).toUtf8());

        // Only the two that differ go, then the closing record; verify then finds them there.
        Run r = kvtool({"send", "--port", pedal.slavePath(), path("changed.txt"), "--changes-only",
                        "--verify"});
        QCOMPARE(r.exitCode, 0);
        // The order on the wire: a request to learn what the pedal holds, the two changed records,
        // the record of slot 127 although it did not change, and a second request for the
        // verification.
        QCOMPARE(pedal.received(), "RX-" + (bank[3] + bank[17] + bank[127]).toUtf8() + "RX-");
        QCOMPARE(pedal.bank(), bank);
        QVERIFY2(r.out.contains("Verified"), qPrintable(r.out));

        // A record lost on the way is caught by the verification, by its slot.
        bank[17] = record(17, "Lost");
        // The pedal has taken the first round by now, so this time slots 17 and 40 are the ones
        // that differ.
        bank[40] = record(40, "Arrives");
        writeFixture(path("changed.txt"), formatPatchFile(bank).toUtf8());
        pedal.clearReceived();
        // The pedal model drops the next record for slot 17, as a bad line would, and kvtool
        // learns of it only by reading the bank back.
        pedal.loseNextRecordFor(17);
        r = kvtool({"send", "--port", pedal.slavePath(), path("changed.txt"), "--changes-only",
                    "--verify"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(reason(r),
                 "kvtool: Verify failed: slot 17 differs from " + path("changed.txt") + ".");
        // A failed verification undoes nothing: the record for slot 40 arrived and stays.
        QCOMPARE(pedal.bank()[40], bank[40]);
    }

    // On a terminal a step's bar is redrawn in place with one count; it ends at its last value
    // and keeps its line, the next step's bar and the results each starting a line of their own.
    void barsOnATerminal_data() {
        QTest::addColumn<QStringList>("args");    // PTY: the pedal's port; FILE: a patch file
        QTest::addColumn<QStringList>("bars");    // the text of each bar left on the screen
        QTest::addColumn<QStringList>("results"); // lines of their own
        QTest::newRow("get") << QStringList{"get", "--port", "PTY", "FILE"}
                             << QStringList{"Receiving patches"}
                             << QStringList{"Received 128 patches from the pedal into FILE."};
        // A read, a send counted by its text and a read back, with no pause between.
        QTest::newRow("send changes and verify")
            << QStringList{"send", "--port", "PTY", "--changes-only", "--verify", "FILE"}
            << QStringList{"Reading the pedal", "Sending the closing record",
                           "Reading the pedal back"}
            << QStringList{"Sent 2 changed patches (slots 3 and 17) and the closing record.",
                           "Verified: the pedal holds the patches of FILE."};
        // The real avrdude against the bootloader stand-in: its bars end at 100, each on its
        // own line before avrdude's next.
        QTest::newRow("flash") << QStringList{"flash", "--port", "CHIP"}
                               << QStringList{"Writing", "Verifying"}
                               << QStringList{"avrdude: 2048 bytes of flash written",
                                              "avrdude: 2048 bytes of flash verified"};
    }
    void barsOnATerminal() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, bars);
        QFETCH(QStringList, results);
        PtyPedal pedal;
        pedal.playBank(bankOf("Held"));
        pedal.greetOnOpen();
        QStringList bank = bankOf("Held");
        bank[3] = record(3, "Changed");
        bank[17] = record(17, "Changed too");
        writeFixture(path("terminal.txt"), formatPatchFile(bank).toUtf8());
        Stk500Bootloader chip;
        chip.setPageDelayMs(10);
        const QString root = path("terminal install");
        writeFixture(root + "/data/Kestova_Firmware.hex", intelHexOf(QByteArray(2048, '\x5a')));
        args.replaceInStrings("PTY", pedal.slavePath());
        args.replaceInStrings("CHIP", chip.slavePath());
        args.replaceInStrings("FILE", path("terminal.txt"));
        results.replaceInStrings("FILE", path("terminal.txt"));
        const Run r = kvtoolOnTerminal(args, root);
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        // Every drawing shows one count at most ("Sending patch 2 of 2 (slot 17)", not that and
        // the bar's "1 of 3").
        static const QRegularExpression count("\\b\\d+ of \\d+\\b");
        for (const QString& drawn : r.out.split("\r\033[K")) {
            const QString line = drawn.section('\n', 0, 0);
            int counts = 0;
            for (auto it = count.globalMatch(line); it.hasNext(); it.next())
                ++counts;
            QVERIFY2(counts <= 1, qPrintable(line));
        }
        const QStringList screen = screenOf(r.out);
        static const QRegularExpression bar("^(.+) \\[([#-]{30})\\](?: (\\d+) of (\\d+))?$");
        QStringList shown;
        for (const QString& line : screen) {
            const QRegularExpressionMatch m = bar.match(line);
            // A bar with something after it on its line matches no bar.
            static const QRegularExpression drawing("\\[[#-]{30}\\]");
            QVERIFY2(m.hasMatch() || !line.contains(drawing), qPrintable(line));
            if (!m.hasMatch())
                continue;
            QVERIFY2(m.captured(2) == QString(30, '#') && m.captured(3) == m.captured(4),
                     qPrintable(line)); // ended at its last value
            shown << m.captured(1);
        }
        QCOMPARE(shown, bars);
        for (const QString& result : results)
            QVERIFY2(screen.contains(result), qPrintable(screen.join('\n')));
        QVERIFY(r.out.endsWith('\n'));
    }

    // Sends a set list with the bank its entries point into. The expected bytes come from
    // setListSendMessages, so this checks that the program sends just what the core builds, with
    // no reading of the pedal before it.
    void setListGoesToSlotsFrom65() {
        PtyPedal pedal;
        pedal.playBank(bankOf("Held"));
        pedal.greetOnOpen();
        const QStringList bank = bankOf("Mine");
        writeFixture(path("bank.txt"), formatPatchFile(bank).toUtf8());
        // An entry is a patch number in the bank file and the name to show; the names here are
        // padded with spaces to 16 characters.
        const QList<SetListEntry> entries{{12, "Opener          "}, {3, "Ballad          "}};
        writeFixture(path("set.txt"), formatSetListFile(entries).toUtf8());
        const Run r =
            kvtool({"setlist", "--port", pedal.slavePath(), path("set.txt"), path("bank.txt")});
        QCOMPARE(r.exitCode, 0);
        QByteArray expected;
        for (const PacedMessage& m : setListSendMessages(bank, entries).messages)
            expected += m.bytes;
        QCOMPARE(pedal.received(), expected);
        // The first entry took its record from patch 12, but it lands in slot 65 with its own
        // name, and its slot field says 65.
        QVERIFY(pedal.bank()[65].startsWith("Opener          ,65,"));
    }

    // Each row is a command the program must refuse before it sends a byte. The input files are
    // written here, before the first row runs, and the rows name them without a folder because the
    // test runs kvtool inside the shared one.
    void refusalsSendNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        // Set list entries go to slots 65 to 127, which is 63 places, so 64 entries are one too
        // many.
        QList<SetListEntry> tooMany;
        for (int i = 0; i < 64; ++i)
            tooMany.append({i, "Entry           "});
        writeFixture(path("too_many.txt"), formatSetListFile(tooMany).toUtf8());
        writeFixture(path("one.txt"), formatSetListFile({{5, "Five            "}}).toUtf8());
        // The file holds records for slots 0 and 1 only, so an entry that points to patch 5 finds
        // a placeholder.
        writeFixture(path("short_bank.txt"),
                     "KVPatchFile\n2\n" + record(0).toUtf8() + record(1).toUtf8());
        writeFixture(path("not_a_bank.txt"), "hello\n");
        // The data is sound but starts at 0x100, while a DSP program has to be one run from
        // address 0.
        writeFixture(path("gappy.hex"), intelHexOf("abc", 0x100));
        QTest::newRow("64 set list entries")
            << QStringList{"setlist", "too_many.txt", "short_bank.txt"} << "hold at most 63";
        QTest::newRow("placeholder record") << QStringList{"setlist", "one.txt", "short_bank.txt"}
                                            << "uses patch 5, which holds no patch data";
        QTest::newRow("not a patch file")
            << QStringList{"send", "not_a_bank.txt"} << "does not contain correct 'patch' data";
        QTest::newRow("image at an offset") << QStringList{"dsp", "--mem", "1", "gappy.hex"}
                                            << "one continuous program starting at address 0";
        // The labels are looked for beside the image under the same base name, and no lonely.lbl
        // is written.
        writeFixture(path("lonely.hex"), intelHexOf("abc"));
        QTest::newRow("no label file")
            << QStringList{"dsp", "--mem", "2", "lonely.hex"} << "The labels file is missing.";
        // A well-formed HEX file with just the end-of-file record: it reads without an error but
        // gives an image of no bytes.
        writeFixture(path("empty.hex"), ":00000001FF\n");
        QTest::newRow("image with no data")
            << QStringList{"dsp", "--mem", "1", "empty.hex"} << "holds no program";

        // Records the pedal cannot take, whole bank or changes only, and set list names.
        QStringList odd = bankOf("Mine");
        // One record begins with the word that requests a dump, the other has a letter outside
        // ASCII. The message has to name both slots and gives the reason for the first.
        odd[9] = "RX-Lead,9,0,fx,1,2,3\n";
        odd[40] = "Caf\u00e9,40,0,fx,1,2,3\n";
        writeFixture(path("odd.txt"), formatPatchFile(odd).toUtf8());
        const QString twoSlots = "Slots 9 and 40 hold records the pedal cannot take: slot 9: its "
                                 "name begins with \"RX-\"";
        QTest::newRow("protocol word and accent") << QStringList{"send", "odd.txt"} << twoSlots;
        // Slots 9 and 40 must be refused here as well, before the pedal is asked what it holds.
        QTest::newRow("changes only too")
            << QStringList{"send", "odd.txt", "--changes-only"} << twoSlots;
        QStringList longOne = bankOf("Mine");
        // "Long,3,0," is 9 characters, the filler 2000 and ",1,2,3" another 6, which makes the
        // 2015 in the message; the line feed is not counted.
        longOne[3] = "Long,3,0," + QString(2000, 'x') + ",1,2,3\n";
        writeFixture(path("long.txt"), formatPatchFile(longOne).toUtf8());
        QTest::newRow("a record too long")
            << QStringList{"send", "long.txt"}
            << "Slot 3 holds a record the pedal cannot take: it is 2015 characters long";
        // The second name begins with "HX", which the pedal would not take as part of a name. The
        // message counts entries from 1.
        writeFixture(path("words.txt"), "KVSetList\n2\n1\nFine\n4\nHX0 Solo\n");
        writeFixture(path("mine.txt"), formatPatchFile(bankOf("Mine")).toUtf8());
        QTest::newRow("set list name")
            << QStringList{"setlist", "words.txt", "mine.txt"}
            << "entry 2, \"HX0 Solo\", cannot be sent to the pedal: its name begins with \"HX\"";
        QStringList oddSource = bankOf("Mine");
        // A record has 7 fields, and "extra" makes an eighth. The fault lies in the bank file, so
        // the message names both the entry and the patch it comes from.
        oddSource[7] = "Seven,7,0,fx,1,2,3,extra\n";
        writeFixture(path("odd_source.txt"), formatPatchFile(oddSource).toUtf8());
        writeFixture(path("seven.txt"), formatSetListFile({{7, "Lead"}}).toUtf8());
        QTest::newRow("set list from a record of 8 fields")
            << QStringList{"setlist", "seven.txt", "odd_source.txt"}
            << "Entry 1 of the Set List, \"Lead\", cannot be sent from patch 7: it has 8 fields";
    }

    void refusalsSendNothing() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        PtyPedal pedal;
        pedal.greetOnOpen();
        // The port goes in right after the command word, so the rows can leave out a device path
        // that is not known until the pedal model exists.
        args.insert(1, "--port");
        args.insert(2, pedal.slavePath());
        const Run r = kvtool(args, dir.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains(said), qPrintable(r.err));
        // A refusal is one plain line, without the usage text that goes with a mistyped command.
        QCOMPARE(r.err.trimmed().count('\n'), 0); // one line
        // Nothing at all was sent, not even a request for the pedal's patches.
        QCOMPARE(pedal.received(), QByteArray());
    }

    // Uploads a small program with its labels and checks both the bytes and the time between them,
    // as they arrive at the pedal's end of the line.
    void dspUploadIsPacedAtTheFarEnd() {
        PtyPedal pedal;
        pedal.greetOnOpen();
        // 16 and 18 characters make 34 bytes, so the program does not end on a 16-byte boundary.
        const QByteArray program =
            QByteArray("0123456789abcdef") + QByteArray("ABCDEFGHIJKLMNOPQR");
        writeFixture(path("MEM2.hex"), intelHexOf(program));
        QByteArray labels;
        for (int i = 0; i < kv::labelLinesNeeded; ++i)
            labels += QStringLiteral("Label %1\n").arg(i).toUtf8();
        // Same folder and base name as the image: kvtool gets just the .hex path and finds the
        // labels from it.
        writeFixture(path("MEM2.lbl"), labels);
        const Run r = kvtool({"dsp", "--port", pedal.slavePath(), "--mem", "2", path("MEM2.hex")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("DSP Upload to MEM2 completed."), qPrintable(r.out));

        QStringList labelLines;
        // Splitting at the line feeds leaves an empty piece after the last one, which mid() cuts
        // off; each line then gets its line feed back.
        for (const QByteArray& l : labels.split('\n').mid(0, kv::labelLinesNeeded))
            labelLines << QString::fromUtf8(l + "\n");
        const HexImage image = *readIntelHex(intelHexOf(program)).image;
        // The expected messages come from the same core function the program relies on, so this
        // compares the wire with the core, not with an outside source.
        const QList<PacedMessage> messages = kv::dspUploadMessages(2, image, labelLines);
        QByteArray expected;
        for (const PacedMessage& m : messages)
            expected += m.bytes;
        QCOMPARE(pedal.received(), expected);
        // The preface, then the wait for the pedal's processor; 200 ms between the rest. The
        // preface has no line end: it is stamped by its first byte, each record by its line end.
        std::vector<Arrival> lines = linesAt(pedal);
        // A flag record's second line feed goes with it.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const Arrival& a) { return a.line == "\n"; }),
                    lines.end());
        // One less than the messages, because the preface has no line end and so makes no line.
        QCOMPARE(int(lines.size()), int(messages.size()) - 1);
        // The preface is timed by the first chunk the pedal got. Its pause is 0, as nothing comes
        // before it.
        std::vector<PtyPedal::Clock::time_point> arrivals{pedal.chunks().front().at};
        std::vector<int> pauses{0};
        for (size_t k = 0; k < lines.size(); ++k) {
            arrivals.push_back(lines[k].at);
            // The first line waits for the pedal's processor to get ready; the later ones need the
            // shorter delay.
            pauses.push_back(k == 0 ? kv::waitForArduinoMs : kv::delayForArduinoMs);
        }
        const QString fault = pacingFault(arrivals, pauses);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // Converts an old file to the new format and back, then tries one that is not in the new
    // format at all.
    void convertBothWays() {
        writeFixture(path("old.txt"), "2\nLead,3,true,fx,5.02,7.0,10.0\nDummy\n");
        Run r = kvtool({"convert", "--to-new", path("old.txt"), path("new.txt")});
        QCOMPARE(r.exitCode, 0);
        const QByteArray converted = readAll(path("new.txt"));
        // "true" becomes 1, and a value out of 10 is scaled to 255: 10.0 gives 255 and 5.02 gives
        // 128. The 7.0 that becomes 3 goes by another scale. The file said 2 records, but the new
        // format is filled up to 128 with placeholders.
        QVERIFY2(converted.startsWith("KVPatchFile\n128\nLead,3,1,fx,128,3,255\nDummy\nDummy\n"),
                 converted.constData());
        r = kvtool({"convert", "--to-old", path("new.txt"), path("back.txt")});
        QCOMPARE(r.exitCode, 0);
        // 128 of 255 is 5.0196, which is written as 5.02 again, so this value survives the way
        // there and back. The count stays at 128.
        QVERIFY(readAll(path("back.txt")).startsWith("128\nLead,3,true,fx,5.02,"));

        writeFixture(path("wrong.txt"), "NotAPatchFile\n");
        r = kvtool({"convert", "--to-old", path("wrong.txt"), path("never.txt")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains("does not contain correct 'New Format' patch data"),
                 qPrintable(r.err));
        // A refused input leaves no output file behind.
        QVERIFY(!QFile::exists(path("never.txt")));
    }

    // The edits of a patch file, as the librarian's editor makes them; a refused one leaves the
    // file as it was.
    void editsOfAPatchFile_data() {
        QTest::addColumn<QStringList>("args"); // after the file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("firstRecords"); // slots 0 to 3 after; empty: unchanged
        QTest::addColumn<QString>("said");
        QTest::newRow("rename") << QStringList{"rename", "1", "Lead Boost"} << 0
                                << QStringList{record(0), record(1, "Lead Boost"), record(2),
                                               record(3)}
                                << "Rename of \"Patch 1\" to \"Lead Boost\" (slot 1 changed).";
        QTest::newRow("move") << QStringList{"move", "0", "2"} << 0
                              << QStringList{movedTo(1, 0), movedTo(2, 1), movedTo(0, 2), record(3)}
                              << "Move of \"Patch 0\" to slot 2 (slots 0 to 2 changed).";
        QTest::newRow("swap") << QStringList{"swap", "3", "0"} << 0
                              << QStringList{movedTo(3, 0), record(1), record(2), movedTo(0, 3)}
                              << "Swap of slots 3 and 0 (slots 0 and 3 changed).";
        QTest::newRow("copy") << QStringList{"copy", "3", "1"} << 0
                              << QStringList{record(0), movedTo(3, 1), record(2), record(3)}
                              << "Paste of \"Patch 3\" over slot 1 (slot 1 changed).";
        QTest::newRow("a name with a comma")
            << QStringList{"rename", "1", "A,B"} << 1 << QStringList{} << "holds a comma";
        QTest::newRow("a name that is a negative number")
            << QStringList{"rename", "2", "-12"} << 0
            << QStringList{record(0), record(1), record(2, "-12"), record(3)}
            << "Rename of \"Patch 2\" to \"-12\" (slot 2 changed).";
        QTest::newRow("an empty slot")
            << QStringList{"copy", "100", "1"} << 1 << QStringList{} << "the copy holds no patch";
    }
    void editsOfAPatchFile() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, firstRecords);
        QFETCH(QString, said);
        QString file = "KVPatchFile\n4\n";
        for (int slot = 0; slot < 4; ++slot)
            file += record(slot);
        writeFixture(path("edit.txt"), file.toUtf8());
        const Run r = kvtool(QStringList{args.first(), path("edit.txt")} + args.mid(1));
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2((exitCode ? reason(r) : r.out).contains(said), qPrintable(r.out + r.err));
        if (firstRecords.isEmpty()) {
            QCOMPARE(readAll(path("edit.txt")), file.toUtf8());
            return;
        }
        // Written as Save to Disk writes the bank: 128 records, the placeholder after the file's.
        const QString written = QString::fromUtf8(readAll(path("edit.txt")));
        QVERIFY(written.startsWith("KVPatchFile\n128\n" + firstRecords.join(QString())));
        QCOMPARE(written.count('\n'), 130);
    }

    // A slot that is none, in any place an edit takes one, is a usage error, said with the range
    // and before the file is touched.
    void slotsOutsideTheBankAreUsageErrors_data() {
        QTest::addColumn<QStringList>("args"); // after the file
        QTest::addColumn<QString>("typed");
        const QList<QStringList> edits = {{"rename", "SLOT", "Lead"}, {"move", "SLOT", "2"},
                                          {"move", "2", "SLOT"},      {"swap", "SLOT", "3"},
                                          {"swap", "3", "SLOT"},      {"copy", "SLOT", "1"},
                                          {"copy", "1", "SLOT"}};
        for (const QStringList& edit : edits)
            for (const char* typed : {"-1", "128", "x"}) {
                QStringList args = edit;
                args.replaceInStrings("SLOT", typed);
                QTest::addRow("%s", qPrintable(args.join(' '))) << args << QString(typed);
            }
    }
    void slotsOutsideTheBankAreUsageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, typed);
        const QByteArray file = formatPatchFile(bankOf("Kept")).toUtf8();
        writeFixture(path("usage.txt"), file);
        const Run r = kvtool(QStringList{args.first(), path("usage.txt")} + args.mid(1));
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("kvtool %1: '%2' is not a slot: slots run from 0 "
                                                 "to 127\nUsage: kvtool %1 FILE ")
                                      .arg(args.first(), typed)),
                 qPrintable(r.err));
        QCOMPARE(r.out, QString());
        QCOMPARE(readAll(path("usage.txt")), file);
    }

    // An edit keeps what the file is: a record without fields is refused, as is an edit that
    // would leave a record the pedal cannot take; a CR LF file stays CR LF; a file with another
    // name (a hard link) is refused rather than parted from it.
    void editsKeepWhatTheFileIs() {
        // Slot 1 at the longest a record may be: in slot 100 its slot field is two digits longer.
        QString longest = record(1);
        // The filler goes in behind the ",0,", at the start of the next field, and brings the
        // record to the limit; the 1 added to maxRecordLength is the line feed.
        longest.insert(longest.indexOf(",0,") + 3,
                       QString(maxRecordLength + 1 - longest.size(), 'x'));
        QCOMPARE(longest.size(), maxRecordLength + 1);
        // Proves that the record is still allowed as it stands, so the refusal further down comes
        // from the move and not from the file.
        QVERIFY(!recordFault(longest));
        QString text = "KVPatchFile\n3\n" + record(0) + "NoComma\n" + longest;
        const QByteArray file = text.replace("\n", "\r\n").toUtf8();
        writeFixture(path("crlf.txt"), file);
        // A record with no comma has no name field of its own, so a rename has nothing it could
        // change.
        Run r = kvtool({"rename", path("crlf.txt"), "1", "NewName"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains("has no fields to change"), qPrintable(r.err));
        // Going to slot 100 turns the field "1" into "100" and puts the record two characters over
        // the limit.
        r = kvtool({"move", path("crlf.txt"), "2", "100"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains("the pedal could not take the record of slot 100"),
                 qPrintable(r.err));
        QCOMPARE(readAll(path("crlf.txt")), file);
        r = kvtool({"rename", path("crlf.txt"), "0", "Lead"});
        // The record without fields in slot 1 does not stand in the way of an edit to slot 0.
        QCOMPARE(r.exitCode, 0);
        const QByteArray edited = readAll(path("crlf.txt"));
        QVERIFY(edited.startsWith("KVPatchFile\r\n128\r\n" +
                                  record(0, "Lead").toUtf8().replace("\n", "\r\n")));
        // Equal counts mean that no line feed stands without a carriage return, the added
        // placeholders included.
        QCOMPARE(edited.count("\r\n"), edited.count('\n'));
#ifdef Q_OS_UNIX
        QCOMPARE(::link(QFile::encodeName(path("crlf.txt")).constData(),
                        QFile::encodeName(path("other-name.txt")).constData()),
                 0);
        r = kvtool({"rename", path("crlf.txt"), "0", "Solo"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains("hard links"), qPrintable(r.err));
        // Both names still show the same, earlier content: the refused rename changed neither of
        // them.
        QCOMPARE(readAll(path("other-name.txt")), edited);
        QCOMPARE(readAll(path("crlf.txt")), edited);
#endif
    }

    // The history from the command line: old files imported (a refused one named, exit 1),
    // listed, searched, shown and exported as Save to Disk writes a bank.
    void historyFromTheCommandLine() {
        QTemporaryDir data;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        Run r = kvtool({"history", "path"});
        QCOMPARE(r.out.trimmed(), data.filePath("kestova/history.sqlite"));
        QString file = "KVPatchFile\n2\n";
        file += record(0, "Lead Crunch") + record(1);
        writeFixture(path("old.txt"), file.toUtf8());
        writeFixture(path("bad.txt"), "not a patch file\n");
        r = kvtool({"history", "import", path("old.txt"), path("bad.txt")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out.trimmed(), "Imported " + path("old.txt") + " as snapshot 1.");
        QVERIFY2(reason(r).contains(path("bad.txt")), qPrintable(r.err));
        r = kvtool({"history", "list", "--kind", "import"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(QRegularExpression("^1\t\\d{4}-\\d\\d-\\d\\dT[\\d:]+\timport\t" +
                                    QRegularExpression::escape(path("old.txt")) + "\t2 patches\n$")
                     .match(r.out)
                     .hasMatch(),
                 qPrintable(r.out));
        r = kvtool({"history", "search", "crunch"});
        QCOMPARE(r.out, QString("1\tslot 0\tLead Crunch\n"));
        r = kvtool({"history", "show", "1"});
        QVERIFY(r.out.contains("\n0\tLead Crunch\n1\tPatch 1\n2\tDummy\n"));
        r = kvtool({"history", "export", "1", path("exported.txt")});
        QCOMPARE(r.exitCode, 0);
        QStringList bank(128, placeholderRecord);
        bank[0] = record(0, "Lead Crunch");
        bank[1] = record(1);
        QCOMPARE(readAll(path("exported.txt")), formatPatchFile(bank).toUtf8());
        QCOMPARE(kvtool({"history", "show", "7"}).exitCode, 1);
        QCOMPARE(kvtool({"history", "remove", "1"}).exitCode, 2);

        // The same file again adds nothing; an old-format one is converted, and says so.
        r = kvtool({"history", "import", path("old.txt")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, path("old.txt") + " is already kept as snapshot 1; nothing was added.\n");
        writeFixture(path("older.txt"), "1\nLead,0,false,fx0,5.0,2.5,1.0\n");
        r = kvtool({"history", "import", path("older.txt")});
        QCOMPARE(r.out, "Imported " + path("older.txt") +
                            " as snapshot 2, converted from the old format.\n");
        QVERIFY(kvtool({"history", "show", "2"}).out.contains("\n0\tLead\n1\tDummy\n"));
        QCOMPARE(kvtool({"history", "list"}).out.count('\n'), 2);

        // A name: listed after the five fields, and found by the search.
        r = kvtool({"history", "name", "1", "Before the tour"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString("Snapshot 1 is named \"Before the tour\" and pinned.\n"));
        QVERIFY2(
            kvtool({"history", "list"}).out.contains("\t2 patches\tnamed \"Before the tour\"\n"),
            qPrintable(kvtool({"history", "list"}).out));
        QCOMPARE(kvtool({"history", "search", "TOUR"}).out, QString("1\tnamed\tBefore the tour\n"));
        QCOMPARE(kvtool({"history", "name", "1", ""}).out,
                 QString("Snapshot 1 has no name now.\n"));
        QCOMPARE(kvtool({"history", "search", "tour"}).out, QString());
        qputenv("XDG_DATA_HOME", saved);
    }

    // The history's arguments: a kind in kvtool's word or the window's, any case; what is none
    // of them, an empty search and a name without its text are usage errors (exit 2).
    void historyArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // the output, or for a failure the start of its reason
        QTest::newRow("kvtool's kind") << QStringList{"list", "--kind", "import"} << 0 << "1\t";
        QTest::newRow("the window's kind, any case")
            << QStringList{"list", "--kind", "load FROM disk"} << 0 << "";
        QTest::newRow("no such kind")
            << QStringList{"list", "--kind", "Got from Pedal"} << 2
            << "kvtool history: --kind 'Got from Pedal' is no kind; it takes one of get (\"Get "
               "from Pedal\"), ";
        QTest::newRow("an empty search")
            << QStringList{"search", ""} << 2 << "kvtool history search: takes one TEXT, not empty";
        QTest::newRow("a blank search") << QStringList{"search", "  "} << 2
                                        << "kvtool history search: takes one TEXT, not empty";
        QTest::newRow("a name without text")
            << QStringList{"name", "1"} << 2 << "kvtool history name: takes N TEXT";
        QTest::newRow("a name for no snapshot")
            << QStringList{"name", "9", "Tour"} << 1 << "kvtool: There is no snapshot 9";
        QTest::newRow("a name for no number")
            << QStringList{"name", "x", "Tour"} << 1 << "kvtool: 'x' is not a snapshot number";
    }
    void historyArguments() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QTemporaryDir data;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", saved); });
        writeFixture(path("kept.txt"), formatPatchFile(bankOf("Kept")).toUtf8());
        QCOMPARE(kvtool({"history", "import", path("kept.txt")}).exitCode, 0);
        const Run r = kvtool(QStringList{"history"} + args);
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0)
            QVERIFY2(said.isEmpty() ? r.out.isEmpty() : r.out.startsWith(said), qPrintable(r.out));
        else
            QVERIFY2(reason(r).startsWith(said), qPrintable(r.err));
    }

    // The history is never what a write loses: an export (or any patch file) onto the database or
    // its log, by name or through a link, is refused and the snapshots stay.
    void noPatchFileGoesOverTheHistory() {
        QTemporaryDir data;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        writeFixture(path("one.txt"), formatPatchFile(bankOf("One")).toUtf8());
        QCOMPARE(kvtool({"history", "import", path("one.txt")}).exitCode, 0);
        const QString db = kvtool({"history", "path"}).out.trimmed();
        // On Unix this makes a symbolic link, so the name gives no hint that the database is
        // behind it.
        QVERIFY(QFile::link(db, path("looks-harmless.txt")));
        // SQLite keeps recent changes in the file ending in "-wal", so overwriting that one could
        // lose snapshots as well.
        for (const QString& target : {db, db + "-wal", path("looks-harmless.txt")}) {
            const QByteArray before = readAll(db);
            const Run r = kvtool({"history", "export", "1", target});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(reason(r).contains("the history database"), qPrintable(r.err));
            QCOMPARE(readAll(db), before);
        }
        QCOMPARE(kvtool({"convert", "--to-new", path("one.txt"), db}).exitCode, 1);
        // One row: the imported snapshot is still there and nothing was added to it.
        QCOMPARE(kvtool({"history", "list"}).out.count('\n'), 1);
        qputenv("XDG_DATA_HOME", saved);
    }

    // Several programs at once, on a history that does not exist yet and then on one that does:
    // one makes the file while the others wait for it, every import is kept, nothing is set
    // aside.
    void importersAtOnceKeepEverything() {
        QTemporaryDir data;
        // 4 programs with 25 files each make 100 imports a round. The first round starts without a
        // folder or database, the second with the 100 snapshots of the first.
        const int programs = 4, files = 25;
        for (int round = 1; round <= 2; ++round) {
            QStringList paths[programs];
            for (int p = 0; p < programs; ++p)
                for (int f = 0; f < files; ++f) {
                    // Round, program and file number all go into the name, so no two banks are
                    // alike.
                    const QString name = QStringLiteral("R%1P%2F%3").arg(round).arg(p).arg(f);
                    writeFixture(path(name + ".txt"), formatPatchFile(bankOf(name)).toUtf8());
                    paths[p] << path(name + ".txt");
                }
            // All the programs are started before any of them is waited for; waiting inside the
            // first loop would run them one after the other.
            std::vector<std::unique_ptr<QProcess>> running;
            for (int p = 0; p < programs; ++p) {
                auto process = std::make_unique<QProcess>();
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                // Set for each process alone, so the test's own environment needs no putting back.
                env.insert("XDG_DATA_HOME", data.path());
                process->setProcessEnvironment(env);
                process->start(KVTOOL_PROGRAM, QStringList{"history", "import"} + paths[p]);
                running.push_back(std::move(process));
            }
            for (auto& process : running) {
                QVERIFY(process->waitForFinished(120000));
                const QString err = QString::fromLocal8Bit(process->readAllStandardError());
                QVERIFY2(process->exitCode() == 0, qPrintable(err));
                // Having to wait for another program is not worth a message, so standard error
                // must stay empty.
                QVERIFY2(err.isEmpty(), qPrintable(err));
            }
            // A database that could not be read would be set aside under a name with this word in
            // it; finding one means that a program took a half-made file for a broken one.
            QStringList folder = QDir(data.filePath("kestova")).entryList({"*unreadable*"});
            QVERIFY2(folder.isEmpty(), qPrintable(folder.join(' ')));
            QProcess list;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_DATA_HOME", data.path());
            list.setProcessEnvironment(env);
            list.start(KVTOOL_PROGRAM, {"history", "list"});
            QVERIFY(list.waitForFinished(60000));
            // One row for each import so far: 100 after the first round, 200 after the second.
            QCOMPARE(list.readAllStandardOutput().count('\n'), round * programs * files);
        }
    }

    // A shell script takes the place of avrdude in a folder laid out like an installation. It
    // prints its arguments and exits with the number it reads from a file beside it, so the test
    // sees the exact command and chooses the outcome.
    void flashRunsAvrdudeAndPassesItsOutput() {
        const QString root = path("install");
        writeFixture(root + "/data/Kestova_Firmware.hex", intelHexOf("firmware"));
        writeFixture(root + "/data/avrLinux/avr/etc/avrdude.conf", "# stand-in\n");
        writeFixture(root + "/data/avrLinux/avr/bin/avrdude",
                     "#!/bin/sh\n"
                     "echo \"stand-in avrdude $*\"\n"
                     "exit $(cat \"$(dirname \"$0\")/status\")\n",
                     QFile::ExeOwner);
        writeFixture(path("mine.hex"), intelHexOf("my own firmware"));
        const Run missing =
            kvtool({"flash", "--port", "/dev/ttyUSB7", "--image", path("theirs.hex")}, root);
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(reason(missing), "kvtool: The firmware image " + path("theirs.hex") +
                                      " does not exist. Nothing was written to the pedal.");
        // The script prints this text whenever it runs, so its absence shows that avrdude was not
        // started.
        QVERIFY(!missing.out.contains("stand-in avrdude"));
        // An image the bootloader's room cannot take is refused as the window refuses it.
        writeFixture(path("over.hex"), intelHexOf("x", 0x7800));
        const Run over =
            kvtool({"flash", "--port", "/dev/ttyUSB7", "--image", path("over.hex")}, root);
        QCOMPARE(over.exitCode, 1);
        QVERIFY2(reason(over).contains("holds data at 0x7800, where the pedal's bootloader sits"),
                 qPrintable(over.err));
        QVERIFY(!over.out.contains("stand-in avrdude"));
        // A dry run says what would be flashed, and how, and runs nothing.
        const Run dry = kvtool(
            {"flash", "--port", "/dev/ttyUSB7", "--image", path("mine.hex"), "--dry-run"}, root);
        QCOMPARE(dry.exitCode, 0);
        // The checksum is taken over the program's bytes, not the text of the HEX file, and is
        // printed as eight upper-case digits with leading zeros.
        const QString crc =
            QString("%1").arg(crc32("my own firmware"), 8, 16, QLatin1Char('0')).toUpper();
        // "my own firmware" has 15 characters, hence the size of 15 bytes.
        QCOMPARE(dry.out, "Image: " + path("mine.hex") + "\nSize: 15 bytes from 0x0000\nCRC-32: " +
                              crc + "\nPort: /dev/ttyUSB7\nCommand: " + root +
                              "/data/avrLinux/avr/bin/avrdude -C" + root +
                              "/data/avrLinux/avr/etc/avrdude.conf -carduino -patmega328p "
                              "-b57600 -D -P/dev/ttyUSB7 -Uflash:w:" +
                              path("mine.hex") + ":i\n");
        for (const int status : {0, 1}) {
            // Rewriting this file changes how the next run of the script ends: 0 for a good
            // update, 1 for a failed one.
            writeFixture(root + "/data/avrLinux/avr/bin/status", QByteArray::number(status));
            const Run r =
                kvtool({"flash", "--port", "/dev/ttyUSB7", "--image", path("mine.hex")}, root);
            QCOMPARE(r.exitCode, status);
            // avrdude's own output reaches the user in both cases, and with it the full command
            // line.
            QVERIFY2(r.out.contains("stand-in avrdude -C" + root +
                                    "/data/avrLinux/avr/etc/avrdude.conf -carduino "
                                    "-patmega328p -b57600 -D -P/dev/ttyUSB7 -Uflash:w:" +
                                    path("mine.hex") + ":i"),
                     qPrintable(r.out));
            QCOMPARE(r.out.contains("Firmware Successfully Updated!"), status == 0);
            if (status != 0)
                QCOMPARE(reason(r),
                         QString("kvtool: The firmware update failed: avrdude returned 1."));
        }
    }

    // With the real avrdude on a paced bootloader: a line a phase in a log, and the image read
    // back equal; a flash that reads back wrong names the byte.
    void flashShowsItsPhasesAndWhyItFailed() {
        if (QStandardPaths::findExecutable("avrdude").isEmpty())
            QFAIL("avrdude is missing: apt-get install avrdude (scripts/setup.sh does)");
        // The folder name has a space in it, so the paths must reach avrdude as whole arguments.
        const QString root = path("bare install"); // no avrdude of its own: the system's
        QByteArray firmware(2048, '\0');
        // 7 and 256 have no common factor, so the pattern runs through all 256 byte values before
        // it repeats; a byte out of place shows up in the comparison.
        for (int i = 0; i < firmware.size(); ++i)
            firmware[i] = char((i * 7) & 0xFF);
        writeFixture(root + "/data/Kestova_Firmware.hex", intelHexOf(firmware));
        Stk500Bootloader chip;
        // Each page takes a while, as on a real chip, so the writing is more than an instant.
        chip.setPageDelayMs(10);
        const Run r = kvtool({"flash", "--port", chip.slavePath()}, root);
        QCOMPARE(r.exitCode, 0);
        // Looks into the chip's own memory, apart from what avrdude says about its verification.
        QCOMPARE(chip.flash().left(firmware.size()), firmware);
        QVERIFY2(r.out.startsWith("Firmware Successfully Updated! 2048 bytes were written and "
                                  "verified in "),
                 qPrintable(r.out));
        const QStringList lines = r.err.split('\n');
        // One line for the phase, however often the progress moved on: in a log there is no line
        // to draw over.
        QCOMPARE(lines.filter(QRegularExpression("^Writing")), QStringList{"Writing"});
        QCOMPARE(lines.filter(QRegularExpression("^Verifying")), QStringList{"Verifying"});
        QVERIFY2(!r.err.contains("####"), qPrintable(r.err));            // avrdude's bars gave way
        QVERIFY(r.err.contains("avrdude: 2048 bytes of flash written")); // the rest passed on

        Stk500Bootloader wrong;
        // The byte at 0x40 is read back wrong, so the verification fails there, and the message
        // has to give that address and tell the user what to do.
        wrong.corruptReadAt(0x40);
        const Run bad = kvtool({"flash", "--port", wrong.slavePath()}, root);
        QCOMPARE(bad.exitCode, 1);
        QCOMPARE(reason(bad), QString("kvtool: The firmware update failed: avrdude returned 1. The "
                                      "flash does not match the image at byte 0x0040: run the "
                                      "update again and do not unplug the pedal."));
    }

    // The exit codes have three meanings here: 0 for done, 1 for trouble with the port or pedal, 2
    // for a command line that cannot be used. "PTY" in the arguments stands for the device of the
    // pedal model, which is filled in when the row runs.
    void pedalProblemsAndUsage_data() {
        QTest::addColumn<QByteArray>("pedalSays");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such port")
            << QByteArray() << QStringList{"identify", "--port", "/dev/kv-no-such-port"} << 1
            << "Could not open the serial port /dev/kv-no-such-port.";
        QTest::newRow("not the pedal")
            << QByteArray("MODEM OK\n") << QStringList{"identify", "--port", "PTY"} << 1
            << "answered \"MODEM OK\", which is not the pedal.";
        QTest::newRow("the pedal")
            << QByteArray("KV\n") << QStringList{"identify", "--port", "PTY"} << 0 << "";
        QTest::newRow("no port given")
            << QByteArray() << QStringList{"get", "x.txt"} << 2 << "--port is needed";
        QTest::newRow("unknown option")
            << QByteArray() << QStringList{"send", "--port", "PTY", "--fast", "x.txt"} << 2
            << "Unknown option 'fast'.";
        QTest::newRow("unknown command")
            << QByteArray() << QStringList{"backup"} << 2 << "no command 'backup'";
    }

    // A word a letter or two off is taken for the nearest one, said in one line; a word near
    // none gets the whole help.
    void mistypedWordsGetASuggestion_data() {
        // The port "x" does not exist and does not have to: the words are judged before a port is
        // opened.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("swapped letters") << QStringList{"sned", "--port", "x", "a.txt"}
                                         << "kvtool: no command 'sned'; did you mean 'send'? "
                                            "'kvtool --help' lists the commands.";
        QTest::newRow("short command") << QStringList{"dps"}
                                       << "kvtool: no command 'dps'; did you mean 'dsp'? "
                                          "'kvtool --help' lists the commands.";
        QTest::newRow("letter missing") << QStringList{"flsh"}
                                        << "kvtool: no command 'flsh'; did you mean 'flash'? "
                                           "'kvtool --help' lists the commands.";
        QTest::newRow("option") << QStringList{"send", "--port", "x", "--verfy", "a.txt"}
                                << "kvtool send: unknown option '--verfy'; did you mean "
                                   "'--verify'? 'kvtool send --help' tells more.";
        QTest::newRow("port option") << QStringList{"get", "--prot", "x", "a.txt"}
                                     << "kvtool get: unknown option '--prot'; did you mean "
                                        "'--port'? 'kvtool get --help' tells more.";
        // "backup" is not close enough to a command to guess at, so the whole help is shown
        // instead.
        QTest::newRow("nothing near") << QStringList{"backup"} << "Usage: kvtool";
        QTest::newRow("option near nothing")
            << QStringList{"send", "--port", "x", "--fast", "a.txt"} << "Usage: kvtool send";
    }
    void mistypedWordsGetASuggestion() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        const Run r = kvtool(args);
        QCOMPARE(r.exitCode, 2);
        // A row that starts with "kvtool" is the entire output, so the usage text may not follow
        // it. The rows that start with "Usage" are looked for anywhere in it.
        if (said.startsWith("kvtool"))
            QCOMPARE(r.err, said + "\n");
        else
            QVERIFY2(r.err.contains(said), qPrintable(r.err));
    }

    void pedalProblemsAndUsage() {
        QFETCH(QByteArray, pedalSays);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        PtyPedal pedal;
        // With nothing to say, the pedal model is not told to greet; those rows fail before an
        // answer would matter.
        if (!pedalSays.isEmpty())
            pedal.greetOnOpen(pedalSays);
        args.replaceInStrings("PTY", pedal.slavePath());
        const Run r = kvtool(args);
        QCOMPARE(r.exitCode, exitCode);
        // A success prints just this line, and the row's own text is not used.
        if (exitCode == 0)
            QCOMPARE(r.out, QString("Connected\n"));
        else
            QVERIFY2(r.err.contains(said), qPrintable(r.err));
        if (exitCode == 2)
            QVERIFY2(r.err.contains("Usage: kvtool"), qPrintable(r.err)); // with the usage
        if (exitCode == 1)
            QVERIFY2(reason(r).startsWith("kvtool: "), qPrintable(r.err));
    }

    void helpPortsAndVersion() {
        Run r = kvtool({"send", "--help"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith("Usage: kvtool send --port P FILE [--changes-only] [--verify] "
                                  "[--no-backup]\n"),
                 qPrintable(r.out));
        QVERIFY(r.out.contains("--verify"));
        r = kvtool({"--help"});
        QCOMPARE(r.exitCode, 0);
        // The two spaces in front tie the match to the command list, not to a mention elsewhere in
        // the help.
        for (const char* command :
             {"ports", "identify", "get", "send", "setlist", "dsp", "convert", "flash"})
            QVERIFY2(r.out.contains(QStringLiteral("  kvtool %1").arg(command)), command);
        r = kvtool({"--version"});
        QCOMPARE(r.out, "kvtool " + suiteVersion + "\n");
        // One line a port: the device, a tab, what the system knows of it.
        r = kvtool({"ports"});
        QCOMPARE(r.exitCode, 0);
        // A machine without serial ports gives no lines, and then there is nothing to check.
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith("/dev/") && line.contains('\t'), qPrintable(line));
    }

    // A device that says "KV" and then chatters on: the dump wait ends after 5 s without a
    // record, chatter or not.
    void chatterDoesNotKeepADumpWaiting() {
        // The timer runs in the test's event loop, which goes on while kvtool waits. At one line
        // every 200 ms, a rule that counted any byte as a sign of life would wait forever.
        PtyPedal pedal;
        pedal.greetOnOpen();
        QTimer chatter;
        QObject::connect(&chatter, &QTimer::timeout, [&] { pedal.send("$GPGGA,chatter\n"); });
        const Run r = kvtool({"get", "--port", pedal.slavePath(), path("chatty.txt")}, QString(),
                             [&](QProcess&) {
                                 // It starts once it has said who it is.
                                 QTRY_VERIFY(pedal.openings() == 1);
                                 // Gives the identity line time to go out first, so the chatter
                                 // does not get in front of it.
                                 QTest::qWait(100);
                                 chatter.start(200);
                             });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains("The pedal stopped sending after 0 of 128 patches"),
                 qPrintable(r.err));
        // Ended by the silence rule, though the chatter never stops (room for a busy machine).
        QVERIFY2(r.ms >= dumpSilenceMs && r.ms < 3 * dumpSilenceMs,
                 qPrintable(QString::number(r.ms)));
        QVERIFY(!QFile::exists(path("chatty.txt")));
    }

    // Bytes left in the port by an earlier tool (the rest of a broken-off dump, a contact line
    // nobody answered) are not taken for the pedal's answer, and nothing answers them.
    void staleBytesAreNotTheAnswer() {
        PtyPedal pedal;
        const QStringList bank = bankOf("Held");
        QByteArray leftover;
        for (int slot = 0; slot < 30; ++slot)
            leftover += bank.at(slot).toUtf8();
        // The leftover ends in a contact line, which would normally be answered with "R", and in a
        // record cut off in the middle without a line end.
        leftover += "hello\nPatch 30,3";
        // Six attempts, because the timing differs from run to run. The odd ones add a line end,
        // so that the pedal's "KV" starts on a line of its own.
        for (int attempt = 0; attempt < 6; ++attempt) {
            // Half of them before the opening, half still on the wire as it happens.
            if (attempt % 2)
                pedal.greetOnOpen("KV\n", 50, leftover + "\n");
            else {
                pedal.send(leftover);
                pedal.greetOnOpen();
            }
            const Run r = kvtool({"identify", "--port", pedal.slavePath()});
            QVERIFY2(r.exitCode == 0,
                     qPrintable(QStringLiteral("attempt %1: %2").arg(attempt).arg(r.err)));
        }
        pedal.playBank(bank);
        pedal.send(leftover);
        pedal.greetOnOpen();
        // Forgets what the identify runs sent, so the comparison below covers the get alone.
        pedal.clearReceived();
        const Run r = kvtool({"get", "--port", pedal.slavePath(), path("after_stale.txt")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(pedal.received(), QByteArray("RX-")); // no "R" for the old contact line
        QCOMPARE(readAll(path("after_stale.txt")), formatPatchFile(bank).toUtf8());
    }

    // Records close behind the identity line are the pedal's: "KV" is judged and what follows
    // goes to the receiver, whose contact reply comes before the request.
    void recordsCloseBehindTheIdentityLine() {
        PtyPedal pedal;
        const QStringList bank = bankOf("Held");
        pedal.playBank(bank);
        // The identity, a contact line and a whole bank in one go, so the records are likely to
        // arrive in the same read as "KV".
        QByteArray greeting = "KV\nhello\n";
        for (int slot = 0; slot < 128; ++slot)
            greeting += bank.at(slot).toUtf8();
        for (int attempt = 0; attempt < 3; ++attempt) {
            pedal.greetOnOpen(greeting);
            pedal.clearReceived();
            const Run r = kvtool({"identify", "--port", pedal.slavePath()});
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        }
        // Now without the records: the bank has to come from the request, and the contact line
        // must still be answered.
        pedal.greetOnOpen("KV\nhello\n");
        pedal.clearReceived();
        const Run r = kvtool({"get", "--port", pedal.slavePath(), path("after_hello.txt")});
        QCOMPARE(r.exitCode, 0);
        // "R" answers the "hello", and "RX-" asks for the dump. The other way round the pedal
        // would get the request before its contact line was answered.
        QCOMPARE(pedal.received(), QByteArray("RRX-")); // the reply, then the request
        QCOMPARE(readAll(path("after_hello.txt")), formatPatchFile(bank).toUtf8());
    }

    void ctrlCEndsTheWaitForThePedal() {
        PtyPedal pedal;
        // The greeting is put off for a minute, far longer than kvtool waits, so the signal comes
        // in the middle of the wait.
        pedal.greetOnOpen("KV\n", 60000); // boots too slowly to say anything: only opened
        int openedAfterMs = 0;
        const Run r = kvtool({"get", "--port", pedal.slavePath(), path("never.txt")}, QString(),
                             [&](QProcess& p) {
                                 // Once it waits for the pedal, which it says after opening.
                                 QElapsedTimer waiting;
                                 waiting.start();
                                 QTRY_VERIFY(pedal.openings() == 1);
                                 // The time up to the opening is taken off below, so a slow start
                                 // of the program does not count as a slow reaction to Ctrl+C.
                                 openedAfterMs = int(waiting.elapsed());
                                 ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                             });
        // Shells give 128 plus the signal's number, and SIGINT is 2.
        QCOMPARE(r.exitCode, 130); // as shells report SIGINT
        // Not the whole 4 s wait, with room for a busy machine.
        QVERIFY2(r.ms - openedAfterMs < 3000, qPrintable(QString::number(r.ms - openedAfterMs)));
        QCOMPARE(reason(r), "kvtool: Stopped by Ctrl+C while waiting for the pedal on " +
                                pedal.slavePath() + ".");
        QTest::qWait(100);
        QCOMPARE(pedal.received(), QByteArray()); // no request followed
    }

    // Output that is not a regular file, or that is the input: refused, and left as it was.
    void outputsThatMustNotBeWritten() {
        PtyPedal pedal;
        pedal.playBank(bankOf("Held"));
        pedal.greetOnOpen();
        const QString fifo = path("a-fifo");
        // Opening a FIFO to write blocks until someone reads from it, so the program has to look
        // at what the path is before it opens it.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, path("link-to-fifo")));
        QVERIFY(QDir(dir.path()).mkdir("a-folder"));
        writeFixture(path("old.txt"), "2\nLead,3,true,fx,5.02,7.0,10.0\nDummy\n");
        // The link has another name but leads to the input, so comparing the two paths as text
        // would not find it out.
        QVERIFY(QFile::link(path("old.txt"), path("link-to-old.txt")));
        struct Case {
            QStringList args;
            QString said;
        };
        const QList<Case> cases = {
            {{"get", "--port", pedal.slavePath(), fifo}, "is not a regular file"},
            {{"get", "--port", pedal.slavePath(), path("link-to-fifo")}, "is not a regular file"},
            {{"convert", "--to-new", path("old.txt"), path("a-folder")}, "is not a regular file"},
            {{"convert", "--to-new", path("old.txt"), path("old.txt")},
             "is the file being converted"},
            {{"convert", "--to-new", path("old.txt"), path("link-to-old.txt")},
             "is the file being converted"},
        };
        for (const Case& c : cases) {
            const Run r = kvtool(c.args);
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(reason(r).contains(c.said), qPrintable(r.err));
        }
        // A wrong output path costs the user no wait: the port was not opened in any of the cases.
        QCOMPARE(pedal.openings(), 0); // refused before the pedal was asked for anything
        // Still there and still not a regular file, so it was not replaced by a new file of that
        // name.
        QVERIFY(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo));
        QVERIFY(QFileInfo(path("a-folder")).isDir());
        QCOMPARE(readAll(path("old.txt")), QByteArray("2\nLead,3,true,fx,5.02,7.0,10.0\nDummy\n"));
        QVERIFY(QFileInfo(path("link-to-old.txt")).isSymLink());
    }

    void silentPedalGivesUpAfterTheWait() {
        PtyPedal pedal;
        const Run r = kvtool({"identify", "--port", pedal.slavePath()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(reason(r).contains("No answer from the pedal"), qPrintable(r.err));
        // The wait for an answer is 4 s; the 100 ms less allow for timers that are not exact.
        QVERIFY(r.ms >= 3900);
    }

    // Sends SIGINT in the middle of a bank and holds the program to its own message: the number of
    // records it claims to have sent must be the number that arrived.
    void ctrlCStopsAfterTheCurrentRecord() {
        PtyPedal pedal;
        pedal.playBank(bankOf("Old"));
        pedal.greetOnOpen();
        writeFixture(path("all.txt"), formatPatchFile(bankOf("New")).toUtf8());
        int seenAtSignal = 0;
        const Run r = kvtool(
            {"send", "--port", pedal.slavePath(), path("all.txt")}, QString(), [&](QProcess& p) {
                // The request for the old patches has no line feed, so the line feeds count the
                // records. If five do not come, this check leaves the lambda before the signal,
                // and the exit code below shows it.
                QVERIFY(pedal.waitFor([](const QByteArray& got) { return got.count('\n') >= 5; },
                                      10000));
                seenAtSignal = static_cast<int>(pedal.received().count('\n'));
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
            });
        QCOMPARE(r.exitCode, 130);
        // What it says it sent has all arrived, and nothing after it.
        const QRegularExpressionMatch said =
            QRegularExpression("after (\\d+) of 128 records").match(reason(r));
        QVERIFY2(said.hasMatch(), qPrintable(r.err));
        const int sent = said.captured(1).toInt();
        // The last bytes may still be on their way when the program has ended, so the count is
        // waited for before it is compared.
        QVERIFY(pedal.waitFor([&](const QByteArray& got) { return got.count('\n') >= sent; }));
        QTest::qWait(300); // anything still under way would have arrived by now
        QCOMPARE(static_cast<int>(pedal.received().count('\n')), sent);
        // The record under way when the signal came (and at most one that the pedal had not
        // yet been seen to take) is finished; no further record starts.
        QVERIFY2(sent >= seenAtSignal && sent <= seenAtSignal + 2,
                 qPrintable(
                     QStringLiteral("%1 sent, %2 seen at the signal").arg(sent).arg(seenAtSignal)));
        QCOMPARE(reason(r), QStringLiteral("kvtool: Stopped by Ctrl+C after %1 of 128 records; the "
                                           "pedal holds a part of them.")
                                .arg(sent));
    }
};

// No windows are needed, so the tests run without a display; there is still an event loop for the
// timers and the pedal model.
QTEST_GUILESS_MAIN(TestKvtool)
#include "test_kvtool.moc"
