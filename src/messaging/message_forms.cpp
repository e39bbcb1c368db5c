// Delayed stamps, corrections, headlines and subjects. Corrections keep the
// last line of each full JID (a few records, linear lookups); a line is
// checked against its contact's log before it is replaced.
#include "messaging/message_forms.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "contacts/contact_list.h"
#include "contacts/conversation_log.h"
#include "core/session_hooks.h"
#include "messaging/chat_window.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

// Bounds both the memory and the linear scans; a sender pushed out of the list can still write,
// but its next correction is treated as an ordinary message.
constexpr size_t kKept = 64;

struct Last {
  std::string from, id;
  // Not owned, and the log may drop the line while the record stays, so Conversation_Holds must
  // confirm it before any use.
  LogMessage* line;
};
std::vector<Last> g_last;

bool Is(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Reads exactly n digits at position at. The length test comes first, so a short string fails
// instead of being read past its end, and out is written only on success.
bool Digits(const std::string& s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<plat::DateTime> Message_ParseStamp(const std::string& s) {
  int y, mo, d, h, mi, se;
  size_t t;
  // The minimum length covers everything up to the seconds: here t is 11 and the last digit sits
  // at t + 7 = 18, in the compact form t is 9 and it sits at 16. The separator tests on s[t + 2]
  // and s[t + 5] rely on this.
  if (s.size() >= 19 && s[4] == '-' && s[7] == '-' && s[10] == 'T') {
    if (!Digits(s, 0, 4, &y) || !Digits(s, 5, 2, &mo) || !Digits(s, 8, 2, &d)) return std::nullopt;
    t = 11;
  } else if (s.size() >= 17 && s[8] == 'T') {
    if (!Digits(s, 0, 4, &y) || !Digits(s, 4, 2, &mo) || !Digits(s, 6, 2, &d)) return std::nullopt;
    t = 9;
  } else {
    return std::nullopt;
  }
  if (!Digits(s, t, 2, &h) || s[t + 2] != ':' || !Digits(s, t + 3, 2, &mi) || s[t + 5] != ':' ||
      !Digits(s, t + 6, 2, &se))
    return std::nullopt;
  size_t z = t + 8;
  // Fractions of a second are skipped, not rounded.
  if (z < s.size() && s[z] == '.')
    for (++z; z < s.size() && s[z] >= '0' && s[z] <= '9'; ++z) {}
  int offset = 0;  // minutes east of UTC
  if (z < s.size() && (s[z] == '+' || s[z] == '-')) {
    int oh, om;
    if (!Digits(s, z + 1, 2, &oh) || z + 3 >= s.size() || s[z + 3] != ':' ||
        !Digits(s, z + 4, 2, &om))
      return std::nullopt;
    // "+03:00" gives 180 and "-03:30" gives -210; the sign covers hours and minutes alike.
    offset = (s[z] == '+' ? 1 : -1) * (oh * 60 + om);
  } else if (z < s.size() && s[z] != 'Z') {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // Subtracting the offset turns local time into UTC, and the sum may cross midnight: 01:30 with
  // +03:00 is 30 - 180 = -150 minutes after 01:00, so 22:30 of the day before. The date is
  // therefore split out again from the result. A second of 60 passes the check and rolls into the
  // next minute.
  sys_seconds when = sys_days{ymd} + hours{h} + minutes{mi - offset} + seconds{se};
  sys_days day_of = floor<days>(when);
  year_month_day out{day_of};
  hh_mm_ss<seconds> hms{when - day_of};
  plat::DateTime dt;
  dt.year = static_cast<int>(out.year());
  dt.month = static_cast<int>(static_cast<unsigned>(out.month()));
  dt.day = static_cast<int>(static_cast<unsigned>(out.day()));
  dt.hour = static_cast<int>(hms.hours().count());
  dt.minute = static_cast<int>(hms.minutes().count());
  dt.second = static_cast<int>(hms.seconds().count());
  return dt;
}

std::optional<plat::DateTime> Message_DelayStamp(const XMLNode* msg) {
  const XMLNode* d = XML_Get_Child_With_Ns(msg, "delay", "urn:xmpp:delay");
  if (!d) d = XML_Get_Child_With_Ns(msg, "x", "jabber:x:delay");
  const char* stamp = XML_Attr(d, "stamp");
  if (!stamp) return std::nullopt;
  return Message_ParseStamp(stamp);
}

void Corrections_Track(const char* from, const char* id, LogMessage* line) {
  if (!from || !line) return;
  // Removing the old record first keeps one per full JID and moves the sender to the back, so the
  // front is the one silent longest. It also happens when the new line has no id, since the
  // earlier line is then no longer the last.
  std::erase_if(g_last, [&](const Last& l) { return l.from == from; });
  if (!id) return;
  if (g_last.size() >= kKept) g_last.erase(g_last.begin());
  g_last.push_back({from, id, line});
}

bool Corrections_Take(const XMLNode* msg, const char* from, const char* text) {
  const XMLNode* rep = XML_Get_Child_With_Ns(msg, "replace", "urn:xmpp:message-correct:0");
  const char* id = XML_Attr(rep, "id");
  if (!id || !from) return false;
  for (const Last& l : g_last) {
    // The same full JID, byte for byte: another resource may not correct.
    if (l.from != from || l.id != id) continue;
    if (!Conversation_Holds(from, l.line)) return false;
    Conversation_Correct(from, l.line, text);
    Chat_LinesChanged = true;
    // Further corrections name the same first id, or the new one's.
    if (const char* nid = XML_Attr(msg, "id"))
      for (Last& k : g_last)
        if (k.from == from) k.id = nid;
    SMART_REDRAW();
    return true;
  }
  return false;
}

bool Message_TakeHeadline(const XMLNode* msg, const char* from, const char* text) {
  if (!Is(XML_Attr(msg, "type"), "headline")) return false;
  std::string notice = std::string(from) + ": ";
  const char* subj = XML_Text(XML_Get_Child_Node_By_Name(msg, "subject"));
  // When the caller fell back to the subject for want of a body, text equals it and would appear
  // twice.
  if (subj && *subj && std::strcmp(subj, text) != 0) notice += std::string(subj) + "\n";
  notice += text;
  if (auto ansi = convUTF8_to_ANSI_STR(notice.c_str())) plat::ShowMSG(1, ansi->c_str());
  Conversation_ContactFor(from);
  // Skips the sender and the two characters of ": ", leaving subject and text for the log.
  CList_AddMessage(from, LOG_SYSTEM, notice.c_str() + std::strlen(from) + 2);
  return true;
}

std::string Message_WithSubject(const XMLNode* msg, uint8_t code, bool from_subject,
                                const char* text) {
  // With from_subject set, text already is the subject.
  if (code != LOG_NORMAL || from_subject) return text;
  const char* subj = XML_Text(XML_Get_Child_Node_By_Name(msg, "subject"));
  if (!subj || !*subj) return text;
  return std::string(subj) + "\n" + text;
}

void MessageForms_Reset() { g_last.clear(); }
