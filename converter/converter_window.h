#pragma once

#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/patch_conversion.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kv {

// The converter's window, its two conversions and the output table they share within a run.
class ConverterWindow : public QWidget {
    Q_OBJECT
  public:
    inline static const QString version = QStringLiteral("1.0.1");

    explicit ConverterWindow(kv::Prompts& prompts, QWidget* parent = nullptr);

    // 128 output lines, each ending in a line feed; placeholders at start.
    QStringList sourceList;

    void ConvertOldToNew();
    void ConvertNewToOld();
    void savePatches(bool NewFormat);

    QLabel* heading = nullptr;
    QPushButton* oldToNewButton = nullptr;
    QPushButton* newToOldButton = nullptr;

  private:
    // Puts a checked conversion's records into the output table, tracing each.
    void storeConverted(const kv::Conversion& c);

    kv::Prompts& prompts_;
    QString sourcePath_; // the file being converted
};

} // namespace kv
