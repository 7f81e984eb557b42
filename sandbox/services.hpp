#pragma once
// The fake outside services, dispatched on the Host of a request: the Sophos
// Central identity service, global API and tenant APIs, the Salesforce login and
// data API, and the Teams incoming webhook.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/salesforce_org.hpp"
#include "sandbox/scenario.hpp"

namespace sandbox {

/// One request as the services see it, path and query still escaped.
struct ServiceRequest {
  std::string host;
  std::string method;
  std::string path;                              ///< without the query
  std::string target;                            ///< path and query
  std::multimap<std::string, std::string> query; ///< decoded query parameters
  std::string body;
  std::string header(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> headers;
};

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
  Reply teams(const ServiceRequest& request) const;
  bool bearerValid(const ServiceRequest& request) const;
  const ScenarioTenant* tenant(std::string_view id) const;

  Scenario scenario_;
  SalesforceOrg org_;
  mutable std::mutex tokenMutex_;
  std::string accessToken_;
};

} // namespace sandbox
