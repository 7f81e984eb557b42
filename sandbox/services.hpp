#pragma once
// The fake outside services, dispatched on the Host of a request: the Sophos
// Central identity service, global API and tenant APIs, the Salesforce login and
// data API, and the Teams webhooks.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/exchange.hpp"
#include "sandbox/salesforce_oauth.hpp"
#include "sandbox/salesforce_org.hpp"
#include "sandbox/scenario.hpp"
#include "sandbox/teams.hpp"

namespace sandbox {

class Services {
public:
  Services(const Scenario& scenario, std::string statePath);

  /// Every host name the services answer for.
  std::vector<std::string> hosts() const;
  bool knows(std::string_view host) const;

  Reply handle(const ServiceRequest& request);

  const SalesforceOrg& salesforce() const { return org_; }

private:
  Reply identity(const ServiceRequest& request);
  Reply globalApi(const ServiceRequest& request);
  Reply tenantApi(const ServiceRequest& request);
  Reply salesforceApi(const ServiceRequest& request);
  /// The sObject Collections calls, from API version 42.0.
  Reply collections(const ServiceRequest& request, const std::string& version,
                    const std::string& rest);
  /// Whether the request carries a live access token, counting one call on it.
  bool useToken(const ServiceRequest& request);
  const ScenarioTenant* tenant(std::string_view id) const;
  /// The scenario's hostile paging for this list, or null.
  const PagingRule* pagingRule(const ServiceRequest& request) const;

  Scenario scenario_;
  SalesforceOrg org_;
  SalesforceTokenEndpoint oauth_;
  TeamsChannel teams_;
  mutable std::mutex tokenMutex_;
  std::map<std::string, int> tokenCalls_; ///< calls made with each issued token
};

} // namespace sandbox
