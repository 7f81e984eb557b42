#pragma once
// One Salesforce session: password login over the SOAP partner API, SOQL queries and
// the authenticated REST requests behind the record operations.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tallowmarsh/error_helpers.hpp"
#include "tallowmarsh/sobject.hpp"

namespace tallowmarsh {

/// The logged-in user as the login response describes it.
struct User {
  std::string id;
  std::string name;
  std::string fullName;
  std::string email;
};

/// One batch of a SOQL query's records.
struct QueryResult {
  std::int64_t TotalSize = 0;
  bool Done = false;
  std::string NextRecordsURL;
  std::vector<tallowmarsh::SObject> Records;
};

/// What a REST request gave: the body and, on failure, the error. A body that broke
/// off while reading comes back as the bytes read together with the error.
struct RequestResult {
  std::string body;
  std::optional<Error> error;
};

/// One Salesforce session, shared by reference by its callers and by the records it
/// produces. `Query` may run on several threads at once; the other operations write
/// the session and run on one thread.
class Client : public std::enable_shared_from_this<Client> {
  // Only NewClient builds sessions, so every session is owned by a shared_ptr.
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  Client(Passkey, std::string url, std::string clientID, std::string apiVersion);

  /// A new session on the login server `url` (one trailing "/" removed) for the API
  /// version `apiVersion` ("52.0"; one leading "v" is dropped).
  friend std::shared_ptr<Client> NewClient(std::string url, std::string clientID,
                                           std::string apiVersion);

  /// Logs in with user name, password and security token; fills the session only on
  /// success. Returns the error otherwise, after its diagnostic lines.
  std::optional<Error> LoginPassword(std::string_view username, std::string_view password,
                                     std::string_view token);

  /// A new record of this session, of type `typeName` when one is given.
  tallowmarsh::SObject SObject(std::optional<std::string_view> typeName = std::nullopt);

  /// Runs a SOQL query, or fetches the next batch at a path beginning with
  /// "/services/data". One batch only; each record holds this session.
  Result<QueryResult> Query(std::string_view q);

  /// Sends an authenticated REST request to the absolute `url`. Success is a status
  /// from 200 to 299; a refusal gives a `SalesforceError` after two lines.
  RequestResult httpRequest(std::string_view method, std::string_view url,
                            std::optional<std::string> body = std::nullopt);

  /// The absolute data API URL of `req`.
  std::string makeURL(std::string_view req) const;

  std::string sessionID() const;
  User user() const;
  std::string clientID() const;
  std::string apiVersion() const;
  std::string baseURL() const;
  std::string instanceURL() const;
  bool useToolingAPI() const;
  void setUseToolingAPI(bool on);

private:
  mutable std::shared_mutex mutex_;
  std::string sessionID_;
  User user_;
  std::string clientID_;
  std::string apiVersion_;
  std::string baseURL_;
  std::string instanceURL_;
  bool useToolingAPI_ = false;
};

std::shared_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion);

/// The scheme and host (port kept) of a URL; "Failed to parse URL input" when it does
/// not parse.
std::string parseHost(std::string_view input);

} // namespace tallowmarsh
