/*
 * Drives a LibrarianWindow through its own buttons and checks what reaches the pedal, the files,
 * the patch list and the user. Most tests put the window on a pseudo-terminal whose far end plays
 * the pedal: the test scripts what the pedal sends and compares the bytes it received, where "RX-"
 * is the request for a dump and "R" the answer to a "hello" line. Dialogs and questions go to
 * scripted prompts, so file names and confirmations have to be queued before the click that needs
 * them. Settings and history live in temporary folders shared by the whole run.
 */
#include "common/frame_pacer.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/set_list.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "history/history_store.h"
#include "librarian/librarian_window.h"
#include "support/pacing.h"
#include "support/pedal_rig.h"
#include "support/scripted_prompts.h"
#include "support/user_input.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <numeric>

using namespace kv;

namespace {
// Builds a patch file: a header line, the count, then that many records. record() ends in a line
// feed, which is cut off so that lineEnd can take its place; with count 3 and CR LF the result is
// five lines, each ending in CR LF.
QByteArray patchFileBytes(int count, const QByteArray& lineEnd = "\n") {
    QByteArray bytes = "KVPatchFile" + lineEnd + QByteArray::number(count) + lineEnd;
    for (int i = 0; i < count; ++i)
        bytes += record(i).chopped(1).toUtf8() + lineEnd;
    return bytes;
}

// QVERIFY returns from the function it stands in, so a failed open marks the test as failed but
// the caller still runs on. The file is flushed and closed when f goes out of scope, so the bytes
// are in place before the caller clicks Load.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A librarian with its pedal on a pty, identified and receiving.
struct Rig : PedalRig<LibrarianWindow> {
    // Default options: the tests on this rig script the pedal's side themselves, where those that
    // need a pedal holding a bank, or one that stays mute, pass their own options to PedalRig.
    Rig() : PedalRig(Options{}) {}
};
// A small tmpfs of our own, for disk faults that root's rights would otherwise hide.
struct ScratchMount {
    QTemporaryDir dir;
    bool mounted = false;
    // execute() gives the exit code of mount, or a negative value if the program can't be started
    // or crashes, so mounted is true only after a mount that worked. Callers check it before they
    // use the path.
    explicit ScratchMount(const QString& options) {
        mounted =
            QProcess::execute("mount", {"-t", "tmpfs", "-o", options, "tmpfs", dir.path()}) == 0;
    }
    // The body runs before the member dir is destroyed, so the file system is off the folder by
    // the time QTemporaryDir removes it. Nothing is unmounted if the mount failed.
    ~ScratchMount() {
        if (mounted)
            QProcess::execute("umount", {dir.path()});
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Changes the options of the mounted file system in place, so the files on it stay: "ro" makes
    // the same bank.txt read-only, "rw" lifts that again.
    bool remount(const QString& options) {
        return QProcess::execute("mount", {"-o", "remount," + options, dir.path()}) == 0;
    }
};

// AddressSanitizer holds freed memory back for a while, so memory grows there without a leak.
#if defined(__SANITIZE_ADDRESS__)
constexpr long memorySlackKb = 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// In KB, like residentKb(): 262144 KB is 256 MB. __has_feature can be used in a condition only
// where the compiler defines it, which is why its test is nested and the plain value appears
// twice.
constexpr long memorySlackKb = 256 * 1024;
#else
constexpr long memorySlackKb = 16 * 1024;
#endif
#else
constexpr long memorySlackKb = 16 * 1024;
#endif

// Resident memory of this process in KB. The second field of statm counts pages, taken here as 4
// KB each: 2560 pages give 10240 KB. If the file can't be opened or the field is missing, the
// result is 0.
long residentKb() {
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLong() * 4;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() before the others,
// and a slot whose name ends in _data supplies the rows for its namesake. Each test builds its own
// window, so bank and connection start afresh; only the two folders below are carried from one
// test to the next.
class TestLibrarianPatches : public QObject {
    Q_OBJECT
    QTemporaryDir config; // the tools' settings, this run's own
    QTemporaryDir data;   // and their history

  private slots:
    // Has to run before the first window or HistoryStore exists, so that settings and history are
    // looked up in the temporary folders and not in those of the user who runs the tests.
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    }

    // A whole-bank send overwrites every slot: the pedal is read first and what it held is kept
    // in the history; a pedal that does not answer that read is said plainly, and the user
    // decides whether the bank goes without the copy. Then the records go as they always did.
    void theWholeBankSendKeepsThePedalsPatchesFirst() {
        PedalRig<LibrarianWindow> rig({bankOf("Held"), 1000});
        // How long the pedal may stay silent before a dump counts as stopped. It is shortened here
        // so that the test doesn't sit through the usual wait.
        rig.w.dumpSilenceMs = 300;
        rig.w.bank().fillFromFile(bankOf("Mine"));
        // Filling the bank directly does not go through the Load button, so the flag that lets
        // Save and Send work is set by hand. Other tests below do the same.
        rig.w.patchesLoaded = true;
        QVERIFY(rig.w.flows().keepBeforeSending()); // on by default
        rig.w.sendPatchesButton->click();
        // The exact traffic: one dump request, then the 128 records of the new bank in slot order.
        // Comparing for equality also rules out any further bytes up to that moment.
        QByteArray expected = "RX-";
        for (const QString& r : bankOf("Mine"))
            expected += r.toUtf8();
        QVERIFY(rig.pedal.waitFor([&](const QByteArray& got) { return got == expected; }));
        QTRY_COMPARE(rig.w.busyLabel->text(),
                     QString("Sent 128 patches to the pedal; not verified."));
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(HistoryStore::defaultPath(), &notice));
        // The history is read through a second store on the same path, so the test waits until the
        // window's entries show up there. At least two are expected, one for the read and one for
        // the send.
        QTRY_VERIFY(store.list().size() >= 2);
        const QList<SnapshotSummary> kept = store.list();
        // The list has the newest entry first: the send at 0, and at 1 the read that came before
        // it. The read must hold the pedal's old bank, since that is the copy the user would go
        // back to.
        QCOMPARE(kept.at(0).kind, SnapshotKind::send);
        QCOMPARE(kept.at(1).kind, SnapshotKind::read);
        QCOMPARE(store.snapshot(kept.at(1).number)->records, bankOf("Held"));

        // A pedal that sends nothing back: asked, and Cancel sends nothing.
        PedalRig<LibrarianWindow> mute({std::nullopt, 1000});
        mute.w.dumpSilenceMs = 300;
        mute.w.bank().fillFromFile(bankOf("Mine"));
        mute.w.patchesLoaded = true;
        mute.w.sendPatchesButton->click();
        // The click returns only after the silence has run out and the question has been answered,
        // so the notice can be checked at once. No confirmation was queued, which counts as
        // Cancel.
        QCOMPARE(mute.prompts.notices.last().text,
                 QString("The pedal did not answer the request for its patches, so they could "
                         "not be kept in the history before the send.\nNothing was sent.\n\n"
                         "Send to the pedal without keeping its patches?"));
        QCOMPARE(mute.pedal.received(), QByteArray("RX-"));
        // OK sends the bank as it stands, without the copy (after the request that went
        // unanswered again).
        mute.pedal.clearReceived();
        // One queued answer serves one question. The received bytes were cleared above, so the
        // repeated request and the 128 records again match the same expected string.
        mute.prompts.confirmAnswers = {true};
        mute.w.sendPatchesButton->click();
        QVERIFY(mute.pedal.waitFor([&](const QByteArray& got) { return got == expected; }));
    }

