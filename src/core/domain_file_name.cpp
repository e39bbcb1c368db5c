/*
 * Builds the name byte by byte, escaping as it goes, and swaps in a fixed-length digest only once
 * the finished result proves unusable.
 */
#include "core/domain_file_name.h"

#include <cctype>
#include <cstdio>

#include "platform/crypto.h"

std::string DomainFileName(const std::string& domain) {
  std::string name;
  for (size_t i = 0; i < domain.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(domain[i])));
    // Escaping the first dot turns ".." into "%2E.", not the parent folder.
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (c == '.' && i > 0);
    if (keep) {
      name += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      name += b;
    }
  }
  // Length is measured after escaping: 34 escaped bytes make 102, over the limit.
  if (name.empty() || name.size() > 100) {
    const std::string md = plat::DigestOf(plat::Digest::kSha256, domain);
    name.clear();
    char b[3];
    for (unsigned char c : md) {
      std::snprintf(b, sizeof b, "%02x", c);
      name += b;
    }
  }
  return name;
}
