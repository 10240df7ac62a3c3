#pragma once

#include "common/tool_frame.h"

class QGroupBox;
class QListView;

namespace kv {

// A list pane's frame: the caption above the list, which shows about 20 characters and 10 rows
// (what the original layout was drawn for) with a scroll bar always there.
void frameList(QGroupBox* frame, QListView* list, const Fonts& fonts);

} // namespace kv