    // A device that answers "RX-" with slots 0 to 99 over and over: the Get ends at the first
    // repeated slot with a reason (not "stopped after 128 of 128"), the records that came are
    // listed once, and the window works on.
    void aDumpThatNeverEndsEnds() {
        Rig rig;
        // 300 records in three rounds. The first 100 are new; record 101 is slot 0 again, and that
        // is where the Get has to stop. The remaining 199 arrive after the end and must not be
        // listed.
        QByteArray looping;
        for (int round = 0; round < 3; ++round)
            for (int slot = 0; slot < 100; ++slot)
                looping += record(slot).toUtf8();
        rig.pedal.whenReceived([](const QByteArray& got) { return got == "RX-"; },
                               [&rig, looping] { rig.pedal.send(looping); });
        rig.w.getPatchesButton->click();
        QTRY_VERIFY(!rig.w.transferInProgress);
        QCOMPARE(rig.w.listBox1->count(), 100);
        QCOMPARE(rig.prompts.notices.size(), 1);
        QCOMPARE(rig.prompts.notices[0].text,
                 QString("The pedal's dump did not end: the pedal sent slot 0 a second time, "
                         "after 100 records. The patches that came before it are in the list.\n"
                         "Check the connection and try 'Get from Pedal' again."));
        QTest::qWait(200); // what was still on its way changes nothing
        QCOMPARE(rig.w.listBox1->count(), 100);
        // With no file queued the dialog is cancelled. Its title is still recorded, which proves
        // that Load got as far as opening it.
        rig.prompts.fileAnswers = {};
        rig.w.loadPatchesButton->click(); // no longer held off by a dump
        QCOMPARE(rig.prompts.dialogTitles.last(), QString("Select a Patch file to open"));
    }

