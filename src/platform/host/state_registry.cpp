#include "platform/host/state_registry.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"

namespace plat_host {
namespace {
std::vector<std::function<StateValues()>> g_providers;
std::function<void()> g_quit;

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
  for (auto& p : g_providers)
    for (auto& kv : p())
      if (!LooksLikePassword(kv.first)) out.push_back(std::move(kv));
  return out;
}

void ClearStateProviders() { g_providers.clear(); }

void SetQuitHandler(std::function<void()> handler) { g_quit = std::move(handler); }

void RequestQuit() {
  if (g_quit) g_quit();
  else plat::CloseMainTask();
}

}  // namespace plat_host
