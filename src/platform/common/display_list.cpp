// The display list of the last drawing and its texts as lines.
#include <algorithm>
#include <cstdio>

#include "platform/common/display_list.h"
#include "platform/common/internal.h"

namespace plat {

namespace {
std::vector<DrawOp> g_ops;
}

const std::vector<DrawOp>& DisplayList() { return g_ops; }

// Sorting is O(n log n) in the number of texts drawn.
std::vector<std::string> ScreenTextLines() {
  std::vector<const DrawOp*> texts;
  for (const DrawOp& op : g_ops)
    if (op.kind == DrawOp::Text) texts.push_back(&op);
  std::stable_sort(texts.begin(), texts.end(), [](const DrawOp* a, const DrawOp* b) {
    return a->y1 != b->y1 ? a->y1 < b->y1 : a->x1 < b->x1;
  });
  std::vector<std::string> lines;
  lines.reserve(texts.size());
  for (const DrawOp* op : texts) {
    char head[48];
    std::snprintf(head, sizeof head, "%d %d #%02x%02x%02x ", op->y1, op->x1, op->color.r,
                  op->color.g, op->color.b);
    lines.push_back(std::string(head) + op->utf8);
  }
  return lines;
}

namespace internal {
void ClearDisplayList() { g_ops.clear(); }
void RecordOp(DrawOp op) { g_ops.push_back(std::move(op)); }
}  // namespace internal

}  // namespace plat
