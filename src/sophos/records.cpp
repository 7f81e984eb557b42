/*
 * Binds each Sophos Central answer record to its JSON keys and turns raw count text into bounded
 * integers. Every jsonFields builds its table once, as a function-local static, and returns it by
 * reference, so the JSON reader can ask for it on each decode without rebuilding it. Nested
 * records, such as the cluster and status blocks of a firewall or the os block of an endpoint, are
 * mapped as members whose own types carry their own tables. Count members are held as RawValue,
 * and countOf decides what their text means.
 */
#include "sophos/records.hpp"

#include <algorithm>
#include <charconv>

namespace sophos {

using platform::json::Fields;

const Fields<TokenAnswer>& TokenAnswer::jsonFields() {
  // The key must match the answer's spelling exactly. Since unknown keys are skipped, a misspelled
  // key leaves the member at its default instead of failing.
  static const Fields<TokenAnswer> fields{{"access_token", &TokenAnswer::accessToken}};
  return fields;
}

const Fields<WhoamiAnswer>& WhoamiAnswer::jsonFields() {
  static const Fields<WhoamiAnswer> fields{{"id", &WhoamiAnswer::id}};
  return fields;
}

const Fields<PageIndex>& PageIndex::jsonFields() {
  static const Fields<PageIndex> fields{{"total", &PageIndex::total},
                                        {"nextKey", &PageIndex::nextKey}};
  return fields;
}

const Fields<TenantItem>& TenantItem::jsonFields() {
  using T = TenantItem;
  // The two counts are mapped to RawValue rather than to integers, so that countOf, not the
  // reader, decides whether their text is a count.
  static const Fields<T> fields{
      {"id", &T::id},
      {"name", &T::name},
      {"serversCount", &T::serversCount},
      {"workstationsCount", &T::workstationsCount},
      {"productDescriptionServer", &T::productDescriptionServer},
      {"productDescriptionWorkstation", &T::productDescriptionWorkstation},
      {"productCodeServer", &T::productCodeServer},
      {"productCodeWorkstation", &T::productCodeWorkstation},
      {"billingType", &T::billingType},
      {"apiHost", &T::apiHost},
  };
  return fields;
}

const Fields<EndpointOs>& EndpointOs::jsonFields() {
  static const Fields<EndpointOs> fields{{"isServer", &EndpointOs::isServer}};
  return fields;
}

const Fields<EndpointItem>& EndpointItem::jsonFields() {
  static const Fields<EndpointItem> fields{{"id", &EndpointItem::id}, {"os", &EndpointItem::os}};
  return fields;
}

const Fields<BillingLine>& BillingLine::jsonFields() {
  static const Fields<BillingLine> fields{
      {"productGroup", &BillingLine::productGroup},
      {"billableQuantity", &BillingLine::billableQuantity},
      {"productCode", &BillingLine::productCode},
      {"productDescription", &BillingLine::productDescription},
  };
  return fields;
}

const Fields<ClusterPeerItem>& ClusterPeerItem::jsonFields() {
  static const Fields<ClusterPeerItem> fields{
      {"id", &ClusterPeerItem::id},
      {"serialNumber", &ClusterPeerItem::serialNumber},
  };
  return fields;
}

const Fields<ClusterItem>& ClusterItem::jsonFields() {
  static const Fields<ClusterItem> fields{
      {"id", &ClusterItem::id},
      {"mode", &ClusterItem::mode},
      {"status", &ClusterItem::status},
      {"peers", &ClusterItem::peers},
  };
  return fields;
}

const Fields<FirewallStatusItem>& FirewallStatusItem::jsonFields() {
  static const Fields<FirewallStatusItem> fields{
      {"connected", &FirewallStatusItem::connected},
      {"suspended", &FirewallStatusItem::suspended},
  };
  return fields;
}

const Fields<FirewallItem>& FirewallItem::jsonFields() {
  using T = FirewallItem;
  // The cluster and status keys decode into nested records through those records' own tables, and
  // createdAt decodes into platform::Timestamp.
  static const Fields<T> fields{
      {"id", &T::id},
      {"cluster", &T::cluster},
      {"serialNumber", &T::serialNumber},
      {"name", &T::name},
      {"externalIpv4Addresses", &T::externalIpv4Addresses},
      {"firmwareVersion", &T::firmwareVersion},
      {"model", &T::model},
      {"status", &T::status},
      {"createdAt", &T::createdAt},
  };
  return fields;
}

} // namespace sophos

namespace sophos {

// Works on the JSON text of the value, not on a parsed number. Empty text gives 0.
std::optional<std::int64_t> countOf(const platform::json::RawValue& value) {
  const std::string& text = value.json;
  if (text.empty())
    return 0;
  // Ten digits hold every count up to kMaxCount, and from_chars cannot overflow on them.
  if (text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t count = 0;
  // The result of from_chars is not checked because at most ten digits always parse into int64_t.
  // Leading zeros are accepted: "007" gives 7.
  std::from_chars(text.data(), text.data() + text.size(), count);
  // Ten digits still reach past the bound. "1000000000" equals kMaxCount and is kept, while
  // "1000000001" parses and is refused here.
  if (count > kMaxCount)
    return std::nullopt;
  return count;
}

} // namespace sophos
