#pragma once

#include "core/snapshot_kind.h"
#include "history/differ_counts.h"
#include "history/history_store.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QFont>
#include <QHash>

#include <functional>
#include <optional>

namespace kv {

class Bank;

// How the History window writes a snapshot's time.
inline const QString historyTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The snapshots, newest first, as the filters and a search leave them.
class SnapshotModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Number, Time, What, Note, Where, Patches, Differ, Found, Columns };
    QList<SnapshotSummary> all;
    QList<int> rows;                // indexes into `all`
    DifferCounts* differ = nullptr; // slots that differ from the bank now, asked for in sight
    QHash<qint64, int> found;       // by snapshot: how many slots a search found there
    bool searching = false;
    // What the search found in one snapshot, in words: asked for the rows in sight, and kept.
    std::function<QString(const SnapshotSummary&)> describeFound;
    mutable QHash<qint64, QString> foundText;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : (searching ? Columns : Found);
    }
    const SnapshotSummary& at(int row) const { return all.at(rows.at(row)); }

    // The user's name for it, and what a read found after a send.
    static QString note(const SnapshotSummary& s) {
        QStringList parts;
        if (s.pinned())
            parts << s.name;
        if (s.readBack.isValid())
            parts << QStringLiteral("read back: the pedal held it");
        return parts.join(QStringLiteral("; "));
    }
    static QString noteTip(const SnapshotSummary& s) {
        QStringList parts;
        if (s.pinned())
            parts << QStringLiteral("\"%1\": named and pinned to the top of the list (Name and "
                                    "Pin… renames it; an empty name unpins it).")
                         .arg(s.name);
        if (s.readBack.isValid())
            parts << QStringLiteral("Read back from the pedal at %1: it held this bank, so the "
                                    "read is kept here rather than as a row of its own.")
                         .arg(s.readBack.toLocalTime().toString(historyTimeFormat));
        return parts.join(QLatin1Char('\n'));
    }

    static QString where(const SnapshotSummary& s) {
        if (s.kind == SnapshotKind::close)
            return QStringLiteral("the librarian's bank, closed");
        const QString place = QDir::toNativeSeparators(s.place);
        return s.serial.isEmpty() ? place : QStringLiteral("%1 (pedal %2)").arg(place, s.serial);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows.size())
            return {};
        const SnapshotSummary& s = at(index.row());
        if (role == Qt::TextAlignmentRole &&
            (index.column() == Patches || index.column() == Differ))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ToolTipRole && index.column() == Where)
            return where(s);
        if (role == Qt::ToolTipRole && index.column() == Note)
            return noteTip(s);
        if (role == Qt::FontRole && index.column() == Note && s.pinned()) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        if (role == Qt::ToolTipRole && index.column() == Found)
            return data(index, Qt::DisplayRole);
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case Number:
            return s.number;
        case Time:
            return s.at.toLocalTime().toString(historyTimeFormat);
        case What:
            return snapshotKindText(s.kind);
        case Note:
            return note(s);
        case Where:
            return where(s);
        case Patches:
            return s.patches;
        case Differ: {
            const int d = differ ? differ->of(s.bank) : -1;
            return d < 0 ? QVariant(QStringLiteral("?")) : QVariant(d);
        }
        case Found: {
            if (!found.contains(s.number) || !describeFound)
                return QString();
            auto text = foundText.constFind(s.number);
            if (text == foundText.constEnd())
                text = foundText.insert(s.number, describeFound(s));
            return *text;
        }
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const QStringList titles{QStringLiteral("No."),    QStringLiteral("Time"),
                                        QStringLiteral("What"),   QStringLiteral("Note"),
                                        QStringLiteral("Where"),  QStringLiteral("Patches"),
                                        QStringLiteral("Differ"), QStringLiteral("Found")};
        return titles.value(section);
    }

    void reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }
};

// A snapshot's 128 slots beside the bank's: the slot, the patch in the snapshot, the patch in the
// bank now. A slot that differs is bold in the mark colour, with both records in its tooltip; a
// slot a search found is shaded.
class SlotComparisonModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Slot, InSnapshot, InBank, Columns };

    explicit SlotComparisonModel(const Bank& bank, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows this snapshot (none: the bank alone) with the slots a search found there.
    void show(std::optional<Snapshot> snapshot, const QList<int>& found);
    const std::optional<Snapshot>& shown() const { return shown_; }
    // The bank changed: the column of the bank and the marks are drawn again.
    void bankChanged();
    // How many slots differ from the bank now; 0 when no snapshot is shown.
    int differing() const;

  private:
    bool differs(int slot) const;
    const Bank& bank_;
    std::optional<Snapshot> shown_;
    QList<int> found_;
};

} // namespace kv
