// The status selection menu "Выбор статуса" (six presences) and the status
// dialog "Статус" (status text and priority). The left soft key of the menu
// sends the chosen presence at once; its centre key opens the dialog, whose
// green or left soft key sends and closes both. Sending is Send_Presence,
// handed to the worker context with a copy of the request. Interface
// context; every step costs the length of the texts typed.
#include "ui/status_menu.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/presence.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"
#include "xml/text_codec.h"

namespace {

constexpr int kStatusItems = 6;
constexpr size_t kStatusTextMax = 256;
constexpr int kPriorityMax = 2;

// Field indexes of the dialog.
constexpr int kFieldStatus = 1;
constexpr int kFieldPriority = 3;

const char* const st_menuitems[kStatusItems] = {
    A1251("Онлайн"), A1251("Готов болтать"), A1251("Отсутствую"),
    A1251("Недоступен"), A1251("Занят"), A1251("Инвиз"),
};

int StatChange_Menu_ID = 0;
uint8_t Selected_Status = 0;
uint8_t sTerminate = 0;

// What the confirmed dialog sends, read from its fields at confirmation
// (the hook that sends runs when the fields are gone).
struct DialogInput {
  plat::WSHDR status;
  plat::WSHDR priority;
};
std::optional<DialogInput> ews;

void SendRequest(uint8_t presence, int16_t priority, std::optional<std::string> status) {
  PresenceRequest req;
  req.presence = presence;
  req.priority = priority;
  req.status_text = std::move(status);
  plat::RunInWorker([req]() mutable {
    Send_Presence(std::make_unique<PresenceRequest>(std::move(req)));
  });
}

std::vector<plat::SoftKey> SoftKeys(const char* left_1251) {
  return {{plat::SK_LEFT, left_1251, 0},
          {plat::SK_RIGHT, A1251("Назад"), 0},
          {plat::SK_CENTRE, "", plat::PIC_ACTION}};
}

// The priority field takes digits only (no negative priority): anything
// else typed is dropped, on the screen and when it is read.
plat::WSHDR PriorityDigits(int dlg) {
  plat::WSHDR f = plat::GetDialogField(dlg, kFieldPriority);
  std::u16string digits;
  for (char16_t c : f.s)
    if (c >= u'0' && c <= u'9') digits += c;
  f.s = std::move(digits);
  return f;
}

void KeepDigits(int dlg) {
  plat::WSHDR digits = PriorityDigits(dlg);
  if (digits.s != plat::GetDialogField(dlg, kFieldPriority).s)
    plat::SetDialogField(dlg, kFieldPriority, digits);
}

int ed1_onkey(int dlg, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return 0;
  if (ev.code == plat::GREEN_BUTTON || ev.code == plat::SK_LEFT) {
    ews = DialogInput{plat::GetDialogField(dlg, kFieldStatus), PriorityDigits(dlg)};
    sTerminate = 1;
    plat::CloseScreen(StatChange_Menu_ID);
    return 1;
  }
  if (ev.code == plat::DLG_EXIT_CODE) return 1;
  return 0;
}

void ed1_ghook(int dlg, int cmd) {
  if (cmd == plat::DLG_HOOK_BEFORE_DRAW) {
    KeepDigits(dlg);
    plat::SetDialogSoftKey(dlg, plat::SoftKey{plat::SK_LEFT, "OK", 0});
  } else if (cmd == plat::DLG_HOOK_FOCUSED) {
    plat::IdleTimerOff();
  }
  if (sTerminate) {
    sTerminate = 0;
    std::optional<std::string> status;
    int16_t priority = 0;
    if (ews) {
      if (!ews->status.s.empty()) status = plat::ws_2utf8(ews->status, 4 * kStatusTextMax);
      std::string digits = plat::ws_2str(ews->priority, 15);
      priority = static_cast<int16_t>(ReadTypedNumber(digits.c_str()));
    }
    SendRequest(Selected_Status, priority, std::move(status));
  }
  if (cmd == plat::DLG_HOOK_DESTROYED) ews.reset();
}

int menu_onKey(int menu, const plat::KeyEvent& ev) {
  if (ev.kind != plat::KEY_DOWN) return 0;
  if (ev.code == plat::SK_CENTRE) {
    Selected_Status = static_cast<uint8_t>(plat::GetCurMenuItem(menu));
    Disp_AddSettings_Dialog();
    return -1;
  }
  if (ev.code == plat::SK_LEFT) {
    Selected_Status = static_cast<uint8_t>(plat::GetCurMenuItem(menu));
    sTerminate = 0;
    // Without the dialog the priority of the last broadcast is kept.
    int16_t priority;
    {
      plat::SchedLock lock;
      priority = Presence_LastPriority;
    }
    SendRequest(Selected_Status, priority, std::nullopt);
    return 1;
  }
  return 0;
}

void menu_gHook(int, int cmd) {
  if (cmd == plat::MENU_HOOK_FOCUSED) plat::IdleTimerOff();
}

// The items carry no icons; the key handler does the work.
void st_menuprocs(int menu, int n) {
  if (n < 0 || n >= kStatusItems) return;
  plat::WSHDR text = plat::AllocWS(32);
  plat::wsprintf(text, "%t", st_menuitems[n]);
  plat::SetMenuItem(menu, n, text, plat::Icon{});
}

plat::DialogField Input(const char16_t* initial, int maxlen) {
  plat::DialogField f;
  f.kind = plat::FIELD_TEXT;
  f.text = plat::AllocWS(static_cast<size_t>(maxlen));
  f.text.s = initial;
  f.maxlen = maxlen;
  return f;
}

}  // namespace

void DispStatusChangeMenu() {
  Selected_Status = 0;
  plat::MenuDesc desc;
  desc.onkey = menu_onKey;
  desc.ghook = menu_gHook;
  desc.itemproc = st_menuprocs;
  desc.softkeys = SoftKeys(A1251("Выбор"));
  desc.header_1251 = A1251("Выбор статуса");
  desc.header_rc = plat::patch_header();
  StatChange_Menu_ID = plat::CreateMenu(desc, kStatusItems);
}

void Disp_AddSettings_Dialog() {
  sTerminate = 0;
  ews.reset();
  plat::DialogDesc desc;
  desc.onkey = ed1_onkey;
  desc.hook = ed1_ghook;
  desc.softkeys = SoftKeys("OK");
  desc.rc = plat::patch_input();
  desc.header_rc = plat::patch_header();
  desc.header_1251 = A1251("Статус");
  std::vector<plat::DialogField> fields;
  fields.push_back(plat::LabelField(A1251("Введите текст статуса:")));
  fields.push_back(Input(u"", static_cast<int>(kStatusTextMax)));
  fields.push_back(plat::LabelField(A1251("Приоритет:")));
  fields.push_back(Input(u"0", kPriorityMax));
  plat::CreateInputDialog(desc, std::move(fields));
}

void StatusMenu_Reset() {
  StatChange_Menu_ID = 0;
  Selected_Status = 0;
  sTerminate = 0;
  ews.reset();
}
