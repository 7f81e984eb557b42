// The cost of masking the run's secrets in each line the run log writes.

#include <benchmark/benchmark.h>

#include "platform/secret_mask.hpp"

namespace {

/// The secrets of a run: the settings' (some with bytes that escaping changes), the
/// webhook's pieces, a Sophos Central token and a Salesforce session id.
platform::SecretMask runSecrets() {
  platform::SecretMask mask;
  for (const char* secret :
       {"s3cr&t=Sophos+key value", "p@ss<&>'\"word", "TOKENxyz123456789012345",
        "CS-9f8e7d&6c5b=4a+x",
        "/powerautomate/automations/direct/workflows/7c5e0a91d2b34f68/"
        "triggers/manual/paths/invoke",
        "api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=kX9-2qLz_SIGNATURE-c0ffee",
        "kX9-2qLz_SIGNATURE-c0ffee", "/triggers/manual/run",
        "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJodHRwczovL2lkLnNvcGhvcy5jb20ifQ.c2lnbmF0dXJl",
        "00D7Q000004fLbK!AQ8AQNvJ1m2k3l4m5n6o7p8q9r0s1t2u3v4w5x6y7z8"})
    mask.add(secret);
  return mask;
}

void BM_MaskTypicalLine(benchmark::State& state) {
  const platform::SecretMask mask = runSecrets();
  const std::string line = "Réponse refusée par Sophos Central pour 'https://api-eu01.central."
                           "sophos.com/endpoint/v1/endpoints?pageSize=500' : code HTTP 503";
  for (auto _ : state)
    benchmark::DoNotOptimize(mask.apply(line));
}

void BM_MaskEchoedBody(benchmark::State& state) {
  const platform::SecretMask mask = runSecrets();
  std::string body = "POST /services/Soap/u/51.0 HTTP/1.1\r\nAuthorization: Bearer "
                     "00D7Q000004fLbK!AQ8AQNvJ1m2k3l4m5n6o7p8q9r0s1t2u3v4w5x6y7z8\r\n\r\n";
  while (body.size() < 2048)
    body += "<n1:password>p@ss&lt;&amp;&gt;&#39;&#34;wordTOKENxyz123456789012345</n1:password>";
  for (auto _ : state)
    benchmark::DoNotOptimize(mask.apply(body));
}

BENCHMARK(BM_MaskTypicalLine);
BENCHMARK(BM_MaskEchoedBody);

} // namespace
