#pragma once

#include "history/history_store.h"

#include <QHash>
#include <QList>
#include <QStringList>

namespace kv {

// How many slots of stored banks differ from a bank of records, by the records' numbers in the
// file: worked out for the banks asked about (a window asks for the rows in sight) and kept
// until the bank changes. An edit looks up only the records it made.
class DifferCounts {
  public:
    explicit DifferCounts(const HistoryStore& store) : store_(store) {}

    // The bank to compare with from now on (128 records).
    void compareWith(const QStringList& records);
    // The file holds more records now (a snapshot was kept): those it lacked may be there.
    void storeGrew();
    // How many slots of stored bank `bank` differ; -1 when it cannot be read.
    int of(qint64 bank);

  private:
    qint64 numberOf(const QString& record);
    const HistoryStore& store_;
    QStringList records_;
    QList<qint64> now_;              // the bank's record numbers by slot; -1 for one not held
    QHash<QString, qint64> numbers_; // records looked up, -1 for those the file lacked
    QHash<qint64, int> counts_;      // by bank, against the bank now
    qint64 placeholder_ = -2;        // the placeholder's number, once looked up
};

} // namespace kv