    // A bank that holds only placeholders (Undo past the first Load) is neither saved nor sent.
    void anEmptyBankIsNeitherSavedNorSent() {
        PedalRig<LibrarianWindow> rig({bankOf("Held"), 1000});
        // Filling the bank is one undoable step, so a single Undo takes it back to the
        // placeholders the window started with. patchesLoaded stays set, so the refusals below
        // come from the check of the contents and not from the flag.
        rig.w.bank().fillFromFile(bankOf());
        rig.w.patchesLoaded = true;
        rig.w.undoClick();
        QVERIFY(rig.w.bank().holdsNoPatch());
        // A valid name is queued on purpose: if Save got past the check, it would create empty.txt
        // and the check for that file below would fail.
        rig.prompts.fileAnswers = {QDir(data.path()).filePath("empty.txt")};
        for (QPushButton* button : {rig.w.savePatchesButton, rig.w.sendPatchesButton}) {
            button->click();
            QVERIFY2(rig.prompts.lastText().startsWith("The bank is empty: every slot holds the "
                                                       "placeholder"),
                     qPrintable(rig.prompts.lastText()));
        }
        rig.w.sendChangesClick();
        QVERIFY(rig.prompts.lastText().startsWith("The bank is empty"));
        QVERIFY(!QFile::exists(QDir(data.path()).filePath("empty.txt")));
        // Bytes need a moment to cross the terminal, so the test waits before it claims that
        // nothing was sent.
        QTest::qWait(100);
        QCOMPARE(rig.pedal.received(), QByteArray());
    }

    // The port list is empty, so the window has no connection either. Send still complains about
    // the missing patches, which shows that it checks the bank before the connection; Get needs no
    // bank and reports the connection. The refusals come before any file dialog opens, yet each
    // click leaves its trace line.
    void nothingToSaveOrSendAtStart() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        TraceCapture trace;
        w.savePatchesButton->click();
        w.sendPatchesButton->click();
        w.getPatchesButton->click();
        QCOMPARE(prompts.notices.size(), 3);
        QCOMPARE(prompts.notices[0].text, QString("There are no patches to save!"));
        QCOMPARE(prompts.notices[1].text, QString("There are no patches to Send!"));
        QCOMPARE(prompts.notices[2].text, LibrarianWindow::notConnectedMsg);
        QVERIFY(prompts.dialogTitles.isEmpty());
        QCOMPARE(trace.lines, (QStringList{"Save Patches to Computer", "Send Patches to Pedal",
                                           "Get Patches from Pedal"}));
    }

