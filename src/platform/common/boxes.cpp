// Notices, error boxes and yes/no boxes, drawn over the top screen. A
// notice goes away after kNoticeTicks or at a key; an error box at any key;
// a yes/no box takes the left soft key or the centre press as yes (0) and
// the right soft key or the red key as no (1), and ignores other keys.
// Boxes asked for in the worker context wait in a locked queue and open in
// the interface context at its next look at the boxes.
//
// A burst is coalesced: a notice or error box with the text of one already
// open (or queued) is not opened again but counted on that box, which comes
// to the top ("(×N)"); and at most kMaxPlain notices and error boxes are
// open or queued at once: past that the oldest is released and counted as a
// "+N" line on the top box. Yes/no boxes are never merged or dropped. A
// notice shown for a source (ShowOwnedMSG) is never merged: the source's
// next notice takes its place while it is up. So
// opening a box costs O(kMaxPlain), drawing costs O(open boxes), and a
// closed box is released at once.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

constexpr long kNoticeTicks = 2 * TICKS_PER_SECOND;
constexpr size_t kMaxPlain = 8;  // open notices and error boxes

struct OpenBox {
  internal::BoxKind kind;
  int flag;
  std::string text_1251;
  void (*callback)(int) = nullptr;
  int count = 1;  // times this text was asked for while open
  Timer timer;    // notices only
  const void* source = nullptr;  // ShowOwnedMSG's
};

// Open boxes, oldest first; the last is on top. Records are heap-held so a
// timer's address stays put while the vector changes.
std::vector<std::unique_ptr<OpenBox>> g_open;
int g_folded = 0;  // boxes released to keep within kMaxPlain, until all close
bool g_keep_history = false;
std::vector<internal::BoxShown> g_history;

bool Plain(internal::BoxKind k) { return k != internal::BoxKind::YesNo; }

void Remove(OpenBox* b) {
  auto it = std::find_if(g_open.begin(), g_open.end(),
                         [b](const std::unique_ptr<OpenBox>& p) { return p.get() == b; });
  if (it == g_open.end()) return;
  TimerStop(&(*it)->timer);
  g_open.erase(it);
  if (g_open.empty()) g_folded = 0;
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
  int count = 1;
};
std::mutex g_asked_mutex;
std::vector<Asked> g_asked;  // from the worker context
int g_asked_folded = 0;      // dropped from the queue, under the mutex

void OpenNow(internal::BoxKind kind, int flag, const char* text, void (*cb)(int), int count,
             const void* source = nullptr) {
  const std::string t = text ? text : "";
  if (g_keep_history) g_history.push_back({kind, flag, t});
  if (Plain(kind)) {
    size_t plain = 0;
    for (size_t i = 0; i < g_open.size(); ++i) {
      OpenBox& b = *g_open[i];
      if (!Plain(b.kind)) continue;
      ++plain;
      if (source || b.source) continue;
      if (b.kind != kind || b.flag != flag || b.text_1251 != t) continue;
      // The same box again: counted, brought to the top, its time restarted.
      b.count += count;
      std::unique_ptr<OpenBox> keep = std::move(g_open[i]);
      g_open.erase(g_open.begin() + static_cast<long>(i));
      if (kind == internal::BoxKind::Notice) TimerStart(&keep->timer, kNoticeTicks, NoticeExpired);
      g_open.push_back(std::move(keep));
      internal::RequestRedraw();
      return;
    }
    if (plain >= kMaxPlain) {
      auto oldest = std::find_if(g_open.begin(), g_open.end(),
                                 [](const std::unique_ptr<OpenBox>& p) { return Plain(p->kind); });
      g_folded += (*oldest)->count;
      TimerStop(&(*oldest)->timer);
      g_open.erase(oldest);
    }
  }
  auto b = std::make_unique<OpenBox>();
  b->kind = kind;
  b->flag = flag;
  b->text_1251 = t;
  b->callback = cb;
  b->count = count;
  b->source = source;
  OpenBox* raw = b.get();
  g_open.push_back(std::move(b));
  if (kind == internal::BoxKind::Notice) TimerStart(&raw->timer, kNoticeTicks, NoticeExpired);
  internal::RequestRedraw();
}

