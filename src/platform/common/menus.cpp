// Menus: a header, one row per item (icon and text) with a cursor row, and
// the soft-key bar. Item texts come from the item callback, called for the
// rows being drawn (and for all rows on a refresh). The menu's key callback
// sees every key first (see platform.h for its codes); when it returns 0,
// up and down move the cursor (wrapping) and the right soft key or the red
// key closes the menu. The joystick's left and right do nothing in a menu.
#include <algorithm>
#include <set>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

struct MenuItem {
  WSHDR text;
  Icon icon;
};

std::set<int> g_menus;  // ids of open menus

struct MenuWidget : internal::Widget {
  MenuDesc desc;
  int id = 0;
  int cursor = 0;
  int first_row = 0;  // the item in the top row
  std::vector<MenuItem> items;

  int Count() const { return static_cast<int>(items.size()); }

  void Make(int n) {
    if (desc.itemproc && n >= 0 && n < Count()) desc.itemproc(id, n);
  }

  Rect HeaderRect() const {
    const Rect& r = desc.header_rc;
    return (r.x2 > r.x && r.y2 > r.y) ? r : patch_header();
  }

  int RowHeight() const { return std::max(FontHeight(FONT_SMALL) + 4, 18); }

  int VisibleRows() const {
    int top = HeaderRect().y2 + 1, bottom = ScreenH() - SoftkeyH() - 1;
    return std::max(1, (bottom - top + 1) / RowHeight());
  }

  void KeepCursorVisible() {
    int rows = VisibleRows();
    if (cursor < first_row) first_row = cursor;
    if (cursor >= first_row + rows) first_row = cursor - rows + 1;
    if (first_row < 0) first_row = 0;
  }

  void Draw(Screen*) override {
    const Color bg{255, 255, 255, 100};
    const Color ink{0, 0, 0, 100};
    const Color sel{190, 210, 255, 100};
    int w = ScreenW();
    DrawRect(0, 0, w - 1, ScreenH() - 1, bg, bg);
    Rect hr = HeaderRect();
    internal::DrawHeaderBar(hr, internal::From1251(desc.header_1251));
    KeepCursorVisible();
    int rh = RowHeight(), fh = FontHeight(FONT_SMALL);
    int y = hr.y2 + 1;
    int rows = VisibleRows();
    for (int n = first_row; n < Count() && n < first_row + rows; ++n, y += rh) {
      Make(n);
      if (n == cursor) DrawRect(0, y, w - 1, y + rh - 1, sel, sel);
      const MenuItem& it = items[static_cast<size_t>(n)];
      if (!it.icon.path.empty()) {
        int ph = PictureH(it.icon.path.c_str());
        DrawPicture(2, y + std::max(0, (rh - ph) / 2), it.icon.path.c_str());
      } else if (it.icon.picture) {
        internal::DrawFirmwarePicture(4, y + (rh - 10) / 2, it.icon.picture);
      }
      int ty = y + (rh - fh) / 2;
      DrawText(it.text, 22, ty, w - 3, ty + fh - 1, FONT_SMALL, 0, ink);
    }
    internal::DrawSoftKeys(desc.softkeys);
  }

  int Key(Screen*, const KeyEvent& ev) override {
    bool lr = ev.code == LEFT_BUTTON || ev.code == RIGHT_BUTTON;
    if (!lr && desc.onkey) {
      KeyEvent mapped{ev.kind, internal::WidgetKeyCode(ev.code)};
      int r = desc.onkey(id, mapped);
      if (r == 1) return 1;
      if (r == -1) return -1;
    }
    if (ev.code == UP_BUTTON && Count() > 0) cursor = cursor > 0 ? cursor - 1 : Count() - 1;
    else if (ev.code == DOWN_BUTTON && Count() > 0) cursor = cursor + 1 < Count() ? cursor + 1 : 0;
    else if (ev.kind == KEY_DOWN && (ev.code == RIGHT_SOFT || ev.code == RED_BUTTON)) return 1;
    return 0;
  }

  void Focused(Screen*, bool) override {
    if (desc.ghook) desc.ghook(id, MENU_HOOK_FOCUSED);
  }

  void Destroyed(Screen*) override { g_menus.erase(id); }

  std::string Title() const override { return desc.header_1251; }
};

MenuWidget* FindMenu(int id) {
  if (!g_menus.count(id)) return nullptr;
  return dynamic_cast<MenuWidget*>(internal::WidgetOf(id));
}

}  // namespace

int CreateMenu(const MenuDesc& desc, int n_items) {
  auto w = std::make_unique<MenuWidget>();
  w->desc = desc;
  w->items.resize(static_cast<size_t>(std::max(0, n_items)));
  MenuWidget* raw = w.get();
  // The id is known only once the screen exists; the focus hook of the
  // first focus runs before that, so it is called here instead.
  MenuDesc quiet = desc;
  raw->desc.ghook = nullptr;
  int id = internal::CreateWidgetScreen("menu", std::move(w));
  if (id == 0) return 0;
  raw->id = id;
  raw->desc.ghook = quiet.ghook;
  g_menus.insert(id);
  for (int n = 0; n < raw->Count(); ++n) raw->Make(n);
  if (raw->desc.ghook) raw->desc.ghook(id, MENU_HOOK_FOCUSED);
  return id;
}

void SetMenuItem(int menu_id, int n, const WSHDR& text, const Icon& icon) {
  MenuWidget* m = FindMenu(menu_id);
  if (!m || n < 0 || n >= m->Count()) return;
  MenuItem& it = m->items[static_cast<size_t>(n)];
  it.text = text;
  it.icon = icon;
}

int GetCurMenuItem(int menu_id) {
  MenuWidget* m = FindMenu(menu_id);
  return m ? m->cursor : 0;
}

void RefreshMenu(int menu_id) {
  MenuWidget* m = FindMenu(menu_id);
  if (!m) return;
  for (int n = 0; n < m->Count(); ++n) m->Make(n);
  internal::RequestRedraw();
}

namespace internal {

int MenuCount() { return static_cast<int>(g_menus.size()); }

std::vector<std::string> MenuItemsUtf8(int menu_id) {
  std::vector<std::string> out;
  MenuWidget* m = FindMenu(menu_id);
  if (!m) return out;
  for (int n = 0; n < m->Count(); ++n) {
    m->Make(n);
    const WSHDR& t = m->items[static_cast<size_t>(n)].text;
    out.push_back(ws_2utf8(t, t.s.size() * 4 + 4));
  }
  return out;
}

std::vector<Icon> MenuIcons(int menu_id) {
  std::vector<Icon> out;
  MenuWidget* m = FindMenu(menu_id);
  if (!m) return out;
  for (int n = 0; n < m->Count(); ++n) {
    m->Make(n);
    out.push_back(m->items[static_cast<size_t>(n)].icon);
  }
  return out;
}

void SetMenuCursor(int menu_id, int n) {
  MenuWidget* m = FindMenu(menu_id);
  if (m && n >= 0 && n < m->Count()) {
    m->cursor = n;
    RequestRedraw();
  }
}

void ResetMenus() { g_menus.clear(); }

}  // namespace internal

}  // namespace plat
