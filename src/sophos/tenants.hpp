#pragma once
// The partner's tenant list: one tenant per item, with its device counts and the
// paging block shared by every Sophos Central list.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/time.hpp"

namespace sophos {

/// The owning partner of a tenant.
struct TenantPartner {
  std::string ID;

  static const platform::json::Fields<TenantPartner>& jsonFields();
};

/// The owning organisation of a tenant.
struct TenantOrganization {
  std::string ID;

  static const platform::json::Fields<TenantOrganization>& jsonFields();
};

/// One tenant of the partner, with its device counts and, later, its Salesforce link.
struct TenantEndpoint {
  std::string SfIDWorkstation;
  std::string SfIDServer;
  std::string SfNameWorkstation;
  std::string SfNameServer;
  std::string SfAccountID;
  std::string SfAbonnementID;
  std::string ID;
  std::string Name;
  std::string DataGeography;
  std::int64_t ServersCount = 0;
  std::int64_t WorkstationsCount = 0;
  std::string ProductDescriptionServer;
  std::string ProductDescriptionWorkstation;
  std::string ProductCodeServer;
  std::string ProductCodeWorkstation;
  std::string DataRegion;
  std::string BillingType;
  TenantPartner Partner;
  TenantOrganization Organization;
  std::string APIHost;
  platform::Timestamp LastSeenAt;

  static const platform::json::Fields<TenantEndpoint>& jsonFields();
};

/// The paging block of a list response; absent, it reads as total 0.
struct pageIndex {
  std::int64_t Current = 0;
  std::int64_t Size = 0;
  std::int64_t MaxSize = 0;
  std::int64_t Total = 0;

  static const platform::json::Fields<pageIndex>& jsonFields();
};

/// The shape that every Sophos Central list response shares: the items of one page and
/// the paging block.
template <class Item> struct ListPage {
  std::vector<Item> Items;
  pageIndex Pages;

  static const platform::json::Fields<ListPage>& jsonFields() {
    static const platform::json::Fields<ListPage> fields{
        {"items", &ListPage::Items},
        {"pages", &ListPage::Pages},
    };
    return fields;
  }
};

/// One page of the partner tenant list.
using SophosTenants = ListPage<TenantEndpoint>;

/// Page `Page` of the partner's tenant list, decoded (type mismatches ignored). A refused
/// page or a body that is not JSON is fatal: a partial tenant list is never collected.
SophosTenants getTenants(const std::string& AccessToken, const std::string& PartnerID,
                         std::int64_t Page);

} // namespace sophos
