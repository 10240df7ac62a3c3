// The flows that decide from what the pedal holds, without a window: the real link on a pty
// pedal, the bank model, and what reaches the pedal judged at its end.

#include "core/bank.h"
#include "core/patch_record.h"
#include "core/pedal_link.h"
#include "core/pedal_session.h"
#include "core/snapshot_kind.h"
#include "support/bank_fixture.h"
#include "support/pty_pedal.h"

#include <QtTest>

using namespace kv;

namespace {
// A link to the pty pedal, its lines routed to the session, the banks it keeps noted.
struct Rig {
    PtyPedal pedal;
    PedalLink link;
    Bank bank;
    PedalSession session{link, bank};
    QStringList kept; // the kinds, in order

    explicit Rig(const QStringList& held) {
        pedal.playBank(held);
        pedal.greetOnOpen();
        link.setIdentifyWait(1000);
        session.keep = [this](const QString& kind, const QStringList&) { kept << kind; };
        session.silenceMs = 1000;
        link.setLineHandler([this](const QString& line) { session.take(line); });
    }
    bool connect() {
        if (!link.change_dropdown(pedal.slavePath()) || !link.identified())
            return false;
        link.startPolling(0);
        pedal.clearReceived();
        return true;
    }
};
} // namespace

class TestPedalSession : public QObject {
    Q_OBJECT
  private slots:
    // Compare's verdict on a read that came beside the window's events: taken as what the pedal
    // holds, kept once, and worded from the bank's table.
    void comparisonVerdicts_data() {
        QTest::addColumn<int>("came");        // records of the dump, from slot 0
        QTest::addColumn<int>("changedSlot"); // changed in the bank before; -1 for none
        QTest::addColumn<int>("emptySlot");   // the placeholder in the bank; -1 for none
        QTest::addColumn<QString>("verdict");
        QTest::newRow("same") << 128 << -1 << -1 << "The pedal holds the same 128 patches.";
        QTest::newRow("one differs") << 128 << 7 << -1 << "1 patch differs from the pedal: slot 7.";
        QTest::newRow("no patch here")
            << 128 << -1 << 9 << "The pedal holds the same patches; slot 9 holds no patch here.";
        QTest::newRow("broken off") << 60 << -1 << -1
                                    << "The comparison stopped after 60 of 128 patches; what the "
                                       "pedal holds is known only for those.";
    }
    void comparisonVerdicts() {
        QFETCH(int, came);
        QFETCH(int, changedSlot);
        QFETCH(int, emptySlot);
        QFETCH(QString, verdict);
        PedalLink link;
        Bank bank;
        PedalSession session(link, bank);
        QStringList kinds;
        session.keep = [&kinds](const QString& kind, const QStringList&) { kinds << kind; };
        const QStringList held = bankOf("Held");
        QStringList mine = held;
        if (changedSlot >= 0)
            mine[changedSlot] = record(changedSlot, "Mine");
        if (emptySlot >= 0)
            mine[emptySlot] = placeholderRecord;
        bank.fillFromFile(mine);
        DumpReceiver dump;
        for (int slot = 0; slot < came; ++slot)
            dump.take(held.at(slot));
        QCOMPARE(session.compared(dump, dump.whole()), verdict);
        QCOMPARE(kinds, QStringList{SnapshotKind::compare});
    }

    // Send Changes: read, the changes, the closing record the pedal was read to hold in slot
    // 127 (never a short file's placeholder, never over a slot the pedal changed), read back.
    void sendChangesClosesWithWhatThePedalHolds_data() {
        QTest::addColumn<int>("fileRecords"); // how many the file holds; the rest are placeholders
        QTest::addColumn<bool>("pedalChanged127");
        QTest::addColumn<QString>("status");
        QTest::newRow("whole file") << 128 << false
                                    << "Sent 1 changed patch (slot 3) and the closing record; the "
                                       "pedal now matches the bank.";
        QTest::newRow("short file") << 100 << false
                                    << "Sent 1 changed patch (slot 3) and the closing record; the "
                                       "pedal now matches the bank.";
        QTest::newRow("slot 127 made on the pedal")
            << 128 << true
            << "Sent 1 changed patch (slot 3) and the closing record; 1 patch differs from the "
               "pedal: slot 127.";
    }
    void sendChangesClosesWithWhatThePedalHolds() {
        QFETCH(int, fileRecords);
        QFETCH(bool, pedalChanged127);
        QFETCH(QString, status);
        QStringList held = bankOf("Held");
        Rig rig(held);
        QStringList file = held.mid(0, fileRecords);
        file[3] = record(3, "Changed");
        rig.bank.fillFromFile(file);
        QVERIFY(rig.connect());
        QVERIFY(rig.session.read(QStringLiteral("Reading")).whole); // what the two agree on
        if (pedalChanged127) { // since then, behind the tool's back
            held[127] = record(127, "Made on the pedal");
            rig.pedal.playBank(held);
        }
        rig.pedal.clearReceived();
        rig.kept.clear();
        const SendOutcome outcome = rig.session.sendChanges();
        QCOMPARE(int(outcome.result), int(SendOutcome::Result::Sent));
        QCOMPARE(rig.pedal.received(), "RX-" + (file[3] + held[127]).toUtf8() + "RX-");
        QCOMPARE(rig.pedal.bank().at(127), held[127]);
        QCOMPARE(rig.pedal.bank().at(3), file[3]);
        QCOMPARE(outcome.status, status);
        QCOMPARE(rig.kept,
                 (QStringList{SnapshotKind::read, SnapshotKind::sendChanges, SnapshotKind::read}));
    }

