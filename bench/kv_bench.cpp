// Measures the tools against the pty pedal and prints one table. Not a test: it reports figures
// and how they stand against their targets. Run it with scripts/bench.sh.

#include "converter/converter_window.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/text_file.h"
#include "core/wire.h"
#include "dsp_updater/dsp_updater_window.h"
#include "firmware_updater/firmware_updater_window.h"
#include "history/history_store.h"
#include "librarian/compare_window.h"
#include "librarian/history_window.h"
#include "librarian/librarian_window.h"
#include "pedal_sim/pedal_model.h"
#include "support/bank_fixture.h"
#include "support/hex_writer.h"
#include "support/pedal_rig.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace kv;

namespace {
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(
        v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

struct Row {
    QString what, figure, floor, target;
    bool judged; // false: a reference, which has no target to miss
    bool ok;
};
QList<Row> rows;
FILE* out = stdout; // the table; the tools' own trace is sent elsewhere

// Columns are at least two spaces apart, however long a text: scripts/bench.sh --rounds splits
// the rows there.
void printRow(const char* what, const char* figure, const char* floor, const char* target,
              const char* canFail, const char* result) {
    std::fprintf(out, "  %-48s  %-56s  %-9s  %-28s  %-8s  %s\n", what, figure, floor, target,
                 canFail, result);
    std::fflush(out);
}

void printRow(const Row& r) {
    printRow(qPrintable(r.what), qPrintable(r.figure), qPrintable(r.floor), qPrintable(r.target),
             r.judged ? "yes" : "no",
             !r.judged ? "-"
             : r.ok    ? "ok"
                       : "MISSED");
}

// A figure judged against its target: ok or MISSED. `floor` is the least the figure can be (the
// protocol's own pauses and the wire's time), where there is one.
void report(const QString& what, const QString& figure, const QString& target, bool ok,
            const QString& floor = QStringLiteral("-")) {
    rows.append({what, figure, floor, target, true, ok});
    printRow(rows.constLast());
}

// A figure shown for comparison only: it has no target, so it cannot fail.
void reference(const QString& what, const QString& figure) {
    rows.append(
        {what, figure, QStringLiteral("-"), QStringLiteral("- (a reference)"), false, true});
    printRow(rows.constLast());
}

// Runs the event loop as the program would, with nothing polling on top of it.
void runFor(int msToRun) {
    QEventLoop loop;
    QTimer::singleShot(msToRun, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void runUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// The resident memory of this process now.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Line-end arrival times at the far end.
std::vector<double> lineEnds(const PtyPedal& pedal) {
    std::vector<double> ends;
    for (const auto& chunk : pedal.chunks())
        for (char c : chunk.bytes)
            if (c == '\n')
                ends.push_back(ms(chunk.at.time_since_epoch()));
    return ends;
}

void gapsReport(const QString& what, const std::vector<double>& ends, double pauseMs) {
    std::vector<double> gaps;
    for (size_t i = 1; i < ends.size(); ++i)
        gaps.push_back(ends[i] - ends[i - 1]);
    const double p50 = percentile(gaps, 50), p99 = percentile(gaps, 99),
                 worst = percentile(gaps, 100);
    report(what,
           QStringLiteral("median %1, p99 %2, worst %3 ms")
               .arg(p50, 0, 'f', 2)
               .arg(p99, 0, 'f', 2)
               .arg(worst, 0, 'f', 2),
           QStringLiteral("p99 within 5 ms of %1").arg(pauseMs),
           !gaps.empty() && std::abs(p99 - pauseMs) <= 5.0, QStringLiteral("%1 ms").arg(pauseMs));
}

// How the pty pedal sends: at once (a row that times what the tool does after the last byte,
// with everything there to read at once), or at the wire's pace, as the pedal does (a row whose
// floor counts the pedal's dumps).
enum class Line { instant, paced };

// The librarian on screen, connected to the pty pedal, nothing received yet.
struct Librarian : PedalRig<LibrarianWindow> {
    explicit Librarian(Line line = Line::instant) : PedalRig({std::nullopt, 1000, false}) {
        if (line == Line::paced)
            pedal.paceAtWireRate();
        w.show();
        QVERIFY(connectPedal());
        pedal.clearReceived();
    }
};

// What the pedal made of all it received, judged by the pedal model from the far end's stamps:
// the lines it took, the bank it holds after them (from `bank`), and what it reported: a record
// too soon after the one before, a line it could not use, each DSP upload's size and CRC-32.
struct FarEnd {
    int lines = 0;
    QStringList bank;
    QStringList reports;
};

FarEnd farEnd(const PtyPedal& pedal, const QStringList& bank = PedalModel::generatedBank()) {
    FarEnd seen;
    PedalModel model(bank);
    model.report = [&seen](const QString& text) { seen.reports << text; };
    model.lineReceived = [&seen](const QString&) { ++seen.lines; };
    for (const auto& chunk : pedal.chunks())
        model.receive(chunk.bytes, chunk.at);
    seen.bank = model.bank();
    return seen;
}

// "<figure> x the floor", and where the figure is under the floor, why: the floor is the
// protocol's own time, so a figure under it is impossible and `whyUnder` says what went wrong.
QString againstFloor(double figure, double floor,
                     const QString& whyUnder = QStringLiteral("pauses left out")) {
    return QStringLiteral("%1 x the floor%2")
        .arg(figure / floor, 0, 'f', 4)
        .arg(figure < floor ? QStringLiteral(", under it: ") + whyUnder : QString());
}

void patchSend() {
    Librarian l;
    l.w.bank().fillFromFile(bankOf());
    l.w.patchesLoaded = true;
    // The pedal's own sequence, timed alone: no read of the pedal before it.
    l.w.flows().setKeepBeforeSending(false);
    const auto t0 = Clock::now();
    l.w.sendPatchesButton->click();
    const double total = ms(Clock::now() - t0);
    l.pedal.waitFor([](const QByteArray& got) { return got.count('\n') >= patchCount; });
    // Every record taken, in its slot, none too soon for the pedal (which held other patches).
    const FarEnd seen = farEnd(l.pedal, bankOf(QStringLiteral("Before")));
    const bool whole =
        seen.lines == patchCount && seen.bank == l.w.patchList && seen.reports.isEmpty();
    const double floor = patchCount * patchPauseMs;
    report("patch send, 128 records",
           QStringLiteral("%1 s, %2%3")
               .arg(total / 1000, 0, 'f', 3)
               .arg(againstFloor(total, floor))
               .arg(whole ? QString() : QStringLiteral(", not taken whole")),
           "floor to 1.01 x the floor", whole && total >= floor && total <= floor * 1.01,
           QStringLiteral("%1 s").arg(floor / 1000, 0, 'f', 1));
    gapsReport("patch send, gaps between records", lineEnds(l.pedal), patchPauseMs);
}

void setListSend() {
    Librarian l;
    QList<SetListEntry> entries;
    l.w.bank().fillFromFile(bankOf());
    for (int i = 0; i < 63; ++i)
        entries.append({i, QStringLiteral("Entry %1").arg(i)});
    l.w.setList.replace(entries);
    l.w.patchesLoaded = true;
    l.prompts.confirmAnswers = {true};
    const auto t0 = Clock::now();
    l.w.sendSetListButton->click();
    const double total = ms(Clock::now() - t0);
    // The 63 copies and the closing record, none too soon for the pedal.
    const int records = static_cast<int>(entries.size()) + 1;
    l.pedal.waitFor([records](const QByteArray& got) { return got.count('\n') >= records; });
    const FarEnd seen = farEnd(l.pedal);
    const bool whole = seen.lines == records && seen.reports.isEmpty();
    const double floor = records * patchPauseMs;
    report("set list send, 63 entries",
           QStringLiteral("%1 s, %2%3")
               .arg(total / 1000, 0, 'f', 3)
               .arg(againstFloor(total, floor))
               .arg(whole ? QString() : QStringLiteral(", not taken whole")),
           "floor to 1.01 x the floor", whole && total >= floor && total <= floor * 1.01,
           QStringLiteral("%1 s").arg(floor / 1000, 0, 'f', 1));
}

void dspUpload(int mem, double floorMs) {
    PedalRig<DspUpdaterWindow> rig({std::nullopt, 1000, false});
    QTemporaryDir dir;
    QByteArray image;
    for (int i = 0; i < 512; ++i)
        image.append(char(i));
    const QByteArray hex = intelHexOf(image);
    QFile f(dir.filePath("MEM2.hex"));
    f.open(QIODevice::WriteOnly);
    f.write(hex);
    f.close();
    QFile lbl(dir.filePath("MEM2.lbl"));
    lbl.open(QIODevice::WriteOnly);
    for (int i = 0; i < 24; ++i)
        lbl.write(i < 16 ? QByteArray("Name\n") : QByteArray("1\n"));
    lbl.close();
    rig.w.show();
    QVERIFY(rig.connectPedal());
    rig.pedal.clearReceived();
    rig.w.memSelected(mem);
    rig.prompts.fileAnswers = {f.fileName()};
    const auto t0 = Clock::now();
    rig.w.updateButton->click();
    const double total = ms(Clock::now() - t0);
    // The pedal model's account of the upload: the whole image, and for MEM2 every label and
    // flag, with nothing out of order or too soon.
    const auto done = [mem](const QByteArray& got) {
        return got.contains("HEXEND") && (mem == 1 || got.count("!F") == 8);
    };
    rig.pedal.waitFor(done);
    QStringList expected{
        QStringLiteral("DSP upload to MEM%1: 32 data records, 512 bytes, CRC-32 %2")
            .arg(mem)
            .arg(PedalModel::crc32(image), 8, 16, QLatin1Char('0'))};
    if (mem == 2)
        expected << QStringLiteral("MEM2 labels and flags: 16 labels, 8 flags");
    const bool whole = farEnd(rig.pedal).reports == expected;
    report(QStringLiteral("DSP upload, 512 bytes to MEM%1").arg(mem),
           QStringLiteral("%1 s, %2%3")
               .arg(total / 1000, 0, 'f', 3)
               .arg(againstFloor(total, floorMs))
               .arg(whole ? QString() : QStringLiteral(", not taken whole")),
           "floor to 1.01 x the floor", whole && total >= floorMs && total <= floorMs * 1.01,
           QStringLiteral("%1 s").arg(floorMs / 1000, 0, 'f', 1));
}

void contactLatency() {
    Librarian l;
    std::vector<Clock::time_point> sent;
    std::thread pedalThread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 500; ++i) {
            sent.push_back(Clock::now());
            l.pedal.sendRaw("hello\n");
            std::this_thread::sleep_for(
                std::chrono::milliseconds(13 + (i * 7) % 17)); // spread, not in step with the poll
        }
    });
    runUntil([&] { return l.pedal.received().count('R') >= 500; }, 60000);
    pedalThread.join();
    std::vector<double> replies;
    for (const auto& chunk : l.pedal.chunks())
        for (char c : chunk.bytes)
            if (c == 'R')
                replies.push_back(ms(chunk.at.time_since_epoch()));
    std::vector<double> latency;
    for (size_t i = 0; i < std::min(replies.size(), sent.size()); ++i)
        latency.push_back(replies[i] - ms(sent[i].time_since_epoch()));
    const double p50 = percentile(latency, 50), p99 = percentile(latency, 99),
                 worst = percentile(latency, 100);
    report(QStringLiteral("contact reply latency, %1 of 500 answered").arg(replies.size()),
           QStringLiteral("median %1, p99 %2, worst %3 ms")
               .arg(p50, 0, 'f', 2)
               .arg(p99, 0, 'f', 2)
               .arg(worst, 0, 'f', 2),
           "median <= 12, p99 <= 25 ms", replies.size() == 500 && p50 <= 12 && p99 <= 25);
}

// The pedal model plays a bank of 128 records, and the librarian gets it.
void fetchFromModel(Librarian& l) {
    QStringList bank;
    for (int i = 0; i < 128; ++i)
        bank << record(i);
    l.pedal.playBank(bank);
    l.w.getPatchesButton->click();
    runUntil([&] { return !l.w.transferInProgress; }, 10000);
}

// An edit of a full bank as the user makes it, and its undo: from the call to the list redrawn
// with its marks and painted. The largest move there is (slot 0 to 127 moves every patch), a
// paste, and the undo of each.
void editTiming() {
    Librarian l;
    fetchFromModel(l);
    l.w.show();
    std::vector<double> times;
    const auto timed = [&](const std::function<void()>& edit) {
        const auto t0 = Clock::now();
        edit();
        QCoreApplication::sendPostedEvents();
        l.w.listBox1->viewport()->repaint();
        times.push_back(ms(Clock::now() - t0));
    };
    bool right = true;
    for (int round = 0; round < 20; ++round) {
        timed([&] { l.w.movePatchTo(0, 127); });
        right = right && l.w.bank().changes().size() == 128;
        timed([&] { l.w.undoClick(); });
        right = right && l.w.bank().changes().isEmpty();
        l.w.listBox1->setCurrentRow(5);
        timed([&] { l.w.pasteRecordAt(l.w.patchList[3], 5); });
        timed([&] { l.w.undoClick(); });
    }
    report("edit or undo of a full bank, list and marks",
           QStringLiteral("median %1, worst %2 ms")
               .arg(percentile(times, 50), 0, 'f', 2)
               .arg(percentile(times, 100), 0, 'f', 2),
           "<= 16 ms (one frame)", right && percentile(times, 100) <= 16);
}

// A history of 10,000 snapshots, imported from patch files as an owner's old backups would be:
// each bank a few patches on from the one before. Then: what one more snapshot costs, a name
// search across them all, and the size of the file.
void historyTiming() {
    QTemporaryDir dir;
    // Where kvtool looks for it with XDG_DATA_HOME set to the folder's "data".
    const QString historyFile = dir.filePath("data/kestova/history.sqlite");
    QDir().mkpath(QFileInfo(historyFile).path());
    auto kept = std::make_unique<HistoryStore>();
    QString notice;
    if (!kept->open(historyFile, &notice)) {
        report("history database", notice, "opens", false);
        return;
    }
    const QStringList words{"Lead",   "Crunch", "Clean", "Ambient", "Fuzz",   "Solo",    "Verse",
                            "Chorus", "Bridge", "Warm",  "Bright",  "Octave", "Shimmer", "Slap"};
    QRandomGenerator random(26);
    const auto name = [&] {
        return QStringLiteral("%1 %2 %3")
            .arg(words.at(static_cast<int>(random.bounded(words.size()))),
                 words.at(static_cast<int>(random.bounded(words.size()))))
            .arg(random.bounded(100));
    };
    const auto patch = [&](int slot) {
        return QStringLiteral("%1,%2,0,fx%3,%4,%5,%6\n")
            .arg(name())
            .arg(slot)
            .arg(random.bounded(40))
            .arg(random.bounded(256))
            .arg(random.bounded(256))
            .arg(random.bounded(256));
    };
    QStringList bank;
    for (int slot = 0; slot < patchCount; ++slot)
        bank << patch(slot);
    const auto step = [&] {
        for (int change = 0; change < 3; ++change) {
            const int slot = static_cast<int>(random.bounded(patchCount));
            bank[slot] = patch(slot);
        }
    };
    const int snapshots = 10000;
    const auto t0 = Clock::now();
    bool right = true;
    qint64 peakLog = 0;
    for (int n = 0; n < snapshots && right; ++n) {
        step();
        // Each backup a file of its own, as an owner's folder of them would be.
        const QString file = dir.filePath(QStringLiteral("backup-%1.txt").arg(n));
        QString reason;
        right = writeTextFile(file, formatPatchFile(bank), &reason) &&
                kept->importFile(file, &reason).has_value();
        peakLog = std::max(peakLog, QFileInfo(historyFile + "-wal").size());
    }
    const double importMs = ms(Clock::now() - t0);
    report("history: the log during an import of 10,000",
           QStringLiteral("%1 MB at the most").arg(peakLog / 1e6, 0, 'f', 1), "<= 8 MB",
           right && peakLog <= 8 * 1000 * 1000);
    kept.reset();
    // Then as a program that starts with that history.
    kept = std::make_unique<HistoryStore>();
    right = right && kept->open(historyFile, &notice);
    report("history: import of 10,000 backups",
           QStringLiteral("%1 s, %2 ms each")
               .arg(importMs / 1000, 0, 'f', 1)
               .arg(importMs / snapshots, 0, 'f', 2),
           "<= 5 ms each on average", right && importMs / snapshots <= 5);
    HistoryStore& store = *kept;
    std::vector<double> times;
    for (int n = 0; n < 50; ++n) {
        step();
        const auto t = Clock::now();
        right = right && store
                             .record(SnapshotKind::get, "/dev/ttyACM0", "K1", bank,
                                     QDateTime::currentDateTime())
                             .has_value();
        times.push_back(ms(Clock::now() - t));
    }
    report("history: a snapshot kept, 10,000 before it",
           QStringLiteral("median %1, worst %2 ms")
               .arg(percentile(times, 50), 0, 'f', 2)
               .arg(percentile(times, 100), 0, 'f', 2),
           "<= 5 ms", right && percentile(times, 100) <= 5);
    times.clear();
    int hits = 0;
    for (int n = 0; n < 10; ++n) {
        const auto t = Clock::now();
        hits = static_cast<int>(store.search(QStringLiteral("shimmer slap")).size());
        times.push_back(ms(Clock::now() - t));
    }
    report("history: a name search",
           QStringLiteral("median %1, worst %2 ms (%3 hits)")
               .arg(percentile(times, 50), 0, 'f', 2)
               .arg(percentile(times, 100), 0, 'f', 2)
               .arg(hits),
           "<= 50 ms", hits > 0 && percentile(times, 100) <= 50);
    // The window, from its making to its list painted, with the Differ column worked out
    // against a bank for every snapshot.
    times.clear();
    Bank now;
    now.fillFromFile(bank);
    ScriptedPrompts prompts;
    int listed = 0;
    for (int n = 0; n < 5; ++n) {
        const auto t = Clock::now();
        HistoryWindow window(store, now, prompts, [](const BankEdit&) { return false; });
        window.reload();
        window.show();
        right = right && QTest::qWaitForWindowExposed(&window);
        window.repaint();
        times.push_back(ms(Clock::now() - t));
        listed = window.shownCount();
    }
    {
        // A snapshot kept while the window is open: kept, and put on top of the list.
        HistoryWindow window(store, now, prompts, [](const BankEdit&) { return false; });
        window.reload();
        window.show();
        right = right && QTest::qWaitForWindowExposed(&window);
        std::vector<double> adds;
        for (int n = 0; n < 10; ++n) {
            step();
            const auto t = Clock::now();
            const auto number = store.record(SnapshotKind::get, "/dev/ttyACM0", "K1", bank,
                                             QDateTime::currentDateTime());
            right = right && number.has_value();
            if (number)
                window.added(*number);
            window.repaint();
            adds.push_back(ms(Clock::now() - t));
            right = right && window.shownSnapshot(0) == number.value_or(-1);
        }
        report("history: a snapshot kept, the window open",
               QStringLiteral("median %1, worst %2 ms")
                   .arg(percentile(adds, 50), 0, 'f', 1)
                   .arg(percentile(adds, 100), 0, 'f', 1),
               "<= 16 ms (one frame)", right && percentile(adds, 100) <= 16);
    }
    {
        // The window open beside the bank as the librarian has it: an edit, its undo and a
        // restore, each from the call to both lists painted again with the Differ column.
        Bank edited;
        edited.fillFromFile(bank);
        HistoryWindow window(store, edited, prompts,
                             [&edited](const BankEdit& e) { return edited.apply(e); });
        window.reload();
        window.show();
        right = right && QTest::qWaitForWindowExposed(&window);
        window.choose(window.shownSnapshot(5));
        std::vector<double> edits;
        const auto timed = [&](const std::function<void()>& act) {
            const auto t = Clock::now();
            act();
            QCoreApplication::processEvents(); // the window's own follow-up, as the loop runs it
            window.repaint();
            edits.push_back(ms(Clock::now() - t));
        };
        for (int n = 0; n < 34; ++n) {
            timed([&] {
                right = right && edited.apply(renamePatch(edited.records(), n % patchCount,
                                                          QStringLiteral("Edit %1").arg(n)));
            });
            timed([&] { right = right && edited.undo(); });
            timed([&] { window.restoreClick(); });
        }
        right = right && edited.records() != bank; // the restores went in
        report("history: edit, undo or restore, the window open",
               QStringLiteral("median %1, worst %2 ms (%3 of them)")
                   .arg(percentile(edits, 50), 0, 'f', 2)
                   .arg(percentile(edits, 100), 0, 'f', 2)
                   .arg(edits.size()),
               "<= 16 ms (one frame)", right && percentile(edits, 100) <= 16);
        // A search as the user makes one in the window: from Return in the search box to the
        // list painted with what it found; and the memory the search leaves behind.
        const long rssBefore = residentKb();
        for (const QString& text :
             {QStringLiteral("e"), QStringLiteral("Lead"), QStringLiteral("Shimmer Slap 42")}) {
            std::vector<double> searches;
            int shown = 0;
            for (int n = 0; n < 5; ++n) {
                window.searchBox->setText(n % 2 ? text : text.toUpper());
                const auto t = Clock::now();
                QTest::keyClick(window.searchBox, Qt::Key_Return);
                window.repaint();
                searches.push_back(ms(Clock::now() - t));
                shown = window.shownCount();
            }
            report(QStringLiteral("history: a search in the window, \"%1\"").arg(text),
                   QStringLiteral("median %1, worst %2 ms (%3 snapshots listed)")
                       .arg(percentile(searches, 50), 0, 'f', 1)
                       .arg(percentile(searches, 100), 0, 'f', 1)
                       .arg(shown),
                   "<= 50 ms", shown > 0 && percentile(searches, 100) <= 50);
        }
        window.searchBox->clear();
        QTest::keyClick(window.searchBox, Qt::Key_Return);
        window.repaint();
        const long grown = residentKb() - rssBefore;
        report("history: memory the searches left",
               QStringLiteral("%1 MB more than before them").arg(grown / 1024.0, 0, 'f', 1),
               "<= 10 MB", grown <= 10 * 1024);
    }
    {
        // kvtool, as a script reads it: every hit of a common word through a pipe.
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath("data"));
        tool.setProcessEnvironment(env);
        std::vector<double> runs;
        qsizetype lines = 0;
        for (int n = 0; n < 3; ++n) {
            const auto t = Clock::now();
            tool.start(KV_TOOL, {"history", "search", "Lead"});
            tool.waitForFinished(30000);
            runs.push_back(ms(Clock::now() - t));
            lines = tool.readAllStandardOutput().count('\n');
        }
        report("history: kvtool history search Lead, into a pipe",
               QStringLiteral("median %1, worst %2 ms (%3 lines)")
                   .arg(percentile(runs, 50), 0, 'f', 0)
                   .arg(percentile(runs, 100), 0, 'f', 0)
                   .arg(lines),
               "<= 300 ms", tool.exitCode() == 0 && lines > 10000 && percentile(runs, 100) <= 300);
    }
    report("history: the History window shown with its list",
           QStringLiteral("median %1, worst %2 ms (%3 snapshots)")
               .arg(percentile(times, 50), 0, 'f', 1)
               .arg(percentile(times, 100), 0, 'f', 1)
               .arg(listed),
           "<= 150 ms", right && listed >= snapshots + 50 && percentile(times, 100) <= 150);
    const QString path = store.path();
    const qsizetype count = store.list().size();
    kept.reset(); // as a program ends
    qint64 bytes = 0;
    for (const QString& part : {QString(), QStringLiteral("-wal")})
        bytes += QFileInfo(path + part).size();
    report(QStringLiteral("history: database of %1 snapshots").arg(count),
           QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1), "< 20 MB",
           bytes < 20'000'000);
}

