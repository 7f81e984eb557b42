#include <gtest/gtest.h>

#include "sophos/billing.hpp"
#include "sophos/endpoints.hpp"
#include "sophos/firewalls.hpp"
#include "sophos/internal.hpp"
#include "sophos/tenants.hpp"

namespace sophos {
namespace {

using platform::json::decode;

TEST(TenantRecord, EveryKeyFillsItsField) {
  SophosTenants page;
  const auto result = decode(R"({"items":[{
    "sf_id_workstation":"a","sf_id_server":"b","sf_name_workstation":"c","sf_name_server":"d",
    "sf_account_id":"e","sf_abonnement_id":"f","id":"t1","name":"Acme","dataGeography":"FR",
    "serversCount":3,"workstationsCount":4,"productDescriptionServer":"g",
    "productDescriptionWorkstation":"h","productCodeServer":"i","productCodeWorkstation":"j",
    "dataRegion":"eu01","billingType":"usage","partner":{"id":"p"},"organization":{"id":"o"},
    "apiHost":"https://api-eu01.central.sophos.com","lastSeenAt":"2026-03-05T07:09:00Z",
    "unknown":{"deep":[1,2]}}],
    "pages":{"current":1,"size":100,"maxSize":1000,"total":7}})",
                             page);
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_EQ(page.Items.size(), 1u);
  const TenantEndpoint& t = page.Items[0];
  EXPECT_EQ(t.SfIDWorkstation + t.SfIDServer + t.SfNameWorkstation + t.SfNameServer +
                t.SfAccountID + t.SfAbonnementID,
            "abcdef");
  EXPECT_EQ(t.ID, "t1");
  EXPECT_EQ(t.Name, "Acme");
  EXPECT_EQ(t.DataGeography, "FR");
  EXPECT_EQ(t.ServersCount, 3);
  EXPECT_EQ(t.WorkstationsCount, 4);
  EXPECT_EQ(t.ProductDescriptionServer + t.ProductDescriptionWorkstation + t.ProductCodeServer +
                t.ProductCodeWorkstation,
            "ghij");
  EXPECT_EQ(t.DataRegion, "eu01");
  EXPECT_EQ(t.BillingType, "usage");
  EXPECT_EQ(t.Partner.ID, "p");
  EXPECT_EQ(t.Organization.ID, "o");
  EXPECT_EQ(t.APIHost, "https://api-eu01.central.sophos.com");
  EXPECT_EQ(t.LastSeenAt.year, 2026);
  EXPECT_EQ(page.Pages.Current, 1);
  EXPECT_EQ(page.Pages.Size, 100);
  EXPECT_EQ(page.Pages.MaxSize, 1000);
  EXPECT_EQ(page.Pages.Total, 7);
}

