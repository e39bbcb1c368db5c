/*
 * Puts the simulated phone and the program into a known online state, builds contact lists by hand
 * and reads back what was drawn. ResetAll goes first, since it clears both sides; a list then
 * grows in call order, each contact after the last one added and each resource under its contact.
 * Pictures are written as real PNG files, and the drawing readers narrow the display list down to
 * the rows.
 */
#include "ui/ui_fixture.h"

#include <zlib.h>

#include <cstring>

#include "contacts/presence.h"
#include "core/connection.h"
#include "app/wiring.h"
#include "core/session_control.h"
#include "core/session_state.h"
#include "core/settings.h"
#include "ui/alerts.h"
#include "ui/main_screen.h"

namespace uitest {

Contact* ListBuilder::AddContact(const std::string& jid, const std::string& name,
                                 uint8_t subscr, uint8_t group_id) {
  auto c = std::make_unique<Contact>();
  c->bare_jid = jid;
  c->display_name = name;
  c->subscr = subscr;
  c->group_id = group_id;
  Contact* raw = c.get();
  // The list takes ownership and the move empties c, so the raw pointer is taken beforehand.
  CList_InsertAfter(tail_, std::move(c));
  tail_ = raw;
  return raw;
}

Contact* ListBuilder::AddGroupHeader(const std::string& name, uint8_t group_id) {
  Contact* c = AddContact(name, name, SUBSCR_BOTH, group_id);
  AddResource(c, std::nullopt, PRES_ONLINE, ENTRY_GROUP);
  return c;
}

Resource* ListBuilder::AddResource(Contact* c, std::optional<std::string> resource,
                                   uint8_t presence, uint8_t kind, int unread) {
  auto r = std::make_unique<Resource>();
  r->resource = std::move(resource);  // the JID follows from c
  r->presence = presence;
  r->kind = kind;
  r->unread = unread;
  Resource* raw = r.get();
  CList_AppendResource(c, std::move(r));
  return raw;
}

// The states are set after both resets, or these could undo them. What remains is an online
// session without a socket (-1); a test that reads written bytes sets one afterwards.
void ResetAll() {
  sim::Reset();
  App_Reset();
  Session_SetLink(CS_STREAM_OPEN);
  Session_SetSock(-1);
  virt_buffer_len = 0;
  Session_SetLogin(JS_ONLINE);
  My_Presence = PRES_ONLINE;
  Quit_Required = 0;
  logmsg_set("");
}

// The length counts the data alone, the checksum covers type and data. An empty IEND has length 0
// but a checksum over 4 bytes.
static void PutChunk(std::string& out, const char* type, const std::string& data) {
  auto be32 = [&out](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  be32(static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  be32(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

void WritePng(const std::string& phone_path, int w, int h) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  for (uint32_t v : {static_cast<uint32_t>(w), static_cast<uint32_t>(h)})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xFF));
  // The explicit length keeps the three zeros, which would otherwise end the string.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  PutChunk(png, "IHDR", ihdr);
  std::string raw;
  // Each row is a filter byte 0 and 4 bytes a pixel: 2 by 3 gives 3 * 9 = 27 zeros, a fully
  // transparent picture.
  for (int y = 0; y < h; ++y) raw += std::string(1 + 4 * static_cast<size_t>(w), '\0');
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  // compress has replaced the upper bound in len with the real size.
  z.resize(len);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", "");
  WriteFile(phone_path, png);
}

std::vector<plat::DrawOp> Ops(plat::DrawOp::Kind kind) {
  std::vector<plat::DrawOp> out;
  for (const plat::DrawOp& op : sim::DisplayList())
    if (op.kind == kind && op.y1 >= plat::STATUS_BAR_H) out.push_back(op);
  return out;
}

// Rows start below the status text row: y1 = k*r + 29 + 1 with k >= 1.
std::vector<plat::DrawOp> RowRects() {
  std::vector<plat::DrawOp> out;
  const int r = plat::FontHeight(plat::FONT_SMALL) + 2;
  for (const plat::DrawOp& op : Ops(plat::DrawOp::Rect))
    if (op.y1 >= r + 30 && op.x1 == 0) out.push_back(op);
  return out;
}

// With a font height of 10, r is 12: row rectangles count from y1 42 and texts one pixel lower,
// from 43.
std::vector<plat::DrawOp> RowTexts() {
  std::vector<plat::DrawOp> out;
  const int r = plat::FontHeight(plat::FONT_SMALL) + 2;
  for (const plat::DrawOp& op : Ops(plat::DrawOp::Text))
    if (op.y1 >= r + 31) out.push_back(op);
  return out;
}

}  // namespace uitest
