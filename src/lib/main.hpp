#pragma once
// The authenticated GET shared by the services: extra headers, body back whatever the status.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.hpp"

namespace lib {

/// Sends `request` and returns the answer (a broken-off body keeps the bytes read). A
/// request that cannot be built or a transport failure is fatal.
platform::Response sendOrExit(const platform::Request& request);

/// GETs `URL` with "Content-Type: application/json; charset=utf-8" then `headers` set in
/// order. Returns the answer (a broken-off body keeps the bytes read). A request that
/// cannot be built or a transport failure is fatal.
platform::Response
sendGet(const std::string& URL,
        const std::vector<std::pair<std::string_view, std::string_view>>& headers);

/// GETs `URL` with one extra header `HeaderKey` = `HeaderValue`; returns the body whatever
/// the status. A refused status (outside 200-299) writes two error lines.
std::string GetRestMethod(const std::string& URL, const std::string& HeaderKey,
                          const std::string& HeaderValue);

} // namespace lib
