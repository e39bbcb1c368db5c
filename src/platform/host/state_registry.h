// Values the application shows through the control channel's `state`
// command: each provider returns name=value pairs (UTF-8). The program's
// start registers the application's providers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat_host {

using StateValues = std::vector<std::pair<std::string, std::string>>;

void RegisterStateProvider(std::function<StateValues()> provider);
// Every registered value, in registration order. Names that look like a
// password are left out.
StateValues CollectState();
void ClearStateProviders();

// The account password: replaced by asterisks wherever it would appear in
// an answer of the control channel.
void SetControlSecret(const std::string& secret);
std::string ControlSecret();

// What `quit` does; by default the main task is closed.
void SetQuitHandler(std::function<void()> handler);
void RequestQuit();
// A quit has been asked for (the program ends even if no task is running).
bool QuitRequested();
void ClearQuitRequest();

}  // namespace plat_host
