// Files built to hurt, through every reader that opens a file the user picked: each is refused
// (or read only as far as its format goes) with a notice, changes nothing, and costs no more
// memory than a real file.

#include "converter/converter_window.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"
#include "librarian/librarian_window.h"
#include "support/fixture_file.h"
#include "support/scripted_prompts.h"

#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kv;

namespace {
// A memory figure of this process from /proc/self/status, in KiB: "VmHWM" is the peak since the
// last resetPeakMemory(), "VmRSS" what is resident now.
qint64 memoryKiB(const QByteArray& field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
bool resetPeakMemory() {
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QByteArray newFormatFile() {
    QByteArray b = "KVPatchFile\n128\n";
    for (int slot = 0; slot < 128; ++slot)
        b += QStringLiteral("Patch %1,%1,0,fx%1,1,2,3\n").arg(slot).toUtf8();
    return b;
}

// The shapes. A FIFO is made by the test; the others are written as given.
const QByteArray lineEndFlood(int(maxInputFileSize), '\n');
const QByteArray crLfFlood = QByteArray(int(maxInputFileSize) / 2, '\r').replace("\r", "\r\n");

enum class Reader { PatchFile, SetListFile, NewFormat, OldFormat };
} // namespace

Q_DECLARE_METATYPE(Reader)

class TestHostileFiles : public QObject {
    Q_OBJECT
  private slots:
    void refusedAndNothingChanges_data() {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QByteArray>("content"); // empty: a FIFO
        QTest::addColumn<QString>("notice");     // empty: the file loads, from the lines it can use
        const QString notRegular = "It is not a regular file";
        QTest::newRow("patch file: line-end flood")
            << Reader::PatchFile << lineEndFlood
            << "This file does not contain correct 'patch' data";
        QTest::newRow("patch file: good, then a flood of CR LF")
            << Reader::PatchFile << newFormatFile() + crLfFlood.left(8'000'000) << QString();
        QTest::newRow("patch file: FIFO") << Reader::PatchFile << QByteArray() << notRegular;
        QTest::newRow("set list file: line-end flood")
            << Reader::SetListFile << lineEndFlood
            << "This file does not contain correct 'Set List' data";
        QTest::newRow("set list file: FIFO") << Reader::SetListFile << QByteArray() << notRegular;
        QTest::newRow("new format: line-end flood")
            << Reader::NewFormat << lineEndFlood
            << "This file does not contain correct 'New Format' patch data";
        QTest::newRow("new format: FIFO") << Reader::NewFormat << QByteArray() << notRegular;
        QTest::newRow("old format: line-end flood")
            << Reader::OldFormat << lineEndFlood << "Line 1 does not hold the number of patches";
        QTest::newRow("old format: FIFO") << Reader::OldFormat << QByteArray() << notRegular;
    }

    void refusedAndNothingChanges() {
        QFETCH(Reader, reader);
        QFETCH(QByteArray, content);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        const QString path = dir.filePath("picked.txt");
        if (content.isEmpty())
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600),
                     0); // nobody ever writes to it
        else
            writeFixture(path, content);

        ScriptedPrompts prompts;
        prompts.fileAnswers = {path};
        LibrarianWindow librarian(prompts, [] { return QStringList{}; });
        ConverterWindow converter(prompts);
        librarian.bank().setRecord(7, "Kept,7,0,fx7,1,2,3\n");
        librarian.patchesLoaded = true;
        const QStringList bank = librarian.patchList;
        const QList<SetListEntry> setList{{7, "Kept"}};
        librarian.setList.replace(setList);
        const QStringList converted = converter.sourceList;

        const qint64 before = memoryKiB("VmRSS");
        QVERIFY(resetPeakMemory());
        switch (reader) {
        case Reader::PatchFile:
            librarian.loadPatchesButton->click();
            break;
        case Reader::SetListFile:
            librarian.loadSetListButton->click();
            break;
        case Reader::NewFormat:
            converter.newToOldButton->click();
            break;
        case Reader::OldFormat:
            converter.oldToNewButton->click();
            break;
        }
        const qint64 grown = memoryKiB("VmHWM") - before;
        QVERIFY2(grown < 64 * 1024,
                 qPrintable(QStringLiteral("peak memory grew by %1 MB").arg(grown / 1024)));

        if (notice.isEmpty()) { // read as far as the format goes, and loaded
            QVERIFY2(prompts.notices.isEmpty(), qPrintable(prompts.lastText()));
            QCOMPARE(librarian.listBox1->count(), 128);
            return;
        }
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QVERIFY2(prompts.notices[0].text.contains(notice), qPrintable(prompts.notices[0].text));
        QCOMPARE(librarian.patchList, bank);
        QCOMPARE(librarian.setList.entries(), setList);
        QCOMPARE(converter.sourceList, converted);
        QCOMPARE(prompts.dialogTitles.size(), 1); // no save dialog followed
    }

    void readersStopAtTheLinesTheyUse() {
        QCOMPARE(splitTextLines("a\nb\r\nc\rd", 2), (QStringList{"a\n", "b\n"}));
        QCOMPARE(splitTextLines("a\nb", 5), (QStringList{"a\n", "b"}));
        QCOMPARE(splitTextLines(lineEndFlood, 24).size(), 24);
        QCOMPARE(splitTextLines(crLfFlood, patchFileLines).size(), patchFileLines);
    }
};

QTEST_MAIN(TestHostileFiles)
#include "test_hostile_files.moc"
