/*
 * Checks the parts the programs have in common: completing a save path, listing the serial ports,
 * looking up colours and resource paths. All but one test call a function and compare its result.
 * The exception starts a real program with its standard output already closed at the reading end
 * and checks that it keeps running.
 */
#include "common/port_chooser.h"
#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/resources.h"
#include "core/text_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace kv;

class TestToolFrame : public QObject {
    Q_OBJECT
  private slots:
    void savePathGetsTxtOnlyWithoutExtension_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << "/tmp/set"
                              << "/tmp/set.txt";
        QTest::newRow("txt") << "/tmp/set.txt"
                             << "/tmp/set.txt";
        QTest::newRow("other") << "/tmp/set.lst"
                               << "/tmp/set.lst";
        // Only the last part of the path is searched for an extension; the dot in my.dir does not
        // count.
        QTest::newRow("dot dir") << "/tmp/my.dir/set"
                                 << "/tmp/my.dir/set.txt";
    }
    void savePathGetsTxtOnlyWithoutExtension() {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(withDefaultSuffix(given, "txt"), expected);
    }

    void portChoicesAreSortedOrNoPorts() {
        QCOMPARE(portChoices({"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyUSB0"}),
                 (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
        QCOMPARE(portChoices({}), QStringList{"No Serial Ports"});
        // Numbers by value, as a Windows user counts COM ports.
        QCOMPARE(portChoices({"COM12", "COM3", "COM1", "COM10", "/dev/ttyUSB10", "/dev/ttyUSB2"}),
                 (QStringList{"/dev/ttyUSB2", "/dev/ttyUSB10", "COM1", "COM3", "COM10", "COM12"}));
    }

    void namesColoursAndSystem() {
        QCOMPARE(namedColour("PALEGREEN"), QColor("#98FB98"));
        QCOMPARE(namedColour("PINK"), QColor("#FFC0CB"));
        QCOMPARE(namedColour("CYAN"), QColor("#00FFFF"));
#ifdef Q_OS_LINUX
        QCOMPARE(osName(), QString("Linux"));
#endif
    }

    void aClosedStandardOutputDoesNotKillATool() {
        // The reading end of its standard output is gone before the tool writes its first line.
        int ends[2];
        QCOMPARE(pipe(ends), 0);
        ::close(ends[0]);
        QProcess tool;
        tool.setProgram(KV_DSP_UPDATER_PROGRAM);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        tool.setProcessEnvironment(env);
        const int writeEnd = ends[1];
        // The modifier runs in the child after QProcess has set up its channels and before the
        // program starts, so this dup2 has the last word. Nobody reads the pipe, so a write raises
        // SIGPIPE, which by default ends a process.
        tool.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        tool.start();
        QVERIFY(tool.waitForStarted());
        ::close(ends[1]);
        // It has written its start-up lines by now, into the closed pipe, and goes on running.
        QVERIFY(!tool.waitForFinished(1500));
        // waitForFinished also returns false for a process that has already ended, so the state is
        // what proves that the tool survived.
        QCOMPARE(tool.state(), QProcess::Running);
        tool.kill();
        tool.waitForFinished();
    }

    void resourcePathIsWorkingDirectoryOutsideAnInstall() {
        QCOMPARE(resource_path("data"), QDir::toNativeSeparators(QDir::currentPath() + "/data"));
        // An empty name gives the folder itself with its trailing separator.
        QCOMPARE(resource_path(""), QDir::toNativeSeparators(QDir::currentPath() + "/"));
    }
};

QTEST_MAIN(TestToolFrame)
#include "test_tool_frame.moc"