// How long a dump of this bank takes on the wire.
double wireMs(const QStringList& bank) {
    qsizetype bytes = 0;
    for (const QString& r : bank)
        bytes += r.toUtf8().size();
    return kv::wireMs(bytes);
}

// Send Changes after a Get from the pedal model: it reads the pedal, sends only the changed
// records and the closing record, and reads the pedal back. The pedal sends its dumps at the
// wire's pace, so the floor is what the pedal itself takes: the two dumps on the wire, a pause
// after each record sent and one more before the closing record.
void sendChanges() {
    for (const int changed : {1, 10, 64}) {
        Librarian l(Line::paced);
        fetchFromModel(l);
        for (int k = 0; k < changed; ++k)
            l.w.bank().setRecord(
                k * 2, record(k * 2).replace(QStringLiteral("Patch"), QStringLiteral("Changed")));
        const QStringList before = l.pedal.bank();
        const auto t0 = Clock::now();
        l.w.sendChangesClick();
        const double total = ms(Clock::now() - t0);
        const double floor =
            wireMs(before) + wireMs(l.pedal.bank()) + (changed + 2) * double(patchPauseMs);
        const bool right = l.pedal.bank() == l.w.patchList &&
                           l.w.busyLabel->text().endsWith("the pedal now matches the bank.");
        report(QStringLiteral("Send Changes, %1 changed, read and read back").arg(changed),
               QStringLiteral("%1 ms, %2%3")
                   .arg(total, 0, 'f', 1)
                   .arg(againstFloor(total, floor,
                                     QStringLiteral("the pedal is not paced, or pauses left out")))
                   .arg(right ? QString() : QStringLiteral(", the pedal does not match")),
               "floor to 1.02 x the floor", right && total >= floor && total <= floor * 1.02,
               QStringLiteral("%1 ms").arg(floor, 0, 'f', 0));
    }
}

