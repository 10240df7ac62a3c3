// The pedal simulator as its users run it: a program, found by the device path it prints first,
// that the tools connect to as to the pedal; and its own checks of what it receives.

#include "core/patch_file.h"
#include "core/port_list.h"
#include "core/text_file.h"
#include "dsp_updater/dsp_updater_window.h"
#include "librarian/librarian_window.h"
#include "pedal_sim/pace_check.h"
#include "pedal_sim/pedal_model.h"
#include "support/fixture_file.h"
#include "support/hex_writer.h"
#include "support/scripted_prompts.h"
#include "support/user_input.h"

#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace kv;

namespace {
// kv-pedal-sim, started with `args`, its device read from its first line.
struct Sim {
    QProcess process;
    QString device;
    QString errors;

    explicit Sim(const QStringList& args = {}) {
        process.setProgram(QStringLiteral(KV_PEDAL_SIM_PROGRAM));
        process.setArguments(args);
        // Under AddressSanitizer freed memory waits in a quarantine of 256 MB before it is used
        // again: memory the checker holds, not the simulator. Without it the simulator's own use
        // shows, in the checked build as in the plain one, which ignores the setting.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                               QStringLiteral("quarantine_size_mb=0"));
        process.setProcessEnvironment(environment);
        process.start();
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine() && t.elapsed() < 5000)
            process.waitForReadyRead(100);
        device = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~Sim() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    QString stderrText() {
        errors += QString::fromLocal8Bit(process.readAllStandardError());
        return errors;
    }
    // Runs the event loop until standard error says `text`, or the time is up.
    bool waitToSay(const QString& text, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!stderrText().contains(text) && t.elapsed() < ms)
            QTest::qWait(20);
        return stderrText().contains(text);
    }
    // Ctrl+C, as a user ends it; or another signal that should end it as well.
    bool interrupt(int signal = SIGINT) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        const bool ended = process.waitForFinished(5000);
        stderrText();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

// The far end of the simulator's line, opened as a tool opens it (raw, 57600 baud).
struct Line {
    int fd = -1;
    explicit Line(const QString& device) {
        fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B57600);
        cfsetospeed(&tio, B57600);
        tcsetattr(fd, TCSANOW, &tio);
    }
    ~Line() {
        if (fd >= 0)
            ::close(fd);
    }
    void write(const QByteArray& bytes) {
        qsizetype done = 0;
        QElapsedTimer t;
        t.start();
        while (done < bytes.size() && t.elapsed() < 5000) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
        }
        QCOMPARE(done, bytes.size());
    }
    // Reads until `until` has come, or the time is up; everything read.
    QByteArray readUntil(const QByteArray& until, int ms) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.contains(until) && t.elapsed() < ms) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[512];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    got.append(buffer, n);
            }
        }
        return got;
    }
};

// The process's resident memory, in kB.
qint64 residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QStringList bankFromFile(const QString& path) {
    const auto lines = readTextLines(path, nullptr, patchFileLines);
    return lines ? parsePatchFile(*lines).records : QStringList();
}
} // namespace

