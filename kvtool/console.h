#pragma once

#include <QElapsedTimer>
#include <QString>

namespace kv::tool {

// Ctrl+C. The first asks the transfer under way to stop after the record on the wire; a second
// ends the program at once, as Ctrl+C does elsewhere.
void catchInterrupt();
bool interrupted();

// Progress on standard error: a bar redrawn in place on a terminal; otherwise, so a log shows how
// far a transfer got without a line per record, a line when a step begins, at every tenth of it
// and at least every 2 s while it goes on.
//
// On a terminal a bar keeps its line once it reaches its end, and a bar of another size starts a
// line of its own, so each step of a command (a read, then a send) stays on the screen as it
// ended. A bar shows one count: its own ("57 of 128"), unless its text already counts.
class Progress {
  public:
    Progress();
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // value of maximum done; maximum 0 shows the text alone.
    void show(const QString& text, int value, int maximum);
    // Ends the bar's line, so what follows starts on a line of its own.
    void finish();
    // A bar redrawn in place (rather than lines in a log).
    bool onTerminal() const { return terminal_; }

  private:
    void showInLog(const QString& text, int value, int maximum);
    void endLine();

    bool terminal_;
    // On a terminal.
    bool barOpen_ = false;    // the cursor is at the end of a bar's line
    int barMaximum_ = 0;      // the open bar's
    bool textCounts_ = false; // the open bar's text has given a count of its own
    QString ended_;           // the bar that last reached its end, as drawn
    // In a log.
    QString last_;
    int lastMaximum_ = -1;
    int lastTenth_ = -1;
    QElapsedTimer sinceLine_;
};

// Standard error, one line.
void say(const QString& line);
// Standard output, one line: results.
void print(const QString& line);

} // namespace kv::tool
