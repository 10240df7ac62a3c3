// What the librarian keeps in the history database, against the pedal model on a pty and real
// files, read back from the database file.

#include "core/bank_edit.h"
#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/text_file.h"
#include "history/history_store.h"
#include "librarian/compare_window.h"
#include "librarian/history_models.h"
#include "librarian/history_window.h"
#include "librarian/librarian_window.h"
#include "support/bank_fixture.h"
#include "support/pedal_rig.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"
#include "support/user_input.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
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

// The librarian connected and its Get done, slot 4 renamed "Gone" and the change sent; then the
// History window opened through the Patches menu and active. Null where a step did not come.
HistoryWindow* historyAfterASentRename(LibrarianWindow& w, PtyPedal& pedal) {
    if (!connectToPedal(w, pedal) || !getPatches(w) ||
        !w.bank().apply(renamePatch(w.patchList, 4, "Gone")))
        return nullptr;
    w.sendChangesClick();
    QTest::qWait(20); // the queued records
    w.show();
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w) || !chooseFromMenu(w, 4, "History…").isEmpty())
        return nullptr;
    HistoryWindow* h = w.historyWindow();
    if (!h || !QTest::qWaitFor([h] { return h->isVisible(); }) || !QTest::qWaitForWindowExposed(h))
        return nullptr;
    h->activateWindow();
    return QTest::qWaitForWindowActive(h) ? h : nullptr;
}

// A row of the History window's list, clicked.
void clickSnapshotRow(HistoryWindow* h, int row) {
    const QRect box = h->snapshotView->visualRect(h->snapshotView->model()->index(row, 2));
    user::click(h->snapshotView->viewport(), Qt::LeftButton, {}, box.center());
}

// What a cell of the History window's list shows.
QVariant cell(HistoryWindow* h, int row, SnapshotModel::Column column) {
    return h->snapshotView->model()->index(row, column).data();
}

// The Compare window on screen, opened from `owner`; none when there is none.
CompareWindow* shownCompare(QObject* owner) {
    for (CompareWindow* c : owner->findChildren<CompareWindow*>())
        if (c->isVisible())
            return c;
    return nullptr;
}

