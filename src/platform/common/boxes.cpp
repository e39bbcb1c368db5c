// Notices, error boxes and yes/no boxes, drawn over the top screen. A
// notice goes away after kNoticeTicks or at a key; an error box at any key;
// a yes/no box takes the left soft key or the centre press as yes (0) and
// the right soft key or the red key as no (1), and ignores other keys.
// Boxes asked for in the worker context wait in a locked queue and open in
// the interface context at its next look at the boxes.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

constexpr long kNoticeTicks = 2 * TICKS_PER_SECOND;

struct OpenBox {
  internal::BoxKind kind;
  int flag;
  std::string text_1251;
  void (*callback)(int) = nullptr;
  Timer timer;  // notices only
};

// Open boxes, oldest first; the last is on top. Records are heap-held so a
// timer's address stays put while the vector grows.
std::vector<std::unique_ptr<OpenBox>> g_open;
std::vector<internal::BoxShown> g_history;

void Remove(OpenBox* b) {
  auto it = std::find_if(g_open.begin(), g_open.end(),
                         [b](const std::unique_ptr<OpenBox>& p) { return p.get() == b; });
  if (it == g_open.end()) return;
  TimerStop(&(*it)->timer);
  g_open.erase(it);
  internal::RequestRedraw();
}

void NoticeExpired(Timer* t) {
  for (auto& b : g_open)
    if (&b->timer == t) {
      Remove(b.get());
      return;
    }
}

struct Asked {
  internal::BoxKind kind;
  int flag;
  std::string text;
  void (*callback)(int);
};
std::mutex g_asked_mutex;
std::vector<Asked> g_asked;  // from the worker context

void OpenNow(internal::BoxKind kind, int flag, const char* text, void (*cb)(int)) {
  auto b = std::make_unique<OpenBox>();
  b->kind = kind;
  b->flag = flag;
  b->text_1251 = text ? text : "";
  b->callback = cb;
  g_history.push_back({kind, flag, b->text_1251});
  OpenBox* raw = b.get();
  g_open.push_back(std::move(b));
  if (kind == internal::BoxKind::Notice) TimerStart(&raw->timer, kNoticeTicks, NoticeExpired);
  internal::RequestRedraw();
}

void OpenAsked() {
  std::vector<Asked> asked;
  {
    std::lock_guard<std::mutex> lock(g_asked_mutex);
    if (g_asked.empty()) return;
    asked.swap(g_asked);
  }
  for (const Asked& a : asked) OpenNow(a.kind, a.flag, a.text.c_str(), a.callback);
}

void Open(internal::BoxKind kind, int flag, const char* text, void (*cb)(int)) {
  if (!InWorkerContext()) {
    OpenAsked();  // keep the order of earlier requests from the worker
    OpenNow(kind, flag, text, cb);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_asked_mutex);
    g_asked.push_back({kind, flag, text ? text : "", cb});
  }
  internal::RequestRedraw();
}

}  // namespace

void ShowMSG(int flag, const char* text_1251) { Open(internal::BoxKind::Notice, flag, text_1251, nullptr); }
void ErrorBox(int flag, const char* text_1251) { Open(internal::BoxKind::Error, flag, text_1251, nullptr); }
void YesNoBox(const char* text_1251, void (*callback)(int answer)) {
  Open(internal::BoxKind::YesNo, 0, text_1251, callback);
}

bool AnswerTopYesNo(int answer) {
  OpenAsked();
  for (auto it = g_open.rbegin(); it != g_open.rend(); ++it) {
    if ((*it)->kind != internal::BoxKind::YesNo) continue;
    void (*cb)(int) = (*it)->callback;
    Remove(it->get());
    internal::DispatchScope scope;
    if (cb) cb(answer);
    return true;
  }
  return false;
}

namespace internal {

bool BoxOpen() {
  OpenAsked();
  return !g_open.empty();
}
BoxKind TopBoxKind() {
  OpenAsked();
  return g_open.empty() ? BoxKind::Notice : g_open.back()->kind;
}

bool BoxKey(const KeyEvent& ev) {
  OpenAsked();
  if (g_open.empty()) return false;
  OpenBox* b = g_open.back().get();
  if (ev.kind != KEY_DOWN) return true;  // held keys do nothing to a box
  if (b->kind != BoxKind::YesNo) {
    Remove(b);
    return true;
  }
  int answer;
  if (ev.code == LEFT_SOFT || ev.code == ENTER_BUTTON) answer = 0;
  else if (ev.code == RIGHT_SOFT || ev.code == RED_BUTTON) answer = 1;
  else return true;
  void (*cb)(int) = b->callback;
  Remove(b);
  if (cb) cb(answer);
  return true;
}

void DrawBoxes() {
  OpenAsked();
  const Color frame{200, 200, 200, 100};
  const Color fill{250, 250, 230, 100};
  const Color ink{0, 0, 0, 100};
  const Color err_fill{255, 225, 225, 100};
  int w = ScreenW(), h = ScreenH();
  for (const auto& b : g_open) {
    int fh = FontHeight(FONT_SMALL);
    int x1 = 10, x2 = w - 11;
    std::vector<std::u16string> lines = WrapText(From1251(b->text_1251), FONT_SMALL, x2 - x1 - 8);
    int extra = b->kind == BoxKind::YesNo ? fh + 6 : 0;
    int box_h = static_cast<int>(lines.size()) * fh + 12 + extra;
    int max_h = h - STATUS_BAR_H - SoftkeyH() - 8;
    if (box_h > max_h) {
      lines.resize(static_cast<size_t>(std::max(1, (max_h - 12 - extra) / fh)));
      box_h = max_h;
    }
    int y1 = STATUS_BAR_H + (h - STATUS_BAR_H - box_h) / 2;
    DrawRect(x1, y1, x2, y1 + box_h - 1, frame, b->kind == BoxKind::Error ? err_fill : fill);
    int y = y1 + 6;
    for (const std::u16string& line : lines) {
      WSHDR ws(line.size());
      ws.s = line;
      DrawText(ws, x1 + 4, y, x2 - 4, y + fh - 1, FONT_SMALL, 0, ink);
      y += fh;
    }
    if (b->kind == BoxKind::YesNo) {
      WSHDR yes(8), no(8);
      yes.s = u"Да";
      no.s = u"Нет";
      DrawText(yes, x1 + 4, y + 6, x1 + 60, y + 6 + fh - 1, FONT_SMALL, 0, ink);
      int nw = TextWidth(no.s, FONT_SMALL);
      DrawText(no, x2 - 4 - nw, y + 6, x2 - 4, y + 6 + fh - 1, FONT_SMALL, 0, ink);
    }
  }
}

const std::vector<BoxShown>& BoxHistory() {
  OpenAsked();
  return g_history;
}
void ClearBoxHistory() { g_history.clear(); }

void ResetBoxes() {
  {
    std::lock_guard<std::mutex> lock(g_asked_mutex);
    g_asked.clear();
  }
  for (auto& b : g_open) TimerStop(&b->timer);
  g_open.clear();
  g_history.clear();
}

}  // namespace internal

}  // namespace plat
