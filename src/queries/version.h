// The client's identity, the version and disco#info replies and requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/identity.h"

// Interface context. Each request remembers the JID it went to.
void Send_Version_Request(const char* jid);
void Send_DiscoInfo_Request(const char* jid);
// Worker context; id may be none.
void Report_VersionInfo(std::optional<std::string> id, std::string jid);
// with_added: today's features follow the client's own and ping; node:
// echoed in the answer's query element (a query for the caps node).
void Report_DiscoInfo(std::optional<std::string> id, std::string jid, bool with_added = false,
                      std::optional<std::string> node = std::nullopt);
// The advertised features in order: the client's own four (the fourth only
// with DELIVERY_EVENTS on) and ping, then, with with_added, today's.
std::vector<const char*> Version_Features(bool with_added);
// Fills the rows of the version and disco#info requests and of the answer
// to the user's version request.
void Version_Register();

enum class AskedQuery { Version, DiscoInfo };
// True when the user's request of that kind went to from (the full JID,
// letter case aside) and has not been answered yet; it is answered then.
// An answer from anyone else is to be dropped. Interface context.
bool Query_TakeAnswer(AskedQuery q, const char* from);
void Version_Reset();  // tests