    void loadAndSaveRoundTrip() {
        QTemporaryDir dir;
        const QString in = dir.filePath("bank.txt");
        writeFile(in, patchFileBytes(128, "\r\n"));
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        TraceCapture trace;
        // The second name has no suffix: the window adds ".txt", so the file to look for
        // afterwards is saved.txt.
        prompts.fileAnswers = {in, dir.filePath("saved")};
        w.loadPatchesButton->click();
        QCOMPARE(prompts.dialogTitles.value(0), QString("Select a Patch file to open"));
        QVERIFY(w.patchesLoaded);
        QCOMPARE(w.listBox1->count(), 128);
        QCOMPARE(w.listBox1->rowText(5), QString("Patch 5"));
        QCOMPARE(w.patchList[127], record(127)); // CR LF read as LF
        QCOMPARE(trace.lines,
                 (QStringList{"Load Patches from Computer", in, "KVPatchFile\n", "128"}));

        w.savePatchesButton->click();
        // The load left four trace lines, so those of the save start at index 4.
        QCOMPARE(trace.lines.mid(4),
                 (QStringList{"Save Patches to Computer", dir.filePath("saved.txt")}));
        QFile saved(dir.filePath("saved.txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(),
                 patchFileBytes(128)); // line for line, with this platform's line end
        QVERIFY(prompts.notices.isEmpty());
    }

    void shortFileFillsTheFirstSlotsOnly() {
        QTemporaryDir dir;
        const QString in = dir.filePath("ten.txt");
        QByteArray bytes = patchFileBytes(10);
        // The first record now claims slot 5 but must land in slot 0: a file's records are placed
        // by their position.
        bytes.replace("Patch 0,0,", "Patch 0,5,"); // its own slot field is not looked at
        writeFile(in, bytes);
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        prompts.fileAnswers = {in, dir.filePath("out.txt")};
        w.loadPatchesButton->click();
        QCOMPARE(w.listBox1->count(), 10);
        QVERIFY(w.patchList[0].startsWith("Patch 0,5,"));
        QCOMPARE(w.patchList[10], QString("Dummy\n"));
        w.savePatchesButton->click();
        const QStringList lines = *readTextLines(dir.filePath("out.txt"));
        // A save writes the whole bank whatever was loaded: two header lines and 128 records make
        // 130 lines, the last 118 of them placeholders.
        QCOMPARE(lines.size(), 130);
        QCOMPARE(lines.last(), QString("Dummy\n"));
    }

    void badFilesChangeNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Which files are refused is the core's table; the window says so and keeps its bank.
        QTest::newRow("records missing") << QByteArray("KVPatchFile\n3\nA,0\nB,1\n");
    }
    void badFilesChangeNothing() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        // A good file is loaded first, so there is a bank that the refused file could spoil. The
        // single notice expected below also shows that the good one loaded without complaint.
        writeFile(dir.filePath("good.txt"), patchFileBytes(3));
        writeFile(dir.filePath("bad.txt"), bytes);
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        prompts.fileAnswers = {dir.filePath("good.txt"), dir.filePath("bad.txt")};
        w.loadPatchesButton->click();
        const QStringList bankBefore = w.patchList;
        w.loadPatchesButton->click();
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QCOMPARE(prompts.notices[0].text,
                 QString("This file does not contain correct 'patch' data"));
        QCOMPARE(w.patchList, bankBefore);
        QCOMPARE(rows(w.listBox1), (QStringList{"Patch 0", "Patch 1", "Patch 2"}));
    }

    void cancelledDialogsAndFailedSave() {
        QTemporaryDir dir;
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        TraceCapture trace;
        // No file name is queued, so the dialog comes back cancelled; the window must not then
        // take the empty bank for a loaded one.
        w.loadPatchesButton->click(); // cancelled
        QCOMPARE(trace.lines.last(), QString("User cancelled"));
        QVERIFY(!w.patchesLoaded);

        w.bank().fillFromFile(bankOf());
        w.patchesLoaded = true;
        w.savePatchesButton->click(); // cancelled
        QCOMPARE(trace.lines.last(), QString("User cancelled"));

        // A folder that isn't there: the save fails and says so.
        const QString nowhere = dir.filePath("gone/bank.txt");
        prompts.fileAnswers = {nowhere};
        w.savePatchesButton->click();
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QVERIFY(prompts.notices[0].text.startsWith("The patches could not be saved to " + nowhere +
                                                   ".\n"));
    }

    void dumpFromThePedal() {
        Rig rig;
        QVERIFY(rig.w.identified());
        rig.prompts.fileAnswers = {};
        TraceCapture trace;
        rig.w.getPatchesButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-"; }));
        // The click returns with the dump still running. By then the list has been emptied and the
        // bank counts as loaded, before the first record has come.
        QVERIFY(rig.w.transferInProgress);
        QVERIFY(rig.w.patchesLoaded);
        QCOMPARE(rig.w.listBox1->count(), 0);

        rig.w.getPatchesButton->click(); // a second click during the dump does nothing
        QTest::qWait(50);
        QCOMPARE(rig.pedal.received(), QByteArray("RX-"));

        QByteArray dump;
        for (int slot = 0; slot <= maxPatch; ++slot) {
            dump += record(slot).chopped(1).toUtf8() + "\r\n";
            // True for slots 7, 47, 87 and 127, so four contact lines go in and four "R" answers
            // are expected after the request, one of them after the last record.
            if (slot % 40 == 7)
                dump += "hello\r\n"; // contact lines between records: answered, not stored
        }
        dump += "junk without slot\n";
        // The records add their own rows, those of a frame together, and redraw no other row
        // while the dump comes: the list is drawn at most once a frame, not once a record.
        QAbstractItemModel* rows = rig.w.listBox1->model();
        QList<int> inserted, redrawnDuringDump;
        const auto insertedSpy =
            connect(rows, &QAbstractItemModel::rowsInserted, this,
                    [&](const QModelIndex&, int first, int last) {
                        // New rows must follow directly on those already there: after insertions
                        // of 40 and 30 rows the next one has to start at row 70. A failed QCOMPARE
                        // leaves just this lambda, but the test is marked as failed all the same.
                        QCOMPARE(first, std::accumulate(inserted.begin(), inserted.end(), 0));
                        inserted << last - first + 1;
                    });
        const auto changedSpy = connect(rows, &QAbstractItemModel::dataChanged, this,
                                        [&](const QModelIndex& from, const QModelIndex& to) {
                                            // Changes after the dump's end are not counted, since
                                            // a redraw of the whole list is allowed then.
                                            if (rig.w.transferInProgress)
                                                redrawnDuringDump << to.row() - from.row() + 1;
                                        });
        QElapsedTimer dumpTime;
        dumpTime.start();
        // Only part of the dump goes out at first, so the transfer is certain to be unfinished
        // while the test looks for the progress text.
        rig.pedal.send(dump.left(2000));
        QTRY_VERIFY(rig.w.busyLabel->text().startsWith("Receiving patches: "));
        rig.pedal.send(dump.mid(2000));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.w.transferInProgress, 5000);
        const qint64 took = dumpTime.elapsed();
        // The undo and redo below change rows as well, so the spies are taken off before the
        // counts are checked.
        disconnect(insertedSpy);
        disconnect(changedSpy);
        QCOMPARE(std::accumulate(inserted.begin(), inserted.end(), 0), 128);
        // A frame's timer may come a little early, never often: one insertion a frame at most,
        // and the last with the dump's end.
        QVERIFY2(
            inserted.size() <= took / (FramePacer::frameMs * 9 / 10) + 2,
            qPrintable(QStringLiteral("%1 insertions in %2 ms").arg(inserted.size()).arg(took)));
        QVERIFY2(std::all_of(redrawnDuringDump.begin(), redrawnDuringDump.end(),
                             [](int n) { return n == 1; }),
                 "a record redrew more than its own row");
        QCOMPARE(rig.w.listBox1->count(), 128);
        QCOMPARE(rig.w.listBox1->rowText(127), QString("Patch 127"));
        for (int slot = 0; slot <= maxPatch; ++slot)
            QCOMPARE(rig.w.patchList[slot], record(slot));
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-RRRR"; }));
        QVERIFY(trace.lines.contains(record(64)));
        // The status row says how it ended, and the pedal's bank is known.
        QTRY_COMPARE(rig.w.busyLabel->text(), QString("Received 128 patches from the pedal."));
        QCOMPARE(rig.w.pedalBank().size(), 128);
        QTest::qWait(100);
        QCOMPARE(rig.w.listBox1->count(), 128); // the junk line was ignored
        // Undo works as soon as the dump is in, without a click on the list first.
        QVERIFY(rig.w.patchesPane()->undoAction->isEnabled());
        rig.w.show();
        rig.w.activateWindow();
        // Key presses reach a shortcut only in the active window, so the test waits for that
        // before Ctrl+Z.
        QVERIFY(QTest::qWaitForWindowActive(&rig.w));
        user::key(rig.w.listBox1, Qt::Key_Z, Qt::ControlModifier);
        // Undo goes back to the state before the Get, which was an empty list; the redo after it
        // brings back the 128 rows without asking the pedal again.
        QTRY_COMPARE(rig.w.listBox1->count(), 0);
        QCOMPARE(rig.w.busyLabel->text(), QString("Undone: Get from Pedal."));
        user::key(rig.w.listBox1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(rig.w.listBox1->count(), 128);

        // A record that comes unasked is stored in its slot and listed.
        rig.pedal.send("Solo,5,1,x,1,2,3\n");
        // The list grows by a row although slot 5 was filled already: rows follow the order of
        // arrival, the bank follows the slot field.
        QTRY_COMPARE(rig.w.listBox1->count(), 129);
        QCOMPARE(rig.w.patchList[5], QString("Solo,5,1,x,1,2,3\n"));

        rig.w.getPatchesButton->click(); // ended with slot 127, so it works again
        // Four answers to "hello" and then the new request: "RRRR" plus "RX-" ends in "RRRRRX-".
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got.endsWith("RRRRRX-"); }));
        QVERIFY(rig.prompts.notices.isEmpty());
    }

    void dumpThatStopsIsEnded() {
        Rig rig;
        rig.w.dumpSilenceMs = 400;
        rig.w.getPatchesButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-"; }));
        // Two records and then silence: the Get must end by itself after dumpSilenceMs, keep both,
        // and leave the button ready for another try.
        rig.pedal.send(record(0).toUtf8() + record(1).toUtf8());
        QTRY_COMPARE(rig.w.listBox1->count(), 2);
        QTRY_VERIFY(!rig.w.transferInProgress);
        QCOMPARE(rig.prompts.notices.size(), 1);
        QCOMPARE(rig.prompts.notices[0].text,
                 QString("The pedal stopped sending after 2 of 128 patches.\n"
                         "Check the connection and try 'Get from Pedal' again."));
        rig.w.getPatchesButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-RX-"; }));
    }

    // A record the pedal sends unasked after a whole dump adds a row that is not slot 128: the set
    // list takes the slot the record was stored in, and the entry saves, loads and sends.
    void rowsKeepTheirSlotsWhenThePedalAddsOne() {
        Rig rig;
        QTemporaryDir dir;
        rig.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.w));
        rig.w.getPatchesButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-"; }));
        QByteArray dump;
        for (int slot = 0; slot < 128; ++slot)
            dump += record(slot).toUtf8();
        rig.pedal.send(dump + record(5, "Solo\tLate").toUtf8());
        QTRY_COMPARE(rig.w.listBox1->count(), 129);
        // Row 128 is one past the last slot, so using the row as a slot number would point outside
        // the bank. slotOfPatchRow() gives the slot the record was stored in.
        QCOMPARE(rig.w.slotOfPatchRow(128), 5);

        // The row must be inside the viewport, or its rectangle would lie outside the area that
        // takes the double click.
        rig.w.listBox1->scrollToBottom();
        QTest::mouseDClick(rig.w.listBox1->viewport(), Qt::LeftButton, {},
                           rig.w.listBox1->rowRect(128).center());
        // The tab in the name has become a space, and the entry refers to slot 5.
        QCOMPARE(rig.w.setList.entries(), (QList<SetListEntry>{{5, "Solo Late"}}));
        QCOMPARE(
            rig.prompts.notices.last().text,
            QString(
                "The name of patch 5 holds characters that a set list cannot carry: U+0009.\n"
                "The entry is named \"Solo Late\" instead; double-click it to change the name."));

        rig.prompts.fileAnswers = {dir.filePath("set.txt"), dir.filePath("set.txt")};
        rig.w.saveSetListButton->click();
        // Emptied between save and load, so the entry compared below can only have come from the
        // file.
        rig.w.setList.replace({});
        rig.w.loadSetListButton->click();
        QCOMPARE(rig.w.setList.entries(), (QList<SetListEntry>{{5, "Solo Late"}}));

        rig.pedal.clearReceived();
        rig.prompts.confirmAnswers = {true};
        rig.w.sendSetListButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got.count('\n') == 2; }));
        // The entry goes out with the name from the set list and slot field 65, while the rest of
        // the record is that of the patch in slot 5; the record of slot 127 follows it. That makes
        // the two lines waited for above.
        QCOMPARE(rig.pedal.received(),
                 QString("Solo Late,65,0,fx5,1,2,3\n" + record(127)).toUtf8());
    }

    // After a dump that broke off, the bank mixes the pedal's slots and earlier ones: Save and
    // Send say which slots and go on only on OK.
    void brokenDumpAsksBeforeSaveAndSend() {
        Rig rig;
        QTemporaryDir dir;
        rig.w.dumpSilenceMs = 300;
        // A full bank is loaded first, so the slots that the broken dump leaves out hold real
        // earlier patches and not placeholders.
        writeFile(dir.filePath("earlier.txt"), patchFileBytes(128));
        rig.prompts.fileAnswers = {dir.filePath("earlier.txt")};
        rig.w.loadPatchesButton->click();
        QVERIFY(rig.w.slotsNotReceived().isEmpty());

        rig.w.getPatchesButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-"; }));
        // Slots 0 to 49 come with names of their own and then nothing more, so slots 50 to 127 are
        // the ones the warning has to name.
        QByteArray first50;
        for (int slot = 0; slot < 50; ++slot)
            first50 += record(slot, QStringLiteral("Pedal %1").arg(slot)).toUtf8();
        rig.pedal.send(first50);
        QTRY_VERIFY(!rig.w.transferInProgress);
        QCOMPARE(rig.prompts.notices.last().text.left(46),
                 QString("The pedal stopped sending after 50 of 128 patc"));
        const QString warning(
            "Slots 50 to 127 were not received from the pedal and still hold earlier data.\n");

        rig.prompts.notices.clear();
        const qsizetype dialogsBefore = rig.prompts.dialogTitles.size();
        rig.w.savePatchesButton->click(); // no answer: Cancel, and no save dialog
        QCOMPARE(rig.prompts.notices.size(), 1);
        QCOMPARE(rig.prompts.notices[0].title, QString("Warning"));
        QCOMPARE(rig.prompts.notices[0].text, warning + "Save them to disk anyway?");
        QCOMPARE(rig.prompts.dialogTitles.size(), dialogsBefore);
        // Two answers in turn: OK to the warning, then the name for the dialog that opens after
        // it.
        rig.prompts.confirmAnswers = {true};
        rig.prompts.fileAnswers = {dir.filePath("mixed.txt")};
        rig.w.savePatchesButton->click();
        QVERIFY(QFile::exists(dir.filePath("mixed.txt")));

        rig.pedal.clearReceived();
        rig.prompts.notices.clear();
        rig.w.sendPatchesButton->click(); // Cancel: nothing goes out
        QCOMPARE(rig.prompts.notices.value(0).text, warning + "Send them to the pedal anyway?");
        QTest::qWait(150);
        // Not even "RX-" has gone out, so the question about the mixed bank comes before the read
        // that precedes a whole-bank send.
        QCOMPARE(rig.pedal.received(), QByteArray());

        // A dump that comes whole ends the question.
        rig.w.getPatchesButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-"; }));
        QByteArray all;
        for (int slot = 0; slot < 128; ++slot)
            all += record(slot).toUtf8();
        rig.pedal.send(all);
        QTRY_VERIFY(!rig.w.transferInProgress);
        QVERIFY(rig.w.slotsNotReceived().isEmpty());
    }

    void pacedSendOfTheWholeBank() {
        Rig rig;
        rig.w.flows().setKeepBeforeSending(false); // the records alone, as the pedal takes them
        rig.w.patchesLoaded = true;
        // The other 127 slots keep the placeholder, which is sent like a patch: the first traced
        // record is "Dummy".
        rig.w.bank().setRecord(3, record(3, "Lead"));
        TraceCapture trace;
        QStringList progress;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            // The timer fires while the click below is still busy, so the send has to keep the
            // event loop running. At 500 ms a tick, a send of 12.8 seconds gives about 25 samples;
            // asking for 10 leaves room for a slow machine.
            if (!rig.w.busyLabel->isHidden())
                progress << rig.w.busyLabel->text();
        });
        poll.start(500);
        QElapsedTimer clock;
        clock.start();
        rig.w.sendPatchesButton->click();
        const qint64 elapsed = clock.elapsed();
        poll.stop();

        QByteArray expected;
        for (const QString& r : rig.w.patchList)
            expected += r.toUtf8();
        // Waits for the length and compares the contents afterwards, so wrong bytes are shown as a
        // difference and not as a timeout.
        QVERIFY(rig.pedal.waitFor(
            [&](const QByteArray& got) { return got.size() >= expected.size(); }));
        QCOMPARE(rig.pedal.received(), expected);
        // Never faster than the pauses (how much slower is the benchmark's to say).
        QVERIFY2(elapsed >= 12800, qPrintable(QString::number(elapsed)));
        const auto lines = linesAt(rig.pedal);
        QCOMPARE(lines.size(), size_t(128));
        // An empty string means that the arrival times of the lines kept to the pause.
        const QString fault = pacingFault(lines, {patchPauseMs});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        QCOMPARE(trace.lines.mid(0, 3),
                 (QStringList{"Send Patches to Pedal", "sendPatches called with 0,127",
                              "Sending: Dummy\n"}));
        QVERIFY(trace.lines.contains("Sending: " + record(3, "Lead")));
        QVERIFY(progress.size() >= 10);
        QVERIFY(progress.first().startsWith("Sending patch "));
        QVERIFY2(QRegularExpression("^Sending patch (\\d+) of 128 \\(slot \\d+\\)$")
                     .match(progress.last())
                     .hasMatch(),
                 qPrintable(progress.last()));
        QCOMPARE(rig.w.busyLabel->text(), QString("Sent 128 patches to the pedal; not verified."));
        QVERIFY(rig.prompts.notices.isEmpty());
    }

    void unpluggedDuringSend() {
        Rig rig;
        rig.w.flows().setKeepBeforeSending(false);
        rig.w.bank().fillFromFile(bankOf());
        rig.w.patchesLoaded = true;
        // The cable comes out in the pause after the tenth record.
        rig.pedal.whenReceived([](const QByteArray& got) { return got.count('\n') >= 10; },
                               [&rig] { rig.pedal.unplug(); });
        rig.w.sendPatchesButton->click();
        QCOMPARE(rig.prompts.notices.size(), 1);
        QCOMPARE(rig.prompts.notices[0].title, QString("Error"));
        // Counted from 1, with the slot as the list shows it, from 0.
        QVERIFY2(QRegularExpression("^Sending failed at patch (11 of 128 \\(slot 10\\)|12 of 128 "
                                    "\\(slot 11\\))\\. The pedal's patches may be incomplete\\.$")
                     .match(rig.prompts.notices[0].text)
                     .hasMatch(),
                 qPrintable(rig.prompts.notices[0].text));
        QVERIFY(rig.w.busyLabel->isHidden());
        QCOMPARE(rig.w.connectedLabel->text(), QString("Not Connected"));
        rig.w.sendPatchesButton->click(); // the window still answers
        QCOMPARE(rig.prompts.notices.last().text, LibrarianWindow::notConnectedMsg);
    }

    void unpluggedDuringDump() {
        Rig rig;
        rig.w.getPatchesButton->click();
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "RX-"; }));
        QByteArray some;
        for (int slot = 0; slot < 10; ++slot)
            some += record(slot).toUtf8();
        rig.pedal.send(some + "Patch 10,10,0,f"); // and the cable comes out mid-record
        // Waiting for ten rows makes sure the whole records were taken in before the cable goes.
        // The eleventh has no line end, so it must be dropped when the connection ends.
        QTRY_COMPARE(rig.w.listBox1->count(), 10);
        rig.pedal.unplug();
        QTRY_VERIFY(!rig.w.transferInProgress);
        QCOMPARE(rig.prompts.notices.size(), 1);
        QCOMPARE(
            rig.prompts.notices[0].text,
            QString(
                "The connection to the pedal was lost after 10 of 128 patches.\n"
                "Check the cable, choose the serial port again and try 'Get from Pedal' again."));
        QCOMPARE(rig.w.patchList[10], QString("Dummy\n")); // no half record stored
        QCOMPARE(rig.w.connectedLabel->text(), QString("Not Connected"));
        rig.w.getPatchesButton->click(); // the window still answers
        QCOMPARE(rig.prompts.lastText(), LibrarianWindow::notConnectedMsg);
    }

    void unpluggedDuringIdentification() {
        // Built by hand, because a Rig is already identified when the test gets it.
        PtyPedal pedal;
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        w.link().setIdentifyWait(600);
        // Falls well inside the 600 ms wait for the pedal. The signal below returns only after
        // that wait has ended, so the timer has to be started first.
        QTimer::singleShot(150, [&pedal] { pedal.unplug(); });
        emit w.portMenu->activated(0);
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QCOMPARE(prompts.notices[0].text,
                 QString("The connection to %1 was lost while waiting for the pedal.\n"
                         "Check the cable and choose the serial port again.")
                     .arg(pedal.slavePath()));
        QCOMPARE(w.connectedLabel->text(), QString("Not Connected"));
        QVERIFY(w.busyLabel->isHidden());
    }

    void portInUseElsewhere() {
        Rig first;
        ScriptedPrompts prompts;
        // Offers the port that the first window holds open. The open itself must fail, so the
        // message is about the port and not about a pedal that doesn't answer.
        LibrarianWindow second(prompts, [&first] { return QStringList{first.pedal.slavePath()}; });
        second.link().setIdentifyWait(200);
        emit second.portMenu->activated(0);
        QCOMPARE(prompts.notices.size(), 1);
        QVERIFY2(prompts.notices[0].text.startsWith("Could not open the serial port " +
                                                    first.pedal.slavePath() + ".\n"),
                 qPrintable(prompts.notices[0].text));
        QCOMPARE(second.connectedLabel->text(), QString("Not Connected"));
        first.pedal.send("hello\n"); // the first keeps its connection
        QVERIFY(first.pedal.waitFor([](const QByteArray& got) { return got == "R"; }));
    }

    void strayBytesLongLinesAndContactBursts() {
        Rig rig;
        // The literal is split because a hex escape takes in as many hex digits as follow: without
        // the break, the "c" of "ch" would become part of \xa9. The two bytes drop out and "Patch"
        // remains.
        rig.pedal.send("Pat\xc3\xa9"
                       "ch,3,0,x,1,2,3\n"); // bytes above 127 are dropped, the line kept
        QTRY_COMPARE(rig.w.listBox1->count(), 1);
        QCOMPARE(rig.w.patchList[3], QString("Patch,3,0,x,1,2,3\n"));

        // Taken with the window and its connection already up, so the difference at the end covers
        // just the long line and the burst.
        const long before = residentKb();
        rig.pedal.send(QByteArray(1024 * 1024, 'x')); // a megabyte with no line end
        // The line feed ends the overlong line, so "hello" must be recognised as a line of its own
        // and answered. That shows reception recovers after the part that was not kept.
        rig.pedal.send("\nhello\n");
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got == "R"; }, 10000));
        QVERIFY(rig.w.link().serBuffer().size() < 70 * 1024);

        QByteArray burst;
        for (int i = 0; i < 10000; ++i)
            burst += "hello\r\n";
        rig.pedal.send(burst);
        // One answer from the long-line step and 10000 from the burst make 10001, so no contact
        // line may be lost or answered twice.
        QVERIFY(
            rig.pedal.waitFor([](const QByteArray& got) { return got.size() == 10001; }, 30000));
        QCOMPARE(rig.pedal.received(), QByteArray(10001, 'R'));
        QVERIFY2(residentKb() - before < memorySlackKb,
                 qPrintable(QString::number(residentKb() - before)));
        QVERIFY(rig.prompts.notices.isEmpty());
    }

    void diskFaults() {
        // Declared before the window, so it is destroyed after it: a file system with a file still
        // open on it can't be unmounted.
        ScratchMount disk("size=64k");
        if (!disk.mounted)
            QSKIP("this machine does not let the test mount a tmpfs");
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.patchesLoaded = true;
        for (int i = 0; i < 128; ++i)
            w.bank().setRecord(i, record(i));
        const QString bank = disk.path("bank.txt");
        QVERIFY(writeTextFile(bank, "precious\n"));

        // A full file system: the save fails, the old file stays.
        QFile filler(disk.path("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // Adds 1 KB at a time until the 64 KB are used up. The flush is needed because QFile
        // buffers its writes, and the lack of space shows only when the buffer goes to the disk.
        while (filler.write(QByteArray(1024, 'f')) == 1024 && filler.flush()) {
        }
        filler.close();
        prompts.fileAnswers = {bank};
        w.savePatchesButton->click();
        QCOMPARE(prompts.notices.size(), 1);
        QVERIFY(prompts.notices[0].text.startsWith("The patches could not be saved to " + bank +
                                                   ".\n"));
        QCOMPARE(*readTextLines(bank), QStringList{"precious\n"});

        // A read-only folder: the same.
        QFile::remove(disk.path("filler"));
        QVERIFY(disk.remount("ro"));
        prompts.fileAnswers = {bank};
        w.savePatchesButton->click();
        QCOMPARE(prompts.notices.size(), 2);
        QVERIFY(prompts.notices[1].text.startsWith("The patches could not be saved to " + bank +
                                                   ".\n"));
        QCOMPARE(*readTextLines(bank), QStringList{"precious\n"});
        QVERIFY(disk.remount("rw"));
    }

    void hugeFileIsRefusedUnread() {
        QTemporaryDir dir;
        QFile huge(dir.filePath("huge.txt"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // The header and count are valid, so the file can be refused for its size alone.
        huge.write("KVPatchFile\n128\n");
        QVERIFY(huge.resize(200LL * 1024 * 1024)); // sparse: costs no disk
        huge.close();
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        prompts.fileAnswers = {huge.fileName(), huge.fileName()};
        QElapsedTimer clock;
        clock.start();
        w.loadPatchesButton->click();
        // Set by hand, as the refused load left no bank and the set list is to be loaded next.
        // That way both loaders are tried on the same file.
        w.patchesLoaded = true;
        w.loadSetListButton->click();
        // Both refusals within a second: the size has to be looked at before the contents are
        // read.
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(prompts.notices.size(), 2);
        for (const auto& n : prompts.notices)
            QCOMPARE(n.text, QString("The file %1 could not be read.\nThe file is too large (200 "
                                     "MB) to be one of the pedal's files.")
                                 .arg(huge.fileName()));
        QCOMPARE(w.listBox1->count(), 0);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file, and it has to follow the class definition.
QTEST_MAIN(TestLibrarianPatches)
#include "test_librarian_patches.moc"
