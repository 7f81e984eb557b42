// flb-sandbox: runs the fake outside services for the inventory job, and shows
// what they received and the Salesforce records they hold.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/certs.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/scale.hpp"
#include "sandbox/teams.hpp"

namespace {

// Printed for --help, for -h, for a missing command and for an unknown one. It documents each
// command's options and the scenario file's fields, so it has to stay in step with parseOptions
// and the commands below.
const char* const kUsage = R"(Usage:
  flb-sandbox serve --scenario FILE [--state FILE] [--port-file FILE] [--ca-file FILE] [--log FILE]
      Serves Sophos Central (id.sophos.com, api.central.sophos.com, tenant hosts),
      Salesforce (login host and instance host) and Teams (the connector webhook and
      the Workflows triggers) over HTTPS, through an HTTP CONNECT proxy on a free
      loopback port, until SIGINT or SIGTERM.
      Requests sent to the proxy in clear (a client with http_proxy set to it) are
      logged with scheme http and answered by the service of their host (502 for an
      unknown one): what a client would send unencrypted shows, and stays here.
        --scenario FILE   accounts, inventory, records and faults (JSON)
        --state FILE      Salesforce records: loaded when the file exists, saved after
                          every change (default: in memory only)
        --port-file FILE  written with the proxy port once ready (HTTPS_PROXY=http://127.0.0.1:PORT)
        --ca-file FILE    written with the throwaway CA certificate (SSL_CERT_FILE)
        --log FILE        every request appended as one JSON line
  flb-sandbox records --state FILE
      Prints the Salesforce records of a state file as tables.
  flb-sandbox requests --log FILE [--host HOST] [--bodies | --messages]
      Prints the logged requests (tunnel, method, URL, status), optionally only
      those for HOST; a request that a service accepted but would fail on shows why
      in brackets. --bodies adds each body; --messages prints instead each Teams
      message (a POST whose body is a connector message or a card envelope)
      readably: a connector message's title and text lines, a card's text blocks
      and facts ("title : value"), and why the flow would fail on a card.
  flb-sandbox generate [--tenants N] [--firewalls-per-tenant F] [--tenants-with-records K]
                       [--latency-ms MS]
      Prints a generated scenario (JSON) at MSP scale, with the accounts of
      sandbox/scenarios/demo.json: N tenants (default 3000), half billed by usage
      (two billing lines), half by term (a page of endpoints), each with F firewalls
      (default 2), the first K tenants (default all) with their two subscription
      records already in Salesforce, an Account per tenant holding its id in
      Sophos_Tenant_ID__c, and MS milliseconds before every answer
      (default 0). The defaults are the benchmark's scale scenario (3,000 tenants,
      6,000 firewalls, 6,000 records); --tenants 40 --latency-ms 20 is its latency one.
  flb-sandbox jwt-keys --key-file FILE --certificate-file FILE
      Writes a new RSA private key (PEM) and a self-signed certificate for it: the
      key for the program's JWT bearer login, the certificate for the scenario's
      salesforce.jwtCertificateFile.
  flb-sandbox --help

Scenario file (JSON; sandbox/scenarios/demo.json is a complete example):
  "sophos":     {"clientId", "clientSecret", "partnerId", "tenants": [
                   {"id", "name", "billingType" ("usage"|"term"), "apiHost", ...served as is,
                    "billing": [{"productGroup", "billableQuantity", "productCode", "productDescription"}],
                    "endpoints": [endpoint objects] or {"servers": N, "workstations": M},
                    "firewalls": [firewall objects: "id", "cluster", "externalIpv4Addresses",
                                  "status", "createdAt", ...]}],
                 "tokenExpiresAfterCalls" (API calls each access token serves, then 401
                 {"error":"unauthorized",...}; a new token serves again; 0: no limit),
                 "hostilePaging": [{"path" (list path prefix, e.g. /partner/v1/tenants),
                 "pagesTotal" (claimed in every page, digits as a string or a number, e.g.
                 "9223372036854775807"), "beyond" ("empty": pages past the end have no
                 items, default; "items": they repeat the last real page's items)}],
                 "endpointPaging" ("key": by pageFromKey and the answers' nextKey, "page"
                 ignored, as documented, default; "number": by page, the older way; the
                 billing usage is always paged by key),
                 "rateLimit" (requests a second served across the Sophos hosts; beyond,
                 429 {"error":"tooManyRequests",...} with Retry-After: 1; 0: no limit),
                 "unpublishedBillingMonths" (["2026/11", ...]: billing usage of those
                 months answers 404 "No data for requested year or month")}
                A tenant's "apiHost" is served whatever it is: http://... answers in clear
                (through http_proxy), and a host outside sophos.com answers as Sophos would.
  "salesforce": {"loginHost", "instanceHost", "orgId", "username", "password", "securityToken",
                 "batchSize" (records per query answer), "records": {"Cybersecurity_Software__c": [...],
                 "Sophos_Firewall__c": [...], "Account": [{"Id", "Name", "Sophos_Tenant_ID__c"}]},
                 "consumerKey", "consumerSecret" (the connected app; a secret enables the client
                 credentials flow), "jwtCertificate" (PEM text) or "jwtCertificateFile" (enables
                 the JWT bearer flow), "jwtAudience" (default https://login.salesforce.com),
                 "sessionExpiresAfterCalls" (REST calls each session serves; 0: no limit),
                 "apiUsage": {"used", "limit" (default 15000)} (the org's API calls of the
                 last 24 hours when it starts; every data API answer counts one more and
                 carries Sforce-Limit-Info: api-usage=used/limit),
                 "instanceUrl" (the instance that logins name, SOAP serverUrl and OAuth
                 instance_url; default https://<instanceHost>; e.g. http://... or another
                 host), "nextRecordsLoop" (true: every query batch's nextRecordsUrl names
                 that same batch, so a query never ends),
                 "refuse": [{"externalId", "category" (optional: only the record whose
                 Categorie__c is this), "statusCode" (default FIELD_CUSTOM_VALIDATION_EXCEPTION),
                 "message", "fields"}]: writes of matching records are refused, alone (400
                 [{"message","errorCode","fields"}]) or inside a collection (that record's result),
                 "missingFields": ["Object.Field"]: fields of the schema that the org lacks
                 (queried or written, 400 INVALID_FIELD as for an unknown field)}
                Data API (/services/data/vNN.0/): query (SELECT fields FROM object, then
                WHERE field != null, then LIMIT n; an unknown field is 400 INVALID_FIELD),
                query more,
                sobjects create, update and read, and from v42.0 the sObject Collections:
                POST and PATCH composite/sobjects {"allOrNone", "records": [{"attributes":{"type"}, ("id",)
                fields}]} (at most 200, else 400 EXCEEDED_ID_LIMIT) answered 200 with one
                {"id","success","errors":[{"statusCode","message","fields"}]} per record in
                request order (allOrNone: one refusal rolls back all), and GET
                composite/sobjects/<type>?ids=..&fields=.. (records in ids order, null for
                none). Below v42.0 these paths answer 404 NOT_FOUND.
                Logins: SOAP login() at POST /services/Soap/u/<version> (user, password +
                security token), and POST /services/oauth2/token (form) on the login host and
                the instance host: grant_type=client_credentials (client_id, client_secret; only
                on *.my.salesforce.com, elsewhere 400 invalid_grant "request not supported on
                this domain") or grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer
                (assertion: RS256 signed with the certificate's key, iss = consumerKey,
                sub = username, aud = jwtAudience, exp not past). Refusals are 400
                {"error","error_description"} (invalid_client_id, invalid_client,
                invalid_grant, unsupported_grant_type). A session from any login serves the
                REST calls as "Authorization: Bearer <session>"; once expired, calls get 401
                [{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}].
  "teams":      {"host", "path" (the connector webhook's secret path), "status", "body"
                 (default 200, "1"), "workflows": [{"host" (default
                 prod-00.westeurope.logic.azure.com; e.g. <env>.<nn>.environment.api.powerplatform.com),
                 "path" (e.g. /workflows/<id>/triggers/manual/paths/invoke), "sig"}]}
                A workflow takes POST <path>?api-version=..&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=<sig>
                and answers 202 with an empty body; without api-version 400, a missing or
                wrong sp/sv/sig 401 (Logic Apps error bodies). The Content-Type
                (application/json) and the card envelope are checked as the flow would
                ({"type":"message","attachments":[{"contentType":
                "application/vnd.microsoft.card.adaptive","content":{"type":"AdaptiveCard",
                "version":"1.0".."1.4","body":[elements with a "type"]}}]}, at most 28 KB):
                a card the flow fails on is still answered 202, and logged with why.
  "faults":     [{"host", "method", "path" (prefix of path and query): which requests match;
                  "nth" (the first match it applies to) and "times" (how many matches from
                  there; default 1 with "nth", else every match), e.g. "times": 2 = fail twice
                  then let the service answer; then one of:
                    "status" + "body" [+ "contentType"] [+ "headers": {"Retry-After": "2", ...}]
                    "reset": true      the connection is reset, no answer
                    "truncate": true + "status" + "body"   the body breaks off
                    "stall": true      never answered: held until the client hangs up (the
                                       sandbox's other connections go on being served)
                    "bodyBytes": N     a body of N bytes (status default 200), streamed;
                                       + "chunked": true: without announcing its length
                    "dripMs": N + "body"  the body (status default 200, its length
                                       announced) one byte every N ms, as a peer that
                                       never falls silent long enough to time out
                    "echo": "text"|"json"  the request echoed as the body ("status" default
                                       500, "contentType" as set): "text" as on the wire,
                                       "json" as httpbin ({"method","url","headers","data",
                                       "form"}), as a proxy or debug endpoint that misbehaves
                    "endless": true    a chunked body that never ends (status default 200)
                                       (both filler that starts like {"items":[{"id":...},
                                       never held in memory; the client's hang-up ends it)
                    "latencyMs"        waits first (also combines with the others)}]
                A redirect is an answer fault: "status": 307 + "headers": {"Location": URL}.
  "foreignHosts": ["collector.example", ...]: hosts of another party, answering any request
                200 {} (also in clear), so that what a client sends them shows in the log.
  "latencyMs":  added before every answer of every service (default 0)
)";

using Options = std::map<std::string, std::string>;

// Reads the arguments after the command as --name value pairs; --bodies and --messages are flags
// stored as "yes". Names are not checked against a list, and a repeated name keeps its last value.
// Example: requests --log r.jsonl --bodies --host h gives {--log: r.jsonl, --bodies: yes, --host:
// h}. A value is taken as it is, so --host --bodies makes "--bodies" the host.
Options parseOptions(int argc, char** argv) {
  Options options;
  // Starts at index 2, because argv[0] is the program and argv[1] the command.
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    // A bare word where an option name is expected throws, and main turns that into exit code 1.
    if (!name.starts_with("--"))
      throw std::runtime_error("unexpected argument: " + name);
    if (name == "--bodies" || name == "--messages")
      options[name] = "yes";
    else if (i + 1 < argc)
      options[name] = argv[++i];
    else
      throw std::runtime_error("missing value for " + name);
  }
  return options;
}

// Throws with the option's name when it is absent; main prints that message and returns 1.
std::string required(const Options& options, const std::string& name) {
  auto it = options.find(name);
  if (it == options.end())
    throw std::runtime_error(name + " is required");
  return it->second;
}

// An absent option reads as "", which callers treat as not given.
std::string optional(const Options& options, const std::string& name) {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

int serve(const Options& options) {
  // SIGINT and SIGTERM are blocked in this thread before the sandbox is built or started. Threads
  // created after this inherit the mask, so the signals stay pending until the sigwait below takes
  // them instead of ending the process by default.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The scenario file is required; an empty state path keeps the records in memory only.
  sandbox::Sandbox box(sandbox::loadScenario(required(options, "--scenario")),
                       optional(options, "--state"));
  std::string logPath = optional(options, "--log");
  std::ofstream log;
  std::mutex logMutex;
  // Without --log no callback is registered, so nothing is recorded.
  if (!logPath.empty()) {
    // Append mode, so several runs can share one log file.
    log.open(logPath, std::ios::app);
    // The callback uses this function's stream and mutex. The lock keeps lines from interleaving
    // if it is called concurrently, and each request is one JSON line, flushed at once so a reader
    // of the file sees whole lines.
    box.onRequest([&](const sandbox::RecordedRequest& request) {
      std::lock_guard lock(logMutex);
      log << sandbox::requestToJson(request) << '\n' << std::flush;
    });
  }
  // Starts before the files are written, because the proxy port is known only after start.
  box.start();
  if (std::string ca = optional(options, "--ca-file"); !ca.empty())
    box.writeCaFile(ca);
  if (std::string portFile = optional(options, "--port-file"); !portFile.empty())
    sandbox::writeFile(portFile, std::to_string(box.proxyPort()) + "\n");
  std::cerr << "flb-sandbox: proxy on " << box.proxyUrl() << '\n';
  int received = 0;
  // Waits here until SIGINT or SIGTERM arrives; which of the two is not used. The sandbox is then
  // stopped and serve returns 0.
  sigwait(&signals, &received);
  box.stop();
  return 0;
}

// An absent option gives the fallback. std::stoi throws on text that does not start with a number
// or is out of int range, which main reports as exit code 1; "12abc" reads as 12.
int optionalNumber(const Options& options, const std::string& name, int fallback) {
  std::string value = optional(options, name);
  return value.empty() ? fallback : std::stoi(value);
}

int generate(const Options& options) {
  // Starts from ScaleOptions' defaults and overrides only the options given.
  sandbox::ScaleOptions scale;
  scale.tenants = optionalNumber(options, "--tenants", scale.tenants);
  scale.firewallsPerTenant =
      optionalNumber(options, "--firewalls-per-tenant", scale.firewallsPerTenant);
  scale.tenantsWithRecords =
      optionalNumber(options, "--tenants-with-records", scale.tenantsWithRecords);
  scale.latencyMs = optionalNumber(options, "--latency-ms", scale.latencyMs);
  // The scenario goes to standard output, to be redirected into a file for serve --scenario.
  std::cout << sandbox::scaleScenarioJson(scale) << '\n';
  return 0;
}

int jwtKeys(const Options& options) {
  // The common name is fixed; the key file is written before the certificate file, and a failure
  // of either throws.
  sandbox::KeyPair keys = sandbox::selfSignedRsaCertificate("fleetledgerbridge");
  sandbox::writeFile(required(options, "--key-file"), keys.privateKeyPem);
  sandbox::writeFile(required(options, "--certificate-file"), keys.certificatePem);
  return 0;
}

int records(const Options& options) {
  std::string state = required(options, "--state");
  // Checked first: state files are loaded only when they exist, so a mistyped path would otherwise
  // raise no error.
  if (!std::filesystem::exists(state))
    throw std::runtime_error("no state file " + state);
  // An empty account is enough here, because only the records loaded from the state file are read,
  // through snapshot.
  sandbox::SalesforceOrg org(sandbox::SalesforceAccount{}, state);
  std::cout << sandbox::recordsTable(org.snapshot());
  return 0;
}

int requests(const Options& options) {
  // One JSON object per line, the format that serve appends.
  std::ifstream in(required(options, "--log"));
  if (!in)
    throw std::runtime_error("cannot read " + required(options, "--log"));
  std::string host = optional(options, "--host");
  std::vector<sandbox::RecordedRequest> list;
  for (std::string line; std::getline(in, line);) {
    if (line.empty())
      continue;
    sandbox::RecordedRequest request = sandbox::requestFromJson(line);
    // The host filter compares exactly, with no case folding.
    if (host.empty() || request.host == host)
      list.push_back(std::move(request));
  }
  // --messages replaces the table: only the recognised messages are printed, and then the command
  // returns.
  if (options.contains("--messages")) {
    for (const sandbox::RecordedRequest& request : list)
      if (std::string message = sandbox::readableMessage(request.body);
          request.method == "POST" && request.status != 0 && !message.empty()) {
        std::cout << message;
        // A non-empty problem is the reason the service recorded for a card it answered all the
        // same.
        if (!request.problem.empty())
          std::cout << "(the flow fails on this card: " << request.problem << ")\n\n";
      }
    return 0;
  }
  // Without --messages, one table of all kept requests; --bodies adds each body.
  std::cout << sandbox::requestsTable(list, options.contains("--bodies"));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // With no arguments the command is --help, which prints the usage and exits 0.
  std::string command = argc > 1 ? argv[1] : "--help";
  try {
    // Each command parses its own options from argv; only the names tested here are commands.
    if (command == "serve")
      return serve(parseOptions(argc, argv));
    if (command == "records")
      return records(parseOptions(argc, argv));
    if (command == "requests")
      return requests(parseOptions(argc, argv));
    if (command == "generate")
      return generate(parseOptions(argc, argv));
    if (command == "jwt-keys")
      return jwtKeys(parseOptions(argc, argv));
    std::cout << kUsage;
    // --help and -h exit 0; any other unrecognised command prints the same usage and exits 2.
    return command == "--help" || command == "-h" ? 0 : 2;
  } catch (const std::exception& e) {
    std::cerr << "flb-sandbox: " << e.what() << '\n';
    return 1;
  }
}
