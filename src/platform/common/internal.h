// Shared state of the platform's common code that the backends and the
// common modules reach across files. Not for the application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/display_list.h"

namespace plat::internal {

// ---- main task (message_queue.cpp)
bool TaskExists();
size_t PendingMessageCount();
void ResetMessages();

// ---- timers (timers.cpp)
void ResetTimers();

// ---- drives (drives.cpp)
void ResetFiles();  // closes every open file
// A full drive for tests: every write together may add `bytes` more (-1:
// no limit); a write past it is short and fails with ENOSPC.
void SetDriveSpace(long bytes);

// ---- screens (screens.cpp)
// What a widget (menu, dialog) does in place of a screen's callbacks.
struct Widget {
  virtual ~Widget() = default;
  virtual void Draw(Screen* s) = 0;
  // Result as a screen key callback: 1 close, 0 redraw, -1 nothing.
  virtual int Key(Screen* s, const KeyEvent& ev) = 0;
  virtual void Type(Screen* s, const std::u16string& text) { (void)s; (void)text; }
  virtual void Focused(Screen* s, bool first) { (void)s; (void)first; }
  virtual void Destroyed(Screen* s) { (void)s; }
  // The header text (Windows-1251), "" when the widget has none.
  virtual std::string Title() const { return ""; }
};
// Pushes a widget screen of the given kind; returns its id.
int CreateWidgetScreen(const char* kind, std::unique_ptr<Widget> w);
Widget* WidgetOf(int id);     // null when id is not a widget screen
int ScreenCount();
int RedrawRequestCount();
void RequestRedraw();
void ResetScreens();
// Nested dispatch (keys, messages, timers): closed screens are freed when
// the outermost one ends, so a callback may close its own screen safely.
struct DispatchScope {
  DispatchScope();
  ~DispatchScope();
};

// ---- boxes (boxes.cpp)
enum class BoxKind { Notice, Error, YesNo };
struct BoxShown {
  BoxKind kind;
  int flag;
  std::string text_1251;
};
bool BoxOpen();
BoxKind TopBoxKind();
bool BoxKey(const KeyEvent& ev);  // true when a box took the key
void DrawBoxes();
std::vector<std::string> OpenBoxTexts();  // bottom to top
// Every box asked for, kept only while KeepBoxHistory(true) (the sim's
// record for tests; the program keeps none).
const std::vector<BoxShown>& BoxHistory();
void ClearBoxHistory();
void KeepBoxHistory(bool keep);
void ResetBoxes();

// ---- drawing (drawing.cpp, display_list.cpp)
void ClearDisplayList();
void RecordOp(DrawOp op);
std::u16string From1251(const std::string& text);
// Width of a text in a font, by the backend's character widths.
int TextWidth(const std::u16string& text, int font);
// Splits a text into lines no wider than width (cut at characters; breaks
// at spaces where it can, and at '\n').
std::vector<std::u16string> WrapText(const std::u16string& text, int font, int width);
// The soft-key bar at the bottom with the three soft keys.
void DrawSoftKeys(const std::vector<SoftKey>& keys);
// A firmware picture (checked or unchecked box, action mark) at (x, y).
void DrawFirmwarePicture(int x, int y, int picture);
// The header bar below the status bar.
void DrawHeaderBar(const Rect& rc, const std::u16string& text);

// ---- status bar (status_bar.cpp)
void DrawStatusBar();
void ResetStatusBar();
void SetStatusIdleIcon(const std::string& phone_path);
const std::string& StatusIdleIcon();
void SetStatusVibra(int power);

// ---- logs for the sim (sound_log.cpp)
struct PlayLog { std::string folder, name; int volume; };
const std::vector<PlayLog>& Plays();
const std::vector<std::string>& OpenedWithProgram();
void KeepPlayLog(bool keep);  // off: nothing is recorded
void ResetLogs();

// Physical key code to the code a menu or dialog key callback receives.
int WidgetKeyCode(int physical);

}  // namespace plat::internal

namespace plat::internal {
// ---- menus (menus.cpp) and dialogs (dialogs.cpp), for the sim
int MenuCount();
std::vector<std::string> MenuItemsUtf8(int menu_id);
std::vector<Icon> MenuIcons(int menu_id);
void SetMenuCursor(int menu_id, int n);
void ResetMenus();
}  // namespace plat::internal

namespace plat::internal {
void ResetDialogs();
// The fields of an open dialog (none for another id), for the sim.
std::vector<DialogField> DialogFields(int dlg_id);
}  // namespace plat::internal
