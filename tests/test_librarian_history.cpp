// What the librarian keeps in the history database, against the pedal model on a pty and real
// files, read back from the database file.

#include "core/bank_edit.h"
#include "core/patch_file.h"
#include "core/text_file.h"
#include "history/history_store.h"
#include "librarian/history_window.h"
#include "librarian/librarian_window.h"
#include "support/bank_fixture.h"
#include "support/pedal_rig.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"
#include "support/user_input.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace kv;

namespace {
// The real prompts, with the toolkit's own file dialogs.
struct RealPrompts : WidgetPrompts {
    RealPrompts() { setNativeDialogs(false); }
};

// An entry of the Patches list's context menu, chosen as a person does: a right click on the
// row, a click on the entry. Empty when it was chosen; otherwise why not.
QString chooseFromMenu(LibrarianWindow& w, int row, const QString& entry) {
    return user::chooseFromMenu(w.listBox1->viewport(), user::rowCentre(w.listBox1, row), entry);
}

// A row of the History window's list, clicked.
void clickSnapshotRow(HistoryWindow* h, int row) {
    const QRect box = h->snapshotView->visualRect(h->snapshotView->model()->index(row, 2));
    user::click(h->snapshotView->viewport(), Qt::LeftButton, {}, box.center());
}

QStringList shownWhats(HistoryWindow* h) {
    QStringList whats;
    for (int row = 0; row < h->shownCount(); ++row)
        whats << h->snapshotView->model()->index(row, 2).data().toString();
    return whats;
}

// The records the pedal model holds, by name.
QString pedalName(const PtyPedal& pedal, int slot) {
    return patchName(pedal.bank().at(slot));
}

// A history of its own for one test: the data folder points elsewhere while it lives.
struct OwnHistory {
    QTemporaryDir dir;
    const QByteArray was = qgetenv("XDG_DATA_HOME");
    OwnHistory() { qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path())); }
    ~OwnHistory() { qputenv("XDG_DATA_HOME", was); }
};

#define CHECK_DIALOGS(driver)                                                                      \
    QVERIFY2((driver).failures.isEmpty() && (driver).pending() == 0, qPrintable((driver).report()))

