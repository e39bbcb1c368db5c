// The hooks the layer above sets, and the redraw request that uses one.
#include "core/session_hooks.h"

SessionHooks session_hooks;

void SMART_REDRAW() {
  if (session_hooks.redraw) session_hooks.redraw();
}

void SessionHooks_Reset() { session_hooks = SessionHooks{}; }
