// The contact information view (what the list knows of an entry, by its
// kind) and the discovery view (the features a party announced, described
// through the known-features file). Both are read-only lists of label and
// value lines in the platform's input dialog, headed "Contact Info".
// Interface context. Each view holds its own lines, so two open views never
// share a text. Building costs the length of the lines; the discovery view
// reads at most 4095 bytes of the file once per answer, and each lookup is
// linear in that text.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "contacts/contact_list.h"
#include "core/dispatch.h"
#include "core/iq.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "queries/info.h"
#include "queries/version.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

constexpr int kLineMax = 256;
constexpr int kLongLineMax = 600;   // real JID and status values
constexpr size_t kIdMax = 128;      // JID, resource, real JID, feature
constexpr size_t kStatusMax = 512;  // characters of a status text shown
constexpr size_t kKnownFeaturesMax = 4095;

const char kKnownFeaturesPath[] = "4:\\ZBin\\Tavik\\Templates\\known_features.txt";

// The first 4095 bytes of the known-features file, read at the first lookup
// of a discovery view and dropped once that view is built.
std::optional<std::string> g_known_features;

using Lines = std::vector<plat::DialogField>;

void AddLabel(Lines& lines, const char* text_1251) {
  plat::DialogField f = plat::LabelField(text_1251, kLineMax);
  f.maxlen = kLineMax;
  lines.push_back(std::move(f));
}

void AddValue(Lines& lines, plat::WSHDR text, int maxlen) {
  plat::DialogField f;
  f.kind = plat::FIELD_TEXT;
  f.text = std::move(text);
  f.text.capacity = static_cast<size_t>(maxlen);
  f.maxlen = maxlen;
  lines.push_back(std::move(f));
}

void AddUtf8Value(Lines& lines, const std::string& utf8, int maxlen = kLineMax) {
  plat::WSHDR ws = plat::AllocWS(static_cast<size_t>(maxlen));
  plat::utf8_2ws(ws, utf8, kIdMax);
  AddValue(lines, std::move(ws), maxlen);
}

void AddWordValue(Lines& lines, const char* word) {
  plat::WSHDR ws = plat::AllocWS(kLineMax);
  plat::wsprintf(ws, "%s", word);
  AddValue(lines, std::move(ws), kLineMax);
}

// "away: busy" with a status text, "away" without one. A long status is
// cut at a character boundary.
void AddStatusValue(Lines& lines, const Resource* r) {
  const char* word = PRESENCES[r->presence < PRES_COUNT ? r->presence : PRES_ONLINE];
  plat::WSHDR ws = plat::AllocWS(kLongLineMax);
  if (r->status_text) {
    plat::WSHDR status = plat::AllocWS(kStatusMax);
    plat::utf8_2ws(status, *r->status_text, kStatusMax);
    plat::wsprintf(ws, "%s: %w", word, status);
  } else {
    plat::wsprintf(ws, "%s", word);
  }
  AddValue(lines, std::move(ws), kLongLineMax);
}

int info_onkey(int, const plat::KeyEvent& ev) {
  return ev.code == plat::SK_LEFT ? -1 : 0;
}

void info_ghook(int, int cmd) {
  if (cmd == plat::DLG_HOOK_FOCUSED) plat::IdleTimerOff();
}

void OpenView(Lines lines) {
  plat::DialogDesc desc;
  desc.onkey = info_onkey;
  desc.hook = info_ghook;
  desc.softkeys = {{plat::SK_LEFT, A1251("Выбор"), 0},
                   {plat::SK_RIGHT, A1251("Назад"), 0},
                   {plat::SK_CENTRE, "", plat::PIC_ACTION}};
  desc.rc = plat::patch_input();
  desc.header_rc = plat::patch_header();
  desc.header_1251 = "Contact Info";
  plat::CreateInputDialog(desc, std::move(lines));
}

const char* KindLabel(uint8_t kind) {
  switch (kind) {
    case ENTRY_RESOURCE: return A1251("Элемент ростера");
    case ENTRY_BARE: return A1251("Оффлайн или контакт из транспорта");
    case ENTRY_ROOM: return A1251("Конференция");
    case ENTRY_OCCUPANT: return A1251("Участник конференции");
    case ENTRY_SERVICE: return A1251("Данный контакт является транспортом Jabber");
    case ENTRY_GROUP: return A1251("Группа ростера");
    default: return "";
  }
}

