// The backend in use and the reset of all shared state.
#include <cstdio>
#include <cstdlib>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {
Backend* g_backend = nullptr;
}

Backend& CurrentBackend() {
  if (!g_backend) {
    std::fprintf(stderr, "tavik platform: no backend set (call sim::Reset or start the host)\n");
    std::abort();
  }
  return *g_backend;
}

void SetBackend(Backend* b) { g_backend = b; }

void ResetCommon() {
  // Screens first: their close callbacks may post messages or stop timers.
  internal::ResetBoxes();
  internal::ResetScreens();
  internal::ResetMenus();
  internal::ResetDialogs();
  internal::ResetTimers();
  internal::ResetMessages();
  internal::ResetFiles();
  internal::ResetStatusBar();
  internal::ResetLogs();
  internal::ClearDisplayList();
}

}  // namespace plat