class TestPedalSim : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

  private slots:
    void cleanup() { setGivenPorts({}); }

    void theLibrarianGetsAndSendsChanges() {
        const QString bankFile = dir.filePath("sim bank.txt");
        Sim sim({"--bank", bankFile, "--save"});
        QVERIFY2(sim.device.startsWith("/dev/"), qPrintable(sim.device + sim.stderrText()));

        // Given on the command line, as the README says; the system lists nothing.
        setGivenPorts({sim.device});
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList(); });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.portMenu->entryDescription(0),
                 PortChooser::entryText(sim.device, givenPortText));
        user::pickFromChooser(w.portMenu, 0);
        QTRY_VERIFY_WITH_TIMEOUT(w.identified(), 5000);
        QCOMPARE(w.connectedLabel->text().trimmed(), QString("Connected"));

        user::click(w.getPatchesButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.listBox1->count(), 128, 5000);
        QTRY_VERIFY(!w.transferInProgress);
        QCOMPARE(w.patchList, PedalModel::generatedBank());

        // Two patches edited in a file and loaded; only they and the closing record go.
        QStringList edited = PedalModel::generatedBank();
        edited[5] = "Edited 5,5,0,fx5,9,9,9\n";
        edited[70] = "Edited 70,70,0,fx70,9,9,9\n";
        writeFixture(dir.filePath("edited.txt"), formatPatchFile(edited).toUtf8());
        prompts.fileAnswers = {dir.filePath("edited.txt")};
        user::click(w.loadPatchesButton);
        QTRY_COMPARE(w.busyLabel->text(),
                     QString("2 patches differ from the pedal: slots 5 and 70."));
        w.sendChangesClick();
        QTRY_VERIFY(w.busyLabel->text().startsWith("Sent 2 changed patches"));

        QVERIFY(sim.interrupt());
        QCOMPARE(bankFromFile(bankFile), edited);
        QVERIFY2(sim.stderrText().contains("A tool opened the port (it set 57600 baud)"),
                 qPrintable(sim.errors));
        QVERIFY2(!sim.stderrText().contains("less than"),
                 qPrintable(sim.errors)); // paced as the pedal needs
    }

    void theDspUpdaterUploadsAndTheChecksumMatches() {
        Sim sim;
        setGivenPorts({sim.device});
        ScriptedPrompts prompts;
        DspUpdaterWindow w(prompts, [] { return QStringList(); });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        user::pickFromChooser(w.portMenu, 0);
        QTRY_VERIFY_WITH_TIMEOUT(w.identified(), 5000);

        const QByteArray program = "twenty bytes of DSP";
        writeFixture(dir.filePath("MEM1.hex"), intelHexOf(program));
        user::click(w.mem1Button);
        prompts.fileAnswers = {dir.filePath("MEM1.hex")};
        w.updateButtonClick();
        QVERIFY(!prompts.notices.isEmpty());
        QVERIFY2(prompts.notices.constLast().text.startsWith("DSP Upload to MEM1 completed."),
                 qPrintable(prompts.notices.constLast().text));

        QByteArray sent = program; // two records of 16 bytes, erased flash after the program
        sent.append(32 - program.size(), char(0xFF));
        QVERIFY2(
            sim.waitToSay(QStringLiteral("DSP upload to MEM1: 2 data records, 32 bytes, CRC-32 %1")
                              .arg(PedalModel::crc32(sent), 8, 16, QLatin1Char('0'))),
            qPrintable(sim.errors));
    }

    // The program started with --port connects on its own: the pedal's contact lines are
    // answered, which the librarian does only once the pedal has said who it is.
    void theLibrarianConnectsToThePortItWasGiven() {
        Sim sim({"--contact-every", "1"});
        QVERIFY2(sim.device.startsWith("/dev/"), qPrintable(sim.device + sim.stderrText()));
        QProcess librarian;
        librarian.start(QStringLiteral(KV_LIBRARIAN_PROGRAM), {"--port", sim.device});
        QByteArray said;
        QElapsedTimer t;
        t.start();
        while (!said.contains("Contact!") && t.elapsed() < 20000) {
            QTest::qWait(50);
            said += librarian.readAllStandardOutput();
        }
        librarian.kill();
        librarian.waitForFinished(3000);
        QVERIFY2(said.startsWith(sim.device.toUtf8() + "\n"), said.constData()); // as if picked
        QVERIFY2(said.contains("Sending: R\nContact!"), said.constData());
        QVERIFY2(sim.stderrText().contains("A tool opened the port (it set 57600 baud)"),
                 qPrintable(sim.errors));
    }

    void kvtoolGetsTheBankAtTheWiresSpeed() {
        Sim sim;
        QProcess kvtool;
        QElapsedTimer t;
        t.start();
        kvtool.start(QStringLiteral(KVTOOL_PROGRAM),
                     {"get", "--port", sim.device, dir.filePath("got.txt")});
        QVERIFY(kvtool.waitForFinished(20000));
        QCOMPARE(kvtool.exitCode(), 0);
        QCOMPARE(bankFromFile(dir.filePath("got.txt")), PedalModel::generatedBank());
        qsizetype bytes = 0;
        for (const QString& record : PedalModel::generatedBank())
            bytes += record.size();
        QVERIFY2(t.elapsed() >= bytes * 1000 / 5760, qPrintable(QString::number(t.elapsed())));
    }

    // The pacing check judges the sender, not the far end's reader: stamps taken late by up to
    // the slack pass, however they fall; a pause left out fails wherever it is.
    void thePacingCheckJudgesTheSender_data() {
        QTest::addColumn<QList<int>>("stamps"); // when each record was seen, in ms
        QTest::addColumn<QList<int>>("pauses"); // owed before each record; one: for all
        QTest::addColumn<QString>("fault");     // empty: the sender kept its pauses
        const auto steady = [](int n, int pause) {
            QList<int> s;
            for (int k = 0; k < n; ++k)
                s << k * pause;
            return s;
        };
        QList<int> pause100{100};
        QTest::newRow("on time") << steady(10, 100) << pause100 << QString();
        QList<int> late = steady(10, 100);
        late[4] += 20; // the reader late on three records in a row, then on time again
        late[5] += 15;
        late[6] += 10;
        QTest::newRow("a reader late over three records") << late << pause100 << QString();
        QList<int> gap88 = steady(10, 100);
        gap88[7] += 12; // as a busy machine showed it: gap 8 is 88 ms
        QTest::newRow("one late stamp, the next gap 88 ms") << gap88 << pause100 << QString();
        QList<int> lateAlone = steady(40, 100);
        lateAlone[33] += 88; // as a busy machine showed it: the next came 12 ms after
        QTest::newRow("one stamp 88 ms late") << lateAlone << pause100 << QString();
        QList<int> lateTwice = steady(10, 100);
        lateTwice[4] += 95;
        lateTwice[5] += 60;
        QTest::newRow("two stamps late in a row") << lateTwice << pause100 << QString();
        QList<int> firstLate = steady(10, 100);
        firstLate[0] += 24;
        QTest::newRow("the first record seen late") << firstLate << pause100 << QString();
        QList<int> early = steady(10, 100);
        early[5] -= 100;
        QTest::newRow("one record 100 ms early")
            << early << pause100
            << QString("record 5 came 0 ms after record 4, where 100 ms were owed");
        QList<int> missing = steady(10, 100);
        for (int k = 5; k < 10; ++k)
            missing[k] -= 100;
        QTest::newRow("a pause left out")
            << missing << pause100
            << QString("record 5 came 0 ms after record 4, where 100 ms were owed");
        QTest::newRow("every pause 10 ms short")
            << steady(10, 90) << pause100
            << QString("record 3 came 270 ms after record 0, where 300 ms were owed (90 ms after "
                       "the record before it)");
        QTest::newRow("each pause its own, kept")
            << QList<int>{0, 4000, 4200, 4400, 4600} << QList<int>{0, 4000, 200, 200, 200}
            << QString();
        QTest::newRow("the long wait cut short")
            << QList<int>{0, 3900, 4100, 4300} << QList<int>{0, 4000, 200, 200}
            << QString("record 1 came 3900 ms after record 0, where 4000 ms were owed");
    }
    void thePacingCheckJudgesTheSender() {
        QFETCH(QList<int>, stamps);
        QFETCH(QList<int>, pauses);
        QFETCH(QString, fault);
        const PaceCheck::Clock::time_point start = PaceCheck::Clock::now();
        std::vector<PaceCheck::Clock::time_point> arrivals;
        for (int ms : stamps)
            arrivals.push_back(start + std::chrono::milliseconds(ms));
        QCOMPARE(PaceCheck::check(arrivals, std::vector<int>(pauses.begin(), pauses.end())), fault);
    }

    void itsChecksReport() {
        Sim sim({"--contact-every", "1"});
        Line line(sim.device);
        QVERIFY(line.readUntil("KV\n", 2000).contains("KV\n"));

        // Two records with no pause between them.
        line.write("Close,1,0,x,1,2,3\nCloser,2,0,x,1,2,3\n");
        QVERIFY2(sim.waitToSay("after the previous one"), qPrintable(sim.errors));
        QVERIFY2(sim.errors.contains("Closer,2"), qPrintable(sim.errors));

        // The first contact line answered, the second not: only the second is reported.
        QVERIFY(line.readUntil("hello\n", 5000).contains("hello\n"));
        line.write("R");
        QVERIFY(line.readUntil("hello\n", 5000).contains("hello\n"));
        QVERIFY2(sim.waitToSay("was not answered", 5000), qPrintable(sim.errors));
        QCOMPARE(sim.errors.count("was not answered"), 1);
    }

    void anOverlongLineIsDroppedWithOneReport() {
        Sim sim;
        Line line(sim.device);
        QVERIFY(line.readUntil("KV\n", 2000).contains("KV\n"));
        const qint64 before = residentKb(sim.process.processId());

        const QByteArray chunk = QByteArray("0123456789abcdef").repeated(4096); // no line end
        for (int i = 0; i < 50 * 1024 * 1024 / chunk.size(); ++i)
            line.write(chunk);
        // Its end drops the rest of it; the next line is heard again (and shows all was read).
        line.write("\nRX-");
        QVERIFY(line.readUntil("Patch 127,", 3000).contains("Patch 127,"));

        const qint64 grewKb = residentKb(sim.process.processId()) - before;
        QVERIFY2(before > 0 && grewKb < 4 * 1024, qPrintable(QString::number(grewKb)));
        QVERIFY2(sim.waitToSay("A line of more than 256 bytes came"), qPrintable(sim.errors));
        QCOMPARE(sim.errors.count("A line of more than 256 bytes came"), 1);
        QVERIFY2(sim.errors.size() < 1000, qPrintable(sim.errors.left(2000))); // not echoed
    }

    void aFloodOfDumpRequestsGetsOneDump() {
        Sim sim;
        Line line(sim.device);
        QVERIFY(line.readUntil("KV\n", 2000).contains("KV\n"));

        line.write(QByteArray("RX-").repeated(2000));
        QByteArray got = line.readUntil("Patch 127,", 3000);
        got += line.readUntil("Patch 0,", 1000); // nothing more is coming
        QCOMPARE(got.count("Patch 0,"), 1);
        QCOMPARE(got.count("Patch 127,"), 1);
        QVERIFY2(sim.waitToSay("still on its way"), qPrintable(sim.errors));
        QCOMPARE(sim.errors.count("still on its way"), 1);

        // Once the dump is through, the next request has its own.
        line.write("RX-");
        QVERIFY(line.readUntil("Patch 127,", 3000).contains("Patch 127,"));
    }

    void theBankIsSavedWhenAToolChangedIt_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("saved"); // empty: the file as it was, byte for byte

        const QByteArray changed = "KVPatchFile\n3\nAmp,0,0,a,1,2,3\nBass,1,0,b,9,9,9\n"
                                   "Crunch,2,0,c,7,8,9\n";
        QByteArray beyond = "KVPatchFile\n6\nAmp,0,0,a,1,2,3\nBass,1,0,b,4,5,6\n"
                            "Crunch,2,0,c,7,8,9\n";
        for (int slot = 3; slot < 5; ++slot)
            beyond += PedalModel::generatedBank().at(slot).toUtf8();
        beyond += "Drive,5,0,d,1,1,1\n";

        QTest::newRow("nothing sent") << QByteArray() << SIGINT << QByteArray();
        QTest::newRow("a record sent as it was")
            << QByteArray("Bass,1,0,b,4,5,6\n") << SIGTERM << QByteArray();
        QTest::newRow("a record changed, Ctrl+C")
            << QByteArray("Bass,1,0,b,9,9,9\n") << SIGINT << changed;
        QTest::newRow("a record changed, terminal closed")
            << QByteArray("Bass,1,0,b,9,9,9\n") << SIGHUP << changed;
        QTest::newRow("a slot past the file's end changed")
            << QByteArray("Drive,5,0,d,1,1,1\n") << SIGTERM << beyond;
    }
    void theBankIsSavedWhenAToolChangedIt() {
        QFETCH(QByteArray, sent);
        QFETCH(int, signal);
        QFETCH(QByteArray, saved);
        const QByteArray original = "KVPatchFile\r\n3\r\nAmp,0,0,a,1,2,3\r\nBass,1,0,b,4,5,6\r\n"
                                    "Crunch,2,0,c,7,8,9\r\n";
        const QString bankFile = dir.filePath("three.txt");
        writeFixture(bankFile, original);

        Sim sim({"--bank", bankFile, "--save"});
        Line line(sim.device);
        QVERIFY(line.readUntil("KV\n", 2000).contains("KV\n"));
        if (!sent.isEmpty()) {
            // The dump answers after the record is taken: it shows in it.
            line.write(sent + "RX-");
            QVERIFY(line.readUntil(sent, 3000).contains(sent));
        }
        QVERIFY2(sim.interrupt(signal), qPrintable(sim.errors));

        QFile file(bankFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), saved.isEmpty() ? original : saved);
    }

    void contactEveryIsSecondsUpToADay_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        for (const char* value : {"0", "-1", "abc", "86401", "99999999999", "1.5"})
            QTest::newRow(value) << QString(value) << false;
        QTest::newRow("86400") << QString("86400") << true;
    }
    void contactEveryIsSecondsUpToADay() {
        QFETCH(QString, value);
        QFETCH(bool, taken);
        QProcess sim;
        sim.start(QStringLiteral(KV_PEDAL_SIM_PROGRAM), {"--contact-every", value});
        if (taken) {
            QVERIFY(!sim.waitForFinished(500));
            sim.kill();
            sim.waitForFinished(3000);
            return;
        }
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 2);
        QCOMPARE(sim.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromLocal8Bit(sim.readAllStandardError()).section('\n', 0, 0),
                 QString("kv-pedal-sim: --contact-every takes a whole number of seconds from 1 "
                         "to 86400, not \"%1\"")
                     .arg(value));
    }

    void aToolOpeningAfterAFlashingProgramIsAnswered() {
        Sim sim;
        {
            Line avrdude(sim.device);
            QVERIFY(avrdude.readUntil("KV\n", 2000).contains("KV\n"));
            // Bootloader syncs and a program page: binary, no line end, longer than any line.
            const QByteArray page = QByteArray::fromHex("302030204181205500002064008046") +
                                    QByteArray(128, char(0xFF)) + ' ';
            avrdude.write(page.repeated(3));
            QTest::qWait(200); // taken in before the port closes, as avrdude's bytes are
        }
        QElapsedTimer sinceOpening;
        sinceOpening.start();
        Line line(sim.device);
        tcflush(line.fd, TCIFLUSH); // as a tool clears its input right after opening
        QVERIFY(line.readUntil("KV\n", 2000).contains("KV\n"));
        QVERIFY2(sinceOpening.elapsed() >= PedalModel::bootMs,
                 qPrintable(QString::number(sinceOpening.elapsed())));
        line.write("RX-");
        QVERIFY(line.readUntil("Patch 127,", 3000).contains("Patch 127,"));
    }

    void noContactLineDuringADspUpload() {
        Sim sim({"--contact-every", "1"});
        Line line(sim.device);
        QVERIFY(line.readUntil("hello\n", 2500).contains("hello\n"));
        line.write("R");

        // From the preface, which has no line end, to the end of the program.
        line.write("HX0");
        QVERIFY(!line.readUntil("hello\n", 1300).contains("hello\n"));
        line.write("!!,0,16,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n");
        QVERIFY(!line.readUntil("hello\n", 1300).contains("hello\n"));
        line.write("HEXEND\n");
        QVERIFY(line.readUntil("hello\n", 5000).contains("hello\n"));
        QVERIFY2(sim.waitToSay("DSP upload to MEM1: 1 data records"), qPrintable(sim.errors));
        QVERIFY2(!sim.errors.contains("was not answered"), qPrintable(sim.errors));
    }
};

QTEST_MAIN(TestPedalSim)
#include "test_pedal_sim.moc"
