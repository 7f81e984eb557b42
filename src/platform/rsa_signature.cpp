/*
 * Loads an RSA private key from PEM text and makes RS256 signatures with OpenSSL's EVP interface.
 * fromPem reads the text through a memory BIO and refuses an encrypted key with a passphrase
 * callback that fails. The key it gets is owned by a Key that frees it, and copies of
 * RsaPrivateKey share that Key through a shared pointer to const. signRs256 first asks for the
 * signature's size, then signs into a string of that size.
 */
#include "platform/rsa_signature.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace platform {

namespace {

// An encrypted key would make OpenSSL ask for its passphrase on the terminal; an
// unattended job refuses it instead.
int refusePassphrase(char*, int, int, void*) {
  return -1;
}

// Empties OpenSSL's error queue and returns one fixed message, so no OpenSSL detail reaches the
// error text.
Error signingError() {
  // OpenSSL's queue would otherwise hold this failure until an unrelated later call.
  ERR_clear_error();
  return Error(ErrorKind::Invalid, "the RS256 signature could not be made");
}

} // namespace

struct RsaPrivateKey::Key {
  EVP_PKEY* pkey;
  explicit Key(EVP_PKEY* owned) : pkey(owned) {}
  ~Key() { EVP_PKEY_free(pkey); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

RsaPrivateKey::RsaPrivateKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
RsaPrivateKey::~RsaPrivateKey() = default;
RsaPrivateKey::RsaPrivateKey(const RsaPrivateKey&) = default;
RsaPrivateKey& RsaPrivateKey::operator=(const RsaPrivateKey&) = default;

Result<RsaPrivateKey> RsaPrivateKey::fromPem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey =
      bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio, nullptr, refusePassphrase, nullptr);
  BIO_free(bio);
  // A key of any type other than RSA is freed and refused with the same message as unreadable
  // text.
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return Error(ErrorKind::Invalid, "no unencrypted RSA private key");
  }
  return RsaPrivateKey(std::make_shared<const Key>(pkey));
}

Result<std::string> RsaPrivateKey::signRs256(std::string_view data) const {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  // The first EVP_DigestSign call, with no output buffer, only reports the signature's size into
  // `length`.
  if (context == nullptr ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes, data.size()) != 1)
    return signingError();
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes, data.size()) != 1)
    return signingError();
  // The second call stores the length it wrote, which may be less than the size first reported, so
  // the string is cut to it.
  signature.resize(length);
  return signature;
}

} // namespace platform
