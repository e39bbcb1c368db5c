// History files: one text file per contact or room in HIST_PATH, a record
// appended for every logged line the switches let through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/messages.h"  // Add2History

// The record handed to the worker context.
struct HistoryJob {
  std::string path;  // phone path, UTF-8
  std::string data;  // the record
  int32_t size = 0;  // data's length plus one
};

// The file name of a contact's history (without the folder): the bare JID
// and ".txt". Every ordinary JID keeps its name; the path separators '\' and
// '/', ':' and control bytes become '_', so the name is one plain segment
// and the file always lands in the folder. O(length).
std::string History_FileName(std::string_view bare_jid);
// Worker context: appends the record to its file, making the file when it
// is missing; any other failure shows "Ошибка I/O #%u при записи истории".
void _add2history(const HistoryJob& job);
