// The chat window: a resource's log wrapped into display lines, shown page
// by page with a cursor on one message. Interface context. Wrapping costs
// the new lines only (the last wrapped line and the display tail are kept),
// and a drawing walks the lines of its page only, through an index.
#include "messaging/chat_window.h"

#include <algorithm>
#include <cstdio>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "messaging/chat_states.h"
#include "messaging/messages.h"
#include "messaging/outbox.h"
#include "messaging/sent_lines.h"
#include "platform/common/line_break.h"

Resource* Resource_Ex = nullptr;
int Message_gui_ID = 0;
std::unique_ptr<DisplayLine> MessagesList;
int32_t DispMessList_Count = 0;
int32_t OLD_MessList_Count = 0;
int32_t lines_on_page = 1;
int32_t MaxPages = 0;
int32_t CurrentPage = 0;
int32_t CurrentMessage = 0;
int32_t Cursor_Pos = 0;
int32_t CurrentMessage_Lines = 0;
uint16_t FontSize = 0;
bool Chat_LinesChanged = false;

namespace {

// The display tail, the display lines by number (0-based), the last log
// line wrapped (null: none yet) and its position.
DisplayLine* g_tail = nullptr;
std::vector<DisplayLine*> g_index;
LogMessage* g_wrapped = nullptr;
uint32_t g_wrapped_no = 0;

void ForgetLines() {
  g_tail = nullptr;
  g_index.clear();
  g_wrapped = nullptr;
  g_wrapped_no = 0;
  DispMessList_Count = 0;
  OLD_MessList_Count = 0;
}

void AppendLine(uint8_t type, uint32_t msg_no, std::u16string text) {
  auto l = std::make_unique<DisplayLine>();
  l->type = type;
  l->msg_no = msg_no;
  l->text = std::move(text);
  DisplayLine* raw = l.get();
  if (g_tail) g_tail->next = std::move(l);
  else MessagesList = std::move(l);
  g_tail = raw;
  g_index.push_back(raw);
  DispMessList_Count++;
}

}  // namespace

DisplayLine::~DisplayLine() {
  std::unique_ptr<DisplayLine> n = std::move(next);
  while (n) n = std::move(n->next);
}

std::vector<std::u16string> Chat_WrapText(const std::string& utf8) {
  plat::WSHDR ws = plat::AllocWS(utf8.size() + 1);
  plat::utf8_2ws(ws, utf8, utf8.size() + 1);
  if (ws.s.empty()) return {};
  static const plat::internal::BreakRules kChatRules{false, u"\n\r\u00A0", u""};
  return plat::internal::BreakLines(
      ws.s, plat::ScreenW() - 2, [](char16_t c) { return plat::CharWidth(c, plat::FONT_SMALL); },
      kChatRules);
}

// The first line of a conversation whose older lines were let go (they are
// in the history file); it belongs to no message.
constexpr char kOlderInHistory[] = "Более ранние сообщения — в истории";
// An own line with a mark shows it after its text: a tick once the
// receipt came, a cross and the reason once an error came back.
std::string Chat_MarkedText(const LogMessage& m) {
  if (m.type != LOG_OWN || m.mark == MARK_NONE) return m.text;
  if (m.mark == MARK_DELIVERED) return m.text + " ✓";
  std::string s = m.text + "\n✗ не доставлено";
  if (std::optional<std::string> why = SentLines_Reason(&m)) s += ": " + *why;
  return s;
}

void ParseMessagesIntoList(Resource* r) {
  if (!r) return;
  plat::SchedLock lock;
  if (!g_wrapped && DispMessList_Count == 0 && r->extra() && r->extra()->dropped != 0)
    for (std::u16string& line : Chat_WrapText(kOlderInHistory))
      AppendLine(LOG_SYSTEM, 0, std::move(line));
  LogMessage* m = g_wrapped ? g_wrapped->next.get() : r->messages();
  for (; m; m = m->next.get()) {
    uint32_t n = ++g_wrapped_no;
    for (std::u16string& line : Chat_WrapText(Chat_MarkedText(*m)))
      AppendLine(m->type, n, std::move(line));
    g_wrapped = m;
  }
}