// Compare against a pedal that sends its dump at the wire's pace: from the dump's last byte to
// the verdict in the status row, on a clock stopped within a millisecond of it.
// The Compare window of two banks that differ in a third of their slots, from the second bank
// being known to the window drawn with every row and the first difference's fields: the worst of
// ten, each window new.
void compareWindowTiming() {
    Bank bank;
    bank.fillFromFile(bankOf());
    QStringList other = bankOf();
    for (int slot = 0; slot < patchCount; slot += 3)
        other[slot] = record(slot, QStringLiteral("Other %1").arg(slot));
    std::vector<double> times;
    for (int n = 0; n < 10; ++n) {
        const auto t = Clock::now();
        CompareWindow window(bank, {QStringLiteral("The bank"), {}, true},
                             {QStringLiteral("other.txt"), other, false},
                             [](const BankEdit&) { return false; });
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            break;
        window.repaint();
        times.push_back(ms(Clock::now() - t));
        window.close();
    }
    const bool right = times.size() == 10;
    report("Compare window of two 128-slot banks, drawn",
           QStringLiteral("median %1, worst %2 ms")
               .arg(right ? percentile(times, 50) : 0, 0, 'f', 1)
               .arg(right ? percentile(times, 100) : 0, 0, 'f', 1),
           "<= 50 ms", right && percentile(times, 100) <= 50);
}

