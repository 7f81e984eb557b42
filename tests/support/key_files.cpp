/*
 * Converts test private keys into other PEM forms and checks RS256 signatures with OpenSSL.
 * readKey parses a PEM key from a memory BIO, written collects what a writer puts into a memory
 * BIO as a string, and the converters pair the two. verifiesRs256 reads the public key from a PEM
 * certificate and checks a SHA-256 signature over the data.
 */
#include "support/key_files.hpp"

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace support {
namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPointer readKey(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  KeyPointer key(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr), EVP_PKEY_free);
  BIO_free(in);
  return key;
}

/// What `write` puts into a memory BIO.
template <class Write> std::string written(Write write) {
  BIO* out = BIO_new(BIO_s_mem());
  write(out);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(out);
  return text;
}

} // namespace

std::string rsaPkcs1Pem(const std::string& privateKeyPem) {
  const KeyPointer key = readKey(privateKeyPem);
  return written([&](BIO* out) {
    // The traditional writer gives the algorithm-specific form, which for an RSA key is the PKCS#1
    // layout rather than PKCS#8.
    PEM_write_bio_PrivateKey_traditional(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string encryptedPem(const std::string& privateKeyPem) {
  const KeyPointer key = readKey(privateKeyPem);
  static char passphrase[] = "passphrase";
  return written([&](BIO* out) {
    // The key is written encrypted with AES-256-CBC under the fixed passphrase above.
    PEM_write_bio_PrivateKey(out, key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase);
  });
}

std::string ellipticCurvePem() {
  // A fresh P-256 key on each call, written unencrypted.
  const KeyPointer key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  return written([&](BIO* out) {
    PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

bool verifiesRs256(const std::string& certificatePem, const std::string& data,
                   const std::string& signature) {
  BIO* in = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  // A certificate that fails to parse leaves the key null, and the check below then gives false.
  const KeyPointer key(certificate == nullptr ? nullptr : X509_get_pubkey(certificate),
                       EVP_PKEY_free);
  X509_free(certificate);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Both OpenSSL calls must return 1; any other value, or a missing key, gives false.
  const bool good =
      key != nullptr &&
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1;
  EVP_MD_CTX_free(context);
  return good;
}

} // namespace support