// A small tmpfs for the history, for the faults of a full disk and a read-only folder; needs
// the right to mount (the test machines run as root).
struct SmallDisk {
    QTemporaryDir mountPoint;
    bool mounted = false;
    explicit SmallDisk(const QString& size) {
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs",
                                              mountPoint.path()}) == 0;
    }
    ~SmallDisk() {
        if (mounted)
            QProcess::execute("umount", {"-l", mountPoint.path()});
    }
    bool remountReadOnly() {
        return QProcess::execute("mount", {"-o", "remount,ro", mountPoint.path()}) == 0;
    }
    // Takes the disk's free space down to nothing.
    void fill() {
        QFile filler(mountPoint.filePath("filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
};
} // namespace

class TestLibrarianHistory : public QObject {
    Q_OBJECT
    QTemporaryDir config;
    QTemporaryDir data;

    QStringList kinds() {
        HistoryStore store;
        QString notice;
        if (!store.open(HistoryStore::defaultPath(), &notice))
            return {notice};
        QStringList k;
        for (const SnapshotSummary& s : store.list())
            k.prepend(s.kind + " " + s.place);
        return k;
    }

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    }

    // Get, Load, Save and Send Changes (with its reads) each leave a snapshot with where it
    // happened; a bank edited and closed unsaved leaves one too.
    void everyBankSeenIsKept() {
        PtyPedal pedal;
        pedal.playBank(bankOf("Held"));
        QTemporaryDir dir;
        QStringList file = bankOf("Held");
        file[4] = record(4, "Lead Crunch");
        QVERIFY(writeTextFile(dir.filePath("bank.txt"), formatPatchFile(file)));
        const QString port = pedal.slavePath();
        {
            ScriptedPrompts prompts;
            LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
            QVERIFY(connectToPedal(w, pedal));
            QVERIFY(getPatches(w));
            prompts.fileAnswers = {dir.filePath("bank.txt"), dir.filePath("saved.txt")};
            w.loadPatchesButton->click();
            w.savePatchesButton->click();
            w.sendChangesClick();
            QVERIFY(w.busyLabel->text().endsWith("the pedal now matches the bank."));
            QVERIFY(w.bank().apply(renamePatch(w.patchList, 9, "Unsaved")));
            QTest::qWait(20); // the queued records
            w.close();
            QCOMPARE(prompts.notices.size(), 0);
        }
        QCOMPARE(kinds(), (QStringList{"get " + port, "load " + dir.filePath("bank.txt"),
                                       "save " + dir.filePath("saved.txt"), "read " + port,
                                       "send changes " + port, "read " + port, "close "}));
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(HistoryStore::defaultPath(), &notice));
        const QList<SnapshotSummary> all = store.list();
        QCOMPARE(store.snapshot(all.last().number)->records, bankOf("Held")); // the get
        QCOMPARE(patchName(store.snapshot(all.first().number)->records.at(9)), QString("Unsaved"));
        // The load, the save, the send, the read after it and the close: not the get or the first
        // read.
        QCOMPARE(store.search("Lead Crunch").size(), 5);
    }

    // Through the History window with real input: the menu opens it; a search finds a name the
    // bank and the pedal have lost; Restore and Restore Patch into Slot… put it back as edits
    // the librarian's Undo takes back, and nothing goes to the pedal; Export writes the snapshot
    // as Save to Disk writes a bank.
    void restoreFromTheHistoryWindow() {
        const OwnHistory own;
        QTemporaryDir dir;
        PtyPedal pedal;
        QStringList held = bankOf("Held");
        held[4] = record(4, "Lead Crunch");
        pedal.playBank(held);
        RealPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        prompts.setParent(&w);
        QVERIFY(connectToPedal(w, pedal));
        QVERIFY(getPatches(w));
        // The patch is renamed and the change sent: "Lead Crunch" is gone from both.
        QVERIFY(w.bank().apply(renamePatch(w.patchList, 4, "Gone")));
        w.sendChangesClick();
        QCOMPARE(pedalName(pedal, 4), QString("Gone"));
        QTest::qWait(20); // the queued records
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        QCOMPARE(chooseFromMenu(w, 4, "History…"), QString());
        HistoryWindow* h = w.historyWindow();
        QVERIFY(h);
        QTRY_VERIFY(h->isVisible());
        QCOMPARE(h->windowTitle(), QString("History"));
        QVERIFY(QTest::qWaitForWindowExposed(h));
        h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h));
        QCOMPARE(shownWhats(h), (QStringList{"Read from Pedal", "Send Changes", "Read from Pedal",
                                             "Get from Pedal"}));
        // How many slots of each differ from the bank now: the rename is sent, so none but the
        // two banks from before it, in one slot.
        QCOMPARE(h->snapshotView->model()->index(0, 5).data().toInt(), 0);
        QCOMPARE(h->snapshotView->model()->index(3, 5).data().toInt(), 1);

        user::click(h->searchBox);
        user::type(h, "lead crunch");
        QTRY_COMPARE(h->shownCount(), 2); // the Get and the read before the send
        QVERIFY2(h->status->text().contains("is in 2 snapshots, 2 slots"),
                 qPrintable(h->status->text()));
        QCOMPARE(h->snapshotView->model()->index(0, 6).data().toString(),
                 QString("slot 4 Lead Crunch")); // what the search found there
        clickSnapshotRow(h, 1);
        const qint64 got = h->chosenSnapshot();
        QCOMPARE(h->shownSnapshot(1), got);
        QCOMPARE(h->slotView->currentIndex().siblingAtColumn(0).data().toString(),
                 QString("4")); // the slot found
        QCOMPARE(h->slotView->model()->index(4, 1).data().toString(), QString("Lead Crunch"));
        QCOMPARE(h->slotView->model()->index(4, 2).data().toString(), QString("Gone"));
        QVERIFY(h->slotView->model()
                    ->index(4, 1)
                    .data(Qt::FontRole)
                    .value<QFont>()
                    .bold()); // marked: it differs
        QVERIFY(!h->slotView->model()->index(5, 1).data(Qt::FontRole).value<QFont>().bold());

        pedal.clearReceived();
        user::click(h->restoreButton);
        QCOMPARE(patchName(w.patchList.at(4)), QString("Lead Crunch"));
        QCOMPARE(w.patchList, held);
        QVERIFY(w.windowTitle().endsWith(" *"));
        QVERIFY2(h->status->text().contains("Nothing was sent to the pedal"),
                 qPrintable(h->status->text()));
        QVERIFY2(w.busyLabel->text().startsWith("Restore of snapshot " + QString::number(got)),
                 qPrintable(w.busyLabel->text()));
        QCOMPARE(h->slotView->model()->index(4, 2).data().toString(), QString("Lead Crunch"));
        QVERIFY(!h->slotView->model()->index(4, 1).data(Qt::FontRole).value<QFont>().bold());
        // The Differ column follows the bank: the Get's bank is the bank now.
        QTRY_COMPARE(h->snapshotView->model()->index(1, 5).data().toInt(), 0);

        // Undo, in the librarian, with its key.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(patchName(w.patchList.at(4)), QString("Gone"));
        QCOMPARE(h->status->text(), QString()); // the restore it told of is undone
        QTRY_COMPARE(h->snapshotView->model()->index(1, 5).data().toInt(), 1);

        // One patch, into a slot typed in the prompt.
        h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h));
        DialogDriver dialogs;
        dialogs.expect("Restore Patch into Slot", QString(), DialogDriver::typePath("9"));
        user::click(h->restoreOneButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(w.patchList.at(9), withSlot(held.at(4), 9));
        QCOMPARE(w.bank().undoText(),
                 QString("Restore of \"Lead Crunch\" from snapshot %1 into slot 9").arg(got));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.patchList.at(9), held.at(9));

        // Export: the file is the snapshot's bank as Save to Disk writes one.
        h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h));
        dialogs.expect(QString(), QString(), DialogDriver::typePath(dir.filePath("old.txt")));
        user::click(h->exportButton);
        CHECK_DIALOGS(dialogs);
        QFile exported(dir.filePath("old.txt"));
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(exported.readAll()), formatPatchFile(held));
        QCOMPARE(pedal.received(), QByteArray()); // nothing went to the pedal
        QCOMPARE(pedalName(pedal, 4), QString("Gone"));
        // Escape clears the search first, then closes the window.
        h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h));
        user::click(h->searchBox);
        user::key(h, Qt::Key_Escape);
        QCOMPARE(h->searchBox->text(), QString());
        QVERIFY(h->isVisible());
        // A bank the librarian sees while the window is open goes on top of its list.
        const int listed = h->shownCount();
        w.getPatchesButton->click();
        QTRY_VERIFY(!w.transferInProgress);
        QTRY_COMPARE(h->shownCount(), listed + 1);
        QCOMPARE(shownWhats(h).first(), QString("Get from Pedal"));
        QCOMPARE(h->snapshotView->model()->index(0, 5).data().toInt(), 0); // it is the bank now
        user::key(h, Qt::Key_Escape);
        QTRY_VERIFY(!h->isVisible());
    }

    // Old backups dropped on the History window: each good file a snapshot dated by the file,
    // each refused one named in one notice.
    void droppedBackupsAreImported() {
        const OwnHistory own;
        QTemporaryDir dir;
        QVERIFY(writeTextFile(dir.filePath("good.txt"), formatPatchFile(bankOf("Backup"))));
        QVERIFY(writeTextFile(dir.filePath("bad.txt"), "not a patch file\n"));
        QFile good(dir.filePath("good.txt"));
        QVERIFY(good.open(QIODevice::ReadWrite));
        const QDateTime made(QDate(2019, 5, 1), QTime(12, 0));
        QVERIFY(good.setFileTime(made, QFileDevice::FileModificationTime));
        good.close();
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList(); });
        w.historyClick();
        HistoryWindow* h = w.historyWindow();
        QVERIFY(h);
        QCOMPARE(h->shownCount(), 0);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir.filePath("good.txt")),
                      QUrl::fromLocalFile(dir.filePath("bad.txt"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(h, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(h, &drop);
        QTRY_COMPARE(h->shownCount(), 1);
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices.at(0).text,
                 "Not imported:\n" + dir.filePath("bad.txt") + ": " + badPatchFileText);
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(HistoryStore::defaultPath(), &notice));
        const auto kept = store.snapshot(h->chosenSnapshot());
        QVERIFY(kept);
        QCOMPARE(kept->summary.kind, SnapshotKind::import);
        QCOMPARE(kept->summary.at, made);
        QCOMPARE(kept->records, bankOf("Backup"));
        QVERIFY2(h->status->text().startsWith("Imported 1 of 2 files as snapshot "),
                 qPrintable(h->status->text()));
    }

    // A read-only folder, a disk that fills up, a database another program holds: the librarian
    // works on (a Get is received and listed) and says what became of the history, once.
    void historyFaultsLeaveTheLibrarianWorking_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("read-only folder") << "read-only";
        QTest::newRow("full disk") << "full";
        QTest::newRow("locked by another program") << "locked";
    }
    void historyFaultsLeaveTheLibrarianWorking() {
        QFETCH(QString, fault);
        SmallDisk disk("512k");
        if (fault != "locked" && !disk.mounted)
            QSKIP("mounting a small disk needs the right to mount");
        const QString home = fault == "locked" ? data.path() + "/locked" : disk.mountPoint.path();
        const QByteArray was = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", was); });
        if (fault == "read-only") {
            QVERIFY(QDir().mkpath(home + "/kestova"));
            QVERIFY(disk.remountReadOnly());
        }
        PtyPedal pedal;
        pedal.playBank(bankOf("Held"));
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QTest::qWait(20); // a notice from opening comes once the window is up
        QSqlDatabase other;
        if (fault == "full")
            disk.fill();
        if (fault == "locked") {
            other = QSqlDatabase::addDatabase("QSQLITE", "other program");
            other.setDatabaseName(HistoryStore::defaultPath());
            QVERIFY(other.open());
            QVERIFY(QSqlQuery(other).exec("BEGIN IMMEDIATE"));
        }
        QVERIFY(connectToPedal(w, pedal));
        QVERIFY(getPatches(w));
        QTest::qWait(20); // the queued record
        QCOMPARE(w.listBox1->count(), 128);
        QVERIFY2(w.busyLabel->text().startsWith("Received"), qPrintable(w.busyLabel->text()));
        if (fault == "locked") {
            QVERIFY(prompts.notices.isEmpty());
            QVERIFY(w.historyOn());
            QVERIFY2(w.busyLabel->text().endsWith("The history skipped this bank: another "
                                                  "program was writing to it."),
                     qPrintable(w.busyLabel->text()));
            QVERIFY(QSqlQuery(other).exec("ROLLBACK"));
            other.close();
            other = QSqlDatabase();
            QSqlDatabase::removeDatabase("other program");
            w.getPatchesButton->click(); // kept, now the file is free
            QTRY_VERIFY(!w.transferInProgress);
            QTest::qWait(20);
            HistoryStore store;
            QString notice;
            QVERIFY(store.open(HistoryStore::defaultPath(), &notice));
            QCOMPARE(store.list().size(), 1);
            return;
        }
        QCOMPARE(prompts.notices.size(), 1);
        QVERIFY2(prompts.notices.at(0).text.startsWith("History is off"),
                 qPrintable(prompts.notices.at(0).text));
        QVERIFY(!w.historyOn());
        QVERIFY(!w.historyNote->isHidden());
        QCOMPARE(w.historyNote->toolTip(), prompts.notices.at(0).text);
        // Said once: later banks say nothing more.
        w.getPatchesButton->click();
        QTRY_VERIFY(!w.transferInProgress);
        QTest::qWait(20);
        QCOMPARE(prompts.notices.size(), 1);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(chooseFromMenu(w, 0, "History…").startsWith("greyed: History is off"));
    }
};

QTEST_MAIN(TestLibrarianHistory)
#include "test_librarian_history.moc"