// kvtool diff of two patch files, as a script runs it: the whole program, start to exit.
void kvtoolDiffTiming() {
    QTemporaryDir dir;
    QStringList other = bankOf();
    for (int slot = 0; slot < patchCount; slot += 3)
        other[slot] = record(slot, QStringLiteral("Other %1").arg(slot));
    const bool written = writeTextFile(dir.filePath("a.txt"), formatPatchFile(bankOf())) &&
                         writeTextFile(dir.filePath("b.txt"), formatPatchFile(other));
    std::vector<double> runs;
    qsizetype lines = 0;
    for (int n = 0; written && n < 5; ++n) {
        QProcess tool;
        const auto t = Clock::now();
        tool.start(KV_TOOL, {"diff", dir.filePath("a.txt"), dir.filePath("b.txt")});
        if (!tool.waitForFinished(30000) || tool.exitCode() != 1)
            break;
        runs.push_back(ms(Clock::now() - t));
        lines = tool.readAllStandardOutput().count('\n');
    }
    const bool right = runs.size() == 5 && lines == (patchCount + 2) / 3;
    report("kvtool diff of two patch files",
           QStringLiteral("median %1, worst %2 ms (%3 lines)")
               .arg(right ? percentile(runs, 50) : 0, 0, 'f', 0)
               .arg(right ? percentile(runs, 100) : 0, 0, 'f', 0)
               .arg(lines),
           "<= 100 ms", right && percentile(runs, 100) <= 100);
}

