// Salesforce's JSON answers as the client reads them: an OAuth token answer, a query
// batch and its records' values, a record read back, a create answer, a REST error body.

#include "answering_transport.hpp"
#include "platform/json_read.hpp"
#include "tallowmarsh/client.hpp"
#include "tallowmarsh/error.hpp"
#include "tallowmarsh/json_values.hpp"

namespace {

/// Logs in, then answers every REST request with the fuzzer's input.
class LoggedInTransport final : public platform::Transport {
public:
  explicit LoggedInTransport(std::string_view body) : rest_(200, body) {}
  platform::Task<platform::Response> sendAsync(const platform::Request& request,
                                               platform::TransferLoop& loop) override {
    fuzz::AnsweringTransport& answering =
        request.url.find("/services/Soap/") != std::string::npos ? login_ : rest_;
    co_return co_await answering.sendAsync(request, loop);
  }

private:
  fuzz::AnsweringTransport login_{
      200, "<Envelope><Body><loginResponse><result><serverUrl>https://acme.my.salesforce.com/x"
           "</serverUrl><sessionId>S</sessionId></result></loginResponse></Body></Envelope>"};
  fuzz::AnsweringTransport rest_;
};

/// Reads every record the way the synchronisation does, and writes each back as a body.
void readRecords(const std::vector<tallowmarsh::SObject>& records) {
  for (const tallowmarsh::SObject& record : records) {
    (void)record.id();
    (void)record.type();
    (void)record.stringField("ExternalID__c");
    (void)record.stringField("Categorie__c");
    (void)record.externalIdFieldName();
    const platform::Result<std::string> body = tallowmarsh::encodeBody(record.makeCopy());
    // What the client writes, it can read again.
    if (body && !platform::json::parse(*body))
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view body = fuzz::textOf(data, size);
  LoggedInTransport transport(body);
  const std::shared_ptr<tallowmarsh::Client> client =
      tallowmarsh::makeClient(transport, "https://login.salesforce.com", "fuzz", "51.0");
  if (!client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"}))
    std::abort();
  if (const auto batch = client->query("SELECT Id FROM Sophos_Firewall__c"))
    readRecords(batch->records);

  tallowmarsh::SObject record = client->newRecord("Sophos_Firewall__c");
  (void)record.get("a0B000000000001");
  readRecords({record});
  (void)tallowmarsh::SObject(client).setIdFromResponseData(body);
  (void)tallowmarsh::parseSalesforceError(400, body);

  const std::shared_ptr<tallowmarsh::Client> app =
      tallowmarsh::makeClient(transport, "https://acme.my.salesforce.com", "fuzz", "51.0");
  // A session only ever goes to an https instance.
  if (app->logIn(tallowmarsh::ClientCredentialsLogin{"key", "secret"}) &&
      !app->instanceUrl().starts_with("https://"))
    std::abort();
  return 0;
}
