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
// and ".txt" when the JID can be a file name exactly (no '\', '/', ':' or
// control bytes, every character in the phone's file-name encoding, at most
// 200 bytes, and not ending like a hashed name). Any other JID gets a
// readable prefix (at most 120 bytes, those characters as '_'), '~', 12 hex
// digits of a hash of the whole JID and ".txt", so every JID has its own
// file and the name is one plain segment in the folder. O(length).
std::string History_FileName(std::string_view bare_jid);
// Worker context: appends the record to its file in one write, making the
// file when it is missing. A short write is cut off again, so the file
// keeps whole records only. A failure shows "Ошибка I/O #%u при записи
// истории" once for the file; later failures of that file are silent until
// one of its records is written.
void _add2history(const HistoryJob& job);
void History_Reset();  // tests
