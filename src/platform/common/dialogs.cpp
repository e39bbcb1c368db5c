// Input dialogs: a header, label and text fields, and the soft-key bar.
// The hook gets 7 before every drawing, 10 on every focus and 3 when the
// dialog is destroyed; the return callback runs when the dialog gets the
// focus back from a screen closed over it.
//
// Keys: the key callback sees every key but the joystick's left and right
// (see platform.h for its codes); 1 closes, -1 consumes. When it returns 0:
// left/right move the cursor in the focused field, up/down move the focus
// between text fields, and the right soft key or the red key leave the
// dialog: the key callback then gets DLG_EXIT_CODE, and the dialog closes
// unless that call returns -1. Text arrives by TypeText (U+0008 deletes the
// character before the cursor); the keypad's digits do not type.
#include <algorithm>
#include <set>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

std::set<int> g_dialogs;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

struct DialogWidget : internal::Widget {
  DialogDesc desc;
  std::vector<DialogField> fields;
  int id = 0;
  int focus = 0;
  int cursor = 0;
  bool ready = false;  // the id is set

  static size_t Limit(const DialogField& f) {
    if (f.maxlen > 0) return static_cast<size_t>(f.maxlen);
    return f.text.capacity > 0 ? f.text.capacity : 1024;
  }

  DialogField* Focused() {
    if (focus < 0 || focus >= static_cast<int>(fields.size())) return nullptr;
    return &fields[static_cast<size_t>(focus)];
  }

  void Hook(int cmd) {
    if (ready && desc.hook) desc.hook(id, cmd);
  }

  // To the next text field in that direction; with none left, one field
  // on (a label), so that a long view of labels still scrolls.
  void MoveFocus(int dir) {
    int n = static_cast<int>(fields.size());
    int to = -1;
    for (int i = focus + dir; i >= 0 && i < n; i += dir)
      if (fields[static_cast<size_t>(i)].kind == FIELD_TEXT) {
        to = i;
        break;
      }
    if (to < 0 && focus >= 0 && focus + dir >= 0 && focus + dir < n) to = focus + dir;
    if (to < 0) return;
    focus = to;
    cursor = static_cast<int>(fields[static_cast<size_t>(to)].text.s.size());
  }

  void MoveCursor(int dir) {
    DialogField* f = Focused();
    if (!f) return;
    const std::u16string& s = f->text.s;
    int len = static_cast<int>(s.size());
    if (dir < 0 && cursor > 0) {
      --cursor;
      if (cursor > 0 && IsLowSurrogate(s[static_cast<size_t>(cursor)]) &&
          IsHighSurrogate(s[static_cast<size_t>(cursor - 1)]))
        --cursor;
    } else if (dir > 0 && cursor < len) {
      ++cursor;
      if (cursor < len && IsLowSurrogate(s[static_cast<size_t>(cursor)])) ++cursor;
    }
  }

