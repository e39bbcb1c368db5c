// TLS through the TLS module, opened by the first context asked for (the
// first STARTTLS or direct TLS connection), never before.
#include "platform/host/host_tls.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "platform/host/host_module.h"

namespace plat_host {
namespace {

const TlsModule* g_module = nullptr;  // set by Tls_Init, kept for the run
bool g_up = false;

}  // namespace

bool Tls_Init() {
  if (g_up) return true;
  static std::once_flag said;
  std::string why;
  g_module = static_cast<const TlsModule*>(Module_Open("tavik-tls.so", "tavik_tls_module", &why));
  if (!g_module) {
    std::call_once(said, [&] {
      std::fprintf(stderr, "tavik: no TLS: cannot load its module (%s)\n", why.c_str());
    });
    return false;
  }
  g_up = g_module->init();
  return g_up;
}

void Tls_Quit() {
  if (g_up) g_module->quit();
  g_up = false;
}

std::string Tls_NormalFingerprint(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::unique_ptr<TlsChannel> TlsChannel::Make(int fd, const std::string& domain,
                                             const std::string& pinned_sha256) {
  if (!g_up) return nullptr;
  return g_module->make(fd, domain, Tls_NormalFingerprint(pinned_sha256));
}

}  // namespace plat_host
