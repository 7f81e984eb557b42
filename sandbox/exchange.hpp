#pragma once
// One request to a fake service and its answer, as the services see them.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// ASCII letters compared without case, as header names are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// One request as the services see it, path and query still escaped.
struct ServiceRequest {
  std::string host;
  std::string method;
  std::string path;                              ///< without the query
  std::string target;                            ///< path and query
  std::multimap<std::string, std::string> query; ///< decoded query parameters
  std::string body;
  HeaderList headers;

  /// The first value of a header (name compared without case), or "".
  std::string header(std::string_view name) const;
  /// The first value of a query parameter, or "".
  std::string parameter(const std::string& name) const;
};

/// An answer of a fake service.
struct Reply {
  Reply() = default;
  Reply(int code, std::string content, std::string type = "application/json;charset=UTF-8")
      : status(code), body(std::move(content)), contentType(std::move(type)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/json;charset=UTF-8";
  HeaderList headers; ///< besides Content-Type and Content-Length
  /// What the service made of a request that it accepted all the same (a card that
  /// the Teams flow fails on, for instance); empty when there is nothing to say.
  std::string problem;
};

} // namespace sandbox
