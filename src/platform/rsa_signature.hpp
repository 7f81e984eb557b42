#pragma once
// RSA private keys and RS256 signatures (RSASSA-PKCS1-v1_5 with SHA-256), as JSON Web
// Tokens use them.

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

/// An RSA private key held in memory. Copies share the key; safe to use from several
/// threads at once.
class RsaPrivateKey {
public:
  /// The first private key of PEM text, in PKCS#8 ("BEGIN PRIVATE KEY") or PKCS#1
  /// ("BEGIN RSA PRIVATE KEY") form. An Invalid error when the text holds no unencrypted
  /// RSA private key; its message never quotes the text.
  static Result<RsaPrivateKey> fromPem(std::string_view pem);

  /// The RS256 signature of `data`: the raw signature bytes (as long as the modulus).
  Result<std::string> signRs256(std::string_view data) const;

  ~RsaPrivateKey();
  RsaPrivateKey(const RsaPrivateKey&);
  RsaPrivateKey& operator=(const RsaPrivateKey&);

private:
  struct Key;
  explicit RsaPrivateKey(std::shared_ptr<const Key> key);
  std::shared_ptr<const Key> key_;
};

} // namespace platform
