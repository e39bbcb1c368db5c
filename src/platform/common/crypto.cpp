// The crypto library opened with dlopen on first use; its entry points are
// looked up once, typed after the library's own declarations.
#include "platform/crypto.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef TAVIK_LIBCRYPTO
// The value is pasted into messages by literal concatenation, so an override from the build must
// be a quoted string literal too.
#define TAVIK_LIBCRYPTO "libcrypto.so.3"
#endif

namespace plat {
namespace {

// Each pointer takes its type through decltype, which never evaluates its operand, so the headers
// supply exact signatures without making the program link against the library. A pointer may be
// called only while why is empty.
struct Api {
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&HMAC) hmac = nullptr;
  decltype(&PKCS5_PBKDF2_HMAC) pbkdf2 = nullptr;
  decltype(&RAND_bytes) rand_bytes = nullptr;
  decltype(&CRYPTO_memcmp) memcmp = nullptr;
  decltype(&OPENSSL_cleanse) cleanse = nullptr;
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  std::string why;  // empty when loaded
};

// Looks up one symbol and converts it to the type of the field it fills. Only the first miss is
// written to why; later misses leave that text alone.
template <typename F>
bool Find(void* lib, const char* name, F* out, std::string* why) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  if (!*out && why->empty()) *why = std::string(name) + " not found in " TAVIK_LIBCRYPTO;
  return *out != nullptr;
}

// Fills a table in one pass. One missing symbol is enough to leave why set, which makes Need
// refuse the whole table, even the entries that were found.
Api Load() {
  Api a;
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
  // the library's names out of other libraries' lookups. The handle is never closed because the
  // table points into the loaded code.
  void* lib = dlopen(TAVIK_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);  // kept for the run
  if (!lib) {
    // dlerror clears its message when read and may return null, so it is called once and the
    // result tested.
    const char* e = dlerror();
    a.why = e ? e : "cannot open " TAVIK_LIBCRYPTO;
    return a;
  }
  std::string* w = &a.why;
  Find(lib, "EVP_md5", &a.md5, w);
  Find(lib, "EVP_sha1", &a.sha1, w);
  Find(lib, "EVP_sha256", &a.sha256, w);
  Find(lib, "EVP_Digest", &a.digest, w);
  Find(lib, "HMAC", &a.hmac, w);
  Find(lib, "PKCS5_PBKDF2_HMAC", &a.pbkdf2, w);
  Find(lib, "RAND_bytes", &a.rand_bytes, w);
  Find(lib, "CRYPTO_memcmp", &a.memcmp, w);
  Find(lib, "OPENSSL_cleanse", &a.cleanse, w);
  Find(lib, "EVP_MD_CTX_new", &a.ctx_new, w);
  Find(lib, "EVP_MD_CTX_free", &a.ctx_free, w);
  Find(lib, "EVP_DigestInit_ex", &a.init, w);
  Find(lib, "EVP_DigestUpdate", &a.update, w);
  Find(lib, "EVP_DigestFinal_ex", &a.final, w);
  return a;
}

// call_once makes concurrent first callers wait for one load. Afterwards the table is only read,
// so no lock is needed. A failed load is remembered as well and not tried again.
const Api& Lib() {
  static std::once_flag once;
  static Api api;
  std::call_once(once, [] { api = Load(); });
  return api;
}

// The library, or the program ends with the reason.
const Api& Need() {
  const Api& a = Lib();
  if (!a.why.empty()) {
    std::fprintf(stderr, "tavik: cannot load the crypto library (%s); install OpenSSL's libcrypto\n",
                 a.why.c_str());
    // _Exit skips the flushing of stdio buffers, exit handlers and static destructors, so the
    // message is flushed by hand.
    std::fflush(stderr);
    std::_Exit(1);
  }
  return a;
}

// The kSha256 case and any value outside the enum both reach the last return. DigestSize falls
// through the same way, so the two agree.
const EVP_MD* Md(const Api& a, Digest d) {
  switch (d) {
    case Digest::kMd5: return a.md5();
    case Digest::kSha1: return a.sha1();
    case Digest::kSha256: break;
  }
  return a.sha256();
}

void Refused(const char* what) {
  // The library refusing a plain digest of memory is a broken library.
  std::fprintf(stderr, "tavik: the crypto library refused %s\n", what);
  std::abort();
}

}  // namespace

// Unlike Need, this lets a caller test for the library without ending the program. On success why
// is overwritten with an empty string.
bool CryptoAvailable(std::string* why) {
  const Api& a = Lib();
  if (why) *why = a.why;
  return a.why.empty();
}

size_t DigestSize(Digest d) {
  switch (d) {
    case Digest::kMd5: return 16;
    case Digest::kSha1: return 20;
    case Digest::kSha256: break;
  }
  return 32;
}

// Returns raw bytes, not hex: the library sets n to the digest's length, for example 20 for SHA-1,
// and only that part of the buffer is copied out.
std::string DigestOf(Digest d, std::string_view data) {
  const Api& a = Need();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (a.digest(data.data(), data.size(), out, &n, Md(a, d), nullptr) != 1) Refused("a digest");
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string HmacOf(Digest d, std::string_view key, std::string_view data) {
  const Api& a = Need();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!a.hmac(Md(a, d), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n))
    Refused("an HMAC");
  return std::string(reinterpret_cast<char*>(out), n);
}

// The key is as long as the digest, so SHA-256 derives 32 raw bytes. A refusal returns an empty
// string instead of aborting as the digests do, so callers must check for it.
std::string Pbkdf2(Digest d, std::string_view password, std::string_view salt, int iterations) {
  const Api& a = Need();
  std::string out(DigestSize(d), '\0');
  if (a.pbkdf2(password.data(), static_cast<int>(password.size()),
               reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
               iterations, Md(a, d), static_cast<int>(out.size()),
               reinterpret_cast<unsigned char*>(out.data())) != 1) {
    a.cleanse(out.data(), out.size());
    return "";
  }
  return out;
}

void RandomBytes(void* buf, size_t n) {
  const Api& a = Need();
  if (a.rand_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) != 1)
    Refused("random bytes");
}

bool SecretsEqual(std::string_view x, std::string_view y) {
  // Unequal lengths return at once; equal lengths go to CRYPTO_memcmp, whose time does not depend
  // on where the bytes differ.
  if (x.size() != y.size()) return false;
  return Need().memcmp(x.data(), y.data(), x.size()) == 0;
}

// A plain memset before a buffer dies may be optimised away; the library's cleanse is not.
void Cleanse(void* p, size_t n) { Need().cleanse(p, n); }

DigestStream::DigestStream(Digest d) {
  const Api& a = Need();
  EVP_MD_CTX* ctx = a.ctx_new();
  if (!ctx || a.init(ctx, Md(a, d), nullptr) != 1) Refused("a digest");
  ctx_ = ctx;
}

// The constructor has already passed Need, so Lib is enough here and in the methods below.
DigestStream::~DigestStream() { Lib().ctx_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void DigestStream::Append(const void* data, size_t length) {
  Lib().update(static_cast<EVP_MD_CTX*>(ctx_), data, length);
}

// Finalises the context, so it is called once, after the last Append. The result equals DigestOf
// over the appended pieces joined in order.
std::string DigestStream::Finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  Lib().final(static_cast<EVP_MD_CTX*>(ctx_), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace plat