    // Nothing is written that the fresh read does not call for, and nothing at all when the read
    // does not come whole.
    void nothingWrittenWithoutAWholeFreshRead() {
        Rig rig(bankOf("Held"));
        rig.bank.fillFromFile(bankOf("Held"));
        QVERIFY(rig.connect());
        SendOutcome outcome = rig.session.sendPatch(5);
        QCOMPARE(int(outcome.result), int(SendOutcome::Result::NothingToSend));
        QCOMPARE(outcome.status, QString("Nothing sent: the pedal holds patch 5 as it is here."));
        QCOMPARE(rig.pedal.received(), QByteArray("RX-"));
        QCOMPARE(rig.session.takePatch(5),
                 QString("The pedal holds patch 5 as it is here: nothing to take."));

        rig.bank.setRecord(5, record(5, "Changed"));
        QStringList garbled = bankOf("Held");
        garbled[40] = "no slot here\n"; // the read before comes with a hole
        rig.pedal.playBank(garbled);
        rig.pedal.clearReceived();
        outcome = rig.session.sendChanges();
        QCOMPARE(int(outcome.result), int(SendOutcome::Result::ReadFailed));
        QCOMPARE(rig.pedal.received(), QByteArray("RX-"));
        QCOMPARE(outcome.failure, QString("The pedal sent 127 of 128 patches, so what it holds is "
                                          "not known.\nNothing was sent."));

        // What the read makes a change is checked as any send is: a record the pedal cannot take
        // is refused after the read, and nothing is written.
        rig.pedal.playBank(bankOf("Held"));
        rig.bank.setRecord(5, QString::fromUtf8("B\u00e4d 5,5,0,fx5,1,2,3\n"));
        rig.pedal.clearReceived();
        outcome = rig.session.sendChanges();
        QCOMPARE(int(outcome.result), int(SendOutcome::Result::Refused));
        QCOMPARE(rig.pedal.received(), QByteArray("RX-"));
        QVERIFY2(outcome.failure.contains("U+00E4"), qPrintable(outcome.failure));
    }

    // A set list: its copies from slot 65, the closing record; the slots stand as set list
    // copies, and the history keeps what went out.
    void setListCopiesAndTheClosingRecord() {
        const QStringList held = bankOf("Held");
        Rig rig(held);
        rig.bank.fillFromFile(held);
        QVERIFY(rig.connect());
        const QList<SetListEntry> entries{{10, QStringLiteral("Opener          ")},
                                          {20, QStringLiteral("Ballad          ")}};
        const SendOutcome outcome = rig.session.sendSetList(entries);
        QCOMPARE(int(outcome.result), int(SendOutcome::Result::Sent));
        QCOMPARE(rig.pedal.bank().at(65).section(',', 0, 1), QString("Opener          ,65"));
        QCOMPARE(rig.pedal.bank().at(66).section(',', 0, 1), QString("Ballad          ,66"));
        QCOMPARE(int(rig.bank.standing(65)), int(Standing::SetListCopy));
        QCOMPARE(rig.kept, QStringList{SnapshotKind::sendSetList});
        const SendOutcome verified = rig.session.verify(QStringLiteral("Verifying"));
        QCOMPARE(verified.slotNumbers, QList<int>{});
    }
};

QTEST_GUILESS_MAIN(TestPedalSession)
#include "test_pedal_session.moc"
