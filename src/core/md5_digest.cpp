// MD5 over OpenSSL's EVP digest interface.
#include "core/md5_digest.h"

#include <openssl/evp.h>

#include <cstdlib>

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  // Without a digest context nothing can be authenticated: a broken crypto
  // library is not something to limp along with.
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) std::abort();
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Append(const void* data, size_t length) {
  EVP_DigestUpdate(ctx_, data, length);
}

void Md5::Finish(unsigned char digest[16]) {
  unsigned int n = 16;
  EVP_DigestFinal_ex(ctx_, digest, &n);
}
