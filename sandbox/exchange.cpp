/*
 * Lookups on a ServiceRequest: header names match without regard to case, and query parameters
 * match by exact name.
 */
#include "sandbox/exchange.hpp"

#include <algorithm>
#include <cctype>

namespace sandbox {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The size test runs first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string ServiceRequest::header(std::string_view name) const {
  // A linear scan in stored order, so a repeated header yields its first value.
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name))
      return value;
  return {};
}

std::string ServiceRequest::parameter(const std::string& name) const {
  auto it = query.find(name);
  // A missing parameter and a parameter sent empty both give "".
  return it == query.end() ? std::string() : it->second;
}

} // namespace sandbox
