// What the librarian keeps in the history database, against the pedal model on a pty and real
// files, read back from the database file.

#include "core/patch_file.h"
#include "core/text_file.h"
#include "history/history_store.h"
#include "librarian/librarian_window.h"
#include "support/bank_fixture.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kv;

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
        file[4] = patchRecordFor(4, "Lead Crunch");
        QVERIFY(writeTextFile(dir.filePath("bank.txt"), formatPatchFile(file)));
        const QString port = pedal.slavePath();
        {
            ScriptedPrompts prompts;
            LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
            w.link().setIdentifyWait(1000);
            pedal.greetOnOpen();
            emit w.portMenu->activated(0);
            w.getPatchesButton->click();
            QTRY_VERIFY(!w.transferInProgress);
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
};

QTEST_MAIN(TestLibrarianHistory)
#include "test_librarian_history.moc"
