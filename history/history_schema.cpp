// The history file's layout: made new, or taken from an older layout one step at a time.
#include "history/history_store.h"

#include "history/sql_steps.h"

#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/trace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <optional>
#include <utility>

namespace kv {

using namespace sql;

namespace {
// The file's schema version and whether it holds any table; nothing when it cannot be read,
// `unreadable` when it is not a database at all (or a broken one).
std::optional<std::pair<int, bool>> versionOf(const QSqlDatabase& db, QString* error,
                                              bool* unreadable) {
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        *error = version.lastError().text();
        // SQLite's own words for a file that is not a database, or a broken one.
        *unreadable = error->contains(QLatin1String("not a database")) ||
                      error->contains(QLatin1String("malformed"));
        return std::nullopt;
    }
    const int found = version.value(0).toInt();
    version.finish(); // a statement left open holds a read transaction
    // A good header over broken pages reads as a database until a page is needed: SQLite's
    // quick check reads them all once.
    QSqlQuery check(db);
    if (!check.exec(QStringLiteral("PRAGMA quick_check(1)")) || !check.next() ||
        check.value(0).toString() != QLatin1String("ok")) {
        *error = check.lastError().text().trimmed().isEmpty()
                     ? QStringLiteral("the file is damaged (%1)").arg(check.value(0).toString())
                     : check.lastError().text();
        *unreadable = !error->contains(QLatin1String("locked"));
        return std::nullopt;
    }
    check.finish();
    QSqlQuery tables(db);
    if (!tables.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !tables.next()) {
        *error = tables.lastError().text();
        return std::nullopt;
    }
    return std::make_pair(found, tables.value(0).toInt() == 0);
}

const QStringList firstLayout{
    QStringLiteral("CREATE TABLE records (id INTEGER PRIMARY KEY, text TEXT NOT NULL "
                   "UNIQUE, name TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE banks (id INTEGER PRIMARY KEY, digest BLOB NOT NULL UNIQUE)"),
    QStringLiteral("CREATE TABLE bank_slots (bank INTEGER NOT NULL, slot INTEGER NOT "
                   "NULL, record INTEGER NOT NULL, PRIMARY KEY (bank, slot)) WITHOUT "
                   "ROWID"),
    QStringLiteral("CREATE TABLE snapshots (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, "
                   "kind TEXT NOT NULL, place TEXT NOT NULL, serial TEXT NOT NULL, bank "
                   "INTEGER NOT NULL, patches INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX snapshots_at ON snapshots (at)"),
    QStringLiteral("PRAGMA user_version = 1"),
};

// The first layout's rows of slots into each bank's one row of 128 record numbers.
bool fillBankSlots(const QSqlDatabase& db, QString* error) {
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    QSqlQuery set(db);
    bool done =
        exec(db, QStringLiteral("ALTER TABLE banks ADD COLUMN slots BLOB NOT NULL DEFAULT x''"),
             error) &&
        set.prepare(QStringLiteral("UPDATE banks SET slots = ? WHERE id = ?")) &&
        rows.exec(QStringLiteral("SELECT bank, slot, record FROM bank_slots ORDER BY bank, slot"));
    QList<qint64> ids(patchCount, 0);
    qint64 bank = -1;
    const auto flush = [&] {
        if (bank < 0)
            return true;
        set.addBindValue(slotsBlob(ids));
        set.addBindValue(bank);
        return run(set, error);
    };
    while (done && rows.next()) {
        if (rows.value(0).toLongLong() != bank) {
            done = flush();
            bank = rows.value(0).toLongLong();
            ids.fill(0);
        }
        const int slot = rows.value(1).toInt();
        const qint64 id = rows.value(2).toLongLong();
        if (id < 0 || id > 0xFFFFFFFFLL) { // not one layout 2 can hold: left as it is
            *error = QStringLiteral("record number %1 is too large to move to layout 2").arg(id);
            return false;
        }
        if (slot >= 0 && slot < patchCount)
            ids[slot] = id;
    }
    rows.finish();
    return done && flush();
}

// 1 to 2: a bank's slots in one row (128 record numbers) rather than 128 rows; a tenth of the
// size, and a search or a comparison reads each bank at once. One transaction.
bool toSecondLayout(QSqlDatabase& db, QString* error) {
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    const bool done = fillBankSlots(db, error) &&
                      exec(db, QStringLiteral("DROP TABLE bank_slots"), error) &&
                      exec(db, QStringLiteral("PRAGMA user_version = 2"), error);
    if (!done || !db.commit()) {
        if (error->isEmpty())
            *error = db.lastError().text();
        db.rollback();
        return false;
    }
    exec(db, QStringLiteral("VACUUM"), nullptr); // gives back the rows' pages
    return true;
}
} // namespace

bool HistoryStore::prepare(QString* error, bool* unreadable) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const auto version = versionOf(db, error, unreadable);
    if (!version)
        return false;
    const auto [found, empty] = *version;
    if (found > schemaVersion || (!empty && found == 0)) {
        *unreadable = true;
        *error = found > schemaVersion
                     ? QStringLiteral("made by a newer version (schema %1)").arg(found)
                     : QStringLiteral("not a history database");
        return false;
    }
    // In WAL mode a commit that is not yet synced is lost only with the machine's power, and
    // the file stays whole; a record then costs no wait on the disk.
    if (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error) ||
        !exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), error))
        return false;
    // A new file gets the first layout, then each step takes it one version on, as it does an
    // older file. Each step is one transaction.
    if (found == 0 && !migrate(firstLayout, error))
        return false;
    if (found <= 1 && !toSecondLayout(db, error))
        return false;
    // 2 to 3: the set list the librarian held with a bank.
    if (found <= 2 &&
        !migrate({QStringLiteral("ALTER TABLE snapshots ADD COLUMN set_list TEXT NOT NULL DEFAULT "
                                 "''"),
                  QStringLiteral("PRAGMA user_version = 3")},
                 error))
        return false;
    // 3 to 4: a snapshot's name, and when a read found the pedal holding what a send had just
    // put there; the snapshots of a place found without reading them all.
    if (found <= 3 &&
        !migrate({QStringLiteral("ALTER TABLE snapshots ADD COLUMN name TEXT NOT NULL DEFAULT ''"),
                  QStringLiteral("ALTER TABLE snapshots ADD COLUMN read_back_at INTEGER NOT NULL "
                                 "DEFAULT 0"),
                  QStringLiteral("CREATE INDEX snapshots_place ON snapshots (place)"),
                  QStringLiteral("PRAGMA user_version = 4")},
                 error))
        return false;
    return true;
}

bool HistoryStore::migrate(const QStringList& statements, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    for (const QString& sql : statements)
        if (!exec(db, sql, error)) {
            db.rollback();
            return false;
        }
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

} // namespace kv