void Calc_Pages_Data() {
  MaxPages = DispMessList_Count / lines_on_page + (DispMessList_Count % lines_on_page ? 1 : 0);
}

// Before a move up: back one page when the message above the current one
// ends before this page. Compared unsigned, so an empty window stays.
void Calc_Pages_Data_1() {
  if (static_cast<uint32_t>((CurrentPage - 1) * lines_on_page) >=
          static_cast<uint32_t>(Cursor_Pos - CurrentMessage_Lines) &&
      CurrentPage >= 2)
    CurrentPage--;
}

// After a move down: forward one page when the cursor line left this page,
// never past the last page.
void Calc_Pages_Data_2() {
  if (CurrentPage * lines_on_page < Cursor_Pos && CurrentPage < MaxPages) CurrentPage++;
}

LogMessage* GetCurMessage() {
  if (!Resource_Ex || CurrentMessage < 1) return nullptr;
  int32_t i = 1;
  for (LogMessage* m = Resource_Ex->messages(); m; m = m->next.get(), ++i)
    if (i == CurrentMessage) return m;
  return nullptr;
}

void KillDisp() {
  std::unique_ptr<DisplayLine> old;
  {
    plat::SchedLock lock;
    old = std::move(MessagesList);
    ForgetLines();
  }
}

void DbgInfo() {
  char text[160];
  std::snprintf(text, sizeof text, "Messlist_cnt=%d\nCurMessage=%d\nLines=%d\nCursor=%d, CurPage=%d",
                static_cast<int>(DispMessList_Count), static_cast<int>(CurrentMessage),
                static_cast<int>(CurrentMessage_Lines), static_cast<int>(Cursor_Pos),
                static_cast<int>(CurrentPage));
  plat::ShowMSG(2, text);
}

namespace {

int method_zero() { return 0; }
void kill_data(plat::Screen*) {}  // the window keeps no screen record

const plat::ScreenMethods kChatMethods = {
    chat::mGUI_onRedraw, chat::mGUI_onCreate, chat::mGUI_onClose, chat::mGUI_onFocus,
    chat::mGUI_onUnfocus, chat::mGUI_onKey, kill_data, method_zero, method_zero,
};

plat::Color LineColor(const DisplayLine& l, plat::Color before) {
  switch (l.type) {
    case LOG_OWN: return MESSAGEWIN_MY_BGCOLOR;
    case LOG_CHAT: return MESSAGEWIN_CH_BGCOLOR;
    case LOG_GROUPCHAT: return l.msg_no % 2 ? MESSAGEWIN_GCHAT_BGCOLOR_2 : MESSAGEWIN_GCHAT_BGCOLOR_1;
    case LOG_SYSTEM: return MESSAGEWIN_SYS_BGCOLOR;
    case LOG_STATUS: return MESSAGEWIN_STATUS_BGCOLOR;
    default: return before;  // no colour of its own
  }
}

}  // namespace

// Runs under the scheduler lock.
void Messaging_EntryReplaced(Resource* gone, Resource* replacement) {
  if (!gone || Resource_Ex != gone) return;
  Resource_Ex = replacement;
  std::unique_ptr<DisplayLine> old = std::move(MessagesList);
  ForgetLines();
  MaxPages = CurrentPage = CurrentMessage = Cursor_Pos = CurrentMessage_Lines = 0;
}

bool Messaging_EntryHeld(const Resource* r) {
  return r && r == Resource_Ex && (Message_gui_ID != 0 || edmessage_id != 0);
}

