#pragma once
// A throwaway certificate authority, made in memory, and server certificates
// that it signs for given host names. Used by the sandbox and by the tests.

#include <string>
#include <vector>

namespace sandbox {

struct KeyPair {
  std::string certificatePem;
  std::string privateKeyPem;
};

class CertificateAuthority {
public:
  /// Makes a new self-signed CA (EC P-256 key, valid for a day).
  CertificateAuthority();
  ~CertificateAuthority();
  CertificateAuthority(const CertificateAuthority&) = delete;
  CertificateAuthority& operator=(const CertificateAuthority&) = delete;

  /// The CA certificate, to be trusted by clients (SSL_CERT_FILE).
  const std::string& certificatePem() const { return caCertPem_; }

  /// A server certificate for the given DNS names (and 127.0.0.1), signed by this CA.
  KeyPair issue(const std::vector<std::string>& dnsNames) const;

private:
  struct Impl;
  Impl* impl_;
  std::string caCertPem_;
};

/// A new RSA 2048 key (PKCS#8 PEM) and a self-signed certificate for it, valid for a
/// year: what an administrator uploads to a Salesforce connected app for the JWT flow.
KeyPair selfSignedRsaCertificate(const std::string& commonName);

/// Writes text to a file; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& content);

} // namespace sandbox