void OnDiscoInfoResult(const char* from, const char*, XMLNode* iq) {
  if (!Query_TakeAnswer(AskedQuery::DiscoInfo, from)) return;
  if (XMLNode* q = XML_Get_Child_With_Ns(iq, "query", "http://jabber.org/protocol/disco#info"))
    Disp_From_Disco(from, q);
}

}  // namespace

void Disp_Info(Resource* r) {
  if (!r) return;
  Contact* c = CList_ContactOfEntry(r);
  const std::string bare = c ? c->bare_jid : std::string();
  Lines lines;
  AddLabel(lines, KindLabel(r->kind));
  switch (r->kind) {
    case ENTRY_RESOURCE:
      AddLabel(lines, "JID:");
      AddUtf8Value(lines, bare);
      AddLabel(lines, A1251("Ресурс:"));
      AddUtf8Value(lines, r->resource ? *r->resource : std::string());
      if (r->real_jid()) {
        AddLabel(lines, A1251("Реальный JID:"));
        AddUtf8Value(lines, *r->real_jid(), kLongLineMax);
      }
      AddLabel(lines, A1251("Статус:"));
      AddStatusValue(lines, r);
      break;
    case ENTRY_BARE:
      AddLabel(lines, "JID:");
      AddUtf8Value(lines, bare);
      break;
    case ENTRY_OCCUPANT:
      if (r->real_jid()) {
        AddLabel(lines, A1251("Реальный JID:"));
        AddUtf8Value(lines, *r->real_jid(), kLongLineMax);
      }
      AddLabel(lines, A1251("Статус:"));
      AddStatusValue(lines, r);
      AddLabel(lines, A1251("Привилегии:"));
      AddWordValue(lines, JABBER_AFFS[r->affiliation < 5 ? r->affiliation : 0]);
      AddLabel(lines, A1251("Роль:"));
      AddWordValue(lines, JABBER_ROLS[r->role < 4 ? r->role : 0]);
      break;
    default:
      break;
  }
  OpenView(std::move(lines));
}

std::string Lookup_Known_Vars(const char* feature) {
  if (!feature) return std::string();
  if (!g_known_features) {
    std::string path = kKnownFeaturesPath;
    if (DEFAULT_DISC[0]) path[0] = DEFAULT_DISC[0];
    unsigned err = 0;
    int fd = plat::FOpen(path.c_str(), plat::A_ReadOnly | plat::A_BIN, plat::P_READ, &err);
    if (fd < 0) {
      char msg[32];
      std::snprintf(msg, sizeof msg, "Err %d", static_cast<int>(err));
      plat::ShowMSG(1, msg);
      return feature;
    }
    std::string text(kKnownFeaturesMax, '\0');
    int n = plat::FRead(fd, text.data(), static_cast<unsigned>(kKnownFeaturesMax), &err);
    plat::FClose(fd, &err);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    g_known_features = std::move(text);
  }
  if (std::optional<std::string> v = Get_Param_Value(*g_known_features, feature, true)) return *v;
  return feature;
}

void Disp_From_Disco(const char* from, XMLNode* query) {
  Lines lines;
  AddLabel(lines, "");
  AddLabel(lines, "JID:");
  AddUtf8Value(lines, from ? from : "");
  AddLabel(lines, A1251("Возможности клиента:"));
  for (XMLNode* n = query ? query->subnode.get() : nullptr; n; n = n->next.get()) {
    if (n->name != "feature") continue;
    const char* var = XML_Attr(n, "var");
    if (!var) continue;
    AddUtf8Value(lines, Lookup_Known_Vars(var));
  }
  g_known_features.reset();
  OpenView(std::move(lines));
}

void CList_Display_Popup_Info(Resource* r) {
  if (!r) return;
  Disp_Info(r);
}

void Info_Register() { Dispatch_OnIqResult(disco_id, OnDiscoInfoResult); }

void Info_Reset() { g_known_features.reset(); }