  void Type(Screen*, const std::u16string& text) override {
    DialogField* f = Focused();
    if (!f || f->kind != FIELD_TEXT) return;
    std::u16string& s = f->text.s;
    size_t limit = Limit(*f);
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      size_t pos = static_cast<size_t>(std::clamp(cursor, 0, static_cast<int>(s.size())));
      if (c == 0x08) {
        if (pos == 0) continue;
        size_t from = pos - 1;
        if (from > 0 && IsLowSurrogate(s[from]) && IsHighSurrogate(s[from - 1])) --from;
        s.erase(from, pos - from);
        cursor = static_cast<int>(from);
        continue;
      }
      if (c < 0x20 && c != u'\n') continue;
      size_t units = (IsHighSurrogate(c) && i + 1 < text.size()) ? 2 : 1;
      if (s.size() + units > limit) break;
      s.insert(pos, text, i, units);
      cursor = static_cast<int>(pos + units);
      i += units - 1;
    }
  }

  int Key(Screen*, const KeyEvent& ev) override {
    if (ev.code == LEFT_BUTTON || ev.code == RIGHT_BUTTON) {
      MoveCursor(ev.code == LEFT_BUTTON ? -1 : 1);
      return 0;
    }
    if (desc.onkey) {
      KeyEvent mapped{ev.kind, internal::WidgetKeyCode(ev.code)};
      int r = desc.onkey(id, mapped);
      if (r == 1) return 1;
      if (r == -1) return -1;
    }
    if (ev.code == UP_BUTTON) MoveFocus(-1);
    else if (ev.code == DOWN_BUTTON) MoveFocus(1);
    else if (ev.kind == KEY_DOWN && (ev.code == RIGHT_SOFT || ev.code == RED_BUTTON)) {
      int r = desc.onkey ? desc.onkey(id, KeyEvent{KEY_DOWN, DLG_EXIT_CODE}) : 1;
      return r == -1 ? -1 : 1;
    }
    return 0;
  }

  void Draw(Screen*) override {
    Hook(DLG_HOOK_BEFORE_DRAW);
    const Color bg{255, 255, 255, 100};
    const Color ink{0, 0, 0, 100};
    const Color box{120, 120, 120, 100};
    const Color focus_box{40, 90, 200, 100};
    int w = ScreenW();
    DrawRect(0, 0, w - 1, ScreenH() - 1, bg, bg);
    const Rect& hr0 = desc.header_rc;
    Rect hr = (hr0.x2 > hr0.x && hr0.y2 > hr0.y) ? hr0 : patch_header();
    internal::DrawHeaderBar(hr, internal::From1251(desc.header_1251));
    const Rect& r0 = desc.rc;
    Rect area = (r0.x2 > r0.x && r0.y2 > r0.y) ? r0 : patch_input();
    int font = desc.font;
    int fh = FontHeight(font);
    int inner_w = area.x2 - area.x - 8;
    // Layout first, so that the focused field can be scrolled into view.
    struct Placed {
      std::vector<std::u16string> lines;
      int y, h;
    };
    std::vector<Placed> placed;
    int y = 0;
    for (const DialogField& f : fields) {
      Placed p;
      p.lines = internal::WrapText(f.text.s, font, inner_w);
      p.y = y;
      p.h = static_cast<int>(p.lines.size()) * fh + (f.kind == FIELD_TEXT ? 4 : 0);
      y += p.h + 2;
      placed.push_back(std::move(p));
    }
    int offset = 0;
    int avail = area.y2 - area.y + 1;
    if (focus >= 0 && focus < static_cast<int>(placed.size())) {
      const Placed& fp = placed[static_cast<size_t>(focus)];
      if (fp.y + fp.h > avail) offset = fp.y + fp.h - avail;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      const Placed& p = placed[i];
      int top = area.y + p.y - offset;
      if (top + p.h <= area.y || top > area.y2) continue;
      bool text_field = fields[i].kind == FIELD_TEXT;
      bool focused = static_cast<int>(i) == focus;
      if (text_field)
        DrawRect(area.x + 2, top, area.x2 - 2, top + p.h - 1, focused ? focus_box : box, bg);
      int ly = top + (text_field ? 2 : 0);
      for (const std::u16string& line : p.lines) {
        if (ly >= area.y && ly + fh - 1 <= area.y2) {
          WSHDR ws(line.size());
          ws.s = line;
          DrawText(ws, area.x + 4, ly, area.x2 - 4, ly + fh - 1, font, 0, ink);
        }
        ly += fh;
      }
      if (focused && text_field) DrawCursor(p, top + 2, area.x + 4, fh, font);
    }
    internal::DrawSoftKeys(desc.softkeys);
  }

  template <typename P>
  void DrawCursor(const P& p, int top, int left, int fh, int font) {
    // Find the line and column of the cursor by walking the wrapped lines.
    int remaining = cursor;
    int line = 0;
    const std::u16string& s = fields[static_cast<size_t>(focus)].text.s;
    size_t consumed = 0;
    for (size_t l = 0; l < p.lines.size(); ++l) {
      int len = static_cast<int>(p.lines[l].size());
      // Wrapping may have dropped one space or newline between lines.
      size_t gap = (consumed + static_cast<size_t>(len) < s.size() &&
                    (s[consumed + static_cast<size_t>(len)] == u' ' ||
                     s[consumed + static_cast<size_t>(len)] == u'\n'))
                       ? 1 : 0;
      if (remaining <= len || l + 1 == p.lines.size()) {
        line = static_cast<int>(l);
        break;
      }
      remaining -= len + static_cast<int>(gap);
      consumed += static_cast<size_t>(len) + gap;
    }
    const std::u16string& text = p.lines[static_cast<size_t>(line)];
    int col = std::clamp(remaining, 0, static_cast<int>(text.size()));
    int x = left + internal::TextWidth(text.substr(0, static_cast<size_t>(col)), font);
    int y = top + line * fh;
    const Color c{0, 0, 0, 100};
    DrawRect(x, y, x, y + fh - 1, c, c);
  }

  void Focused(Screen*, bool first) override {
    Hook(DLG_HOOK_FOCUSED);
    if (!first && ready && desc.onreturn) desc.onreturn(id);
  }

  std::string Title() const override { return desc.header_1251; }

  void Destroyed(Screen*) override {
    g_dialogs.erase(id);
    Hook(DLG_HOOK_DESTROYED);
  }
};

