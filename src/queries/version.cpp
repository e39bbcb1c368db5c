// How the client names itself, the version and disco#info replies, and the
// two requests a user can send to a contact's resource.
#include "queries/version.h"

#include <array>
#include <string>
#include <utility>

#include "core/iq.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/xml_parser.h"

const char VERSION_NAME[] = "Tavik";
const char VERSION_VERS[] = "2.8.8-Z";
const char OS[] = "NewSGOLD_ELKA_ELF-Platform";

namespace {

// __DATE__ is "Mmm dd yyyy" with a space in place of a leading zero.
constexpr std::array<char, 12> BuildDate() {
  std::array<char, 12> d{};
  const char* src = __DATE__;
  for (int i = 0; i < 11; ++i) d[i] = src[i];
  if (d[4] == ' ') d[4] = '0';
  d[11] = 0;
  return d;
}
constexpr std::array<char, 12> kBuildDate = BuildDate();

const char kNsVersion[] = "jabber:iq:version";
const char kNsDiscoInfo[] = "http://jabber.org/protocol/disco#info";

void _sendversionrequest(std::string jid) {
  SendIq(jid.c_str(), "get", vreq_id, kNsVersion, nullptr);
}

void _senddicoinforequest(std::string jid) {
  SendIq(jid.c_str(), "get", "Tavik_discoinfo", kNsDiscoInfo, nullptr);
}

}  // namespace

const char CMP_DATE[] = {kBuildDate[0], kBuildDate[1], kBuildDate[2], kBuildDate[3],
                         kBuildDate[4], kBuildDate[5], kBuildDate[6], kBuildDate[7],
                         kBuildDate[8], kBuildDate[9], kBuildDate[10], 0};

void Send_Version_Request(const char* jid) {
  if (!jid) return;
  plat::RunInWorker([j = std::string(jid)]() mutable { _sendversionrequest(std::move(j)); });
}

void Send_DiscoInfo_Request(const char* jid) {
  if (!jid) return;
  plat::RunInWorker([j = std::string(jid)]() mutable { _senddicoinforequest(std::move(j)); });
}

void Report_VersionInfo(std::optional<std::string> id, std::string jid) {
  std::string payload = "<name>";
  payload += Mask_Special_Syms(VERSION_NAME);
  payload += "</name><version>";
  payload += Mask_Special_Syms(VERSION_VERS);
  payload += "-r" + std::to_string(VERSION_REV) + " (";
  payload += Mask_Special_Syms(CMP_DATE);
  payload += ")</version><os>SIE-";
  payload += Mask_Special_Syms(plat::GetPhoneInfo(9));
  payload += "/";
  payload += Mask_Special_Syms(plat::GetPhoneInfo(7));
  payload += " ";
  payload += Mask_Special_Syms(OS);
  payload += "</os>";
  SendIq(jid.c_str(), "result", id ? id->c_str() : nullptr, kNsVersion, payload.c_str());
}

void Report_DiscoInfo(std::optional<std::string> id, std::string jid) {
  std::string payload =
      "<identity category='client' type='mobile'/>"
      "<feature var='http://jabber.org/protocol/disco#info'/>"
      "<feature var='jabber:iq:version'/>"
      "<feature var='http://jabber.org/protocol/muc'/>";
  if (DELIVERY_EVENTS) payload += "<feature var='jabber:x:event'/>";
  SendIq(jid.c_str(), "result", id ? id->c_str() : nullptr, kNsDiscoInfo, payload.c_str());
}
