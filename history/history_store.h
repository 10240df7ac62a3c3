#pragma once

#include "core/snapshot_kind.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kv {

// A kind in the words of the action: "Get from Pedal", "Load from Disk", ...
QString snapshotKindText(const QString& kind);
// Every kind, in the order a chooser lists them.
QStringList snapshotKinds();
// The kind a word names: the kind itself ("get", "send changes") or its words ("Get from Pedal"),
// any case, blanks between words as they come. Nothing when it names none.
std::optional<QString> snapshotKindNamed(const QString& words);
// The kind in a short word, for a file name: "get", "changes", "unsaved".
QString snapshotKindWord(const QString& kind);

struct SnapshotSummary {
    qint64 number = 0;
    QDateTime at; // in UTC (cheap to make for thousands); shown in local time
    QString kind;
    QString place;   // the port or the file
    QString serial;  // the pedal's USB serial number, where known
    int patches = 0; // slots that hold a patch
    qint64 bank = 0; // the bank's number in the file: snapshots of one bank share it
    QString name;    // given by the user; a named snapshot is pinned to the top of the list
    // The last time a read of the pedal found it holding this bank, right after it was sent
    // (kept here rather than as a row of its own); invalid when none did. In UTC.
    QDateTime readBack;
    bool pinned() const { return !name.isEmpty(); }
};

struct Snapshot {
    SnapshotSummary summary;
    QStringList records; // 128, by slot, each with its line feed
    QString setList;     // the set list the librarian held with it, as a set list file; or ""
};

struct NameHit {
    qint64 number = 0;
    int slot = 0;
    QString name;
};

// A snapshot a search found, with how many of its slots it found there.
struct SnapshotHits {
    qint64 number = 0;
    int slotCount = 0;
};

// The records whose patch name holds a search's text, by their numbers in the file: a bit each
// up to a few million, a table past that (a file that was never ours), and their names.
struct FoundNames {
    static constexpr quint32 denseLimit = 1u << 24;
    std::vector<bool> dense;
    QSet<quint32> sparse;
    QHash<quint32, QString> names; // when asked for
    bool any = false;

    bool has(quint32 id) const {
        return id < denseLimit ? id < dense.size() && dense[id] : sparse.contains(id);
    }
    bool isEmpty() const { return !any; }
};

// Every bank the tools see, kept in an SQLite file: snapshots with their time, what happened,
// where, and the 128 records. Records are stored once by content and banks once by their records,
// so a snapshot of an unchanged bank costs one row.
class HistoryStore {
  public:
    // The database in the user's data folder.
    static QString defaultPath();

    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Opens (or makes) the database at `path`. A file that is not a history database this
    // version can read is moved aside (its name with the time added) and a new one started;
    // `notice` then says where the old one went. False, with the reason in `notice`, when no
    // database can be kept there: history is then off.
    // A record waits for a database another program holds locked at most `lockWaitMs`; a window
    // waits less than a frame, so a record is skipped (and says so) rather than felt. Opening
    // waits up to 2 s.
    bool open(const QString& path, QString* notice, int lockWaitMs = 2000);
    bool isOpen() const;
    // How long a record waits for a lock from now on.
    void setLockWait(int ms);
    // When the log is written back into the file (tests lower it).
    void setCheckpointEvery(int records, qint64 bytes) {
        checkpointRecords_ = records;
        checkpointBytes_ = bytes;
    }
    // A window keeps its records from waiting for the disk: it writes the log back when idle
    // (checkpointWhenDue from its own timer) rather than right after a record.
    void setCheckpointWhenIdle(bool idle) { checkpointWhenIdle_ = idle; }
    // Writes the log back into the file when enough has gathered since the last time.
    void checkpointWhenDue();
    QString path() const { return path_; }

    // Keeps a snapshot; its number, or nothing (and why) when it could not be kept. An empty
    // record (a slot a broken dump did not bring) is kept as the placeholder.
    std::optional<qint64> record(const QString& kind, const QString& place, const QString& serial,
                                 const QStringList& records, const QDateTime& at,
                                 QString* error = nullptr, const QString& setList = QString());

    // What became of an imported file, beside its snapshot's number.
    struct ImportNote {
        bool already = false;   // the bank was kept from this file before: no row was added
        bool converted = false; // an old-format file, converted as the converter converts it
    };
    // An old backup: a patch file read as Load from Disk reads it (or an old-format one, converted
    // as the converter converts it), kept as a snapshot dated by the file's modification time;
    // where the history already holds this bank from this file, that snapshot's number, and
    // nothing is added. Nothing, and why (naming the file), when it is refused.
    std::optional<qint64> importFile(const QString& path, QString* reason,
                                     ImportNote* note = nullptr);

