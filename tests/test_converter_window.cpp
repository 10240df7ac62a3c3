/*
 * Drives the converter window by clicking its two buttons, with scripted answers in place of the
 * file dialogs and notices, and checks the files written, the notices, the trace and the window's
 * patch table. A click takes the next answers in order: first the file to open, then, if the
 * conversion succeeds, the names to save under. The table outlives a click, so what one conversion
 * leaves in it is the starting point of the next. Input files are made in a temporary directory
 * that goes away with the test.
 */
#include "converter/converter_window.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "support/scripted_prompts.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kv;

namespace {
// Builds a file whose expected conversion can be worked out by hand. Odd records have the flag set
// and a sixth field below 100; even ones have it clear and use 255 - i. Record 3 is "Patch
// 3,3,1,fx3,6,3,252". Values stay within 0 to 255 for counts up to 256.
QByteArray newFormatFile(int count, const QByteArray& lineEnd = "\n") {
    QByteArray b = "KVPatchFile" + lineEnd + QByteArray::number(count) + lineEnd;
    for (int i = 0; i < count; ++i)
        b += "Patch " + QByteArray::number(i) + "," + QByteArray::number(i) + "," +
             QByteArray::number(i % 2) + ",fx" + QByteArray::number(i) + "," +
             QByteArray::number(i * 2 % 256) + "," + QByteArray::number(i % 2 ? i % 100 : 255 - i) +
             "," + QByteArray::number(255 - i) + lineEnd;
    return b;
}
// The file is closed when f goes out of scope, so the bytes are on disk before the window is told
// to open it.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

class TestConverterWindow : public QObject {
    Q_OBJECT
  private slots:
    void window() {
        // Declared before the window, which keeps using it after construction; answers set later
        // still reach the window, and it must outlive the window.
        ScriptedPrompts prompts;
        ConverterWindow w(prompts);
        QCOMPARE(w.windowTitle(), QString("Kestova Patch File Converter Version 1.0.1"));
        QCOMPARE(w.heading->text(), QString("Kestova File Converter Version 1.0.1"));
        QCOMPARE(w.oldToNewButton->text(), QString("Old > New"));
        QCOMPARE(w.newToOldButton->text(), QString("New > Old"));
        QVERIFY(w.newToOldButton->styleSheet().contains("#ffff00"));
        // This constraint ties the window to its layout's size hint, so the user cannot resize it.
        QCOMPARE(w.layout()->sizeConstraint(), QLayout::SetFixedSize);
        // The table starts with 128 placeholders, not empty, which is why a short file still saves
        // as a full one.
        QCOMPARE(w.sourceList, QStringList(128, "Dummy\n"));
    }

