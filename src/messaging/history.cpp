// History files. Add2History runs in the interface context and only builds
// the job; _add2history opens, writes and closes the file in the worker
// context, one job at a time, so records never interleave.
#include "messaging/history.h"

#include "contacts/contact_list.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"

std::string History_FileName(std::string_view bare_jid) {
  std::string name;
  name.reserve(bare_jid.size() + 4);
  for (char ch : bare_jid) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool unsafe = c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':';
    name += unsafe ? '_' : ch;
  }
  name += ".txt";
  return name;
}

void Add2History(const Contact* c, const std::string& header, const std::string& text_1251) {
  if (!c) return;
  HistoryJob job;
  job.data = "\r\n----------\r\n";
  job.data += header;
  job.data += text_1251;
  job.path = std::string(HIST_PATH) + History_FileName(c->bare_jid);
  job.size = static_cast<int32_t>(job.data.size() + 1);
  plat::RunInWorker([job = std::move(job)] { _add2history(job); });
}

void _add2history(const HistoryJob& job) {
  // UTF-8 path to 16-bit text, then to the firmware's file-name encoding.
  plat::WSHDR ws = plat::AllocWS(256);
  plat::utf8_2ws(ws, job.path, 256);
  std::string path = plat::ws_2str(ws, 256);

  const unsigned perms = plat::P_READ | plat::P_WRITE;
  unsigned err = 0;
  int fd = plat::FOpen(path.c_str(), plat::A_BIN | plat::A_Append | plat::A_ReadWrite, perms, &err);
  if (fd < 0 && err == plat::FERR_NOT_FOUND)
    fd = plat::FOpen(path.c_str(), plat::A_BIN | plat::A_Create | plat::A_ReadWrite, perms, &err);
  if (fd < 0) {
    std::string msg = A1251("Ошибка I/O #");
    msg += std::to_string(err);
    msg += A1251(" при записи истории");
    plat::SchedLock lock;
    plat::ShowMSG(1, msg.c_str());
    return;
  }
  unsigned ignored = 0;
  if (job.size > 1) plat::FWrite(fd, job.data.data(), static_cast<unsigned>(job.size - 1), &ignored);
  plat::FClose(fd, &ignored);
}
