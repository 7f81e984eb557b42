/*
 * Handles the requests to Sophos Central that come before any tenant request. getToken posts the
 * client credentials to the identity service and keeps only the access token, and getPartnerID
 * asks whoami with that token as a bearer header. getRestMethodSophos, bearer and the two fatal
 * helpers support getListPage, which reads the tenant, endpoint and firewall pages. The token must
 * come first, since every later request carries it.
 */
#include "sophos/internal.hpp"

#include "lib/main.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"
#include "run_log.hpp"

namespace sophos {

using platform::json::Fields;

const Fields<returnLogin>& returnLogin::jsonFields() {
  using T = returnLogin;
  // The keys are the token service's own names, mixing snake_case and camelCase; only access_token
  // is read afterwards.
  static const Fields<T> fields{
      {"access_token", &T::AccessToken},   {"errorCode", &T::ErrorCode},
      {"expires_in", &T::ExpiresIn},       {"message", &T::Message},
      {"refresh_token", &T::RefreshToken}, {"token_type", &T::TokenType},
      {"trackingId", &T::TrackingID},
  };
  return fields;
}

const Fields<WhoamiAPIHosts>& WhoamiAPIHosts::jsonFields() {
  static const Fields<WhoamiAPIHosts> fields{
      {"global", &WhoamiAPIHosts::Global},
      {"dataRegion", &WhoamiAPIHosts::DataRegion},
  };
  return fields;
}

const Fields<returnWhoami>& returnWhoami::jsonFields() {
  static const Fields<returnWhoami> fields{
      {"id", &returnWhoami::ID},
      {"idType", &returnWhoami::IDType},
      {"apiHosts", &returnWhoami::APIHosts},
  };
  return fields;
}

namespace {

/// The four fields of the client-credentials grant, sorted by name and query-escaped.
std::string tokenRequestBody(const std::string& ID, const std::string& Secret) {
  // The grant asks for client_credentials with scope token, and the client id and secret travel in
  // the form body rather than in a header.
  return platform::formEncode({{"grant_type", "client_credentials"},
                               {"client_id", ID},
                               {"client_secret", Secret},
                               {"scope", "token"}});
}

} // namespace

std::string getToken(const std::string& ID, const std::string& Secret) {
  platform::Request request{.method = "POST",
                            .url = std::string(tokenURL),
                            .headers = {},
                            .body = tokenRequestBody(ID, Secret)};
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  // Content-Length is set from the byte size of the form body built just above.
  request.setHeader("Content-Length", std::to_string(request.body->size()));

  const platform::Response response = lib::sendOrExit(request);
  // A refused token ends the run after the status line and the raw body are written, so the
  // service's explanation appears before the fatal message.
  if (!response.isSuccess()) {
    flb::plainLinef("Erreur pour la requete POST vers '%v' code de retour HTTP : %v\n", tokenURL,
                    response.status);
    flb::plainLine(response.body);
    flb::fatalf("Authentification refusée par Sophos Central (code HTTP %v)", response.status);
  }
  returnLogin login;
  platform::json::decode(response.body, login);
  // Even a 2xx answer whose body lacks access_token ends the run; the decode result itself is not
  // checked, so a non-JSON body also ends the run here.
  if (login.AccessToken.empty())
    flb::fatal("Sophos Central n'a pas fourni de jeton d'accès");
  return login.AccessToken;
}

std::string getPartnerID(const std::string& AccessToken) {
  const std::string body =
      lib::GetRestMethod(std::string(whoamiURL), "Authorization", bearer(AccessToken));
  returnWhoami whoami;
  platform::json::decode(body, whoami);
  if (whoami.ID.empty())
    flb::fatal("Sophos Central n'a pas fourni l'identifiant du partenaire");
  return whoami.ID;
}

SophosAnswer getRestMethodSophos(const std::string& URL, std::string_view Key1,
                                 std::string_view Value1, std::string_view Key2,
                                 std::string_view Value2) {
  // The answer comes back with its status for the caller to judge; no line is written here,
  // whatever the status.
  platform::Response response = lib::sendGet(URL, {{Key1, Value1}, {Key2, Value2}});
  return {.body = std::move(response.body), .ok = response.isSuccess(), .status = response.status};
}

std::string bearer(const std::string& AccessToken) {
  return "Bearer " + AccessToken;
}

void refusedAnswer(const std::string& URL, long status) {
  flb::fatalf("Réponse refusée par Sophos Central pour '%v' : code HTTP %v", URL, status);
}

void unreadableAnswer(const std::string& URL, const std::string& error) {
  flb::fatalf("Réponse illisible de Sophos Central pour '%v' : %v", URL, error);
}

} // namespace sophos