void OpenAsked() {
  std::vector<Asked> asked;
  int folded = 0;
  {
    std::lock_guard<std::mutex> lock(g_asked_mutex);
    if (g_asked.empty()) return;
    asked.swap(g_asked);
    std::swap(folded, g_asked_folded);
  }
  for (const Asked& a : asked) OpenNow(a.kind, a.flag, a.text.c_str(), a.callback, a.count);
  g_folded += folded;
}

// Queues a box from the worker context, merged and capped as open ones are.
void Queue(internal::BoxKind kind, int flag, const char* text, void (*cb)(int)) {
  std::string t = text ? text : "";
  std::lock_guard<std::mutex> lock(g_asked_mutex);
  if (Plain(kind)) {
    size_t plain = 0;
    for (Asked& a : g_asked) {
      if (!Plain(a.kind)) continue;
      ++plain;
      if (a.kind == kind && a.flag == flag && a.text == t) {
        a.count++;
        return;
      }
    }
    if (plain >= kMaxPlain) {
      auto oldest = std::find_if(g_asked.begin(), g_asked.end(),
                                 [](const Asked& a) { return Plain(a.kind); });
      g_asked_folded += oldest->count;
      g_asked.erase(oldest);
    }
  }
  g_asked.push_back({kind, flag, std::move(t), cb, 1});
}

void Open(internal::BoxKind kind, int flag, const char* text, void (*cb)(int)) {
  if (!InWorkerContext()) {
    OpenAsked();  // keep the order of earlier requests from the worker
    OpenNow(kind, flag, text, cb, 1);
    return;
  }
  Queue(kind, flag, text, cb);
  internal::RequestRedraw();
}

}  // namespace

void ShowMSG(int flag, const char* text_1251) { Open(internal::BoxKind::Notice, flag, text_1251, nullptr); }

bool OwnedMSGUp(const void* source) {
  if (!source || InWorkerContext()) return false;
  OpenAsked();
  for (const auto& b : g_open)
    if (b->source == source) return true;
  return false;
}

bool ShowOwnedMSG(const void* source, int flag, const char* text_1251) {
  if (!source || InWorkerContext()) {
    Open(internal::BoxKind::Notice, flag, text_1251, nullptr);
    return false;
  }
  OpenAsked();
  for (size_t i = 0; i < g_open.size(); ++i) {
    if (g_open[i]->source != source) continue;
    // The source's notice takes the new text, comes to the top and its
    // time starts again.
    std::unique_ptr<OpenBox> keep = std::move(g_open[i]);
    g_open.erase(g_open.begin() + static_cast<long>(i));
    keep->flag = flag;
    keep->text_1251 = text_1251 ? text_1251 : "";
    if (g_keep_history) g_history.push_back({internal::BoxKind::Notice, flag, keep->text_1251});
    TimerStart(&keep->timer, kNoticeTicks, NoticeExpired);
    g_open.push_back(std::move(keep));
    internal::RequestRedraw();
    return true;
  }
  OpenNow(internal::BoxKind::Notice, flag, text_1251, nullptr, 1, source);
  return false;
}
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
    std::u16string text = From1251(b->text_1251);
    if (b->count > 1) {
      std::string n = std::to_string(b->count);
      text += u" (\u00D7";
      text.append(n.begin(), n.end());
      text += u")";
    }
    std::vector<std::u16string> lines = WrapText(text, FONT_SMALL, x2 - x1 - 8);
    if (g_folded > 0 && b == g_open.back()) {
      std::string n = "+" + std::to_string(g_folded);
      lines.emplace_back(n.begin(), n.end());
    }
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

std::vector<std::string> OpenBoxTexts() {
  OpenAsked();
  std::vector<std::string> out;
  for (const auto& b : g_open) out.push_back(b->text_1251);
  return out;
}

const std::vector<BoxShown>& BoxHistory() {
  OpenAsked();
  return g_history;
}
void ClearBoxHistory() { g_history.clear(); }
void KeepBoxHistory(bool keep) {
  g_keep_history = keep;
  if (!keep) g_history.clear();
}

void ResetBoxes() {
  {
    std::lock_guard<std::mutex> lock(g_asked_mutex);
    g_asked.clear();
    g_asked_folded = 0;
  }
  for (auto& b : g_open) TimerStop(&b->timer);
  g_open.clear();
  g_folded = 0;
  g_history.clear();
}

}  // namespace internal

}  // namespace plat
