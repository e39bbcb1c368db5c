#include "core/domain_file_name.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>

std::string DomainFileName(const std::string& domain) {
  std::string name;
  for (size_t i = 0; i < domain.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(domain[i])));
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (c == '.' && i > 0);
    if (keep) {
      name += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      name += b;
    }
  }
  if (name.empty() || name.size() > 100) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(domain.data(), domain.size(), md, &n, EVP_sha256(), nullptr);
    name.clear();
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02x", md[i]);
      name += b;
    }
  }
  return name;
}