void compareTiming() {
    Librarian l(Line::paced);
    l.w.bank().fillFromFile(bankOf());
    l.w.patchesLoaded = true;
    const QStringList bank = l.w.patchList;
    l.pedal.playBank(bank);
    l.w.compareClick();
    const QString verdict = QStringLiteral("The pedal holds the same 128 patches.");
    Clock::time_point shown{};
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (l.w.busyLabel->text() == verdict) {
            shown = Clock::now();
            loop.quit();
        }
    });
    check.start(1);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // From the request's arrival to the dump's last byte: the wire's time for it, or the pedal is
    // not paced and the row times nothing the user would wait for.
    const auto chunks = l.pedal.chunks();
    const auto request = std::find_if(chunks.begin(), chunks.end(), [](const PtyPedal::Chunk& c) {
        return c.bytes.contains("RX-");
    });
    const auto lastByte = l.pedal.lastSentAt();
    const bool came = shown != Clock::time_point{} && lastByte && request != chunks.end();
    const double dumpMs = came ? ms(*lastByte - request->at) : 0;
    const double after = came ? ms(shown - *lastByte) : 0;
    report("Compare, dump's last byte to the verdict",
           QStringLiteral("%1 ms (the dump took %2 ms, %3 ms at 57600 baud%4)")
               .arg(after, 0, 'f', 2)
               .arg(dumpMs, 0, 'f', 0)
               .arg(wireMs(bank), 0, 'f', 0)
               .arg(came && dumpMs < wireMs(bank) ? QStringLiteral(": the pedal is not paced")
                                                  : QString()),
           "<= 5 ms", came && dumpMs >= wireMs(bank) && after <= 5);
}