QStringList shownWhats(HistoryWindow* h) {
    QStringList whats;
    for (int row = 0; row < h->shownCount(); ++row)
        whats << cell(h, row, SnapshotModel::What).toString();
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
        // The read back after the send found the pedal holding what was sent: it is noted on
        // the send's row, not a row of its own.
        QCOMPARE(kinds(), (QStringList{"get " + port, "load " + dir.filePath("bank.txt"),
                                       "save " + dir.filePath("saved.txt"), "read " + port,
                                       "send changes " + port, "close "}));
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(HistoryStore::defaultPath(), &notice));
        const QList<SnapshotSummary> all = store.list();
        QCOMPARE(store.snapshot(all.last().number)->records, bankOf("Held")); // the get
        QCOMPARE(patchName(store.snapshot(all.first().number)->records.at(9)), QString("Unsaved"));
        QCOMPARE(all.at(1).kind, SnapshotKind::sendChanges);
        QVERIFY(all.at(1).readBack.isValid());
        QVERIFY(!all.at(2).readBack.isValid()); // the read before the send
        // The load, the save, the send (its read back with it) and the close: not the get or the
        // read before the send.
        QCOMPARE(store.search("Lead Crunch").size(), 4);
    }

    // Two snapshots chosen (a click, then Ctrl+click) and compared side by side, the older on the
    // left; one alone is compared with the bank.
    void compareTwoSnapshots() {
        const OwnHistory own;
        PtyPedal pedal;
        pedal.playBank(bankOf("Held"));
        RealPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        prompts.setParent(&w);
        HistoryWindow* h = historyAfterASentRename(w, pedal);
        QVERIFY(h);
        QCOMPARE(shownWhats(h), (QStringList{"Send Changes", "Read from Pedal", "Get from Pedal"}));

        clickSnapshotRow(h, 0);
        const QRect last = h->snapshotView->visualRect(h->snapshotView->model()->index(2, 2));
        user::click(h->snapshotView->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    last.center());
        user::click(h->compareButton);
        CompareWindow* c = nullptr;
        QTRY_VERIFY((c = shownCompare(h)));
        QVERIFY2(c->windowTitle().startsWith("Compare: Snapshot ") &&
                     c->windowTitle().contains("(Get from Pedal, ") &&
                     c->windowTitle().contains(" and Snapshot "),
                 qPrintable(c->windowTitle()));
        QCOMPARE(c->countLabel->text(), QString("1 of 128 slots differs: 4."));
        QCOMPARE(c->slotTable->item(4, 2)->text(), QString("Held 4"));
        QCOMPARE(c->slotTable->item(4, 3)->text(), QString("Gone"));
        QVERIFY(c->takeAButton->isEnabled()); // the bank holds B's
        QVERIFY(!c->takeBButton->isEnabled());
        QVERIFY(user::closeWindow(c));

        // One alone, with the bank.
        clickSnapshotRow(h, 2);
        user::click(h->compareButton);
        QTRY_VERIFY((c = shownCompare(h)));
        QVERIFY2(c->windowTitle().endsWith(" and The bank"), qPrintable(c->windowTitle()));
        QCOMPARE(c->countLabel->text(), QString("1 of 128 slots differs: 4."));
        user::click(c->takeAButton); // the Get's patch back in the bank
        QTRY_COMPARE(w.patchList[4], record(4, "Held 4"));
        QTRY_COMPARE(c->countLabel->text(),
                     QString("The two hold the same patches in every slot."));
        QVERIFY(user::closeWindow(c));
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
        // The patch is renamed and the change sent: "Lead Crunch" is gone from both.
        HistoryWindow* h = historyAfterASentRename(w, pedal);
        QVERIFY(h);
        QCOMPARE(pedalName(pedal, 4), QString("Gone"));
        QCOMPARE(h->windowTitle(), QString("History"));
        QCOMPARE(shownWhats(h), (QStringList{"Send Changes", "Read from Pedal", "Get from Pedal"}));
        QCOMPARE(cell(h, 0, SnapshotModel::Note), QString("read back: the pedal held it"));
        // How many slots of each differ from the bank now: the rename is sent, so none but the
        // two banks from before it, in one slot.
        QCOMPARE(cell(h, 0, SnapshotModel::Differ).toInt(), 0);
        QCOMPARE(cell(h, 2, SnapshotModel::Differ).toInt(), 1);

        user::click(h->searchBox);
        user::type(h, "lead crunch");
        QTRY_COMPARE(h->shownCount(), 2); // the Get and the read before the send
        QVERIFY2(h->status->text().contains("is in 2 snapshots, 2 slots"),
                 qPrintable(h->status->text()));
        QCOMPARE(cell(h, 0, SnapshotModel::Found),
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
        QTRY_COMPARE(cell(h, 1, SnapshotModel::Differ).toInt(), 0);

        // Undo, in the librarian, with its key.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(patchName(w.patchList.at(4)), QString("Gone"));
        QCOMPARE(h->status->text(), QString()); // the restore it told of is undone
        QTRY_COMPARE(cell(h, 1, SnapshotModel::Differ).toInt(), 1);

        // One patch, into a slot typed in the prompt.
        h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h));
        DialogDriver dialogs;
        // The prompt says what the slot typed so far holds; 300 is not taken as typed.
        QStringList previews;
        dialogs.expect("Restore Patch into Slot", QString(), [&previews](QWidget* dialog) {
            const auto said = [dialog] {
                const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
                return labels.isEmpty() ? QString() : labels.first()->text();
            };
            user::key(dialog, Qt::Key_A, Qt::ControlModifier);
            user::type(dialog, "300");
            previews << said();
            user::key(dialog, Qt::Key_A, Qt::ControlModifier);
            user::type(dialog, "9");
            previews << said();
            user::key(dialog, Qt::Key_Return);
        });
        user::click(h->restoreOneButton);
        CHECK_DIALOGS(dialogs);
        QVERIFY2(previews.size() == 2 && previews.at(0).endsWith("Slot 30 holds \"Held 30\".") &&
                     previews.at(1).endsWith("Slot 9 holds \"Held 9\"."),
                 qPrintable(previews.join(" | ")));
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
        const qint64 chosen = h->chosenSnapshot();
        w.getPatchesButton->click();
        QTRY_VERIFY(!w.transferInProgress);
        QTRY_COMPARE(h->shownCount(), listed + 1);
        QCOMPARE(shownWhats(h).first(), QString("Get from Pedal"));
        QCOMPARE(h->chosenSnapshot(), chosen);                  // the one chosen stays chosen
        QCOMPARE(cell(h, 0, SnapshotModel::Differ).toInt(), 0); // it is the bank now
        user::key(h, Qt::Key_Escape);
        QTRY_VERIFY(!h->isVisible());
    }

    // The History window with real input: Undo and Redo of the bank with the librarian's keys
    // there; Restore and Send Changes in one click, the pedal then holding the snapshot's bank;
    // a search the filters hide says so, and Clear Filters lists what it found; a snapshot named,
    // pinned and found by its name; and every dialog it opens is its own, over it.
    void theHistoryWindowUndoesSendsAndOwnsItsDialogs() {
        const OwnHistory own;
        QTemporaryDir dir;
        PtyPedal pedal;
        QStringList held = bankOf("Held");
        held[4] = record(4, "Lead Crunch");
        pedal.playBank(held);
        RealPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        prompts.setParent(&w);
        DialogDriver dialogs; // from here on, a dialog not expected fails the test
        QVERIFY(connectToPedal(w, pedal));
        QVERIFY(getPatches(w));
        QVERIFY(w.bank().apply(renamePatch(w.patchList, 4, "Gone")));
        w.sendChangesClick();
        QCOMPARE(pedalName(pedal, 4), QString("Gone"));
        QTest::qWait(20); // the queued records
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.historyClick();
        HistoryWindow* h = w.historyWindow();
        QVERIFY(h && QTest::qWaitForWindowExposed(h));
        h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h));
        QCOMPARE(shownWhats(h), (QStringList{"Send Changes", "Read from Pedal", "Get from Pedal"}));
        const qint64 got = h->shownSnapshot(2);

        // Restore, then Undo and Redo with the keys, here: nothing goes to the pedal.
        pedal.clearReceived();
        clickSnapshotRow(h, 2);
        user::click(h->restoreButton);
        QCOMPARE(w.patchList, held);
        QVERIFY2(h->status->text().contains("Nothing was sent to the pedal: it holds what it held "
                                            "until the changes are sent"),
                 qPrintable(h->status->text()));
        const QString restore = w.bank().undoText();
        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            QString nameIn4;
            QString said;
        };
        for (const Key& k : QList<Key>{
                 {Qt::Key_Z, Qt::ControlModifier, "Gone", "Undone: "},
                 {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "Lead Crunch", "Redone: "},
                 {Qt::Key_Z, Qt::ControlModifier, "Gone", "Undone: "},
                 {Qt::Key_Y, Qt::ControlModifier, "Lead Crunch", "Redone: "},
                 {Qt::Key_Z, Qt::ControlModifier, "Gone", "Undone: "}}) {
            user::key(h->snapshotView, k.key, k.modifiers);
            QCOMPARE(patchName(w.patchList.at(4)), k.nameIn4);
            QCOMPARE(h->status->text(), k.said + restore + ". Nothing was sent to the pedal.");
        }
        QVERIFY(h->isActiveWindow());
        QCOMPARE(pedal.received(), QByteArray());

        // Restore and Send Changes: the pedal holds the snapshot's bank, read back.
        user::click(h->restoreSendButton);
        QCOMPARE(pedal.bank(), held);
        QCOMPARE(w.patchList, held);
        QVERIFY2(h->status->text() ==
                     QString("Restored snapshot %1 into the bank: 1 slot changed. Send Changes: %2")
                         .arg(got)
                         .arg(w.busyLabel->text()),
                 qPrintable(h->status->text()));
        QVERIFY2(w.busyLabel->text().contains("matches"), qPrintable(w.busyLabel->text()));
        // The read before it and the read back each found what a send had put there.
        QTRY_COMPARE(shownWhats(h), (QStringList{"Send Changes", "Send Changes", "Read from Pedal",
                                                 "Get from Pedal"}));
        QCOMPARE(cell(h, 0, SnapshotModel::Note).toString(),
                 QString("read back: the pedal held it"));

        // A search the filters hide: said, and Clear Filters lists what it found (the Get, the
        // read before the first send, the last send).
        user::click(h->searchBox);
        user::type(h, "lead crunch");
        QTRY_COMPARE(h->shownCount(), 3);
        QVERIFY(h->clearFiltersButton->isHidden());
        struct Filter {
            QString kind;
            int listed;
            QString said;
        };
        for (const Filter& f : QList<Filter>{
                 {"Compare with Pedal", 0,
                  "\"lead crunch\" is in 3 snapshots, 3 slots in all, but the filters hide "
                  "them: Clear Filters lists them."},
                 {"Get from Pedal", 1,
                  "\"lead crunch\" is in 1 snapshot listed, 1 slot in all, the slots found "
                  "shaded; the filters hide 2 snapshots more: Clear Filters lists them."}}) {
            user::pickFromChooser(h->kindBox, h->kindBox->findText(f.kind));
            QTRY_COMPARE(h->kindBox->currentText(), f.kind);
            QCOMPARE(h->shownCount(), f.listed);
            QCOMPARE(h->status->text(), f.said);
            QVERIFY(h->clearFiltersButton->isVisible());
        }
        user::click(h->clearFiltersButton);
        QCOMPARE(h->shownCount(), 3);
        QCOMPARE(h->kindBox->currentIndex(), 0);
        QCOMPARE(h->status->text(), QString("\"lead crunch\" is in 3 snapshots, 3 slots in all; "
                                            "they are listed, the slots found shaded."));
        QVERIFY(h->clearFiltersButton->isHidden());

        // The dialogs it opens: each over the History window, which stays in front.
        QList<QWidget*> owners;
        const auto over = [&owners](const DialogDriver::Answer& answer) {
            return [&owners, answer](QWidget* dialog) {
                owners << (dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr);
                answer(dialog);
            };
        };
        h->choose(got);
        user::click(h->slotView->viewport(), Qt::LeftButton, {},
                    h->slotView->visualRect(h->slotView->model()->index(4, 0)).center());
        dialogs.expect("Restore Patch into Slot", QString(), over(DialogDriver::typePath("9")));
        user::click(h->restoreOneButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(w.patchList.at(9), withSlot(held.at(4), 9));
        // Export offers a name from the snapshot's time and kind.
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(HistoryStore::defaultPath(), &notice));
        const QString offer =
            "bank-" + store.snapshot(got)->summary.at.toLocalTime().toString("yyyy-MM-dd-HHmm") +
            "-get.txt";
        QString offered;
        dialogs.expect(QString(), QString(), over([&](QWidget* dialog) {
                           if (auto* files = qobject_cast<QFileDialog*>(dialog))
                               offered = QFileInfo(files->selectedFiles().value(0)).fileName();
                           DialogDriver::typePath(dir.filePath("old.txt"))(dialog);
                       }));
        user::click(h->exportButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(offered, offer);
        QVERIFY(QFile::exists(dir.filePath("old.txt")));
        // Named: pinned on top, and found by its name.
        dialogs.expect("Name and Pin Snapshot", QString(),
                       over(DialogDriver::typePath("Before the tour")));
        user::click(h->nameButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(h->shownSnapshot(0), got);
        QCOMPARE(cell(h, 0, SnapshotModel::Note).toString(), QString("Before the tour"));
        QCOMPARE(h->status->text(),
                 QString("Snapshot %1 is named \"Before the tour\" and pinned to the top of the "
                         "list.")
                     .arg(got));
        user::click(h->searchBox);
        user::key(h, Qt::Key_A, Qt::ControlModifier);
        user::type(h, "TOUR");
        QTRY_COMPARE(h->shownCount(), 1);
        QCOMPARE(cell(h, 0, SnapshotModel::Found).toString(), QString("named Before the tour"));
        // A file that is no patch file, dropped: its error over this window too.
        QVERIFY(writeTextFile(dir.filePath("bad.txt"), "not a patch file\n"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir.filePath("bad.txt"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(h, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        dialogs.expect("Error", "Not imported:", over(DialogDriver::press(Qt::Key_Return)));
        QApplication::sendEvent(h, &drop);
        QVERIFY(dialogs.waitAllAnswered(5000));
        CHECK_DIALOGS(dialogs);
        QCOMPARE(owners, (QList<QWidget*>{h, h, h, h}));
    }

    // Old backups dropped on the History window: each good file a snapshot dated by the file
    // (an old-format one converted), each refused one named in one notice, over the History
    // window; a file dropped again is found kept already.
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
        QCOMPARE(prompts.owners.last(), h);

        const auto dropped = [h](const QStringList& paths) {
            QMimeData more;
            QList<QUrl> urls;
            for (const QString& path : paths)
                urls << QUrl::fromLocalFile(path);
            more.setUrls(urls);
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &more, Qt::LeftButton, {});
            QApplication::sendEvent(h, &enter);
            QDropEvent again(QPointF(10, 10), Qt::CopyAction, &more, Qt::LeftButton, {});
            QApplication::sendEvent(h, &again);
        };
        QVERIFY(writeTextFile(dir.filePath("old.txt"), "2\nLead,0,false,fx0,5.0,2.5,1.0\nDummy\n"));
        dropped({dir.filePath("good.txt"), dir.filePath("old.txt")});
        QTRY_COMPARE(h->shownCount(), 2);
        QCOMPARE(h->status->text(),
                 QString("Imported 1 of 2 files as snapshot 2. good.txt is already kept as "
                         "snapshot 1. old.txt was converted from the old format, as the "
                         "converter converts it (snapshot 2)."));
        QCOMPARE(store.snapshot(2)->records.at(0), *recordOldToNew("Lead,0,false,fx0,5.0,2.5,1.0"));
        dropped({dir.filePath("good.txt")});
        QTRY_COMPARE(h->status->text(),
                     QString("Nothing new was imported. good.txt is already kept as snapshot 1."));
        QCOMPARE(h->shownCount(), 2);
        QCOMPARE(h->chosenSnapshot(), qint64(1));

        // Restore and Send Changes with no pedal: said over this window, and nothing restored.
        h->restoreSendButton->click();
        QCOMPARE(prompts.lastText(), LibrarianWindow::notConnectedMsg);
        QCOMPARE(prompts.owners.last(), h);
        QVERIFY(w.bank().holdsNoPatch());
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