    // Names a snapshot (pinning it); an empty name takes the name away. False, and why, when
    // there is no such snapshot or it could not be written. Blanks at either end and control
    // characters are not kept.
    bool setName(qint64 number, const QString& name, QString* error);
    static constexpr int nameLength = 80;
    // The snapshots whose name holds `text`, letters of either case alike (A to Z), newest
    // first: number and name.
    QList<QPair<qint64, QString>> namedWith(const QString& text) const;

    // Whether the last record failed because another program held the file locked (rather
    // than, say, a full disk).
    bool lastFailureWasLock() const { return lockFailure_; }
    // Whether the last record was a read that found the pedal holding what had just been sent
    // to it: no row was added, and the send's snapshot notes it (its number was returned).
    bool lastWasFolded() const { return folded_; }

    // A bank kept by the tools' one rule for a failed record: another program writing skips this
    // bank only, and the next one is kept; anything else (a full disk, a file made read-only)
    // means the history can keep nothing more, and is off for the rest of the run.
    struct Kept {
        enum class Result { Kept, Skipped, Off };
        Result result = Result::Kept;
        qint64 number = 0;   // the snapshot, when kept
        QString error;       // why not, when not
        bool folded = false; // a read-back noted on the send's snapshot `number`, not a row
    };
    Kept keep(const QString& kind, const QString& place, const QString& serial,
              const QStringList& records, const QDateTime& at, const QString& setList = QString());

    // Newest first; an empty filter takes all.
    QList<SnapshotSummary> list(const QString& serial = QString(),
                                const QString& kind = QString()) const;
    std::optional<Snapshot> snapshot(qint64 number) const;
    // The newest snapshot's number; 0 when there is none.
    qint64 newestNumber() const;
    // The records whose patch name holds `text`, letters of either case alike (A to Z); their
    // names too when asked for.
    FoundNames findNames(const QString& text, bool withNames = true) const;
    // The names of these records, by number.
    QHash<quint32, QString> namesOf(const QList<quint32>& records) const;
    // How many slots of each stored bank hold one of them, by bank; banks with none left out.
    QHash<qint64, int> banksHolding(const FoundNames& found) const;
    // The slots of stored bank `bank` that hold one of them.
    QList<int> slotsHolding(qint64 bank, const FoundNames& found) const;
    // The snapshots with a patch whose name holds `text`, newest first: one entry a snapshot,
    // with how many of its slots hold one, however many there are.
    QList<SnapshotHits> searchSnapshots(const QString& text) const;
    // Every slot whose patch name holds `text`, newest snapshot first, handed on one at a time
    // and not kept.
    void forEachHit(const QString& text, const std::function<void(const NameHit&)>& take) const;
    // The same, all at once.
    QList<NameHit> search(const QString& text) const;

    // The number this file keeps `record` under; 0 when it has never held it.
    quint32 recordNumber(const QString& record) const;
    // A stored bank's record numbers, by slot; empty when there is no such bank.
    QList<quint32> bankRecords(qint64 bank) const;

    static constexpr int schemaVersion = 4;

  private:
    // False and why when the database cannot be used; `unreadable` when it is not one this
    // version can read (rather than, say, a read-only file or a failing disk).
    bool prepare(QString* error, bool* unreadable);
    bool migrate(const QStringList& statements, QString* error);
    // One snapshot in one transaction.
    std::optional<qint64> insertSnapshot(const QString& kind, const QString& place,
                                         const QString& serial, const QStringList& records,
                                         const QDateTime& at, QString* error,
                                         const QString& setList);
    // The newest snapshot kept from `place` with this bank; nothing when there is none.
    std::optional<qint64> keptFrom(const QString& place, const QStringList& records) const;
    // The stored banks' record numbers, read once and then only those added since (by this
    // program or another): a search or a comparison goes through them in memory.
    const QHash<qint64, QByteArray>& bankIndex() const;
    mutable QHash<qint64, QByteArray> banks_;
    mutable qint64 banksReadTo_ = 0;
    QString connection_;
    QString path_;
    bool lockFailure_ = false;
    bool folded_ = false;
    int lockWaitMs_ = 2000;
    // The log is written back into the file, without waiting for readers, after this many
    // records or once it holds this many bytes; it is never let grow without end.
    int checkpointRecords_ = 64;
    qint64 checkpointBytes_ = 4 * 1024 * 1024;
    int sinceCheckpoint_ = 0;
    bool checkpointWhenIdle_ = false;
};

} // namespace kv
