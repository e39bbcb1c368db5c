// Sound playing and opening files with their program, with a record of
// both for the tests (kept only while KeepPlayLog(true), as the sim asks:
// the program keeps no record, so a flood of sounds costs it nothing).
#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {
std::vector<internal::PlayLog> g_plays;
std::vector<std::string> g_opened;
bool g_keep = false;
}  // namespace

void PlayFile(const WSHDR& folder, const WSHDR& name, int volume) {
  if (volume < 0) volume = 0;
  if (volume > 6) volume = 6;
  std::string f = ws_2str(folder, 4 * folder.s.size() + 4);
  std::string n = ws_2str(name, 4 * name.s.size() + 4);
  if (g_keep)
    g_plays.push_back({ws_2utf8(folder, 4 * folder.s.size() + 4),
                     ws_2utf8(name, 4 * name.s.size() + 4), volume});
  std::string phone = f;
  if (!phone.empty() && phone.back() != '\\' && phone.back() != '/') phone += '\\';
  phone += n;
  std::string host = HostPathOf(phone.c_str());
  if (!host.empty()) CurrentBackend().PlayFile(host, volume);
}

void OpenWithAssociatedProgram(const WSHDR& path) {
  if (g_keep) g_opened.push_back(ws_2utf8(path, 4 * path.s.size() + 4));
  std::string host = HostPathOf(ws_2str(path, 4 * path.s.size() + 4).c_str());
  if (!host.empty()) CurrentBackend().OpenWithProgram(host);
}

namespace internal {
const std::vector<PlayLog>& Plays() { return g_plays; }
const std::vector<std::string>& OpenedWithProgram() { return g_opened; }
void KeepPlayLog(bool keep) {
  g_keep = keep;
  if (!keep) ResetLogs();
}
void ResetLogs() {
  g_plays.clear();
  g_opened.clear();
}
}  // namespace internal

}  // namespace plat
