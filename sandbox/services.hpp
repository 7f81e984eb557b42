#pragma once
// The fake outside services, dispatched on the Host of a request: the Sophos
// Central identity service, global API and tenant APIs, the Salesforce login and
// data API, and the Teams webhooks.

#include <chrono>
#include <deque>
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

/// The key of the page that starts at item `offset` of a list paged by key; opaque, and
/// like Sophos Central's, it holds characters that a query must escape.
std::string pageKey(std::size_t offset);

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
  /// A call of the data API on a live session: `rest` is the path after /vNN.0/.
  Reply dataApi(const ServiceRequest& request, const std::string& version, const std::string& rest);
  /// The sObject Collections calls, from API version 42.0.
  Reply collections(const ServiceRequest& request, const std::string& version,
                    const std::string& rest);
  /// Whether the request carries a live access token, counting one call on it.
  bool useToken(const ServiceRequest& request);
  const ScenarioTenant* tenant(std::string_view id) const;
  /// The scenario's hostile paging for this list, or null.
  const PagingRule* pagingRule(const ServiceRequest& request) const;
  /// Whether a request to Sophos Central goes beyond the scenario's rate limit; counts it
  /// when it does not.
  bool overRateLimit(const ServiceRequest& request);

  Scenario scenario_;
  SalesforceOrg org_;
  SalesforceTokenEndpoint oauth_;
  TeamsChannel teams_;
  mutable std::mutex tokenMutex_;
  std::map<std::string, int> tokenCalls_; ///< calls made with each issued token
  std::mutex rateMutex_;
  std::deque<std::chrono::steady_clock::time_point> recentSophosRequests_; ///< the last second's
};

} // namespace sandbox
