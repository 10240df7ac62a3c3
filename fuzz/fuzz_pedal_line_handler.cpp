// Any byte stream from the pedal into the librarian's own line handler: the bank keeps its 128
// slots, each ending in a line feed, and the Patches list only ever grows by the records placed.
#include "librarian_window.h"
#include "line_assembler.h"
#include "patch_record.h"

#include <QApplication>
#include <QListWidget>

#include <cstdlib>

namespace {
class SilentPrompts : public kv::Prompts {
  public:
    void popupInfo(const QString&) override {}
    void popupError(const QString&) override {}
    bool confirm(const QString&, const QString&) override { return false; }
    std::optional<QString> openFileName(const QString&, const kv::FileFilter&) override {
        return std::nullopt;
    }
    std::optional<QString> saveFileName(const kv::FileFilter&) override { return std::nullopt; }
};

LibrarianWindow& window() {
    static int argc = 3;
    static char arg0[] = "fuzz", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    static QApplication app(argc, argv);
    static SilentPrompts prompts;
    static LibrarianWindow w(prompts, [] { return QStringList{}; });
    return w;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LibrarianWindow& w = window();
    w.listBox1->clear();
    kv::LineAssembler assembler;
    int placed = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto r = assembler.feed(static_cast<char>(data[i]));
        if (r.kind != kv::LineAssembler::Kind::Line)
            continue;
        const auto slot = kv::patchSlot(r.line);
        w.receivePatchLine(r.line);
        if (slot && *slot >= 0 && *slot <= kv::maxPatch) {
            ++placed;
            if (w.patchList.at(*slot) != r.line)
                std::abort();
        }
    }
    if (w.patchList.size() != kv::patchCount || w.listBox1->count() != placed)
        std::abort();
    for (const QString& record : w.patchList)
        if (!record.endsWith(QLatin1Char('\n')))
            std::abort();
    return 0;
}
