#pragma once
// Private keys in the PEM forms that a user may hand the program, and the check of an
// RS256 signature, for the tests of the JWT bearer login.

#include <string>

namespace support {

/// The RSA key of `privateKeyPem` (PKCS#8) in its PKCS#1 form, "BEGIN RSA PRIVATE KEY".
std::string rsaPkcs1Pem(const std::string& privateKeyPem);

/// The key of `privateKeyPem` encrypted with the passphrase "passphrase".
std::string encryptedPem(const std::string& privateKeyPem);

/// A new elliptic curve (P-256) private key, PKCS#8.
std::string ellipticCurvePem();

/// Whether `signature` is the RS256 signature of `data` by the key of the certificate.
bool verifiesRs256(const std::string& certificatePem, const std::string& data,
                   const std::string& signature);

} // namespace support
