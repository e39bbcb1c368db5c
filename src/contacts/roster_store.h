// The roster kept on the drive for roster versioning (XEP-0237): the
// account, the server's version and every item as the server gave it, in
// the server's order. A login whose roster has not changed gets an empty
// answer, and the list is built from the file through the same fill as a
// roster result, so its order is exactly the one a fresh roster gives.
//
// The file, ROSTER_STORE_PATH, is text: "TAVIK-ROSTER 1", the account's
// bare JID, the version, one item per line (its XML), then "END" and the
// CRC-32 of everything before that line in hex. It is written to a
// temporary file, synced and renamed over the old one; a file that does
// not read back whole (another account, a bad checksum, another format)
// is ignored and replaced at the next save. Interface context.
#pragma once

#include <optional>
#include <string>

struct XMLNode;

constexpr char ROSTER_STORE_PATH[] = "4:\\ZBin\\etc\\Tavik.roster";

// The version to ask for: the stored one when the file holds this
// account's roster, none otherwise (then "" asks for versioning).
std::optional<std::string> RosterStore_Version(const std::string& account);
// Fills the list from the stored items (FillRoster). False when there is
// no usable file for the account.
bool RosterStore_Fill(const std::string& account);
// A whole roster (a result with items): replaces what is stored.
void RosterStore_SaveResult(const std::string& account, const char* ver,
                            const XMLNode* first_item);
// A push: each item replaces the stored one of its JID, is added at the
// end when new, and is dropped with subscription "remove"; the version
// becomes ver. Nothing is stored without a version.
void RosterStore_ApplyPush(const std::string& account, const char* ver,
                           const XMLNode* first_item);
// The item as one line of XML, as the store keeps it (what the fill reads).
std::string RosterStore_ItemLine(const XMLNode* item);
void RosterStore_Reset();  // tests: forgets what was read
