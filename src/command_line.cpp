/*
 * Turns the arguments after the program name into one Command, and builds the texts the program
 * prints for --help, --version and a wrong command line. parseCommandLine accepts only an empty
 * list or a single known option. Whatever it reads as Usage goes to usageProblem, which finds the
 * argument to blame and words the message. helpText and versionLine build their text from the
 * program name, the version and the default and limit constants, so those texts follow any change
 * to the constants. Nothing here reads the environment or touches settings.
 */
#include "command_line.hpp"

#include <algorithm>

#include "startup.hpp"
#include "version.hpp"

namespace flb {

// Matches whole arguments only: no prefixes, no values attached with '=' and no combined options,
// and an option counts only when it is the sole argument. For example {"--check"} gives Check,
// while {"--check", "--dry-run"}, {"-check"} and {"--check=1"} all give Usage.
Command parseCommandLine(const std::vector<std::string_view>& arguments) {
  // No argument at all means the plain run, the one case where an empty list is valid.
  if (arguments.empty())
    return Command::Run;
  if (arguments.size() == 1 && arguments[0] == "--check")
    return Command::Check;
  if (arguments.size() == 1 && arguments[0] == "--dry-run")
    return Command::DryRun;
  if (arguments.size() == 1 && arguments[0] == "--help")
    return Command::Help;
  if (arguments.size() == 1 && arguments[0] == "--version")
    return Command::Version;
  // Any count above one, and any single argument outside the four options, ends here.
  return Command::Usage;
}

// Builds one line naming the first argument that cannot stand where it is, and saying whether it
// looks like an option. The list in options must match the options parseCommandLine accepts, or a
// valid option would be reported as unknown.
std::string usageProblem(const std::vector<std::string_view>& arguments) {
  constexpr std::string_view options[] = {"--check", "--dry-run", "--help", "--version"};
  const auto known = [&](std::string_view argument) {
    return std::find(std::begin(options), std::end(options), argument) != std::end(options);
  };
  // A known option stands alone: after one, the next argument is the one too many.
  std::string_view wrong;
  // When the first argument is a known option it is not to blame; the second is, since nothing may
  // follow an option. Otherwise the first argument is blamed. Traces: {"--help", "x"} blames 'x',
  // {"x", "--help"} blames 'x', and {"--dryrun"} blames '--dryrun'. With an empty list, wrong
  // stays empty; parseCommandLine never reads an empty list as Usage.
  if (!arguments.empty())
    wrong = known(arguments[0]) && arguments.size() > 1 ? arguments[1] : arguments[0];
  // A word that starts with a dash and is not in the list is an unknown option; anything else is
  // an unexpected argument, a known option in second place included. So {"--check", "--help"}
  // gives "unexpected argument '--help'", and a lone "-" gives "unknown option '-'".
  const std::string_view problem =
      wrong.starts_with('-') && !known(wrong) ? "unknown option" : "unexpected argument";
  // The message starts with the program's name and ends by pointing to --help; main writes it on
  // standard error, followed by usageLine.
  return std::string(kAppName) + ": " + std::string(problem) + " '" + std::string(wrong) +
         "' (see --help)";
}

// Returns the whole --help text, ending in a newline, which main writes unchanged to standard
// output.
std::string helpText() {
  // Raw string pieces are joined with the constants for the program name, the defaults and the
  // upper limits, so each default and limit shown comes from the same constant the code uses.
  // Prose about a setting still has to be edited here by hand. Each piece picks up exactly where
  // the last one stopped, so the indentation and line breaks inside the pieces are part of the
  // output.
  return std::string("Usage: ") + std::string(kAppName) +
         R"( [--check | --dry-run | --help | --version]

Copies the inventory of a Sophos Central partner account into Salesforce and
reports the run to a Microsoft Teams channel. One run logs in to Salesforce and
loads the existing Cybersecurity_Software__c and Sophos_Firewall__c records,
collects every tenant with its workstation and server counts and every firewall,
updates or creates two subscription records per tenant and one record per
firewall, then posts a summary to the Teams webhook. Without an option the
program does one such run and exits. Before the first run, check the settings
with --check, then see what the run would write with --dry-run.

Options:
  --check     check what a run needs, writing nothing and posting nothing, one
              line per check (OK, ÉCHEC, or SAUTÉ when an earlier check it needs
              failed): the settings, the Salesforce login (its flow and
              instance), every field the job reads or writes on each object, the
              default account, the Sophos Central token, partner identity and
              first tenant page, the form of the Teams address; exit 0 when all
              pass, else 1
  --dry-run   log in, load, collect and match as a run does, then print what it
              would write (one line per tenant and per firewall: create, update
              or heal, the record ids, the quantities old -> new, the account of
              a tenant's new records and why) and the counts of the report;
              write nothing to Salesforce, post nothing to Teams
  --help      show this help and exit
  --version   show the version and exit

Settings come from the environment, completed by a .env file in the working
directory (a variable already set in the environment wins over the file):
  LOG_LEVEL                  disable, fatal, error, warn, info or debug, in any
                             case (default: )" +
         std::string(kDefaultLogLevel) + R"(; read from the environment only;
                             any other value stops the run); debug adds a line
                             per HTTP request
  SOPHOS_ID                  Sophos Central API client id (required)
  SOPHOS_SECRET              Sophos Central API client secret (required)
  SOPHOS_CONCURRENCY         tenants whose Sophos Central requests run at once,
                             1 to )" +
         std::to_string(kMaxSophosConcurrency) + R"( (default: )" +
         std::to_string(kDefaultSophosConcurrency) + R"(; 1: one request at a time);
                             halved, down to 1, each time Sophos Central
                             answers 429, then one more after each minute
                             without a 429
  SOPHOS_RATE_LIMIT          requests a second to Sophos Central, all its hosts
                             together, 0 to )" +
         std::to_string(kMaxSophosRateLimit) + R"( (default: )" +
         std::to_string(kDefaultSophosRateLimit) + R"(, the rate its API
                             documents; 0: not paced); a request counts from
                             when it goes out until a second after its answer
  SALESFORCE_URL             Salesforce login address (https://), the org's My Domain
                             address for the client credentials flow
                             (default: )" +
         std::string(kDefaultSalesforceUrl) + R"()
  SALESFORCE_API_VERSION     Salesforce API version, 31.0 to 99.0, with or without
                             a leading v (default: )" +
         std::string(kDefaultApiVersion) + R"(); below 65.0 with the
                             password login, which Salesforce removed from 65.0
  SALESFORCE_CONSUMER_KEY    consumer key of the External Client App; with
                             SALESFORCE_CONSUMER_SECRET: OAuth client credentials
                             flow; with SALESFORCE_JWT_KEY_FILE: OAuth JWT bearer
                             flow; unset: password login
  SALESFORCE_CONSUMER_SECRET consumer secret of the app (client credentials)
  SALESFORCE_JWT_KEY_FILE    PEM file of the RSA private key whose certificate
                             the app holds (JWT bearer)
  SALESFORCE_JWT_AUDIENCE    audience of the JWT assertion (default:
                             https://test.salesforce.com for test.salesforce.com
                             and sandbox orgs, else https://login.salesforce.com)
  SALESFORCE_CLIENT_ID       client name sent with the password login (required
                             for it)
  SALESFORCE_USER            Salesforce user name (required for the password
                             login and the JWT bearer flow)
  SALESFORCE_PWD             Salesforce password (required for the password login)
  SALESFORCE_SECURITY_TOKEN  Salesforce security token (required for the
                             password login)
  SALESFORCE_DEFAULT_ACCOUNT_ID (default: )" +
         std::string(kDefaultAccountId) + R"()
                             the account (Compte__c) of a new record when
                             neither SALESFORCE_ACCOUNT_FIELD nor the tenant's
                             existing records give one, a Salesforce id of 15
                             or 18 letters and digits
  SALESFORCE_ACCOUNT_FIELD   API name of the Account field that holds the
                             Sophos Central tenant id (e.g. Sophos_Tenant_ID__c;
                             default: none): a tenant's new records go to the
                             Account whose field holds its id. Without a match,
                             they go to the account of the tenant's existing
                             records, else to SALESFORCE_DEFAULT_ACCOUNT_ID
  SALESFORCE_BATCH_SIZE      records per Salesforce write request, 1 to )" +
         std::to_string(kMaxSalesforceBatchSize) + R"( (default:
                             )" +
         std::to_string(kDefaultSalesforceBatchSize) + R"(; 1 below API version 42.0)
  MAX_QUANTITY_DROP          percent, 1 to 100, by which a tenant's quantity may drop
                             from one run to the next; a larger drop holds the
                             tenant's records back for that run (default: unset,
                             no limit)
  TEAMS_URL                  Teams webhook address (https://): a Workflows trigger or a
                             connector webhook (required)
  TEAMS_FORMAT               auto, workflows or connector (default: )" +
         std::string(kDefaultTeamsFormat) + R"(): auto
                             sends the connector message to *.webhook.office.com,
                             outlook.office.com and outlook.office365.com, and an
                             Adaptive Card to any other host
  HTTP_TIMEOUT               seconds a request may wait without receiving a byte
                             before it fails (default: )" +
         std::to_string(kDefaultHttpTimeoutSeconds) + R"(); a whole request fails
                             after ten times as long; connecting gives up
                             after 30 s in any case
  HTTP_RETRIES               times a request is sent again after a failure that
                             may pass: no connection, a reset, a time-out, 429,
                             502, 503, 504; 0 to )" +
         std::to_string(kMaxHttpRetries) + R"( (default: )" + std::to_string(kDefaultHttpRetries) +
         R"(; 0: never)
  SUMMARY_FILE               path of the JSON summary each run leaves (default:
                             none); its folder must exist and be writable
  METRICS_FILE               path of the Prometheus metrics each run leaves, for
                             node_exporter's textfile collector (default: none);
                             its folder must exist and be writable
An empty variable counts as unset. The HTTPS client also honours https_proxy or
HTTPS_PROXY, no_proxy or NO_PROXY, SSL_CERT_FILE and SSL_CERT_DIR.

Exit status:
  0    the run completed, also when Teams refused the report
  1    the run stopped on a failure; the last line names it ([FTAL], or [ERRO]
       after a failed Salesforce query); with --check, a check failed
  2    wrong command line; nothing was done
  130  stopped by SIGINT, 143 by SIGTERM: transfers in flight are abandoned, the
       records already written stay, no report is sent
)";
}

// The program name and the version, separated by one space; main adds the newline.
std::string versionLine() {
  return std::string(kAppName) + " " + std::string(versionText());
}

} // namespace flb
