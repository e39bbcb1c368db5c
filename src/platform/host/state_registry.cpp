/*
 * Keeps process-wide state behind free functions: a list of provider callbacks, a mutex-guarded
 * secret, and a quit flag with an optional handler.
 */
#include "platform/host/state_registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/platform.h"

namespace plat_host {
namespace {
std::vector<std::function<StateValues()>> g_providers;
std::function<void()> g_quit;
bool g_quit_requested = false;
std::mutex g_secret_mu;
std::string g_secret;

// Matches "pass" anywhere, ignoring ASCII case: "UserPassword" is withheld, and so is "Compass".
bool LooksLikePassword(const std::string& name) {
  std::string low(name);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return low.find("pass") != std::string::npos;
}
}  // namespace

void RegisterStateProvider(std::function<StateValues()> provider) {
  g_providers.push_back(std::move(provider));
}

StateValues CollectState() {
  StateValues out;
  // Providers run anew on each call; duplicate names are all kept.
  for (auto& p : g_providers)
    for (auto& kv : p())
      if (!LooksLikePassword(kv.first)) out.push_back(std::move(kv));
  return out;
}

void ClearStateProviders() { g_providers.clear(); }

void SetControlSecret(const std::string& secret) {
  std::lock_guard<std::mutex> lk(g_secret_mu);
  g_secret = secret;
}

std::string ControlSecret() {
  std::lock_guard<std::mutex> lk(g_secret_mu);
  // The copy is made before the lock is released.
  return g_secret;
}

void SetQuitHandler(std::function<void()> handler) { g_quit = std::move(handler); }

bool QuitRequested() { return g_quit_requested; }
void ClearQuitRequest() { g_quit_requested = false; }

void RequestQuit() {
  // Set before the handler runs, so QuitRequested() is already true inside it; it stays set until
  // ClearQuitRequest().
  g_quit_requested = true;
  if (g_quit) g_quit();
  else plat::CloseMainTask();
}

}  // namespace plat_host
