// The .env reader: any file either parses into definitions within the bounds or fails.

#include <cstdlib>

#include "answering_transport.hpp"
#include "platform/env_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const platform::Result<platform::EnvEntries> entries =
      platform::parseEnvFile(fuzz::textOf(data, size));
  if (!entries)
    return 0;
  for (const auto& [name, value] : *entries) {
    if (value.size() > platform::kMaxEnvValueBytes)
      std::abort();
  }
  return 0;
}
