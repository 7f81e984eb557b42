#pragma once
// A plain HTTPS client for the sandbox's peer tests: it reaches the sandbox as any
// client would, through its CONNECT proxy and trusting its throwaway CA, and shows
// what came back without judging it.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "run_fixture.hpp"
#include "sandbox/json.hpp"

namespace e2e {

/// What came back: an answer (status, headers, body), or a failure before one.
struct PeerAnswer {
  int status = 0; ///< 0 when no answer arrived
  std::string body;
  httplib::Headers headers;
  std::string failure; ///< the client's error when no answer arrived

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string describe() const {
    return failure.empty() ? std::to_string(status) + " " + body : "failure: " + failure;
  }
};

struct PeerRequest {
  std::string method = "GET";
  std::string url; ///< https://host[:port]/path?query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{5000};
  /// Called with each piece of the body as it arrives; returning false hangs up.
  std::function<bool(const char*, std::size_t)> onBody;
};

class SandboxPeer : public E2eTest {
protected:
  PeerAnswer send(const PeerRequest& request) {
    std::string rest = request.url.substr(request.url.find("://") + 3);
    std::string authority = rest.substr(0, rest.find('/'));
    std::string target = rest.substr(authority.size());
    std::string host = authority.substr(0, authority.find(':'));
    int port = host.size() < authority.size() ? std::stoi(authority.substr(host.size() + 1)) : 443;
    httplib::SSLClient client(host, port);
    client.set_proxy("127.0.0.1", box().proxyPort());
    client.set_ca_cert_path(caFile().c_str());
    client.enable_server_certificate_verification(true);
    client.set_url_encode(false); // the target goes out exactly as written
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.timeout);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(request.timeout - seconds);
    client.set_read_timeout(seconds.count(), micros.count());

    httplib::Request req;
    req.method = request.method;
    req.path = target.empty() ? "/" : target;
    for (const auto& [name, value] : request.headers)
      req.headers.emplace(name, value);
    req.body = request.body;
    if (request.onBody)
      req.content_receiver = [&](const char* data, std::size_t length, uint64_t, uint64_t) {
        return request.onBody(data, length);
      };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    PeerAnswer answer;
    if (!client.send(req, res, error)) {
      answer.failure = httplib::to_string(error);
      return answer;
    }
    answer.status = res.status;
    answer.body = res.body;
    answer.headers = res.headers;
    return answer;
  }

  PeerAnswer send(std::string method, std::string url,
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string body = "") {
    PeerRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return send(request);
  }

  /// The last request that the sandbox logged for `host`.
  sandbox::RecordedRequest lastRequestTo(const std::string& host) const {
    std::vector<sandbox::RecordedRequest> list = requestsTo(host);
    return list.empty() ? sandbox::RecordedRequest{} : list.back();
  }
};

/// `text` escaped for a form or a query: letters and digits as they are, every other byte %XX.
inline std::string formEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

/// One body that a lenient JSON reader might take but a strict one refuses.
struct NotStrictJson {
  const char* name;
  std::string body;
};

/// `object` (a JSON object) spoilt, one way per body, with a member or text added.
inline std::vector<NotStrictJson> notStrictJson(const std::string& object) {
  const std::string open = object.substr(0, object.rfind('}'));
  return {
      {"invalid UTF-8 in a text", open + ",\"note\":\"caf\xe9\"}"},
      {"raw control character in a text", open + ",\"note\":\"a\tb\"}"},
      {"single-quoted text", open + ",\"note\":'x'}"},
      {"NaN", open + ",\"note\":NaN}"},
      {"number with a leading zero", open + ",\"note\":01}"},
      {"trailing comma", open + ",}"},
      {"comment", open + "/* note */}"},
      {"text after the value", object + " {}"},
  };
}

/// The text of a member of a JSON answer, or a note saying what the body was.
inline std::string jsonText(const std::string& body, std::string_view key) {
  try {
    return sandbox::textMember(sandbox::parseOrThrow(body, "answer"), key);
  } catch (const std::exception&) {
    return "<not JSON: " + body + ">";
  }
}

} // namespace e2e
