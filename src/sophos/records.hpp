#pragma once
// The Sophos Central answers as the collection reads them. Each record keeps only the
// fields that the job reads; other keys of an answer are skipped, whatever their type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/time.hpp"

namespace sophos {

/// The answer to the token request.
struct TokenAnswer {
  std::string accessToken;

  static const platform::json::Fields<TokenAnswer>& jsonFields();
};

/// The answer of whoami: the partner identity.
struct WhoamiAnswer {
  std::string id;

  static const platform::json::Fields<WhoamiAnswer>& jsonFields();
};

/// The paging block of a list answer; absent, it reads as total 0 and no next key. A
/// list paged by key names the key of its next page, none on its last page.
struct PageIndex {
  std::int64_t total = 0;
  std::string nextKey;

  static const platform::json::Fields<PageIndex>& jsonFields();
};

/// The shape that every Sophos Central list answer shares: one page of items and the
/// paging block.
template <class Item> struct ListPage {
  std::vector<Item> items;
  PageIndex pages;

  static const platform::json::Fields<ListPage>& jsonFields() {
    static const platform::json::Fields<ListPage> fields{
        {"items", &ListPage::items},
        {"pages", &ListPage::pages},
    };
    return fields;
  }
};

/// One tenant of the partner's tenant list. Its counts and product lines stand until the
/// collection replaces them (a tenant billed by usage keeps those its billing lacks).
struct TenantItem {
  std::string id;
  std::string name;
  platform::json::RawValue serversCount; ///< a count (see `countOf`)
  platform::json::RawValue workstationsCount;
  std::string productDescriptionServer;
  std::string productDescriptionWorkstation;
  std::string productCodeServer;
  std::string productCodeWorkstation;
  std::string billingType;
  std::string apiHost;

  static const platform::json::Fields<TenantItem>& jsonFields();
};

/// The operating system of an endpoint; `isServer` decides how it is counted.
struct EndpointOs {
  bool isServer = false;

  static const platform::json::Fields<EndpointOs>& jsonFields();
};

/// One managed device of a tenant.
struct EndpointItem {
  std::string id;
  EndpointOs os;

  static const platform::json::Fields<EndpointItem>& jsonFields();
};

/// One line of a tenant's monthly billing usage.
struct BillingLine {
  std::string productGroup;
  platform::json::RawValue billableQuantity; ///< a count (see `countOf`)
  std::string productCode;
  std::string productDescription;

  static const platform::json::Fields<BillingLine>& jsonFields();
};

/// One member of a firewall cluster.
struct ClusterPeerItem {
  std::string id;
  std::string serialNumber;

  static const platform::json::Fields<ClusterPeerItem>& jsonFields();
};

/// The high-availability cluster block of a firewall.
struct ClusterItem {
  std::string id;
  std::string mode;
  std::string status;
  std::vector<ClusterPeerItem> peers;

  static const platform::json::Fields<ClusterItem>& jsonFields();
};

/// The connection state of a firewall.
struct FirewallStatusItem {
  bool connected = false;
  bool suspended = false;

  static const platform::json::Fields<FirewallStatusItem>& jsonFields();
};

/// One managed firewall of a tenant.
struct FirewallItem {
  std::string id;
  ClusterItem cluster;
  std::string serialNumber;
  std::string name;
  std::vector<std::string> externalIpv4Addresses;
  std::string firmwareVersion;
  std::string model;
  FirewallStatusItem status;
  platform::Timestamp createdAt;

  static const platform::json::Fields<FirewallItem>& jsonFields();
};

/// The largest count the job takes from Sophos Central.
inline constexpr std::int64_t kMaxCount = 1'000'000'000;

/// A count as Sophos Central gives it: a whole number from 0 to kMaxCount written in
/// digits; absent or null reads as 0. Anything else (a sign, a fraction, an exponent, a
/// text, a larger number) is not a count: nullopt.
std::optional<std::int64_t> countOf(const platform::json::RawValue& value);

using TenantPage = ListPage<TenantItem>;
using EndpointPage = ListPage<EndpointItem>;
using BillingUsage = ListPage<BillingLine>;
using FirewallPage = ListPage<FirewallItem>;

} // namespace sophos
