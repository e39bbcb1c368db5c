// The screen stack: creation, focus, closing, redraw requests and key
// routing. Menus and dialogs are screens too, with a widget in place of
// the callbacks. The stack is short; lookups by id are linear in it.
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

// One screen on the stack. When widget is set it takes the place of screen.methods. Records are
// held by pointer, so a Screen* given to a callback stays valid while the stack grows or shrinks.
struct ScreenRec {
  Screen screen;
  std::unique_ptr<internal::Widget> widget;
  bool focused_once = false;
};

std::vector<std::unique_ptr<ScreenRec>> g_stack;      // bottom .. top
// Callers further up the call chain may still hold a Screen* to a closed record, so it waits here
// until no dispatch is running.
std::vector<std::unique_ptr<ScreenRec>> g_graveyard;  // closed, freed later
// Ids start at 1, because 0 stands for no screen or a refused creation.
int g_next_id = 1;
int g_depth = 0;
std::atomic<bool> g_redraw{false};  // set from either context
std::atomic<int> g_redraw_requests{0};

ScreenRec* FindRec(int id) {
  for (auto& r : g_stack)
    if (r->screen.id == id) return r.get();
  return nullptr;
}

// State and focused_once are set before the callback, so code it calls already sees the screen as
// focused. Only widgets are told whether this is their first focus.
void Focus(ScreenRec* r) {
  if (!r) return;
  r->screen.state = SCREEN_FOCUSED;
  bool first = !r->focused_once;
  r->focused_once = true;
  if (r->widget) r->widget->Focused(&r->screen, first);
  else if (r->screen.methods && r->screen.methods->onFocus) r->screen.methods->onFocus(&r->screen);
}

// Does nothing unless the screen has focus, so onUnfocus runs once per focus. Widgets get no
// notice of losing it.
void Unfocus(ScreenRec* r) {
  if (!r || r->screen.state != SCREEN_FOCUSED) return;
  r->screen.state = SCREEN_CREATED;
  if (!r->widget && r->screen.methods && r->screen.methods->onUnfocus)
    r->screen.methods->onUnfocus(&r->screen);
}

void FreeGraveyard() {
  while (!g_graveyard.empty()) {
    // The record leaves the list before it is destroyed, so the list is consistent while
    // destructors run.
    std::unique_ptr<ScreenRec> r = std::move(g_graveyard.back());
    g_graveyard.pop_back();
  }
}

// Opens a screen on top: onCreate first, then the old top loses focus, then the new one gains it.
// During onCreate the record is not yet on the stack, so lookups by its id fail. The scope keeps r
// readable for the return even if its focus callback closes the screen.
int Push(std::unique_ptr<ScreenRec> rec) {
  internal::DispatchScope scope;
  rec->screen.id = g_next_id++;
  rec->screen.state = SCREEN_CREATED;
  if (!rec->widget && rec->screen.methods && rec->screen.methods->onCreate) {
    // A nonzero result refuses the screen before the stack is touched, so the old top keeps its
    // focus. The id is used up all the same, and onDestroy runs without onClose.
    if (rec->screen.methods->onCreate(&rec->screen) != 0) {
      // A refused creation: the record is released and no screen opens.
      rec->screen.state = SCREEN_CLOSED_STATE;
      if (rec->screen.methods->onDestroy) rec->screen.methods->onDestroy(&rec->screen);
      return 0;
    }
  }
  if (!g_stack.empty()) Unfocus(g_stack.back().get());
  ScreenRec* r = rec.get();
  g_stack.push_back(std::move(rec));
  Focus(r);
  internal::RequestRedraw();
  return r->screen.id;
}

}  // namespace

int CreateScreen(const Rect& rc, const ScreenMethods* methods, void* user, const char* kind) {
  auto rec = std::make_unique<ScreenRec>();
  rec->screen.rc = rc;
  rec->screen.methods = methods;
  rec->screen.user = user;
  rec->screen.kind = kind && *kind ? kind : "main";
  return Push(std::move(rec));
}

