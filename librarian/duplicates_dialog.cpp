/*
 * Lists groups of slots whose patches sound the same and announces the group the user picks. Each
 * group becomes one line of text, in the order given, so a row of the list is also the index of
 * its group. The dialog changes no records itself: it emits groupChosen() and leaves the selecting
 * to whoever is connected.
 */
#include "librarian/duplicates_dialog.h"

#include "core/guard.h"
#include "core/patch_record.h"
#include "core/wording.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace kv {

// Slots 3, 8 and 20 become "Slots 3, 8 and 20: " and their names in the same order. The last
// number is taken off to follow the "and", so a group must not be empty and reads properly from
// two slots up.
QString DuplicatesDialog::groupText(const QList<int>& group, const QStringList& records) {
    QStringList numbers, names;
    for (const int slot : group) {
        numbers << QString::number(slot);
        names << patchName(records.value(slot));
    }
    const QString last = numbers.takeLast();
    return QStringLiteral("Slots %1 and %2: %3")
        .arg(numbers.join(QStringLiteral(", ")), last, names.join(QStringLiteral(", ")));
}

DuplicatesDialog::DuplicatesDialog(const QList<QList<int>>& groups, const QStringList& records,
                                   QWidget* parent)
    : QDialog(parent), groups_(groups) {
    setWindowTitle(QStringLiteral("Duplicate Sounds"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("%1 of patches sound the same (every field but the name and slot is "
                       "equal). Choose one to select its patches in the Patches list.")
            .arg(counted(groups.size(), QStringLiteral("group"), QStringLiteral("groups"))),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    groupList = new QListWidget(this);
    groupList->setObjectName(QStringLiteral("duplicateGroups"));
    for (const QList<int>& group : groups)
        groupList->addItem(groupText(group, records));
    layout->addWidget(groupList);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    // The Close button has the reject role, so its click arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connectGuarded(groupList, &QListWidget::currentRowChanged, this, "duplicate group",
                   [this](int row) {
                       // The row is -1 when nothing is current, which names no group.
                       if (row >= 0 && row < groups_.size())
                           emit groupChosen(groups_.at(row));
                   });
    resize(420, 260);
}

} // namespace kv
