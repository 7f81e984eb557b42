// Decoding of full Sophos Central list pages, as a run receives them.

#include <benchmark/benchmark.h>

#include <string>

#include "sophos/records.hpp"

namespace {

std::string endpointItem(int i) {
  const std::string n = std::to_string(i);
  return R"({"id":"6f1c2a7e-0000-4000-8000-)" + std::string(12 - n.size(), '0') + n +
         R"(","type":"computer","tenant":{"id":"b1f0c0de-1111-4222-8333-444455556666"},
    "hostname":"PC-COMPTA-)" +
         n +
         R"(","health":{"overall":"good","threats":{"status":"good"},"services":{"status":"good",
    "serviceDetails":[{"name":"HitmanPro.Alert service","status":"running"},
    {"name":"Sophos Anti-Virus","status":"running"},{"name":"Sophos MCS Agent","status":"running"},
    {"name":"Sophos Network Threat Protection","status":"running"}]}},
    "os":{"isServer":)" +
         (i % 5 == 0 ? "true" : "false") +
         R"(,"platform":"windows","name":"Windows 11 Pro","majorVersion":10,"minorVersion":0,
    "build":22631},"ipv4Addresses":["192.168.1.)" +
         std::to_string(i % 250) + R"("],"ipv6Addresses":["fe80::a00:27ff:fe4e:66a1"],
    "macAddresses":["08:00:27:4E:66:A1"],"associatedPerson":{"name":"ACME\\user)" +
         n + R"(","viaLogin":"ACME\\user)" + n + R"(","id":"0c2d7e55-9d8a-4d0e-8f3b-2a1b3c4d5e6f"},
    "tamperProtectionEnabled":true,"assignedProducts":[
    {"code":"coreAgent","version":"2023.2.1.5","status":"installed"},
    {"code":"interceptX","version":"2023.2.2.1","status":"installed"},
    {"code":"endpointProtection","version":"10.8.11.8","status":"installed"}],
    "lastSeenAt":"2026-03-04T16:22:31.812Z","lockdown":{"status":"notInstalled"},
    "isolation":{"status":"notIsolated","adminIsolation":false,"selfIsolation":false},
    "encryption":{"volumes":[{"volumeId":"C:","status":"encrypted"}]}})";
}

std::string firewallItem(int i) {
  const std::string n = std::to_string(i);
  return R"({"id":"c2a8f4d0-7e2b-4c1a-9f3e-)" + std::string(12 - n.size(), '0') + n +
         R"(","cluster":{"id":"cl-)" + n +
         R"(","mode":"activePassive","status":"ok","peers":[{"id":"p1-)" + n +
         R"(","serialNumber":"X21000ABCDEF1"},{"id":"p2-)" + n +
         R"(","serialNumber":"X21000ABCDEF2"}]},
    "tenant":{"id":"b1f0c0de-1111-4222-8333-444455556666"},"serialNumber":"X21000ABC)" +
         n + R"(","group":{"id":"g-1","name":"Agences"},"hostname":"fw-)" + n +
         R"(.acme.local","name":"Agence )" + n + R"(","externalIpv4Addresses":["203.0.113.)" +
         std::to_string(i % 250) +
         R"(","198.51.100.7"],"firmwareVersion":"SFOS 20.0.0 GA-Build222","model":"XGS2100_XN01_SFOS 20.0.0 GA-Build222",
    "status":{"managing":"approved","reporting":"approved","connected":true,"suspended":false},
    "statusChangedAt":"2026-02-28T09:15:02.000Z","capabilities":["firmwareUpgrade","configImport"],
    "geoLocation":{"latitude":"48.8566","longitude":"2.3522"},
    "createdBy":{"id":"u-1","type":"user","name":"Admin ACME","accountType":"tenant","accountId":"t-1"},
    "createdAt":"2024-05-17T10:11:12.345+02:00","updatedAt":"2026-03-01T08:00:00Z",
    "updatedBy":{"id":"u-2","type":"service","name":"Sophos","accountType":"partner","accountId":"p-1"}})";
}

template <class Item> std::string page(Item item) {
  std::string body = R"({"items":[)";
  for (int i = 0; i < 100; ++i) {
    if (i > 0)
      body += ',';
    body += item(i);
  }
  body += R"(],"pages":{"current":1,"size":100,"total":3,"items":250,"maxSize":500}})";
  return body;
}

template <class List> void decodePage(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    List list;
    const platform::Result<void> result = platform::json::decode(body, list);
    if (!result.ok() || list.items.size() != 100)
      state.SkipWithError(result.ok() ? "wrong item count" : result.error().message().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["page_bytes"] = static_cast<double>(body.size());
}

void BM_DecodeEndpointPage(benchmark::State& state) {
  static const std::string body = page(endpointItem);
  decodePage<sophos::EndpointPage>(state, body);
}

void BM_DecodeFirewallPage(benchmark::State& state) {
  static const std::string body = page(firewallItem);
  decodePage<sophos::FirewallPage>(state, body);
}

BENCHMARK(BM_DecodeEndpointPage);
BENCHMARK(BM_DecodeFirewallPage);

} // namespace
