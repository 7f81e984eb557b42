/*
 * Answers token requests for one Salesforce account. handle checks the method and the form, then
 * routes by grant_type to the client-credentials or JWT-bearer checks. Both of those end in
 * granted, which opens a session on the org it is given. The constructor reads the account's PEM
 * certificate once and keeps its public key in a PublicKey that frees it through OpenSSL. Every
 * refusal is a 400 JSON answer with error and error_description.
 */
#include "sandbox/salesforce_oauth.hpp"

#include <chrono>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "sandbox/encoding.hpp"
#include "sandbox/json.hpp"

namespace sandbox {
namespace {

constexpr std::string_view kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";

Reply oauthError(std::string_view error, std::string_view description) {
  return Reply(400, toJson({{"error", error}, {"error_description", description}}));
}

Reply invalidAssertion() {
  return oauthError("invalid_grant", "invalid assertion");
}

// A JWT segment is base64url-encoded JSON, and only a decodable JSON object is accepted. A segment
// that decodes to an array or a number is refused the same way as one that fails to decode.
std::optional<Json> decodedJsonPart(std::string_view part) {
  std::optional<std::string> json = base64UrlDecode(part);
  if (!json)
    return std::nullopt;
  std::optional<Json> node = parseJson(*json);
  if (!node || !node->is_object())
    return std::nullopt;
  return node;
}

// Unix time in whole seconds. It is compared with the JWT exp claim, and multiplied by 1000 it
// becomes issued_at in milliseconds.
long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

struct SalesforceTokenEndpoint::PublicKey {
  EVP_PKEY* key = nullptr;
  ~PublicKey() { EVP_PKEY_free(key); }

  // Checks an RSA-SHA256 signature over the raw header.claims text, as RS256 requires. If any
  // OpenSSL step fails the result is false, and the context is freed on both paths.
  bool verifies(std::string_view signedPart, std::string_view signature) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool good = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size(),
                                 reinterpret_cast<const unsigned char*>(signedPart.data()),
                                 signedPart.size()) == 1;
    EVP_MD_CTX_free(context);
    return good;
  }
};