TEST(TenantRecord, ApiHostKeyMatchesInAnyCase) {
  for (const char* key : {"apiHost", "APIHOST", "ApiHost"}) {
    SCOPED_TRACE(key);
    TenantEndpoint tenant;
    EXPECT_TRUE(decode(std::string(R"({")") + key + R"(":"https://h"})", tenant).ok());
    EXPECT_EQ(tenant.APIHost, "https://h");
  }
}

TEST(FirewallRecord, EveryKeyFillsItsField) {
  resultFirewalls page;
  const auto result = decode(R"({"items":[{
    "id":"fw1","cluster":{"id":"c1","mode":"activePassive","status":"ok",
      "peers":[{"id":"fw2","serialNumber":"S2"}]},
    "tenant":{"id":"t1","name":"from list"},"serialNumber":"S1","group":{"id":"g1","name":"Sites"},
    "hostname":"fw.local","name":"Paris","externalIpv4Addresses":["1.2.3.4","5.6.7.8"],
    "firmwareVersion":"SFOS 19.5","model":"XGS2100","status":{"managing":"approved",
      "reporting":"approved","connected":true,"suspended":true},
    "statusChangedAt":"2026-01-02T03:04:05Z","capabilities":["a","b"],
    "geoLocation":{"latitude":"48.8","longitude":"2.3"},
    "createdBy":{"id":"u1","type":"user","name":"Ann","accountType":"tenant","accountId":"t1"},
    "createdAt":"2025-06-07T08:09:10.5+02:00","updatedAt":"2026-02-03T04:05:06Z",
    "updatedBy":{"id":"u2","type":"service","name":"Bob","accountType":"partner","accountId":"p1"}
  }]})",
                             page);
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_EQ(page.Items.size(), 1u);
  const Firewall& f = page.Items[0];
  EXPECT_EQ(f.ID, "fw1");
  EXPECT_EQ(f.Cluster.ID + "/" + f.Cluster.Mode + "/" + f.Cluster.Status, "c1/activePassive/ok");
  ASSERT_EQ(f.Cluster.Peers.size(), 1u);
  EXPECT_EQ(f.Cluster.Peers[0].ID + "/" + f.Cluster.Peers[0].SerialNumber, "fw2/S2");
  EXPECT_EQ(f.Tenant.ID + "/" + f.Tenant.Name, "t1/from list");
  EXPECT_EQ(f.SerialNumber, "S1");
  EXPECT_EQ(f.Group.ID + "/" + f.Group.Name, "g1/Sites");
  EXPECT_EQ(f.Hostname, "fw.local");
  EXPECT_EQ(f.Name, "Paris");
  EXPECT_EQ(f.ExternalIpv4Addresses, (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  EXPECT_EQ(f.FirmwareVersion, "SFOS 19.5");
  EXPECT_EQ(f.Model, "XGS2100");
  EXPECT_EQ(f.Status.Managing + "/" + f.Status.Reporting, "approved/approved");
  EXPECT_TRUE(f.Status.Connected);
  EXPECT_TRUE(f.Status.Suspended);
  EXPECT_EQ(f.StatusChangedAt.year, 2026);
  EXPECT_EQ(f.Capabilities, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.GeoLocation.Latitude + "/" + f.GeoLocation.Longitude, "48.8/2.3");
  EXPECT_EQ(f.CreatedBy.ID + f.CreatedBy.Type + f.CreatedBy.Name + f.CreatedBy.AccountType +
                f.CreatedBy.AccountID,
            "u1userAnntenantt1");
  EXPECT_EQ(f.UpdatedBy.ID + f.UpdatedBy.Type + f.UpdatedBy.Name + f.UpdatedBy.AccountType +
                f.UpdatedBy.AccountID,
            "u2serviceBobpartnerp1");
  EXPECT_EQ(f.UpdatedAt.month, 2);
  // The wall-clock digits and the offset written are kept.
  const platform::Timestamp& c = f.CreatedAt;
  EXPECT_EQ((std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond,
                              c.offsetSeconds}),
            (std::vector<int>{2025, 6, 7, 8, 9, 10, 500000000, 7200}));
}

TEST(FirewallRecord, CreatedAtValues) {
  struct Case {
    const char* name;
    const char* createdAt;
    bool ok;
    int hour;
    int offsetSeconds;
  };
  const Case cases[] = {
      {"null keeps the zero time", "null", true, 0, 0},
      {"Z is UTC", R"("2026-03-05T10:00:00Z")", true, 10, 0},
      {"offset kept", R"("2026-03-05T10:00:00+02:00")", true, 10, 7200},
      {"empty string is a mismatch", R"("")", false, 0, 0},
      {"no offset is a mismatch", R"("2026-03-05T10:00:00")", false, 0, 0},
      {"number is a mismatch", "1700000000", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resultFirewalls page;
    // Keys after the timestamp and the next element are still decoded.
    const auto result = decode(std::string(R"({"items":[{"id":"a","createdAt":)") + c.createdAt +
                                   R"(,"model":"XGS"},{"id":"b"}],"pages":{"total":2}})",
                               page);
    EXPECT_EQ(result.ok(), c.ok) << result.error;
    ASSERT_EQ(page.Items.size(), 2u);
    EXPECT_EQ(page.Items[0].Model, "XGS");
    EXPECT_EQ(page.Items[1].ID, "b");
    EXPECT_EQ(page.Pages.Total, 2);
    EXPECT_EQ(page.Items[0].CreatedAt.hour, c.hour);
    EXPECT_EQ(page.Items[0].CreatedAt.offsetSeconds, c.offsetSeconds);
    EXPECT_EQ(page.Items[0].CreatedAt.isZero(), c.hour == 0);
  }
}

TEST(BillingRecord, ZipAsNumberIsAnErrorButEveryOtherFieldFills) {
  resultBillingUsage usage;
  const auto result = decode(R"({"items":[{
    "partnerAccountId":"a","partnerEdiAccountNumber":"b","partnerAccountName":"c",
    "billingStartDate":"2026-02-01","billingEndDate":"2026-02-28","orderNumber":"d",
    "orderLineItemNumber":"e","accountNumberOrSerialNumber":"f","assignedAccountIdentifier":"g",
    "contactName":"h","contactEmail":"i","contactStreet":"j","contactCity":"k",
    "contactCountry":"l","contactZip":75001,"productDescription":"Central Server Protection",
    "productGroup":"Server","sku":"m","billableQuantity":12,"distributorAccountName":"n",
    "externalId":"o","accountId":"t1","productCode":"CSP"}]})",
                             usage);
  EXPECT_TRUE(result.wellFormed);
  EXPECT_FALSE(result.ok());
  ASSERT_EQ(usage.Items.size(), 1u);
  const BillingUsage& u = usage.Items[0];
  EXPECT_EQ(u.ContactZip, "");
  EXPECT_EQ(u.PartnerAccountID + u.PartnerEDIAccountNumber + u.PartnerAccountName + u.OrderNumber +
                u.OrderLineItemNumber + u.AccountNumberOrSerialNumber +
                u.AssignedAccountIdentifier + u.ContactName + u.ContactEmail + u.ContactStreet +
                u.ContactCity + u.ContactCountry + u.Sku + u.DistributorAccountName + u.ExternalID,
            "abcdefghijklmno");
  EXPECT_EQ(u.BillingStartDate + "/" + u.BillingEndDate, "2026-02-01/2026-02-28");
  EXPECT_EQ(u.ProductDescription, "Central Server Protection");
  EXPECT_EQ(u.ProductGroup, "Server");
  EXPECT_EQ(u.BillableQuantity, 12);
  EXPECT_EQ(u.AccountID, "t1");
  EXPECT_EQ(u.ProductCode, "CSP");
}