// From the pedal's identity line to the window's "Connected", over rounds at varied moments.
void identificationLatency() {
    std::vector<double> latency;
    for (int round = 0; round < 10; ++round) {
        PtyPedal pedal;
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        Clock::time_point sentAt{}, shownAt{};
        QObject::connect(&w.link(), &kv::PedalLink::connectionChanged, [&](bool connected) {
            if (connected && w.connectedLabel->text().contains(QStringLiteral("Connected")))
                shownAt = Clock::now();
        });
        QTimer::singleShot(100 + round * 37, [&] {
            sentAt = Clock::now();
            pedal.sendRaw("KV\n");
        });
        emit w.portMenu->activated(0);
        if (shownAt != Clock::time_point{})
            latency.push_back(ms(shownAt - sentAt));
    }
    if (latency.empty())
        latency.push_back(1e9); // never connected
    const double p50 = percentile(latency, 50), worst = percentile(latency, 100);
    report(QStringLiteral("identity line to Connected, %1 of 10").arg(latency.size()),
           QStringLiteral("median %1, worst %2 ms").arg(p50, 0, 'f', 2).arg(worst, 0, 'f', 2),
           "<= 50 ms", latency.size() == 10 && worst <= 50);
}

void dumpListing() {
    Librarian l;
    l.w.getPatchesButton->click();
    l.pedal.waitFor([](const QByteArray& got) { return got == "RX-"; });
    QByteArray dump;
    for (int i = 0; i < 128; ++i)
        dump += record(i).toUtf8();
    Clock::time_point listed{};
    QObject::connect(l.w.listBox1->model(), &QAbstractItemModel::rowsInserted, [&] {
        if (l.w.listBox1->count() == 128 && !l.w.transferInProgress)
            listed = Clock::now();
    });
    // Rows go in before the bank slot is stored; check once the handler has finished too.
    QObject::connect(l.w.listBox1->model(), &QAbstractItemModel::rowsInserted, [&] {
        if (l.w.listBox1->count() == 128)
            QTimer::singleShot(0, [&] {
                if (listed == Clock::time_point{} && !l.w.transferInProgress)
                    listed = Clock::now();
            });
    });
    l.pedal.sendRaw(dump);
    const auto lastByte = Clock::now();
    QElapsedTimer t;
    t.start();
    while (listed == Clock::time_point{} && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const bool stored = l.w.patchList[127] == record(127);
    const double after = ms(listed - lastByte);
    report(
        "dump of 128 records, last byte to listed",
        QStringLiteral("%1 ms (the dump written at once: all read after it)").arg(after, 0, 'f', 2),
        "<= 10 ms", stored && after <= 10);
}

// What a Get costs the window's thread, all of it: the dump at the wire's pace, records arriving
// one by one into a shown list, short records and the longest the pedal sends.
void getCpu() {
    for (const int length : {0, 128}) {
        Librarian l(Line::paced);
        QStringList bank;
        for (int i = 0; i < 128; ++i) {
            QString r = record(i);
            if (length > 0)
                r.insert(r.indexOf(','), QString(length - r.size(), QLatin1Char('x')));
            bank << r;
        }
        l.pedal.playBank(bank);
        const double c0 = threadCpuMs();
        l.w.getPatchesButton->click();
        runUntil([&] { return !l.w.transferInProgress; }, 20000);
        QCoreApplication::processEvents();
        const double cpu = threadCpuMs() - c0;
        const bool right = l.w.patchList == bank && l.w.listBox1->count() == 128;
        report(length ? QStringLiteral("CPU of a Get, records of 128 characters")
                      : QStringLiteral("CPU of a Get, short records"),
               QStringLiteral("%1 ms of the window's thread").arg(cpu, 0, 'f', 1), "<= 60 ms",
               right && cpu <= 60);
    }
}

// CPU of the window's thread over 20 s of doing nothing, as a share of one core.
void idleCpuOf(const QString& what) {
    const double c0 = threadCpuMs();
    QElapsedTimer t;
    t.start();
    runFor(20000);
    const double perMinute = (threadCpuMs() - c0) * 60000.0 / static_cast<double>(t.elapsed());
    report(what,
           QStringLiteral("%1 ms per minute (%2 % of a core)")
               .arg(perMinute, 0, 'f', 1)
               .arg(perMinute / 600.0, 0, 'f', 3),
           "<= 0.5 % of a core", perMinute / 600.0 <= 0.5);
}

void idleCpu() {
    {
        Librarian l;
        idleCpuOf("CPU while connected and idle (port monitor on)");
    }
    ScriptedPrompts prompts;
    LibrarianWindow w(prompts, [] { return QStringList{}; });
    w.show();
    idleCpuOf("CPU while idle with no port (port monitor on)");
}

qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void startupAndMemory() {
    // Every kind of window is started once per round and the rounds repeated, so that a slow
    // spell of the machine falls on all of them alike; each figure is the median of its rounds.
    // The references are a plain Qt Widgets program (bench/bare_window.cpp), linked with nothing
    // else: as a mode of this benchmark they would load its libraries too. Like the tools, the
    // real programs started as a user starts them, they report when their window is on screen.
    // A tool's row fails where any of its rounds or the bare window's did not report.
    constexpr int rounds = 16;
    const QHash<QString, QString> programs{{"KV-Librarian", KV_LIBRARIAN},
                                           {"KV-DSP-Updater", KV_DSP_UPDATER},
                                           {"KVFileConverter", KV_FILE_CONVERTER},
                                           {"KV-Firmware-Updater", KV_FIRMWARE_UPDATER}};
    const QStringList kinds{"bare",           "label",           "KV-Librarian",
                            "KV-DSP-Updater", "KVFileConverter", "KV-Firmware-Updater"};
    QHash<QString, std::vector<double>> times, peaks;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& which : kinds) {
            QProcess p;
            p.setProcessChannelMode(QProcess::SeparateChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KV_REPORT_STARTUP"), QStringLiteral("1"));
            p.setProcessEnvironment(env);
            // From starting the process to its window on screen, on the clock both processes
            // share; the process's teardown after that is not part of its start.
            const qint64 startedAt = monotonicNs();
            if (programs.contains(which))
                p.start(programs.value(which), {});
            else
                p.start(QStringLiteral(KV_BARE_WINDOW), {which});
            p.waitForFinished(20000);
            const QByteArray err = p.readAllStandardError();
            const qsizetype at = err.indexOf("SHOWN ");
            if (at < 0)
                continue;
            const QList<QByteArray> figures =
                err.mid(at + 6).split('\n').first().trimmed().split(' ');
            times[which].push_back(static_cast<double>(figures.value(1).toLongLong() - startedAt) /
                                   1e6);
            peaks[which].push_back(figures.value(0).toDouble());
        }
    }
    const double bareStart = percentile(times["bare"], 50), bareKb = percentile(peaks["bare"], 50);
    reference("bare Qt Widgets window (reference)", QStringLiteral("start %1 ms, peak %2 MB")
                                                        .arg(bareStart, 0, 'f', 1)
                                                        .arg(bareKb / 1024, 0, 'f', 1));
    const double labelStart = percentile(times["label"], 50),
                 labelKb = percentile(peaks["label"], 50);
    reference("the same with text in 4 fonts (reference)",
              QStringLiteral("start %1 ms (%2 x), peak %3 MB (%4 x)")
                  .arg(labelStart, 0, 'f', 1)
                  .arg(labelStart / bareStart, 0, 'f', 2)
                  .arg(labelKb / 1024, 0, 'f', 1)
                  .arg(labelKb / bareKb, 0, 'f', 2));
    for (const QString& tool : kinds.mid(2)) {
        const double s = percentile(times[tool], 50), kb = percentile(peaks[tool], 50);
        report(tool + " start-up and memory",
               QStringLiteral("%1 ms (%2 x; %3 x with text), %4 MB (%5 x)")
                   .arg(s, 0, 'f', 1)
                   .arg(s / bareStart, 0, 'f', 2)
                   .arg(s / labelStart, 0, 'f', 2)
                   .arg(kb / 1024, 0, 'f', 1)
                   .arg(kb / bareKb, 0, 'f', 2),
               "<= 1.2 x the bare window",
               times[tool].size() == rounds && times["bare"].size() == rounds &&
                   s / bareStart <= 1.2 && kb / bareKb <= 1.2);
    }
}
} // namespace

