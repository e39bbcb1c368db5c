// How the session core signals the layers above it. The application layer
// sets the hooks at start-up; the core never includes what is above it.
#pragma once

struct SessionHooks {
  // Redraw the main screen or the chat window if one of them is on top.
  void (*redraw)() = nullptr;
  // The login completed (Session().login is JS_LOGGED_IN): start the roster or
  // the presence of a later login.
  void (*logged_in)() = nullptr;
  // A full reconnect is starting: release what belongs to the old session
  // (joined rooms, bookmarks, the cursor, the presence timer).
  void (*full_reconnect)() = nullptr;
  // The connection is closed (its session is over): nobody's presence is
  // known any more.
  void (*connection_lost)() = nullptr;
  // The session is online, after the initial presence or a resumption
  // (worker context): whatever waited for it may go out now.
  void (*online)() = nullptr;
  // Bytes were written to the socket or the server acknowledged stanzas
  // (worker context).
  void (*sent_progress)() = nullptr;
  // The old stream cannot be resumed: the stanzas the server has not
  // acknowledged are forgotten, and what the layers above kept of the old
  // session goes (interface context).
  void (*resume_failed)() = nullptr;
};

extern SessionHooks session_hooks;

// Redraws the main screen or the chat window when one is on top.
void SMART_REDRAW();
void SessionHooks_Reset();  // tests: every hook unset
