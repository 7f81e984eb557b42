#pragma once
// Salesforce's OAuth 2.0 token endpoint, POST /services/oauth2/token, for the two
// server-to-server flows: client credentials (My Domain hosts only) and the JWT
// bearer flow (an RS256 assertion checked against the connected app's certificate).

#include <memory>

#include "sandbox/exchange.hpp"
#include "sandbox/salesforce_org.hpp"
#include "sandbox/scenario.hpp"

namespace sandbox {

class SalesforceTokenEndpoint {
public:
  /// Throws std::runtime_error when the account's JWT certificate cannot be read.
  explicit SalesforceTokenEndpoint(const SalesforceAccount& account);
  ~SalesforceTokenEndpoint();
  SalesforceTokenEndpoint(const SalesforceTokenEndpoint&) = delete;
  SalesforceTokenEndpoint& operator=(const SalesforceTokenEndpoint&) = delete;

  /// A token answer with a new session of `org`, or an OAuth error answer.
  Reply handle(const ServiceRequest& request, SalesforceOrg& org) const;

private:
  /// Empty when the assertion is good, else the refusal to answer.
  std::optional<Reply> assertionRefusal(std::string_view assertion) const;
  Reply clientCredentials(const ServiceRequest& request,
                          const std::map<std::string, std::string>& form, SalesforceOrg& org) const;
  Reply jwtBearer(const ServiceRequest& request, const std::map<std::string, std::string>& form,
                  SalesforceOrg& org) const;
  Reply granted(const ServiceRequest& request, SalesforceOrg& org) const;

  SalesforceAccount account_;
  struct PublicKey;
  std::unique_ptr<PublicKey> certificateKey_; ///< null when no certificate is uploaded
};

} // namespace sandbox