int ScreenW() { return 240; }
int ScreenH() { return 320; }
int HeaderH() { return 24; }
int SoftkeyH() { return 20; }

// Rectangle edges are inclusive. With a 24-row status bar the header covers rows 24 to 48 and the
// input area rows 49 to 299, which leaves 300 to 319 for the soft keys.
Rect patch_header() { return Rect{0, STATUS_BAR_H, ScreenW() - 1, HeaderH() + STATUS_BAR_H}; }
Rect patch_input() {
  return Rect{0, HeaderH() + STATUS_BAR_H + 1, ScreenW() - 1, ScreenH() - SoftkeyH() - 1};
}

void RedrawTop() {
  // Counts every call, even when a redraw is already pending and the request below adds nothing.
  ++g_redraw_requests;
  internal::RequestRedraw();
}

bool IsScreenOnTop(int id) { return !g_stack.empty() && g_stack.back()->screen.id == id; }

int TopScreenId() { return g_stack.empty() ? 0 : g_stack.back()->screen.id; }

std::string TopScreenTitle() {
  if (g_stack.empty() || !g_stack.back()->widget) return "";
  return g_stack.back()->widget->Title();
}

// Closes a screen anywhere in the stack; an unknown id is ignored. Only closing the top one moves
// focus, to the screen beneath it.
void CloseScreen(int id) {
  auto it = std::find_if(g_stack.begin(), g_stack.end(),
                         [id](const std::unique_ptr<ScreenRec>& r) { return r->screen.id == id; });
  if (it == g_stack.end()) return;
  bool was_top = (it + 1 == g_stack.end());
  std::unique_ptr<ScreenRec> rec = std::move(*it);
  // Off the stack before any callback runs, so a callback that closes the same id again finds
  // nothing and the callbacks cannot run twice.
  g_stack.erase(it);
  {
    internal::DispatchScope scope;
    Screen* s = &rec->screen;
    if (rec->widget) {
      rec->widget->Destroyed(s);
      s->state = SCREEN_CLOSED_STATE;
    } else {
      if (s->methods && s->methods->onClose) s->methods->onClose(s);
      // onClose still sees the old state; onDestroy sees the closed one.
      s->state = SCREEN_CLOSED_STATE;
      if (s->methods && s->methods->onDestroy) s->methods->onDestroy(s);
    }
    g_graveyard.push_back(std::move(rec));
    if (was_top && !g_stack.empty()) Focus(g_stack.back().get());
    // Queued rather than called directly, so the task's handler hears of the closing in a later
    // delivery, after the callbacks here.
    PostMessage(SCREEN_CLOSED, id, 0);
    internal::RequestRedraw();
  }
}

void CloseTopScreen() {
  if (!g_stack.empty()) CloseScreen(g_stack.back()->screen.id);
}

void IdleTimerOff() {}

// An open box gets the key first, and a key it takes never reaches the screen. Otherwise the top
// screen's result decides: 1 closes it, 0 redraws, anything else does nothing.
void DeliverKey(const KeyEvent& ev) {
  internal::DispatchScope scope;
  if (internal::BoxKey(ev)) {
    internal::RequestRedraw();
    return;
  }
  if (g_stack.empty()) return;
  ScreenRec* r = g_stack.back().get();
  // Copied before the callback, which may close this screen or open another above it; the result
  // must apply to the screen that took the key.
  int id = r->screen.id;
  int res;
  if (r->widget) res = r->widget->Key(&r->screen, ev);
  else if (r->screen.methods && r->screen.methods->onKey) res = r->screen.methods->onKey(&r->screen, ev);
  else res = -1;
  if (res == 1) CloseScreen(id);
  else if (res == 0 && FindRec(id)) internal::RequestRedraw();
}

