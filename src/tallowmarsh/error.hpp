#pragma once
// The errors of the Salesforce client. The client never ends the process: every failure
// comes back to the caller as a platform::Error.

#include <string_view>

#include "platform/result.hpp"

namespace tallowmarsh {

/// The error of a session that has not logged in: "authentication failure".
platform::Error authenticationError();

/// The Refused error for a refused request, from its status and body: the first error of
/// a JSON error array, else a SOAP fault, else the raw body as the message. The error
/// carries the status and Salesforce's error code.
platform::Error parseSalesforceError(long statusCode, std::string_view responseBody);

} // namespace tallowmarsh
