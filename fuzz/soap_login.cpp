// The SOAP login answer and the SOAP fault of a refused login, from the same bytes.

#include <cstdlib>

#include "answering_transport.hpp"
#include "tallowmarsh/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view body = fuzz::textOf(data, size);
  for (const long status : {200L, 500L}) {
    fuzz::AnsweringTransport transport(status, body);
    const std::shared_ptr<tallowmarsh::Client> client =
        tallowmarsh::makeClient(transport, "https://login.salesforce.com", "fuzz", "51.0");
    const platform::Result<void> login = client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"});
    // A session only ever goes to an https instance.
    if (login && !client->instanceUrl().starts_with("https://"))
      std::abort();
  }
  return 0;
}