    void newToOldAndBack() {
        QTemporaryDir dir;
        write(dir.filePath("new.txt"), newFormatFile(128, "\r\n"));
        ScriptedPrompts prompts;
        ConverterWindow w(prompts);
        kv::TraceCapture trace;
        // Two answers go to each click: open and save for New > Old, then open and save for Old >
        // New. The first save name has no extension, and the file is then found as old.txt, so the
        // window adds it; the third answer reads that result back.
        prompts.fileAnswers = {dir.filePath("new.txt"), dir.filePath("old"),
                               dir.filePath("old.txt"), dir.filePath("back.txt")};
        w.newToOldButton->click();
        QCOMPARE(prompts.dialogTitles.value(0),
                 QString("Select a 'New Format' Patch file to convert"));
        const QStringList old = *kv::readTextLines(dir.filePath("old.txt"));
        // The count line and 128 records; the old format has no identifying line.
        QCOMPARE(old.size(), 129);
        QCOMPARE(old[0], QString("128\n"));
        QCOMPARE(old[1], QString("Patch 0,0,false,fx0,0.0,10.0,10.0\n"));
        // From the input 6, 3, 252 with the flag set: 6 / 25.5 = 0.235 rounds to 0.24, 3 becomes 2
        // * 3 + 1 = 7.0, and 252 / 25.5 = 9.882 rounds to 9.88.
        QCOMPARE(old[4], QString("Patch 3,3,true,fx3,0.24,7.0,9.88\n"));
        // The original record is traced without its line end and the converted one with it, so the
        // two kinds of line differ here on purpose.
        QCOMPARE(trace.lines.mid(0, 7),
                 (QStringList{"Convert 'New > Old' patches button was clicked",
                              dir.filePath("new.txt"), "KVPatchFile\n", "There are 128 lines",
                              "Original Patch line: Patch 0,0,0,fx0,0,255,255",
                              "New patch line: Patch 0,0,false,fx0,0.0,10.0,10.0\n",
                              "Original Patch line: Patch 1,1,1,fx1,2,1,254"}));
        QCOMPARE(trace.lines.mid(trace.lines.size() - 2),
                 (QStringList{"Save Patches to Computer", dir.filePath("old.txt")}));

        // Cleared so that the indexes below count from the second click.
        trace.lines.clear();
        w.oldToNewButton->click();
        QCOMPARE(prompts.dialogTitles.value(2),
                 QString("Select an 'Old Format' Patch file to convert"));
        QCOMPARE(trace.lines.value(2), QString("There are 128 entries in the file"));
        const QStringList back = *kv::readTextLines(dir.filePath("back.txt"));
        // One line more than the old format: the identifying line, the count, then 128 records, so
        // record n is at index n + 2.
        QCOMPARE(back.size(), 130);
        QCOMPARE(back[0], QString("KVPatchFile\n"));
        QCOMPARE(back[1], QString("128\n"));
        QCOMPARE(back[2], QString("Patch 0,0,0,fx0,0,255,255\n"));
        // 9.88 * 25.5 = 251.94 is cut to 251, while 0.24 * 25.5 = 6.12 is cut to 6.
        QCOMPARE(back[5],
                 QString("Patch 3,3,1,fx3,6,3,251\n")); // 252 comes back one lower, 6 unchanged
        // Each save says where the result went.
        QCOMPARE(prompts.notices.size(), 2);
        QCOMPARE(prompts.notices[0].title, QString("Information"));
        QCOMPARE(prompts.notices[0].text, "Saved the converted patches to " +
                                              dir.filePath("old.txt") + ", in the old format.");
        QCOMPARE(prompts.notices[1].text, "Saved the converted patches to " +
                                              dir.filePath("back.txt") + ", in the new format.");
    }

    void shortFilesAndTheCarriedTable() {
        QTemporaryDir dir;
        write(dir.filePath("three.txt"), newFormatFile(3));
        write(dir.filePath("full.txt"), newFormatFile(128));
        write(dir.filePath("old3.txt"),
              "3\nA,0,true,x,1.0,7.0,10\nB,1,false,x,0,0,0\nC,2,false,x,2.5,2.5,2.5\n");
        // Shared by both windows below, so each block sets its own answers before clicking; the
        // tables are not shared, since each window has its own.
        ScriptedPrompts prompts;
        {
            // First action of a run: 3 records, then 125 placeholders.
            ConverterWindow w(prompts);
            prompts.fileAnswers = {dir.filePath("three.txt"), dir.filePath("a.txt")};
            w.newToOldButton->click();
            const QStringList out = *kv::readTextLines(dir.filePath("a.txt"));
            // The full table is saved whatever the input held: one count line and 128 entries.
            QCOMPARE(out.size(), 129);
            QVERIFY(out[3].startsWith("Patch 2,2,false,"));
            QCOMPARE(out[4], QString("Dummy\n"));
            QCOMPARE(out.last(), QString("Dummy\n"));
        }
        {
            // New > Old on 128 records, then Old > New on 3: slots 3 on keep the old-format
            // records.
            ConverterWindow w(prompts);
            // The second answer dismisses the first click's save dialog, so the third is what the
            // second click opens.
            prompts.fileAnswers = {dir.filePath("full.txt"), "", dir.filePath("old3.txt"),
                                   dir.filePath("b.txt")};
            w.newToOldButton->click(); // save dialog dismissed: the table keeps the records
            w.oldToNewButton->click();
            const QStringList out = *kv::readTextLines(dir.filePath("b.txt"));
            QCOMPARE(out.size(), 130);
            // The three new records replace slots 0 to 2. 1.0 * 25.5 is cut to 25, 7.0 under the
            // flag gives 3, and 2.5 * 25.5 = 63.75 is cut to 63.
            QCOMPARE(out.mid(0, 5), (QStringList{"KVPatchFile\n", "128\n", "A,0,1,x,25,3,255\n",
                                                 "B,1,0,x,0,0,0\n", "C,2,0,x,63,63,63\n"}));
            QVERIFY(out[5].startsWith("Patch 3,3,true,fx3,"));
        }
    }

