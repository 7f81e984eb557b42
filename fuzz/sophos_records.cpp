// Every kind of Sophos Central answer decoded from the same bytes, and the billing lines
// applied to a tenant.

#include "answering_transport.hpp"
#include "sophos/collect.hpp"
#include "sophos/records.hpp"

namespace {

template <class Record> Record decoded(std::string_view body) {
  Record record;
  (void)platform::json::decode(body, record);
  return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view body = fuzz::textOf(data, size);
  (void)decoded<sophos::TokenAnswer>(body);
  (void)decoded<sophos::WhoamiAnswer>(body);
  (void)decoded<sophos::TenantPage>(body);
  (void)decoded<sophos::EndpointPage>(body);
  (void)decoded<sophos::FirewallPage>(body);
  inventory::Tenant tenant;
  (void)sophos::applyBillingUsage(tenant, decoded<sophos::BillingUsage>(body));
  (void)platform::json::parse(body);
  return 0;
}
