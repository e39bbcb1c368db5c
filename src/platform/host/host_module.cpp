// Opening the backend's modules: beside the running program, then in
// ../lib/tavik from its folder.
#include "platform/host/host_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace plat_host {
namespace {

// The link names the real binary, so a start through a symlink still finds the modules beside that
// binary. If it cannot be read, the current directory stands in.
std::string ProgramDir() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : p.parent_path().string();
}

std::vector<std::string> Folders() {
  const std::string dir = ProgramDir();
  return {dir, dir + "/../lib/tavik"};
}

// The kept outcome of one file, failures included: a null table goes with the reason in why.
struct Opened {
  const void* table = nullptr;
  std::string why;
};

}  // namespace

std::string Module_SearchText() {
  std::string out;
  for (const std::string& f : Folders()) out += (out.empty() ? "" : ", ") + f;
  return out;
}

// The lock is held through loading and the entry call, so a second thread waits for the first
// one's result. As a failure is kept too, a module put in place later is not noticed during this
// run.
const void* Module_Open(const std::string& file, const char* entry, std::string* why) {
  static std::mutex mu;
  static std::map<std::string, Opened> opened;
  std::lock_guard<std::mutex> lock(mu);
  auto it = opened.find(file);
  if (it == opened.end()) {
    Opened o;
    void* lib = nullptr;
    std::string tried;
    for (const std::string& folder : Folders()) {
      const std::string path = folder + "/" + file;
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) continue;
      // RTLD_NOW makes an unresolved symbol fail here, where the next folder can still be tried,
      // not at a later call.
      lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // kept for the run
      if (lib) break;
      const char* e = dlerror();
      tried = e ? e : path;
    }
    if (!lib) {
      o.why = tried.empty() ? file + " is in none of " + Module_SearchText() : tried;
    } else if (auto fn = reinterpret_cast<const void* (*)()>(dlsym(lib, entry)); !fn) {
      o.why = file + " has no " + entry;
    } else if (const void* t = fn(); !t || *static_cast<const int*>(t) != kModuleAbi) {
      o.why = file + " is from another build of the program";
    } else {
      o.table = t;
    }
    it = opened.emplace(file, std::move(o)).first;
  }
  if (!it->second.table && why) *why = it->second.why;
  return it->second.table;
}

}  // namespace plat_host
