/*
 * Makes throwaway X.509 material with OpenSSL: an in-memory CA with an EC P-256 key, server
 * certificates that it signs, and a standalone self-signed RSA certificate, all handed back as PEM
 * text. Each certificate starts in newCertificate (random serial, validity window, public key,
 * subject name). The caller then sets its issuer name and its extensions through addExtension, and
 * signs it last so the signature covers all of that. OpenSSL objects live in Owned pointers, so
 * when check() throws they are still freed. The CA's key and certificate stay in Impl and are read
 * by issue for every server certificate.
 */
#include "sandbox/certs.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sandbox {
namespace {

// Deleter with one overload per OpenSSL type used here, so the single Owned template picks the
// right free function from the pointer type.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

// Turns a failed OpenSSL step into std::runtime_error; the label follows the fixed prefix, e.g.
// "certificate generation failed: key".
void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

// Generates a fresh EC key on the P-256 curve; the CA and each issued server certificate get their
// own key.
Owned<EVP_PKEY> newKey() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void setName(X509* cert, const std::string& commonName) {
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("fleetledgerbridge sandbox"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  // The context names issuer and subject, so that values such as "hash" (subject key identifier)
  // and "keyid:always" (authority key identifier, read from the issuer) can be resolved; the nodb
  // call means no config database is consulted.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  // The extension is added to cert and the Owned one is freed on return; -1 appends it after any
  // earlier ones.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

Owned<X509> newCertificate(EVP_PKEY* key, const std::string& commonName) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field is zero-based: 2 marks an X.509 v3 certificate, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial a positive ASN.1 INTEGER, since DER integers are
  // signed.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid back to a year ago: the end-to-end tests also run the program at a past date.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -400L * 24 * 3600);
  // The default window runs from 400 days back to two days ahead; selfSignedRsaCertificate moves
  // the end to a year ahead.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  // Issuer name and extensions are left to the caller, which must set them before signing.
  X509_set_pubkey(cert.get(), key);
  setName(cert.get(), commonName);
  return cert;
}

// Writes into a memory BIO and copies its bytes out before the BIO is freed, so the returned
// string owns the PEM text.
std::string pem(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

} // namespace

// Keeps the OpenSSL types out of the header; key signs every certificate that issue makes, and
// cert supplies their issuer name and key identifier.
struct CertificateAuthority::Impl {
  Owned<EVP_PKEY> key;
  Owned<X509> cert;
};

CertificateAuthority::CertificateAuthority() : impl_(new Impl) {
  impl_->key = newKey();
  impl_->cert = newCertificate(impl_->key.get(), "fleetledgerbridge sandbox CA");
  // Self-signed: the issuer name is the subject name, and the same certificate is passed as issuer
  // when the extensions are built.
  X509_set_issuer_name(impl_->cert.get(), X509_get_subject_name(impl_->cert.get()));
  addExtension(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Each server certificate's authority key identifier ("keyid:always" in issue) is taken from the
  // identifier set here.
  addExtension(impl_->cert.get(), impl_->cert.get(), NID_subject_key_identifier, "hash");
  // Signing comes after the name and the extensions, because changes made later would not be
  // covered by the signature; a non-positive result throws.
  check(X509_sign(impl_->cert.get(), impl_->key.get(), EVP_sha256()) > 0, "sign CA");
  // Cached once, so that certificatePem can return a reference without calling OpenSSL again.
  caCertPem_ = pem(impl_->cert.get());
}

CertificateAuthority::~CertificateAuthority() {
  delete impl_;
}

KeyPair CertificateAuthority::issue(const std::vector<std::string>& dnsNames) const {
  Owned<EVP_PKEY> key = newKey();
  // The common name is the first DNS name, or "localhost" when the list is empty; the subject alt
  // names below carry every name.
  Owned<X509> cert = newCertificate(key.get(), dnsNames.empty() ? "localhost" : dnsNames.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get()));
  std::string altNames;
  for (const std::string& name : dnsNames)
    altNames += "DNS:" + name + ",";
  altNames += "IP:127.0.0.1";
  addExtension(cert.get(), impl_->cert.get(), NID_subject_alt_name, altNames);
  addExtension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, so a client that trusts the CA certificate accepts it.
  check(X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) > 0, "sign server certificate");
  return {pem(cert.get()), pem(key.get())};
}

KeyPair selfSignedRsaCertificate(const std::string& commonName) {
  Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
  check(key != nullptr, "RSA key");
  Owned<X509> cert = newCertificate(key.get(), commonName);
  // Replaces the two-day end set by newCertificate with one a year ahead; no extensions are added.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign certificate");
  return {pem(cert.get()), pem(key.get())};
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream state after writing reflects both a failed open and a failed write.
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

} // namespace sandbox
