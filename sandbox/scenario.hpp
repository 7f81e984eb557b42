#pragma once
// A scenario: the accounts, inventory, records and faults that the sandbox
// serves, read from a JSON file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/echo.hpp"
#include "sandbox/exchange.hpp"
#include "sandbox/json.hpp"

namespace sandbox {

/// One Sophos Central tenant with everything its APIs answer about it.
struct ScenarioTenant {
  std::string id;
  std::string apiHost; ///< base URL, e.g. https://api-eu01.central.sophos.com
  Json item;           ///< the tenant object as the tenant list serves it
  std::vector<Json> endpoints;
  std::vector<Json> firewalls;
  std::vector<Json> billing; ///< billing usage lines, served for any month
};

/// A Sophos list whose pages claim a total of their own and go on past the real end.
struct PagingRule {
  std::string path;         ///< prefix of the list's path, e.g. /partner/v1/tenants
  std::string pagesTotal;   ///< the total claimed, digits as written (e.g. 9223372036854775807)
  bool repeatItems = false; ///< past the end: the last real page again; else empty pages
};

struct SophosAccount {
  std::string clientId;
  std::string clientSecret;
  std::string partnerId;
  std::vector<ScenarioTenant> tenants;
  int tokenExpiresAfterCalls = 0; ///< API calls each access token serves; 0: no limit
  std::vector<PagingRule> hostilePaging;
  /// Endpoint lists paged by number (`page`), as an older service did, instead of by
  /// key (`pageFromKey`, `page` ignored) as Sophos Central documents them.
  bool endpointsPagedByNumber = false;
  /// Requests a second that Sophos Central serves, all its hosts together; beyond, 429
  /// with Retry-After. 0: no limit.
  int rateLimit = 0;
  /// Months ("2026/11") whose billing report is not published yet: 404.
  std::vector<std::string> unpublishedBillingMonths;
};

/// A record that the org refuses to write (a validation rule, say), in single and
/// collection writes alike.
struct RecordRefusal {
  std::string externalId; ///< the record's ExternalId__c (ExternalID__c for firewalls)
  std::string category;   ///< when set, only the record whose Categorie__c is this
  std::string statusCode = "FIELD_CUSTOM_VALIDATION_EXCEPTION";
  std::string message = "Refused by a validation rule of the sandbox scenario";
  std::vector<std::string> fields;
};

struct SalesforceAccount {
  std::string loginHost = "login.salesforce.com";
  std::string instanceHost = "acme.my.salesforce.com";
  std::string orgId = "00D7Q000004fLbKUAU";
  std::string username;
  std::string password;
  std::string securityToken;
  std::string userFullName = "Integration User";
  std::string userEmail = "integration@example.com";
  std::string consumerKey;       ///< of the connected app, for the OAuth flows
  std::string consumerSecret;    ///< empty: the client credentials flow is not enabled
  std::string jwtCertificatePem; ///< uploaded to the app; empty: no JWT bearer flow
  std::string jwtAudience = "https://login.salesforce.com";
  std::string instanceUrl; ///< what logins give as the instance; empty: https://<instanceHost>
  int sessionExpiresAfterCalls = 0;    ///< REST calls a session serves; 0: no limit
  bool nextRecordsLoop = false;        ///< every query batch's nextRecordsUrl names that same batch
  int batchSize = 2000;                ///< records per query answer
  std::int64_t apiUsed = 0;            ///< API calls of the last 24 hours when the org starts
  std::int64_t apiLimit = 15000;       ///< the org's daily API allowance
  Json records = Json::object();       ///< {"Object__c": [ {field: value...} ]}, loaded at start
  std::vector<RecordRefusal> refusals; ///< writes refused by external id
  /// Fields of the schema that this org lacks, as "Object.Field" (a package deployed
  /// without them): queried or written, they are unknown columns.
  std::vector<std::string> missingFields;
};

/// A Workflows trigger "When a Teams webhook request is received": its address is
/// https://<host><path>?api-version=...&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=<sig>.
struct WorkflowTrigger {
  std::string host = "prod-00.westeurope.logic.azure.com";
  std::string path; ///< e.g. /workflows/<id>/triggers/manual/paths/invoke
  std::string sig;  ///< the credential in the query
};

struct TeamsWebhook {
  std::string host = "acme.webhook.office.com"; ///< the Office 365 connector webhook
  std::string path;                             ///< its secret path
  int status = 200;
  std::string body = "1";
  std::vector<WorkflowTrigger> workflows;
};

/// A planned misbehaviour for requests that match host, method and path prefix.
struct Fault {
  enum class Kind { Answer, Reset, Truncate, Stall, Oversized, Endless, Latency, Echo, Drip };
  std::string host;       ///< empty: any host
  std::string method;     ///< empty: any method
  std::string pathPrefix; ///< compared with the path and query
  int nth = 0;            ///< the first match it applies to (0 and 1: the first)
  int times = 0;          ///< matches it applies to from there; 0: one if nth is set, else all
  Kind kind = Kind::Answer;
  int status = 500;
  std::string body;
  std::string contentType = "application/json";
  HeaderList headers;        ///< added to the answer, e.g. Retry-After or Location
  std::size_t bodyBytes = 0; ///< Oversized: the length of the streamed filler body
  bool chunked = false;      ///< Oversized: streamed without announcing its length
  int dripMs = 0;            ///< Drip: the pause before each byte of the body
  int latencyMs = 0;
  EchoForm echo = EchoForm::AsText; ///< Echo: how the answer's body writes the request back

  /// Whether the `match`-th matching request (counted from 1) gets this fault.
  bool appliesToMatch(int match) const;
};

struct Scenario {
  int latencyMs = 0; ///< added before every answer
  /// Hosts of another party: they answer anything 200 {} and show what reached them.
  std::vector<std::string> foreignHosts;
  SophosAccount sophos;
  SalesforceAccount salesforce;
  TeamsWebhook teams;
  std::vector<Fault> faults;
};

/// Reads a scenario from JSON text; throws std::runtime_error naming what is wrong.
Scenario parseScenario(std::string_view json);
/// Reads a scenario file; throws std::runtime_error.
Scenario loadScenario(const std::string& path);

/// The host part of a base URL such as https://api-eu01.central.sophos.com.
std::string hostOfUrl(std::string_view url);

} // namespace sandbox
