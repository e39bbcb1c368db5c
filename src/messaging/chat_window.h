// The chat window and the message editor: their state and callbacks, shared
// by the window, the editor and the template menus (interface context).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct Resource;
struct LogMessage;

// One wrapped line of the conversation.
struct DisplayLine {
  uint8_t type = 0;     // the LogMessage's type code
  uint32_t msg_no = 0;  // 1-based position of that LogMessage in the log
  std::u16string text;
  std::unique_ptr<DisplayLine> next;
  ~DisplayLine();  // releases the chain iteratively
};

// Window state.
extern Resource* Resource_Ex;  // the conversation shown, the editor's destination
extern std::unique_ptr<DisplayLine> MessagesList;
extern int32_t DispMessList_Count;
extern int32_t OLD_MessList_Count;
extern int32_t lines_on_page;
extern int32_t MaxPages;
extern int32_t CurrentPage;
extern int32_t CurrentMessage;
extern int32_t Cursor_Pos;
extern int32_t CurrentMessage_Lines;
extern uint16_t FontSize;
// Set when lines already wrapped changed (a mark, a correction): the next
// drawing wraps them all again.
extern bool Chat_LinesChanged;

// Editor state.
extern int edmessage_id;
extern std::optional<plat::WSHDR> ws_eddata;
extern int Terminate;
extern uint8_t Mess_was_sent;

constexpr size_t kEditorChars = 4096;

// Colours.
constexpr plat::Color MESSAGEWIN_TITLE_BGCOLOR{0, 0, 255, 100};
constexpr plat::Color MESSAGEWIN_TITLE_FONT{255, 255, 255, 100};
constexpr plat::Color MESSAGEWIN_BGCOLOR{255, 255, 255, 100};
constexpr plat::Color MESSAGEWIN_CHAT_FONT{0, 0, 0, 100};
constexpr plat::Color MESSAGEWIN_MY_BGCOLOR{200, 215, 255, 100};
constexpr plat::Color MESSAGEWIN_CH_BGCOLOR{233, 233, 233, 100};
constexpr plat::Color MESSAGEWIN_GCHAT_BGCOLOR_1{255, 255, 255, 100};
constexpr plat::Color MESSAGEWIN_GCHAT_BGCOLOR_2{233, 233, 233, 100};
constexpr plat::Color MESSAGEWIN_SYS_BGCOLOR{115, 170, 240, 100};
constexpr plat::Color MESSAGEWIN_STATUS_BGCOLOR{155, 255, 180, 100};
constexpr plat::Color MESSAGEWIN_CURSOR_BGCOLOR{255, 255, 0, 100};

// Wraps the log lines of r not wrapped yet. Costs the new lines only.
void ParseMessagesIntoList(Resource* r);
// Wraps one text at the window's width (W - 2) by its glyphs in font 8:
// LF, CR and the no-break space end a line; an empty text gives none.
std::vector<std::u16string> Chat_WrapText(const std::string& utf8);
void Calc_Pages_Data();
void Calc_Pages_Data_1();
void Calc_Pages_Data_2();
LogMessage* GetCurMessage();
void KillDisp();
void DbgInfo();

// Window callbacks (named apart from the main screen's own).
namespace chat {
void mGUI_onRedraw(plat::Screen* s);
int mGUI_onCreate(plat::Screen* s);
void mGUI_onClose(plat::Screen* s);
void mGUI_onFocus(plat::Screen* s);
void mGUI_onUnfocus(plat::Screen* s);
int mGUI_onKey(plat::Screen* s, const plat::KeyEvent& ev);
}  // namespace chat

// Editor callbacks.
int inp_onkey(int dlg, const plat::KeyEvent& ev);
void inp_ghook(int dlg, int cmd);
void inp_locret(int dlg);

// The templates' selection menu and the insertion into the editor.
void DispSelectMenu();
void DispTemplatesMenu();
int LoadTemplates();
void FreeTemplates();
void SetCmdToEditMessage(const char* entry_1251);
extern int Mode;
extern int tmpl_num;
extern int Select_Menu_ID;
extern int Templates_Menu_ID;

// Module resets (tests), called by Messaging_Reset.
void ChatWindow_Reset();
void Editor_Reset();
void Templates_Reset();