TEST(EndpointRecord, EveryKeyFillsItsFieldAndNoOsMeansWorkstation) {
  resultEndpoints page;
  const auto result = decode(R"({"items":[{
    "id":"e1","type":"computer","tenant":{"id":"t1","name":"Acme"},"hostname":"pc-1",
    "health":{"overall":"good","threats":{"status":"good"},"services":{"status":"bad",
      "serviceDetails":[{"name":"HitmanPro","status":"stopped"}]}},
    "os":{"isServer":true,"platform":"windows","name":"Windows Server 2022","majorVersion":10,
      "minorVersion":0,"build":20348},
    "ipv4Addresses":["10.0.0.1"],"ipv6Addresses":["fe80::1"],"macAddresses":["00:11:22:33:44:55"],
    "associatedPerson":{"name":"ACME\\ann","viaLogin":"ann","id":"u1"},
    "tamperProtectionEnabled":true,"assignedProducts":[{"code":"endpointProtection",
      "version":"2023.2","status":"installed"}],"lastSeenAt":"2026-03-04T05:06:07.123Z",
    "lockdown":{"status":"notInstalled","updateStatus":"none"}},
    {"id":"e2","hostname":"pc-2"}]})",
                             page);
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_EQ(page.Items.size(), 2u);
  const Endpoint& e = page.Items[0];
  EXPECT_EQ(e.ID + "/" + e.Type + "/" + e.Hostname, "e1/computer/pc-1");
  EXPECT_EQ(e.Tenant.ID + "/" + e.Tenant.Name, "t1/Acme");
  EXPECT_EQ(e.Health.Overall + "/" + e.Health.Threats.Status + "/" + e.Health.Services.Status,
            "good/good/bad");
  ASSERT_EQ(e.Health.Services.ServiceDetails.size(), 1u);
  EXPECT_EQ(e.Health.Services.ServiceDetails[0].Name + "/" +
                e.Health.Services.ServiceDetails[0].Status,
            "HitmanPro/stopped");
  EXPECT_TRUE(e.Os.IsServer);
  EXPECT_EQ(e.Os.Platform + "/" + e.Os.Name, "windows/Windows Server 2022");
  EXPECT_EQ((std::vector<std::int64_t>{e.Os.MajorVersion, e.Os.MinorVersion, e.Os.Build}),
            (std::vector<std::int64_t>{10, 0, 20348}));
  EXPECT_EQ(e.Ipv4Addresses, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(e.Ipv6Addresses, std::vector<std::string>{"fe80::1"});
  EXPECT_EQ(e.MacAddresses, std::vector<std::string>{"00:11:22:33:44:55"});
  EXPECT_EQ(e.AssociatedPerson.Name + "/" + e.AssociatedPerson.ViaLogin + "/" +
                e.AssociatedPerson.ID,
            "ACME\\ann/ann/u1");
  EXPECT_TRUE(e.TamperProtectionEnabled);
  ASSERT_EQ(e.AssignedProducts.size(), 1u);
  EXPECT_EQ(e.AssignedProducts[0].Code + "/" + e.AssignedProducts[0].Version + "/" +
                e.AssignedProducts[0].Status,
            "endpointProtection/2023.2/installed");
  EXPECT_EQ(e.LastSeenAt.nanosecond, 123000000);
  EXPECT_EQ(e.Lockdown.Status + "/" + e.Lockdown.UpdateStatus, "notInstalled/none");
  EXPECT_FALSE(page.Items[1].Os.IsServer);
}

