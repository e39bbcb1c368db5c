// The wiring of every module: the dispatch rows, the session hooks and the
// hooks between the feature layers. The only place that names them all.
#pragma once

// Fills the dispatch tables and sets every hook (at start-up).
void App_Register();
// Returns every module to its start state, then registers again (tests).
void App_Reset();
