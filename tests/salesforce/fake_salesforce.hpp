#pragma once
// A stand-in for Salesforce at the transport: the SOAP login, SOQL queries answered
// from scripted batches, and the record create, read and update of the REST data API.

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "platform/json_read.hpp"
#include "platform/run_log.hpp"
#include "platform/text.hpp"
#include "salesforce/record_index.hpp"
#include "support/scripted_transport.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce_test {

/// What a run keeps of each of `records`, as if they had been loaded: the external id
/// read from `externalIdField`.
inline std::vector<salesforce::LoadedRecord>
keptRecords(const std::vector<tallowmarsh::SObject>& records, std::string_view externalIdField) {
  const salesforce::KeptFields fields = salesforce::keptFields(externalIdField);
  std::vector<salesforce::LoadedRecord> kept;
  kept.reserve(records.size());
  for (const tallowmarsh::SObject& record : records) {
    std::vector<tallowmarsh::Value> row;
    for (const std::string_view field : fields)
      row.push_back(record.field(field));
    kept.push_back(salesforce::keptRecord(row));
  }
  return kept;
}

inline constexpr const char* loginURL = "https://login.salesforce.example";
inline constexpr const char* instanceURL = "https://org.my.salesforce.com";
inline constexpr const char* dataURL = "https://org.my.salesforce.com/services/data/v51.0/";

struct SentRequest {
  std::string method;
  std::string url;
  std::string body;
};

class FakeSalesforce : public platform::Transport {
public:
  /// Answers the query whose SOQL text is `soql` (escaped as on the wire) with `batch`.
  void queryAnswer(const std::string& escapedSoql, platform::Response batch) {
    answers_[dataURL + std::string("query?q=") + escapedSoql] = std::move(batch);
  }
  /// Answers a GET of `path` (a next-batch path) with `batch`.
  void batchAnswer(const std::string& path, platform::Response batch) {
    answers_[instanceURL + path] = std::move(batch);
  }

  bool refuseLogin = false;
  /// Creates refused, by position among the creates (0 = first).
  std::set<int> refusedCreates;
  /// Records whose read fails, and records whose update is refused, by id.
  std::set<std::string> unreadable;
  std::set<std::string> refusedUpdates;
  /// Collection requests of this method ("POST", "PATCH" or "GET") refused as a whole.
  std::set<std::string> refusedCollections;
  /// Writes each request as a line on standard error (for death tests, which see it).
  bool traceRequests = false;
  /// From this record request on (0 = the first), a stop signal ends each one, as the curl
  /// transport ends them: the request is recorded, no answer comes.
  std::optional<std::size_t> stopFromRecordRequest;

  platform::Task<platform::Response> sendAsync(const platform::Request& request,
                                               platform::TransferLoop&) override {
    requests.push_back({request.method, request.url, request.body.value_or("")});
    if (traceRequests)
      platform::writeAll(STDERR_FILENO, "REQUEST " + request.method + " " + request.url + "\n");
    if (stopFromRecordRequest && request.url.find("sobjects/") != std::string::npos &&
        recordRequests_++ >= *stopFromRecordRequest)
      co_return stopped(request);
    co_return answer(request);
  }

  /// Every request received, in order.
  std::vector<SentRequest> requests;

  /// The requests other than the login and the queries.
  std::vector<SentRequest> recordRequests() const {
    std::vector<SentRequest> result;
    for (const SentRequest& r : requests) {
      if (r.url.find("sobjects/") != std::string::npos)
        result.push_back(r);
    }
    return result;
  }

private:
  platform::Response answer(const platform::Request& request) {
    const std::string& url = request.url;
    if (url == std::string(loginURL) + "/services/Soap/u/51.0")
      return login();
    if (auto found = answers_.find(url); found != answers_.end())
      return found->second;
    if (url.starts_with(dataURL + std::string("composite/sobjects")))
      return collection(request);
    const std::string sobjects = dataURL + std::string("sobjects/");
    if (url.rfind(sobjects, 0) != 0)
      return support::answer(404, R"([{"message":"no such resource","errorCode":"NOT_FOUND"}])");
    const std::string rest = url.substr(sobjects.size());
    const std::string type = rest.substr(0, rest.find('/'));
    const std::string id = rest.substr(rest.find('/') + 1);
    if (request.method == "POST")
      return create(type);
    if (request.method == "GET")
      return read(type, id);
    if (request.method == "PATCH") {
      if (refusedUpdates.count(id))
        return refusal();
      return support::answer(204, "");
    }
    return support::answer(405, "");
  }

