#pragma once

#include <QString>

namespace kv {

// Turns the pedal's byte stream into lines, one byte at a time. CRs are dropped wherever they
// stand, a LF completes a line (kept at its end), and a line that starts with "hello" is a
// contact line that the tool must answer.
class LineAssembler {
  public:
    static constexpr qsizetype defaultCap = 64 * 1024;

    enum class Kind {
        None,     // byte taken, the line goes on
        Contact,  // a contact line completed
        Line,     // any other line completed
        NonAscii, // a byte above 127, dropped
        Overflow, // the line grew past the cap; what was gathered is dropped
    };
    struct Result {
        Kind kind = Kind::None;
        QString line;          // the completed line, for Contact and Line
        qsizetype dropped = 0; // characters thrown away, for Overflow
    };

    explicit LineAssembler(qsizetype cap = defaultCap) : cap_(cap) {}

    Result feed(char byte);
    const QString& buffer() const { return buffer_; }
    void clear() { buffer_.clear(); }

  private:
    qsizetype cap_;
    QString buffer_;
};

bool isContactLine(const QString& line);

} // namespace kv