int main(int argc, char** argv) {
    // The tools' settings and history of this run are its own, not the user's.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    QApplication app(argc, argv);
    // The tools trace to stdout at every step; keep the table apart from that.
    std::fflush(stdout);
    out = fdopen(dup(STDOUT_FILENO), "w");
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    std::fprintf(out, "Kestova tools benchmark\n");
    printRow("measure", "figure", "floor", "target", "can fail", "result");
    // "--startup" measures only the programs' start, which takes seconds instead of minutes;
    // "--history" only the history of 10,000 snapshots; "--get" only the CPU of a Get; "--compare"
    // only the Compare window.
    if (app.arguments().contains(QStringLiteral("--get"))) {
        getCpu();
    } else if (app.arguments().contains(QStringLiteral("--compare"))) {
        compareWindowTiming();
        kvtoolDiffTiming();
    } else if (app.arguments().contains(QStringLiteral("--history"))) {
        historyTiming();
    } else if (!app.arguments().contains(QStringLiteral("--startup"))) {
        patchSend();
        setListSend();
        dspUpload(1, 10600);
        dspUpload(2, 15400);
        contactLatency();
        identificationLatency();
        sendChanges();
        compareTiming();
        compareWindowTiming();
        kvtoolDiffTiming();
        editTiming();
        dumpListing();
        getCpu();
        historyTiming();
        idleCpu();
    }
    if (!app.arguments().contains(QStringLiteral("--history")) &&
        !app.arguments().contains(QStringLiteral("--get")) &&
        !app.arguments().contains(QStringLiteral("--compare")))
        startupAndMemory();
    const bool allOk = std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.ok; });
    std::fprintf(out, "%s\n", allOk ? "all targets met" : "some targets missed");
    std::fclose(out);
    return 0;
}
