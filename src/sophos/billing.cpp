/*
 * Works out a tenant's billing-usage address for the month before today, fetches it with the
 * partner's bearer token, decodes it through BillingUsage's field table, and copies its
 * quantities, product codes and descriptions into the tenant's server or workstation fields.
 * billingUsageURL feeds getSophosBillingUsage, whose decoded page applyBillingUsage then reads.
 */
#include "sophos/billing.hpp"

#include "platform/url.hpp"
#include "run_log.hpp"
#include "sophos/internal.hpp"

namespace sophos {

using platform::json::Fields;

const Fields<BillingUsage>& BillingUsage::jsonFields() {
  using T = BillingUsage;
  // Built once, on the first call, and shared by every later decode: each JSON key of a billing
  // line maps to the member it fills.
  static const Fields<T> fields{
      {"partnerAccountId", &T::PartnerAccountID},
      {"partnerEdiAccountNumber", &T::PartnerEDIAccountNumber},
      {"partnerAccountName", &T::PartnerAccountName},
      {"billingStartDate", &T::BillingStartDate},
      {"billingEndDate", &T::BillingEndDate},
      {"orderNumber", &T::OrderNumber},
      {"orderLineItemNumber", &T::OrderLineItemNumber},
      {"accountNumberOrSerialNumber", &T::AccountNumberOrSerialNumber},
      {"assignedAccountIdentifier", &T::AssignedAccountIdentifier},
      {"contactName", &T::ContactName},
      {"contactEmail", &T::ContactEmail},
      {"contactStreet", &T::ContactStreet},
      {"contactCity", &T::ContactCity},
      {"contactCountry", &T::ContactCountry},
      {"contactZip", &T::ContactZip},
      {"productDescription", &T::ProductDescription},
      {"productGroup", &T::ProductGroup},
      {"sku", &T::Sku},
      {"billableQuantity", &T::BillableQuantity},
      {"distributorAccountName", &T::DistributorAccountName},
      {"externalId", &T::ExternalID},
      {"accountId", &T::AccountID},
      {"productCode", &T::ProductCode},
  };
  return fields;
}

std::string billingUsageURL(const std::string& AccountID, const platform::Timestamp& today) {
  // A today in January of year Y asks for Y-1 and month 12; a today in March asks for Y and month
  // 2, written without a leading zero.
  const bool january = today.month == 1;
  const int year = january ? today.year - 1 : today.year;
  const int month = january ? 12 : today.month - 1;
  // One page of up to 1000 lines. The tenant id is escaped so that an & or = in it cannot start
  // another query parameter.
  return std::string(globalAPIBaseURL) + "/partner/v1/billing/usage/" + std::to_string(year) + "/" +
         std::to_string(month) + "?pageSize=1000&accountId=" + platform::queryEscape(AccountID) +
         "&pageTotal=true";
}

resultBillingUsage getSophosBillingUsage(const std::string& AccessToken,
                                         const std::string& PartnerID,
                                         const std::string& AccountID) {
  const std::string url = billingUsageURL(AccountID, platform::now());
  // The partner id goes in its own header next to the bearer token.
  const SophosAnswer answer =
      getRestMethodSophos(url, "Authorization", bearer(AccessToken), "X-Partner-ID", PartnerID);
  if (!answer.ok) {
    flb::logFormatted(flb::Level::Error,
                      "request billing from account '%v' through an error : '%v'", AccountID,
                      answer.body);
    refusedAnswer(url, answer.status);
  }
  resultBillingUsage usage;
  const platform::json::DecodeResult result = platform::json::decode(answer.body, usage);
  if (!result.ok()) {
    flb::logFormatted(flb::Level::Error, "unmarshall result billing failed : %v", result.error);
    unreadableAnswer(url, result.error);
  }
  return usage;
}

void applyBillingUsage(TenantEndpoint& tenant, const resultBillingUsage& usage) {
  // Lines apply in order, so of two "Server" lines the later one wins. Any other group, an empty
  // one included, fills the workstation fields, and no items leave the tenant unchanged.
  for (const BillingUsage& line : usage.Items) {
    if (line.ProductGroup == "Server") {
      tenant.ServersCount = line.BillableQuantity;
      tenant.ProductCodeServer = line.ProductCode;
      tenant.ProductDescriptionServer = line.ProductDescription;
    } else {
      tenant.WorkstationsCount = line.BillableQuantity;
      tenant.ProductCodeWorkstation = line.ProductCode;
      tenant.ProductDescriptionWorkstation = line.ProductDescription;
    }
  }
}

} // namespace sophos