// Text reaches widgets only: a screen with plain callbacks ignores it, and an open box blocks it.
void TypeText(const std::u16string& text) {
  if (internal::BoxOpen() || g_stack.empty()) return;
  internal::DispatchScope scope;
  ScreenRec* r = g_stack.back().get();
  if (r->widget) {
    r->widget->Type(&r->screen, text);
    internal::RequestRedraw();
  }
}

bool RedrawPending() { return g_redraw; }

void RenderDisplay() {
  internal::DispatchScope scope;
  Backend& b = CurrentBackend();
  // Cleared before drawing, so a request made by a draw callback stays set and leads to another
  // frame.
  g_redraw = false;
  internal::ClearDisplayList();
  b.BeginFrame();
  if (!g_stack.empty()) {
    ScreenRec* r = g_stack.back().get();
    if (r->widget) r->widget->Draw(&r->screen);
    else if (r->screen.methods && r->screen.methods->onRedraw) r->screen.methods->onRedraw(&r->screen);
  } else {
    DrawRect(0, 0, ScreenW() - 1, ScreenH() - 1, Color{0, 0, 0, 100}, Color{0, 0, 0, 100});
  }
  // Later drawing covers earlier: boxes lie over the screen, and the status bar over both.
  internal::DrawBoxes();
  internal::DrawStatusBar();
  b.EndFrame();
}

std::string TopKind() {
  if (internal::BoxOpen()) return internal::TopBoxKind() == internal::BoxKind::Notice ? "notice" : "box";
  if (g_stack.empty()) return "";
  return g_stack.back()->screen.kind;
}

namespace internal {

// A widget screen covers the whole display and has no onCreate to refuse it.
int CreateWidgetScreen(const char* kind, std::unique_ptr<Widget> w) {
  auto rec = std::make_unique<ScreenRec>();
  rec->screen.rc = Rect{0, 0, ScreenW() - 1, ScreenH() - 1};
  rec->screen.kind = kind;
  rec->widget = std::move(w);
  return Push(std::move(rec));
}

Widget* WidgetOf(int id) {
  ScreenRec* r = FindRec(id);
  return r ? r->widget.get() : nullptr;
}

int ScreenCount() { return static_cast<int>(g_stack.size()); }
int RedrawRequestCount() { return g_redraw_requests; }

void RequestRedraw() {
  // One already pending was told to the loop, which draws it before it
  // sleeps without a frame due: a burst of requests wakes it once.
  if (g_redraw.exchange(true)) return;
  CurrentBackend().WakeMainLoop();
}

DispatchScope::DispatchScope() { ++g_depth; }
DispatchScope::~DispatchScope() {
  // Only the outermost scope frees. A key that closes its screen goes to depth 1 in DeliverKey and
  // 2 in CloseScreen; the record survives the return to 1 and is freed when DeliverKey ends.
  if (--g_depth == 0) FreeGraveyard();
}

void ResetScreens() {
  // Screens left open by the previous run are closed top-down so that their
  // records are released; nothing is posted for them.
  ++g_depth;
  // The raised depth keeps scopes opened inside these callbacks from freeing records early. The
  // stack is tested again each round, so a screen opened by a closing callback is closed too.
  // Screens underneath are not focused on the way down.
  while (!g_stack.empty()) {
    std::unique_ptr<ScreenRec> rec = std::move(g_stack.back());
    g_stack.pop_back();
    Screen* s = &rec->screen;
    if (rec->widget) rec->widget->Destroyed(s);
    else {
      if (s->methods && s->methods->onClose) s->methods->onClose(s);
      s->state = SCREEN_CLOSED_STATE;
      if (s->methods && s->methods->onDestroy) s->methods->onDestroy(s);
    }
    g_graveyard.push_back(std::move(rec));
  }
  --g_depth;
  FreeGraveyard();
  // Each run hands out the same ids from 1 again.
  g_next_id = 1;
  g_redraw = false;
  g_redraw_requests = 0;
}

}  // namespace internal

}  // namespace plat