void Display_Message_List(Resource* r) {
  if (!r) return;
  KillDisp();
  Resource_Ex = r;
  FontSize = static_cast<uint16_t>(plat::FontHeight(plat::FONT_SMALL));
  lines_on_page = (plat::ScreenH() - 38) / (FontSize ? FontSize : 1);
  if (lines_on_page < 1) lines_on_page = 1;
  ParseMessagesIntoList(r);
  Calc_Pages_Data();
  CurrentPage = MaxPages;
  Cursor_Pos = DispMessList_Count;
  OLD_MessList_Count = CurrentMessage = static_cast<int32_t>(r->message_count());
  CurrentMessage_Lines = 0;
  Message_gui_ID = plat::CreateScreen({0, 0, plat::ScreenW() - 1, plat::ScreenH() - 1},
                                      &kChatMethods, nullptr, "chat");
}

namespace chat {

int mGUI_onCreate(plat::Screen* s) {
  s->state = plat::SCREEN_CREATED;
  return 0;
}

void mGUI_onClose(plat::Screen* s) {
  KillDisp();
  s->state = plat::SCREEN_CLOSED_STATE;
}

void mGUI_onFocus(plat::Screen* s) {
  plat::IdleTimerOff();
  s->state = plat::SCREEN_FOCUSED;
}

void mGUI_onUnfocus(plat::Screen* s) {
  if (s->state == plat::SCREEN_FOCUSED) s->state = plat::SCREEN_CREATED;
}

void mGUI_onRedraw(plat::Screen*) {
  Resource* r = Resource_Ex;
  if (!r) return;
  // A mark changed (a receipt, an error, a waiting line sent): every line
  // is wrapped again, the page kept in view (the last page stays the last).
  const bool outbox_changed = Outbox_TakeLineChange();
  if (Chat_LinesChanged || outbox_changed) {
    Chat_LinesChanged = false;
    const bool at_end = CurrentPage >= MaxPages;
    KillDisp();
    ParseMessagesIntoList(r);
    OLD_MessList_Count = static_cast<int32_t>(r->message_count());
    Calc_Pages_Data();
    if (at_end) CurrentPage = MaxPages;
  }
  if (r->message_count() != static_cast<uint32_t>(OLD_MessList_Count)) {
    ParseMessagesIntoList(r);
    OLD_MessList_Count = static_cast<int32_t>(r->message_count());
  }
  Terminate = 0;
  Calc_Pages_Data();
  // A window opened empty shows its first page once lines are there.
  if (CurrentPage < 1 && MaxPages > 0) CurrentPage = 1;

  const int W = plat::ScreenW(), H = plat::ScreenH(), F = FontSize;
  plat::DrawRect(0, 24, W - 1, 2 * F + 25, MESSAGEWIN_TITLE_BGCOLOR, MESSAGEWIN_TITLE_BGCOLOR);
  plat::DrawRect(0, F + 26, W - 1, H - 1, MESSAGEWIN_BGCOLOR, MESSAGEWIN_BGCOLOR);
  plat::WSHDR title = plat::AllocWS(256);
  plat::utf8_2ws(title, r->jid() + ChatStates_Text(ChatStates_Of(r->jid())), 256);
  plat::DrawText(title, 1, 25, W - 1, F + 25, plat::FONT_SMALL, 0, MESSAGEWIN_TITLE_FONT);

  CurrentMessage_Lines = 0;
  const int32_t L = lines_on_page;
  const int32_t first = (CurrentPage - 1) * L + 1;
  const int32_t last = std::min(CurrentPage * L, DispMessList_Count);
  plat::Color before = MESSAGEWIN_BGCOLOR;  // the first line of a page
  for (int32_t i = std::max(first, 1); i <= last; ++i) {
    const DisplayLine& l = *g_index[static_cast<size_t>(i - 1)];
    const int k = static_cast<int>(i - first);
    plat::Color color = LineColor(l, before);
    if (l.msg_no == static_cast<uint32_t>(CurrentMessage)) Cursor_Pos = i;
    if (Cursor_Pos == i) {
      color = MESSAGEWIN_CURSOR_BGCOLOR;
      CurrentMessage_Lines++;
      if (i < DispMessList_Count &&
          g_index[static_cast<size_t>(i)]->msg_no == static_cast<uint32_t>(CurrentMessage))
        Cursor_Pos = i + 1;
    }
    const int y = F * (k + 1) + 26;
    plat::DrawRect(0, y, W - 1, y + F, color, color);
    plat::WSHDR ws(l.text.size());
    ws.s = l.text;
    plat::DrawText(ws, 1, y, W - 1, y + F, plat::FONT_SMALL, 0, MESSAGEWIN_CHAT_FONT);
    before = color;
  }
  CList_SetUnread(r, 0);
}

namespace {

void Redraw() { plat::RedrawTop(); }

int Up() {
  Calc_Pages_Data_1();
  CurrentMessage_Lines = 0;
  if (Cursor_Pos >= 2) Cursor_Pos--;
  if (CurrentMessage >= 2) CurrentMessage--;
  Redraw();
  return 0;
}

int Down() {
  CurrentMessage_Lines = 0;
  if (Cursor_Pos < DispMessList_Count) Cursor_Pos++;
  if (Resource_Ex && CurrentMessage < static_cast<int32_t>(Resource_Ex->message_count()))
    CurrentMessage++;
  Calc_Pages_Data_2();
  Redraw();
  return 0;
}

int Top() {
  CurrentMessage_Lines = 0;
  Cursor_Pos = 1;
  CurrentMessage = 1;
  CurrentPage = 1;
  Redraw();
  return 0;
}

int End() {
  CurrentMessage_Lines = 0;
  Cursor_Pos = DispMessList_Count;
  CurrentMessage = Resource_Ex ? static_cast<int32_t>(Resource_Ex->message_count()) : 0;
  CurrentPage = MaxPages;
  Redraw();
  return 0;
}

int Debug() { DbgInfo(); return 0; }
int Close() { return 1; }
int NewMessage() { Init_Message(Resource_Ex, nullptr); return 0; }

int Quote() {
  if (LogMessage* m = GetCurMessage()) {
    std::string text = ">>" + m->text + "\n";
    Init_Message(Resource_Ex, text.c_str());
  }
  return 0;
}

int Reply() {
  LogMessage* m = GetCurMessage();
  if (m && m->type == LOG_GROUPCHAT) {
    std::string text = m->author.value_or("") + ": ";
    Init_Message(Resource_Ex, text.c_str());
  }
  return 0;
}

int ClearConversation() {
  Conversation_Clear(Resource_Ex);
  return 1;
}

constexpr plat::KeyBinding kKeys[] = {
    {plat::KEY_DOWN, plat::LEFT_SOFT, Debug},
    {plat::KEY_DOWN, plat::RIGHT_SOFT, Close},
    {plat::KEY_DOWN, plat::GREEN_BUTTON, NewMessage},
    {plat::KEY_DOWN, plat::ENTER_BUTTON, Quote},
    {plat::KEY_DOWN, plat::RIGHT_BUTTON, Reply},
    {plat::KEY_DOWN, '0', ClearConversation},
    {plat::KEY_DOWN, '1', Top},
    {plat::KEY_DOWN, '2', Up},
    {plat::KEY_DOWN, plat::UP_BUTTON, Up},
    {plat::KEY_DOWN, '8', Down},
    {plat::KEY_DOWN, plat::DOWN_BUTTON, Down},
    {plat::KEY_DOWN, '9', End},
    {plat::LONG_PRESS, '2', Up},
    {plat::LONG_PRESS, plat::UP_BUTTON, Up},
    {plat::LONG_PRESS, '8', Down},
    {plat::LONG_PRESS, plat::DOWN_BUTTON, Down},
};

}  // namespace

int mGUI_onKey(plat::Screen*, const plat::KeyEvent& ev) {
  return plat::RunKeyBinding(kKeys, ev);
}

}  // namespace chat

void ChatWindow_Reset() {
  MessagesList.reset();
  ForgetLines();
  Resource_Ex = nullptr;
  Message_gui_ID = 0;
  lines_on_page = 1;
  MaxPages = CurrentPage = CurrentMessage = Cursor_Pos = CurrentMessage_Lines = 0;
  FontSize = 0;
  Chat_LinesChanged = false;
}
