#pragma once
// A tenant's monthly billing usage, the source of the counts of tenants billed by usage.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/time.hpp"
#include "sophos/tenants.hpp"

namespace sophos {

/// One line of a tenant's monthly billing usage.
struct BillingUsage {
  std::string PartnerAccountID;
  std::string PartnerEDIAccountNumber;
  std::string PartnerAccountName;
  std::string BillingStartDate;
  std::string BillingEndDate;
  std::string OrderNumber;
  std::string OrderLineItemNumber;
  std::string AccountNumberOrSerialNumber;
  std::string AssignedAccountIdentifier;
  std::string ContactName;
  std::string ContactEmail;
  std::string ContactStreet;
  std::string ContactCity;
  std::string ContactCountry;
  std::string ContactZip;
  std::string ProductDescription;
  std::string ProductGroup;
  std::string Sku;
  std::int64_t BillableQuantity = 0;
  std::string DistributorAccountName;
  std::string ExternalID;
  std::string AccountID;
  std::string ProductCode;

  static const platform::json::Fields<BillingUsage>& jsonFields();
};

/// A tenant's billing usage for one month.
using resultBillingUsage = ListPage<BillingUsage>;

/// The billing URL of a tenant for the month before `today` (December of the previous
/// year in January); the tenant id is escaped as a query component.
std::string billingUsageURL(const std::string& AccountID, const platform::Timestamp& today);

/// Last month's billing usage of tenant `AccountID`. A refused request or a body that does
/// not decode cleanly writes the error line, then ends the run: usage counts are never
/// taken from a partial answer.
resultBillingUsage getSophosBillingUsage(const std::string& AccessToken,
                                         const std::string& PartnerID,
                                         const std::string& AccountID);

/// Sets the tenant's server fields from its "Server" lines and its workstation fields
/// from the others; a later line overwrites an earlier one of the same kind.
void applyBillingUsage(TenantEndpoint& tenant, const resultBillingUsage& usage);

} // namespace sophos
