/*
 * Tests reading an RSA private key from PEM text and signing with RS256, then the unpadded
 * URL-safe Base64 encoding. A self-signed pair from the sandbox supplies the key. Its PKCS#8 form,
 * a PKCS#1 conversion and the key after leading text are accepted. A certificate, an encrypted or
 * elliptic-curve key, a truncated PEM and empty text all fail with the same Invalid error. Each
 * signature is verified against the certificate's public key, and must not verify for altered
 * input.
 */
#include "platform/rsa_signature.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"
#include "sandbox/certs.hpp"
#include "support/key_files.hpp"

namespace {

TEST(RsaPrivateKey, ReadsUnencryptedRsaKeysAndSignsRs256) {
  const sandbox::KeyPair keys = sandbox::selfSignedRsaCertificate("flb");
  const struct {
    const char* name;
    std::string pem;
    bool accepted;
  } cases[] = {
      {"PKCS#8", keys.privateKeyPem, true},
      {"PKCS#1", support::rsaPkcs1Pem(keys.privateKeyPem), true},
      {"after other text", "key for the Salesforce app\n" + keys.privateKeyPem, true},
      {"certificate", keys.certificatePem, false},
      {"encrypted, never asks for the passphrase", support::encryptedPem(keys.privateKeyPem),
       false},
      {"elliptic curve", support::ellipticCurvePem(), false},
      {"truncated", keys.privateKeyPem.substr(0, keys.privateKeyPem.size() / 2), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<platform::RsaPrivateKey> key = platform::RsaPrivateKey::fromPem(c.pem);
    ASSERT_EQ(key.ok(), c.accepted);
    if (!key) {
      EXPECT_EQ(key.error().kind(), platform::ErrorKind::Invalid);
      EXPECT_EQ(key.error().message(), "no unencrypted RSA private key");
      continue;
    }
    const platform::Result<std::string> signature = key->signRs256("header.claims");
    ASSERT_TRUE(signature.ok()) << signature.error().message();
    EXPECT_EQ(signature->size(), 256u) << "a 2048-bit modulus";
    EXPECT_TRUE(support::verifiesRs256(keys.certificatePem, "header.claims", *signature));
    EXPECT_FALSE(support::verifiesRs256(keys.certificatePem, "header.claimz", *signature));
  }
}

// "\xfb\xff\xbf" gives -_-_, the URL alphabet's - and _ in place of + and /. Two zero bytes give
// AAA, with no = padding.
TEST(Base64Url, EncodesWithoutPaddingInTheUrlAlphabet) {
  const struct {
    std::string bytes;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"\xfb\xff\xbf", "-_-_"},
      {{"\0\0", 2}, "AAA"},
      {R"({"alg":"RS256"})", "eyJhbGciOiJSUzI1NiJ9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(platform::base64UrlEncode(c.bytes), c.encoded);
  }
}

} // namespace