TEST(AccessRecords, LoginAndWhoamiFill) {
  returnLogin login;
  EXPECT_TRUE(decode(R"({"access_token":"tok","errorCode":"e","expires_in":3600,"message":"m",
    "refresh_token":"r","token_type":"bearer","trackingId":"x"})",
                     login)
                  .ok());
  EXPECT_EQ(login.AccessToken + login.ErrorCode + login.Message + login.RefreshToken +
                login.TokenType + login.TrackingID,
            "tokemrbearerx");
  EXPECT_EQ(login.ExpiresIn, 3600);

  returnWhoami whoami;
  EXPECT_TRUE(decode(R"({"id":"p1","idType":"partner",
    "apiHosts":{"global":"https://api.central.sophos.com","dataRegion":{"eu":[1,"x"]}}})",
                     whoami)
                  .ok());
  EXPECT_EQ(whoami.ID + "/" + whoami.IDType, "p1/partner");
  EXPECT_EQ(whoami.APIHosts.Global, "https://api.central.sophos.com");
  ASSERT_NE(whoami.APIHosts.DataRegion.find("eu"), nullptr);
}

TEST(Records, BodyThatIsNotJsonLeavesEverythingEmpty) {
  returnLogin login;
  SophosTenants tenants;
  EXPECT_FALSE(decode("Unauthorized", login).wellFormed);
  EXPECT_FALSE(decode("Unauthorized", tenants).wellFormed);
  EXPECT_EQ(login.AccessToken, "");
  EXPECT_TRUE(tenants.Items.empty());
  EXPECT_EQ(tenants.Pages.Total, 0);
}

TEST(FirewallCluster, Prettier) {
  const std::vector<ClusterPeer> threePeers{{"P1", "N1"}, {"P2", "N2"}, {"P3", "N3"}};
  struct Case {
    const char* name;
    FirewallCluster cluster;
    bool enabled;
    std::string text;
  };
  const Case cases[] = {
      {"no id and no peers: no cluster, whatever mode and status",
       {"", "activePassive", "ok", {}},
       false,
       ""},
      {"no id but a peer",
       {"", "M", "S", {{"P1", "N1"}}},
       true,
       "ID du cluster : \nMode de cluster : M\nStatut du cluster : S\n\nPairs du cluster :\n"
       "(1) ID Firewall : P1\n(1) N° de série : N1\n"},
      {"id and no peers",
       {"X", "M", "S", {}},
       true,
       "ID du cluster : X\nMode de cluster : M\nStatut du cluster : S\n\nPairs du cluster :"},
      {"two peers",
       {"X", "M", "S", {{"P1", "N1"}, {"P2", "N2"}}},
       true,
       "ID du cluster : X\nMode de cluster : M\nStatut du cluster : S\n\nPairs du cluster :\n"
       "(1) ID Firewall : P1\n(1) N° de série : N1\n\n"
       "(2) ID Firewall : P2\n(2) N° de série : N2\n"},
      {"three peers",
       {"X", "", "", threePeers},
       true,
       "ID du cluster : X\nMode de cluster : \nStatut du cluster : \n\nPairs du cluster :\n"
       "(1) ID Firewall : P1\n(1) N° de série : N1\n\n"
       "(2) ID Firewall : P2\n(2) N° de série : N2\n\n"
       "(3) ID Firewall : P3\n(3) N° de série : N3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusterSummary summary = c.cluster.Prettier();
    EXPECT_EQ(summary.clusterEnable, c.enabled);
    EXPECT_EQ(summary.clusterInformations, c.text);
  }
}

} // namespace
} // namespace sophos