DialogWidget* FindDialog(int id) {
  if (!g_dialogs.count(id)) return nullptr;
  return dynamic_cast<DialogWidget*>(internal::WidgetOf(id));
}

}  // namespace

DialogField LabelField(const char* text_1251, size_t capacity) {
  DialogField f;
  f.kind = FIELD_LABEL;
  f.text = AllocWS(capacity);
  wsprintf(f.text, "%t", text_1251);
  return f;
}

int CreateInputDialog(const DialogDesc& desc, std::vector<DialogField> fields) {
  auto w = std::make_unique<DialogWidget>();
  w->desc = desc;
  w->fields = std::move(fields);
  for (DialogField& f : w->fields) {
    size_t limit = DialogWidget::Limit(f);
    if (f.text.s.size() > limit) f.text.s.resize(limit);
    f.text.capacity = limit;
  }
  // The focus starts on the first text field (or the first field).
  w->focus = 0;
  for (size_t i = 0; i < w->fields.size(); ++i)
    if (w->fields[i].kind == FIELD_TEXT) {
      w->focus = static_cast<int>(i);
      break;
    }
  if (!w->fields.empty())
    w->cursor = static_cast<int>(w->fields[static_cast<size_t>(w->focus)].text.s.size());
  DialogWidget* raw = w.get();
  int id = internal::CreateWidgetScreen("dialog", std::move(w));
  if (id == 0) return 0;
  raw->id = id;
  raw->ready = true;
  g_dialogs.insert(id);
  raw->Hook(DLG_HOOK_FOCUSED);
  return id;
}

WSHDR GetDialogField(int dlg_id, int n) {
  DialogWidget* d = FindDialog(dlg_id);
  if (!d || n < 0 || n >= static_cast<int>(d->fields.size())) return WSHDR();
  return d->fields[static_cast<size_t>(n)].text;
}

void SetDialogField(int dlg_id, int n, const WSHDR& text) {
  DialogWidget* d = FindDialog(dlg_id);
  if (!d || n < 0 || n >= static_cast<int>(d->fields.size())) return;
  DialogField& f = d->fields[static_cast<size_t>(n)];
  f.text.s = text.s.substr(0, std::min(text.s.size(), DialogWidget::Limit(f)));
  if (n == d->focus) d->cursor = std::min(d->cursor, static_cast<int>(f.text.s.size()));
  internal::RequestRedraw();
}

int GetDialogCursor(int dlg_id) {
  DialogWidget* d = FindDialog(dlg_id);
  return d ? d->cursor : 0;
}

void SetDialogCursor(int dlg_id, int pos) {
  DialogWidget* d = FindDialog(dlg_id);
  if (!d) return;
  DialogField* f = d->Focused();
  int len = f ? static_cast<int>(f->text.s.size()) : 0;
  d->cursor = std::clamp(pos, 0, len);
  internal::RequestRedraw();
}

int GetDialogFocus(int dlg_id) {
  DialogWidget* d = FindDialog(dlg_id);
  return d ? d->focus : 0;
}

void SetDialogSoftKey(int dlg_id, const SoftKey& sk) {
  DialogWidget* d = FindDialog(dlg_id);
  if (!d) return;
  for (SoftKey& k : d->desc.softkeys)
    if (k.code == sk.code) {
      k = sk;
      return;
    }
  d->desc.softkeys.push_back(sk);
}

namespace internal {
void ResetDialogs() { g_dialogs.clear(); }
std::vector<DialogField> DialogFields(int dlg_id) {
  DialogWidget* d = FindDialog(dlg_id);
  return d ? d->fields : std::vector<DialogField>{};
}
}  // namespace internal

}  // namespace plat