  platform::Response login() const {
    if (refuseLogin) {
      return support::answer(
          500,
          R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><soapenv:Fault><faultcode>INVALID_LOGIN</faultcode><faultstring>INVALID_LOGIN: Invalid username, password, security token; or user locked out.</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>)");
    }
    return support::answer(
        200,
        std::string(
            R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns="urn:partner.soap.sforce.com"><soapenv:Body><loginResponse><result><serverUrl>)") +
            instanceURL +
            R"(/services/Soap/u/51.0/00D000000000001</serverUrl><sessionId>SESSION</sessionId><userId>005000000000001</userId><userInfo><userName>sync@example.com</userName></userInfo></result></loginResponse></soapenv:Body></soapenv:Envelope>)");
  }

  platform::Response create(const std::string& type) {
    const int position = creates_++;
    if (refusedCreates.count(position))
      return refusal();
    const std::string id = "a0" + std::to_string(position + 1) + type.substr(0, 3);
    return support::answer(201, R"({"id":")" + id + R"(","success":true,"errors":[]})");
  }

  platform::Response read(const std::string& type, const std::string& id) const {
    if (unreadable.count(id))
      return refusal();
    return support::answer(200, R"({"attributes":{"type":")" + type +
                                    R"(","url":"/services/data/v51.0/sobjects/)" + type + "/" + id +
                                    R"("},"Id":")" + id + R"(","Name":"N-)" + id + R"("})");
  }

  /// One result per record of a create or update, or the records read back by id.
  platform::Response collection(const platform::Request& request) {
    if (refusedCollections.count(request.method))
      return refusal();
    if (request.method == "GET") {
      const std::string type =
          request.url.substr(request.url.find("sobjects/") + 9,
                             request.url.find('?') - request.url.find("sobjects/") - 9);
      const std::string ids =
          request.url.substr(request.url.find("ids=") + 4,
                             request.url.find("&fields=") - request.url.find("ids=") - 4);
      std::string answer;
      for (std::size_t start = 0; start <= ids.size();) {
        const std::size_t end = std::min(ids.find(',', start), ids.size());
        const std::string id = ids.substr(start, end - start);
        const platform::Response one = read(type, id);
        answer += (answer.empty() ? "" : ",") + (one.status == 200 ? one.body : "null");
        start = end + 1;
      }
      return support::answer(200, "[" + answer + "]");
    }
    const platform::Result<platform::json::Node> tree = platform::json::parse(*request.body);
    const platform::json::Node* records = tree->find("records");
    std::string answer;
    for (const platform::json::Node& record :
         std::get<platform::json::Node::Array>(records->value)) {
      const std::string type =
          std::get<std::string>(record.find("attributes")->find("type")->value);
      platform::Response one;
      if (request.method == "POST") {
        one = create(type);
      } else {
        const std::string id = std::get<std::string>(record.find("id")->value);
        one = refusedUpdates.count(id)
                  ? refusal()
                  : support::answer(200, R"({"id":")" + id + R"(","success":true,"errors":[]})");
      }
      answer += answer.empty() ? "" : ",";
      answer +=
          one.status < 300
              ? one.body
              : R"({"success":false,"errors":[{"statusCode":"REQUIRED_FIELD_MISSING","message":"Required fields are missing","fields":[]}]})";
    }
    return support::answer(200, "[" + answer + "]");
  }

  static platform::Response stopped(const platform::Request& request) {
    platform::Response response;
    response.failure = platform::Response::Failure::Interrupted;
    response.error = request.method + " " + instanceURL + ": interrompu par SIGTERM";
    return response;
  }

  static platform::Response refusal() {
    return support::answer(
        400, R"([{"message":"Required fields are missing","errorCode":"REQUIRED_FIELD_MISSING"}])");
  }

  std::map<std::string, platform::Response> answers_;
  int creates_ = 0;
  std::size_t recordRequests_ = 0;
};

/// Writes the client's lines as the run does: plain lines on standard error.
inline void plainLine(const std::string& line) {
  platform::plainLine(line);
}

/// A session logged in through `fake`.
inline std::shared_ptr<tallowmarsh::Client> loggedIn(FakeSalesforce& fake) {
  auto client = tallowmarsh::makeClient(fake, loginURL, "fleetledgerbridge", "51.0", plainLine);
  testing::internal::CaptureStderr(); // the client's "authenticated" line
  EXPECT_TRUE(client->logIn(tallowmarsh::PasswordLogin{"sync@example.com", "pw", "token"}).ok());
  testing::internal::GetCapturedStderr();
  return client;
}

/// Records as a query returns them: each a map of field names to values.
inline std::vector<tallowmarsh::SObject> records(std::vector<tallowmarsh::ValueMap> fields) {
  std::vector<tallowmarsh::SObject> result;
  for (auto& f : fields)
    result.push_back(tallowmarsh::SObject::fromFields(std::move(f)));
  return result;
}

} // namespace salesforce_test
