// Drawing calls: each is recorded into the display list and handed to the
// backend's raster calls (pictures by their host paths).
#include <algorithm>

#include "platform/common/backend.h"
#include "platform/common/internal.h"
#include "platform/common/line_break.h"

namespace plat {

// The operation is recorded before it is rastered, and both get the same numbers, so the display
// list matches what the backend was asked to draw.
void DrawRect(int x1, int y1, int x2, int y2, Color frame, Color fill) {
  DrawOp op;
  op.kind = DrawOp::Rect;
  op.x1 = x1, op.y1 = y1, op.x2 = x2, op.y2 = y2;
  op.frame = frame;
  op.fill = fill;
  internal::RecordOp(std::move(op));
  CurrentBackend().RasterRect(x1, y1, x2, y2, frame, fill);
}

void DrawText(const WSHDR& text, int x1, int y1, int x2, int y2, int font, int attrs,
              Color color, std::optional<Color> bg) {
  DrawOp op;
  op.kind = DrawOp::Text;
  op.x1 = x1, op.y1 = y1, op.x2 = x2, op.y2 = y2;
  op.text = text.s;
  // The limit is ample: a UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair
  // four for its two units. Ten units get 44 bytes.
  op.utf8 = ws_2utf8(text, text.s.size() * 4 + 4);
  op.font = font;
  op.attrs = attrs;
  op.color = color;
  op.bg = bg;
  internal::RecordOp(std::move(op));
  CurrentBackend().RasterText(text.s, x1, y1, x2, y2, font, attrs, color, bg);
}

// A null path draws and records nothing. A refused path is still recorded, but not handed to the
// backend.
void DrawPicture(int x, int y, const char* path) {
  if (!path) return;
  DrawOp op;
  op.kind = DrawOp::Picture;
  op.x1 = x, op.y1 = y;
  int w = PictureW(path), h = PictureH(path);
  // Corners are inclusive: a picture 16 wide at x = 10 ends at 25. With an unknown size of 0 the
  // corner stays at x.
  op.x2 = x + (w > 0 ? w - 1 : 0);
  op.y2 = y + (h > 0 ? h - 1 : 0);
  op.path = path;
  internal::RecordOp(std::move(op));
  std::string host = HostPathOf(path);
  if (!host.empty()) CurrentBackend().RasterPicture(x, y, host);
}

// Returns 0 both for a refused path and for a picture the backend cannot measure. PictureH does
// the same.
int PictureW(const char* path) {
  int w = 0, h = 0;
  std::string host = HostPathOf(path);
  if (host.empty() || !CurrentBackend().PictureSize(host, &w, &h)) return 0;
  return w;
}

int PictureH(const char* path) {
  int w = 0, h = 0;
  std::string host = HostPathOf(path);
  if (host.empty() || !CurrentBackend().PictureSize(host, &w, &h)) return 0;
  return h;
}

int FontHeight(int font) { return CurrentBackend().FontHeight(font); }
int CharWidth(char16_t ch, int font) { return CurrentBackend().CharWidth(ch, font); }

namespace internal {

std::u16string From1251(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  // Each byte becomes one UTF-16 unit. The cast matters where char is signed: 0xC0 would otherwise
  // reach the table as a negative number.
  for (char c : text) out.push_back(Cp1251ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

int TextWidth(const std::u16string& text, int font) {
  int w = 0;
  for (char16_t c : text) w += CharWidth(c, font);
  return w;
}

// Lines are measured with the same CharWidth that TextWidth sums, so a position computed inside a
// wrapped line agrees with the wrapping.
std::vector<std::u16string> WrapText(const std::u16string& text, int font, int width) {
  return BreakLines(text, width, [font](char16_t c) { return CharWidth(c, font); });
}

namespace {
const Color kBarBg{40, 40, 60, 100};
const Color kBarText{255, 255, 255, 100};
const Color kFrame{160, 160, 160, 100};
}  // namespace

void DrawHeaderBar(const Rect& rc, const std::u16string& text) {
  DrawRect(rc.x, rc.y, rc.x2, rc.y2, kBarBg, kBarBg);
  WSHDR ws(text.size());
  ws.s = text;
  int fh = FontHeight(FONT_SMALL);
  // Centres the text line: a bar from 0 to 23 with a 14 pixel font gives (24 - 14) / 2 = 5. A bar
  // lower than the font starts the text at its top edge.
  int y = rc.y + std::max(0, (rc.y2 - rc.y + 1 - fh) / 2);
  DrawText(ws, rc.x + 4, y, rc.x2 - 4, y + fh - 1, FONT_SMALL, 0, kBarText);
}

// The check box is 10 by 10 pixels with a 6 by 6 mark inside. The action mark is 8 by 8 and starts
// two pixels lower, so all of them end on the row y + 9.
void DrawFirmwarePicture(int x, int y, int picture) {
  const Color white{255, 255, 255, 100};
  const Color black{0, 0, 0, 100};
  if (picture == PIC_CHECKED) {
    DrawRect(x, y, x + 9, y + 9, black, white);
    DrawRect(x + 2, y + 2, x + 7, y + 7, black, black);
  } else if (picture == PIC_UNCHECKED) {
    DrawRect(x, y, x + 9, y + 9, black, white);
  } else {
    // Any other firmware picture: the action mark, a small filled square.
    DrawRect(x, y + 2, x + 7, y + 9, white, kFrame);
  }
}

void DrawSoftKeys(const std::vector<SoftKey>& keys) {
  int w = ScreenW(), h = ScreenH(), sh = SoftkeyH();
  int y1 = h - sh, y2 = h - 1;
  DrawRect(0, y1, w - 1, y2, kBarBg, kBarBg);
  int fh = FontHeight(FONT_SMALL);
  int ty = y1 + std::max(0, (sh - fh) / 2);
  for (const SoftKey& k : keys) {
    std::u16string t = From1251(k.text_1251);
    int tw = TextWidth(t, FONT_SMALL);
    int x;
    // On a display 240 wide, a 40 pixel label starts at 4, 196 or 100 for left, right and centre.
    // Keys with other codes are not drawn.
    if (k.code == SK_LEFT) x = 4;
    else if (k.code == SK_RIGHT) x = w - 4 - tw;
    else if (k.code == SK_CENTRE) x = (w - tw) / 2;
    else continue;
    // The picture stands in only for an empty label; a key with both shows its text. For the
    // centre key, w / 2 - 4 centres the 8 pixel action mark.
    if (k.picture && t.empty()) {
      DrawFirmwarePicture(k.code == SK_CENTRE ? w / 2 - 4 : x, y1 + (sh - 10) / 2, k.picture);
      continue;
    }
    WSHDR ws(t.size());
    ws.s = t;
    // A centred label wider than the display gets a negative x, so both ends are clamped to the
    // display.
    DrawText(ws, std::max(0, x), ty, std::min(w - 1, x + tw), ty + fh - 1, FONT_SMALL, 0, kBarText);
  }
}

}  // namespace internal

}  // namespace plat