    void badInputChangesNothing() {
        QTemporaryDir dir;
        write(dir.filePath("good.txt"), newFormatFile(2));
        // The second record has six fields instead of seven, and it sits between two good ones, so
        // a conversion that stored records as it went would leave a trace in the table.
        write(dir.filePath("broken.txt"),
              "KVPatchFile\n3\nA,0,1,x,1,2,3\nB,1,0,x,1,2\nC,2,0,x,1,2,3\n");
        write(dir.filePath("old.txt"), "2\nA,0,true,x,1,1,1\n");
        ScriptedPrompts prompts;
        ConverterWindow w(prompts);
        // The first click uses two answers and the other three use one each, because a refused
        // file does not get as far as the save dialog. An extra dialog would shift every later
        // answer.
        prompts.fileAnswers = {dir.filePath("good.txt"), "", dir.filePath("broken.txt"),
                               dir.filePath("good.txt"), dir.filePath("old.txt")};
        w.newToOldButton->click();
        // Taken after a successful conversion, so the comparisons below are against real records
        // and not the initial placeholders.
        const QStringList table = w.sourceList;
        w.newToOldButton->click();
        w.oldToNewButton->click(); // a new-format file given to Old > New
        w.oldToNewButton->click();
        QCOMPARE(prompts.notices.size(), 3); // the good one's save was cancelled: no notice
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QCOMPARE(prompts.notices[0].text, QString("Line 4 is not a valid patch record."));
        QCOMPARE(prompts.notices[1].text, QString("This file is already in the new format."));
        QCOMPARE(prompts.notices[2].text,
                 QString("The file ends before line 3: it should hold 2 patch records."));
        QCOMPARE(w.sourceList, table);
        QCOMPARE(prompts.dialogTitles.count(QString()),
                 1); // only the first, good conversion asked where to save

        // The records promised by the count are absent, but the identifying line is checked first,
        // so the answer is about the format and not about a short file.
        write(dir.filePath("old_format.txt"), "128\n");
        prompts.fileAnswers = {dir.filePath("old_format.txt")};
        w.newToOldButton->click();
        QCOMPARE(prompts.notices.last().text,
                 QString("This file does not contain correct 'New Format' patch data\n"
                         "This file is already in the old format."));
        QCOMPARE(w.sourceList, table);
    }

    // Saving the result over the file just converted is refused, and the save dialog comes again.
    void neverSavedOverItsInput() {
        QTemporaryDir dir;
        write(dir.filePath("new.txt"), newFormatFile(3));
        // A second name for the same file: comparing path texts alone would let this save through
        // and overwrite the input.
        QVERIFY(QFile::link(dir.filePath("new.txt"), dir.filePath("same.txt")));
        ScriptedPrompts prompts;
        ConverterWindow w(prompts);
        // One click uses all four: the file to open, two save names that are refused, and one that
        // is accepted.
        prompts.fileAnswers = {dir.filePath("new.txt"), dir.filePath("new.txt"),
                               dir.filePath("same.txt"), dir.filePath("old.txt")};
        w.newToOldButton->click();
        QCOMPARE(prompts.notices.size(), 3); // twice refused, then saved
        QCOMPARE(prompts.notices[2].title, QString("Information"));
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QCOMPARE(prompts.notices[0].text, dir.filePath("new.txt") +
                                              " is the file being converted; saving over it would "
                                              "lose the original. Choose another name.");
        // Read back as raw bytes, since a rewrite that kept the text but changed line ends would
        // also count as touching the original.
        QFile input(dir.filePath("new.txt"));
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), newFormatFile(3));
        QCOMPARE(kv::readTextLines(dir.filePath("old.txt"))->value(0), QString("128\n"));
    }
};

QTEST_MAIN(TestConverterWindow)
#include "test_converter_window.moc"