SalesforceTokenEndpoint::SalesforceTokenEndpoint(const SalesforceAccount& account)
    : account_(account) {
  // With no certificate, certificateKey_ stays null. jwtBearer then refuses every assertion, while
  // client credentials still work.
  if (account_.jwtCertificatePem.empty())
    return;
  BIO* bio = BIO_new_mem_buf(account_.jwtCertificatePem.data(),
                             static_cast<int>(account_.jwtCertificatePem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr)
    throw std::runtime_error("scenario: the JWT certificate is not a PEM certificate");
  certificateKey_ = std::make_unique<PublicKey>();
  // X509_get_pubkey hands back its own reference to the key, so the key outlives the certificate
  // freed next and is released by ~PublicKey.
  certificateKey_->key = X509_get_pubkey(certificate);
  X509_free(certificate);
}

// Defined here, where PublicKey is a complete type, so the unique_ptr is able to delete it.
SalesforceTokenEndpoint::~SalesforceTokenEndpoint() = default;

Reply SalesforceTokenEndpoint::handle(const ServiceRequest& request, SalesforceOrg& org) const {
  if (request.method != "POST")
    return oauthError("invalid_request", "must use HTTP POST");
  std::map<std::string, std::string> form;
  // Only a form-encoded body is parsed. Any other content type leaves the form empty, and
  // grant_type then reads as empty, which ends in unsupported_grant_type.
  if (request.header("Content-Type").starts_with("application/x-www-form-urlencoded"))
    form = parseForm(request.body);
  if (form["grant_type"] == "client_credentials")
    return clientCredentials(request, form, org);
  if (form["grant_type"] == kJwtBearerGrant)
    return jwtBearer(request, form, org);
  return oauthError("unsupported_grant_type", "grant type not supported");
}

Reply SalesforceTokenEndpoint::clientCredentials(const ServiceRequest& request,
                                                 const std::map<std::string, std::string>& form,
                                                 SalesforceOrg& org) const {
  // The flow names no user: only the org's own My Domain tells which org is meant.
  if (!request.host.ends_with(".my.salesforce.com"))
    return oauthError("invalid_grant", "request not supported on this domain");
  // A missing field reads as empty. An empty value never matches, because an empty consumer key or
  // secret is refused before the comparison.
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  if (account_.consumerKey.empty() || field("client_id") != account_.consumerKey)
    return oauthError("invalid_client_id", "client identifier invalid");
  // With a consumer key but no secret, this flow is refused only after the client id has been
  // accepted.
  if (account_.consumerSecret.empty())
    return oauthError("invalid_grant", "no client credentials user enabled");
  if (field("client_secret") != account_.consumerSecret)
    return oauthError("invalid_client", "invalid client credentials");
  return granted(request, org);
}

Reply SalesforceTokenEndpoint::jwtBearer(const ServiceRequest& request,
                                         const std::map<std::string, std::string>& form,
                                         SalesforceOrg& org) const {
  auto assertion = form.find("assertion");
  if (assertion == form.end())
    return invalidAssertion();
  if (std::optional<Reply> refusal = assertionRefusal(assertion->second))
    return *refusal;
  return granted(request, org);
}

std::optional<Reply> SalesforceTokenEndpoint::assertionRefusal(std::string_view assertion) const {
  // Exactly two dots are required: "a.b" fails the second find and "a.b.c.d" fails the third.
  std::size_t firstDot = assertion.find('.');
  std::size_t secondDot = assertion.find('.', firstDot + 1);
  if (firstDot == std::string_view::npos || secondDot == std::string_view::npos ||
      assertion.find('.', secondDot + 1) != std::string_view::npos)
    return invalidAssertion();
  std::optional<Json> header = decodedJsonPart(assertion.substr(0, firstDot));
  std::optional<Json> claims =
      decodedJsonPart(assertion.substr(firstDot + 1, secondDot - firstDot - 1));
  std::optional<std::string> signature = base64UrlDecode(assertion.substr(secondDot + 1));
  // The algorithm is checked before any key is used, so a header that names anything but RS256
  // never reaches the verifier.
  if (!header || !claims || !signature || textMember(*header, "alg") != "RS256")
    return invalidAssertion();
  // The issuer is checked before the signature, so a wrong consumer key reports invalid_client_id
  // even when the token is unsigned. The signature is checked over the first two segments exactly
  // as sent, not over the decoded JSON.
  if (account_.consumerKey.empty() || textMember(*claims, "iss") != account_.consumerKey)
    return oauthError("invalid_client_id", "client identifier invalid");
  if (!certificateKey_ || !certificateKey_->verifies(assertion.substr(0, secondDot), *signature))
    return invalidAssertion();
  if (textMember(*claims, "aud") != account_.jwtAudience)
    return oauthError("invalid_grant", "audience is invalid");
  // An exp equal to the current second already counts as expired.
  if (numberMember(*claims, "exp") <= static_cast<double>(nowSeconds()))
    return oauthError("invalid_grant", "expired authorization code");
  if (textMember(*claims, "sub") != account_.username)
    return oauthError("invalid_grant", "user hasn't approved this consumer");
  return std::nullopt;
}

Reply SalesforceTokenEndpoint::granted(const ServiceRequest& request, SalesforceOrg& org) const {
  std::string issuedAt = std::to_string(nowSeconds() * 1000);
  // Each grant opens a new session on the org, so two token calls give two tokens that both work.
  // The signature member is 32 random bytes in base64 and is not derived from the token.
  return Reply(200, toJson({{"access_token", org.openSession()},
                            {"signature", base64Encode(randomText(32))},
                            {"scope", "api"},
                            {"instance_url", org.instanceUrl()},
                            {"id", "https://" + request.host + "/id/" + account_.orgId + "/" +
                                       std::string(kIntegrationUserId)},
                            {"token_type", "Bearer"},
                            {"issued_at", issuedAt}}));
}

} // namespace sandbox
