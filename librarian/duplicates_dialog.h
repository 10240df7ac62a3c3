#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QListWidget;

namespace kv {

// The groups of patches in the bank that sound the same, a line a group: its slots and names.
// Choosing a line selects that group's rows in the Patches list (`groupChosen`). Not modal: the
// list stays usable beside it.
class DuplicatesDialog : public QDialog {
    Q_OBJECT
  public:
    DuplicatesDialog(const QList<QList<int>>& groups, const QStringList& records, QWidget* parent);
    QListWidget* groupList = nullptr;

    // "Slots 3 and 40: Lead, Lead copy".
    static QString groupText(const QList<int>& group, const QStringList& records);

  signals:
    void groupChosen(const QList<int>& chosen);

  private:
    QList<QList<int>> groups_;
};

} // namespace kv
