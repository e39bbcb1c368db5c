// The client's identity, the version and disco#info replies and requests.
#pragma once

#include <optional>
#include <string>

extern const char VERSION_NAME[];  // "Tavik"
extern const char VERSION_VERS[];  // "2.8.8-Z"
constexpr int VERSION_REV = 1436;
extern const char CMP_DATE[];      // build date, "Mmm dd yyyy"
extern const char OS[];            // "NewSGOLD_ELKA_ELF-Platform"

void Send_Version_Request(const char* jid);
void Send_DiscoInfo_Request(const char* jid);
// Worker context; id may be none.
void Report_VersionInfo(std::optional<std::string> id, std::string jid);
void Report_DiscoInfo(std::optional<std::string> id, std::string jid);
