// Any output from avrdude, in pieces of any size: the progress reader's percent stays within 0 to
// 100 and never goes back within a phase, what it passes on is the same whatever the pieces and no
// longer than what came, and the reasons read from the whole output are found without fault.
#include "core/avrdude_run.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data) + 1,
                                             static_cast<qsizetype>(size - 1));
    const qsizetype piece = 1 + data[0] % 17; // the pieces a pipe hands over
    // Character by character: the percent within 0 to 100, never back within a phase.
    kv::AvrdudeProgressReader single;
    QString passedSingly;
    kv::AvrdudeProgress last;
    for (const QChar c : text) {
        single.feed(QString(c), &passedSingly);
        const kv::AvrdudeProgress now = single.progress();
        if (now.percent < 0 || now.percent > 100)
            std::abort();
        if (now.phase == last.phase && now.percent < last.percent)
            std::abort();
        last = now;
    }
    passedSingly += single.flush();
    // In pieces: the same text passed on and the same progress, whatever the pieces.
    kv::AvrdudeProgressReader reader;
    QString passed;
    for (qsizetype at = 0; at < text.size(); at += piece)
        reader.feed(text.mid(at, piece), &passed);
    passed += reader.flush();
    if (passed != passedSingly || !(reader.progress() == single.progress()))
        std::abort();
    if (passed.size() > text.size())
        std::abort();
    kv::AvrdudeOutcome outcome;
    outcome.output = text;
    outcome.status = data[0] % 3;
    (void)kv::avrdudeReason(text);
    (void)kv::avrdudeReason(outcome);
    (void)kv::avrdudeSuccessText(text, data[0] * 100);
    return 0;
}
