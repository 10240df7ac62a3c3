#pragma once

#include "core/set_list.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QPageSize>
#include <QString>
#include <QStringList>

#include <optional>

class QPagedPaintDevice;

namespace kv {

// The set list as the stage needs it: one line an entry, with its place in the show, the pedal
// slot it goes to (65 on) and its name, under the show's title and the date.
struct StageSheet {
    struct Line {
        int position = 0;  // 1 on
        int pedalSlot = 0; // 65 on
        QString name;
    };
    QString title;
    QDate date;
    QList<Line> lines;
};

StageSheet stageSheet(const QString& title, const QDate& date, const QList<SetListEntry>& entries);

// The sheet of a set list that the pedal can be sent, its patches from `bank`: a sheet shows what
// slots 65 on will hold, so a set list that could not go there gives none. Nothing, and what the
// user is told, for an empty set list or one that cannot be sent.
std::optional<StageSheet> sendableStageSheet(const QString& title, const QDate& date,
                                             const QStringList& bank,
                                             const QList<SetListEntry>& entries, QString* refusal);

// The paper of the user's part of the world: Letter where the locale measures in inches, A4
// elsewhere.
QPageSize::PageSizeId pageSizeFor(const QLocale& locale);

// Sizes in points, chosen to be read from a metre away on a dark stage: black on white, the
// entries in 20 pt, nothing under 14 pt.
struct StageType {
    static constexpr int titlePoints = 28;
    static constexpr int datePoints = 14;
    static constexpr int entryPoints = 20;
};

// How many entries a page takes below its title, for a printable height in points (the page's
// size, orientation and margins as the device has them): the rest go on to further pages, each
// with the title again.
int entriesPerPage(double printableHeightPoints);

// Draws the sheet on a printer or a PDF writer whose page size and margins are set; one page for
// as many entries as fit, the title repeated on each. False when the device could not be drawn
// on (a printer that refused the job, say).
bool paintStageSheet(QPagedPaintDevice& device, const StageSheet& sheet);

// Writes the sheet as a PDF on paper of `size`, through QSaveFile: a failed write leaves an old
// file as it was. False, and why, when it could not be written.
bool writeStageSheetPdf(const QString& path, const StageSheet& sheet, QPageSize::PageSizeId size,
                        QString* error);

} // namespace kv
