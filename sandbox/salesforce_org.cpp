/*
 * Simulates one Salesforce org. A SOAP login or a token grant opens sessions, and useSession
 * counts calls against a per-session limit. REST handlers query, read, create and update records
 * kept per object type, with an id index pointing into them. Writes go through applyWrite, which
 * checks each field against the schema minus the account's missing fields and applies the
 * scenario's refusals. Each change is saved as JSON to the state file, and when that file exists
 * at startup it is loaded instead of the scenario records. One mutex guards sessions, records,
 * counters and query cursors. A query is answered in full into a cursor and then served page by
 * page.
 */
#include "sandbox/salesforce_org.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "sandbox/encoding.hpp"

namespace sandbox {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. Counting every other byte counts characters, so
// "é" is two bytes but one column.
bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Columns on a terminal: one per UTF-8 character, so accented names stay aligned.
std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// Stops at the lead byte of character number width+1, so a multi-byte character is never split.
// Width 2 on "aéb" breaks at the "b" and keeps "aé", which is 3 bytes.
std::string clipToWidth(std::string_view text, std::size_t width) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size(); ++end) {
    if (!isContinuationByte(text[end]) && characters++ == width)
      break;
  }
  return std::string(text.substr(0, end));
}

// The 64 characters that the random part of a session id is drawn from.
constexpr std::string_view kSessionAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";

// Standard fields that every record has and that nobody may write.
std::string xmlEscape(std::string_view s) {
  // Escapes &, <, > and the double quote for text placed inside elements; an apostrophe passes
  // through unchanged.
  std::string out;
  for (char c : s) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// Turns the five named entities and #x (hex) or # (decimal) references back into one char each. An
// unknown entity is kept as written. An '&' with no later ';' copies the rest of the text raw and
// returns.
std::string xmlUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto end = s.find(';', i);
    if (end == std::string_view::npos)
      return out + std::string(s.substr(i));
    std::string_view entity = s.substr(i + 1, end - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.starts_with("#x"))
      out += static_cast<char>(std::stoi(std::string(entity.substr(2)), nullptr, 16));
    else if (entity.starts_with("#"))
      out += static_cast<char>(std::stoi(std::string(entity.substr(1))));
    else
      out += "&" + std::string(entity) + ";";
    // Moves to the ';', and the loop's ++i then steps past it.
    i = end;
  }
  return out;
}

/// The text of the first element with this local name, whatever its prefix.
std::optional<std::string> elementText(const std::string& xml, std::string_view localName) {
  // The optional prefix means soapenv:username, urn:username and username all match. The attribute
  // group needs whitespace right after the name, so <usernameX> is not taken for <username>. Only
  // text without child elements can match.
  std::regex element("<(?:[A-Za-z_][\\w.-]*:)?" + std::string(localName) +
                     "(?:\\s[^>]*)?>([^<]*)</(?:[A-Za-z_][\\w.-]*:)?" + std::string(localName) +
                     ">");
  std::smatch m;
  if (!std::regex_search(xml, m, element))
    return std::nullopt;
  return xmlUnescape(m[1].str());
}

Reply soapFault(std::string_view code, std::string_view message) {
  // The exception name is the code after its prefix, so "sf:INVALID_LOGIN" gives "INVALID_LOGIN".
  // With no ':' find returns npos, npos + 1 wraps to 0, and the whole code is kept.
  std::string exception(code.substr(code.find(':') + 1));
  Reply r;
  r.status = 500;
  r.contentType = "text/xml;charset=UTF-8";
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:sf=\"urn:fault.partner.soap.sforce.com\" "
           "xmlns:xsi=\"http://www.w3.org/2001/"
           "XMLSchema-instance\"><soapenv:Body><soapenv:Fault><faultcode>" +
           xmlEscape(code) + "</faultcode><faultstring>" + xmlEscape(exception) + ": " +
           xmlEscape(message) +
           "</faultstring><detail><sf:LoginFault xsi:type=\"sf:LoginFault\"><sf:exceptionCode>" +
           xmlEscape(exception) + "</sf:exceptionCode><sf:exceptionMessage>" + xmlEscape(message) +
           "</sf:exceptionMessage></sf:LoginFault></detail></soapenv:Fault></soapenv:Body></"
           "soapenv:Envelope>";
  return r;
}

bool validVersion(std::string_view version) {
  // Two digits followed by ".0": "58.0" passes, while "58" and "100.0" do not.
  static const std::regex form(R"(\d{2}\.0)");
  return std::regex_match(std::string(version), form);
}

std::string trim(std::string s) {
  // The lambda takes unsigned char, so UTF-8 bytes reach isspace as values from 0 to 255 rather
  // than as negative chars.
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

Reply malformedBody() {
  return salesforceError(400, "JSON_PARSER_ERROR", "Unexpected character in the request body");
}

} // namespace

// A REST error is a JSON array holding one object with message, errorCode and fields.
Reply salesforceError(int status, std::string_view errorCode, std::string_view message,
                      std::vector<std::string> fields) {
  Json error = {{"message", message}, {"errorCode", errorCode}, {"fields", std::move(fields)}};
  return Reply{status, toJson(Json::array({std::move(error)}))};
}

Reply notFound() {
  return salesforceError(404, "NOT_FOUND", "The requested resource does not exist");
}

// Uses the same array shape but has no fields member.
Reply invalidSession() {
  return Reply(401, toJson(Json::array({{{"message", "Session expired or invalid"},
                                         {"errorCode", "INVALID_SESSION_ID"}}})));
}

// Every known object type gets an entry, so snapshot lists a type even when it has no records. If
// a state file exists it takes precedence over the scenario's records. Otherwise the scenario is
// loaded and saved at once, so a restart with a path set resumes from the file.
SalesforceOrg::SalesforceOrg(const SalesforceAccount& account, std::string statePath)
    : account_(account), statePath_(std::move(statePath)), apiUsed_(account.apiUsed) {
  for (const ObjectSchema& schema : orgObjects())
    objects_[std::string(schema.type)].type = schema.type;
  if (!statePath_.empty() && std::filesystem::exists(statePath_)) {
    loadState();
  } else {
    loadScenarioRecords(account_.records);
    save();
  }
}

void SalesforceOrg::loadScenarioRecords(const Json& records) {
  for (const auto& [type, list] : records.items()) {
    const ObjectSchema* schema = objectSchema(type);
    if (schema == nullptr || !list.is_array())
      throw std::runtime_error("records: unknown object or not a list: " + type);
    // The counter numbers generated ids and names and is kept in the state file, so records
    // created later continue the sequence. It advances even for rows that bring their own Id: two
    // scenario rows make the next insert number 3.
    int& counter = counters_[std::string(schema->type)];
    for (const Json& row : list) {
      if (!row.is_object())
        throw std::runtime_error("records of " + type + ": a record must be an object");
      StoredRecord record;
      ++counter;
      record.id = textMember(row, "Id", recordId(schema->idPrefix, counter));
      record.name = textMember(row, "Name", autoNumber(schema->namePrefix, counter));
      // Id and Name are held as members of StoredRecord rather than in fields, and attributes is
      // REST metadata, so all three are skipped here.
      for (const auto& [key, value] : row.items()) {
        if (key == "Id" || key == "Name" || key == "attributes")
          continue;
        if (auto problem = storeField(*schema, key, value, record.fields))
          throw std::runtime_error("records of " + type + ": " + problem->message);
      }
      add(std::string(schema->type), std::move(record));
    }
  }
}

void SalesforceOrg::loadState() {
  std::ifstream in(statePath_, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  Json state = parseOrThrow(content.str(), "state file " + statePath_);
  // Named, not temporaries: items() only refers to the object it walks.
  const Json counters = state.value("counters", Json::object());
  const Json objects = state.value("objects", Json::object());
  for (const auto& [type, counter] : counters.items())
    counters_[type] = counter.get<int>();
  // State rows skip the schema checks that scenario rows go through; every member except Id and
  // Name is copied into fields as it is.
  for (const auto& [type, list] : objects.items()) {
    for (const Json& row : list) {
      StoredRecord record{textMember(row, "Id"), textMember(row, "Name")};
      for (const auto& [key, value] : row.items())
        if (key != "Id" && key != "Name")
          record.fields[key] = value;
      add(type, std::move(record));
    }
  }
}

// Writes to a .tmp file and renames it over the state file, so the previous state is replaced in
// one step. The inner scope closes the stream before the rename. create and update call this while
// holding mutex_.
void SalesforceOrg::save() const {
  if (statePath_.empty())
    return;
  Json objects = Json::object();
  Json counters = Json::object();
  for (const auto& [type, stored] : objects_) {
    Json rows = Json::array();
    for (const StoredRecord& record : stored.records) {
      Json row = {{"Id", record.id}, {"Name", record.name}};
      row.update(record.fields);
      rows.push_back(std::move(row));
    }
    objects[type] = std::move(rows);
  }
  for (const auto& [type, counter] : counters_)
    counters[type] = counter;
  std::string temporary = statePath_ + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << toJson({{"objects", std::move(objects)}, {"counters", std::move(counters)}});
  }
  std::filesystem::rename(temporary, statePath_);
}

Reply SalesforceOrg::login(std::string_view version, std::string_view envelope) {
  std::string xml(envelope);
  // The version is checked before the envelope, so a bad version in the URL is reported ahead of a
  // bad body.
  if (!validVersion(version))
    return soapFault("sf:UNSUPPORTED_API_VERSION", "Invalid Api version specified on URL");
  static const std::regex envelopeStart(R"(<(?:[A-Za-z_][\w.-]*:)?Envelope[\s>])");
  if (!std::regex_search(xml, envelopeStart))
    return soapFault("soapenv:Client", "Unable to find envelope");
  std::optional<std::string> username = elementText(xml, "username");
  std::optional<std::string> password = elementText(xml, "password");
  if (!username || !password)
    return soapFault("sf:INVALID_LOGIN",
                     "Invalid username, password, security token; or user locked out.");
  // The password element must be the account password followed by its security token. A wrong
  // username gets the same fault, so the answer does not reveal which of the two was wrong.
  if (*username != account_.username || *password != account_.password + account_.securityToken)
    return soapFault("sf:INVALID_LOGIN",
                     "Invalid username, password, security token; or user locked out.");

  // The server URLs use the first 15 characters of the org id, while organizationId carries the
  // full id.
  std::string session = openSession();
  std::string base = instanceUrl();
  std::string v(version);
  Reply r;
  r.contentType = "text/xml;charset=UTF-8";
  r.body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns=\"urn:partner.soap.sforce.com\" "
      "xmlns:xsi=\"http://www.w3.org/2001/"
      "XMLSchema-instance\"><soapenv:Body><loginResponse><result>"
      "<metadataServerUrl>" +
      base + "/services/Soap/m/" + v + "/" + account_.orgId.substr(0, 15) +
      "</metadataServerUrl><passwordExpired>false</passwordExpired><sandbox>false</"
      "sandbox><serverUrl>" +
      base + "/services/Soap/u/" + v + "/" + account_.orgId.substr(0, 15) +
      "</serverUrl><sessionId>" + xmlEscape(session) + "</sessionId><userId>" +
      std::string(kIntegrationUserId) +
      "</userId><userInfo><accessibilityMode>false</"
      "accessibilityMode>"
      "<currencySymbol>€</currencySymbol><orgDefaultCurrencyIsoCode>EUR</orgDefaultCurrencyIsoCode>"
      "<organizationId>" +
      account_.orgId +
      "</organizationId><organizationName>Acme</organizationName>"
      "<userEmail>" +
      xmlEscape(account_.userEmail) + "</userEmail><userFullName>" +
      xmlEscape(account_.userFullName) + "</userFullName><userId>" +
      std::string(kIntegrationUserId) +
      "</userId><userLanguage>fr</"
      "userLanguage><userLocale>fr_FR</userLocale>"
      "<userName>" +
      xmlEscape(account_.username) +
      "</userName><userTimeZone>Europe/Paris</userTimeZone>"
      "<userType>Standard</userType></userInfo></result></loginResponse></soapenv:Body></"
      "soapenv:Envelope>";
  return r;
}

std::string SalesforceOrg::openSession() {
  // The session id is the 15-character org id, then "!AR", then 96 random characters. It is
  // registered with a call count of 0, and only an id present in this map is accepted by
  // useSession.
  std::string session = account_.orgId.substr(0, 15) + "!AR" + randomText(96, kSessionAlphabet);
  std::lock_guard lock(mutex_);
  sessionCalls_[session] = 0;
  return session;
}

std::string SalesforceOrg::instanceUrl() const {
  return account_.instanceUrl.empty() ? "https://" + account_.instanceHost : account_.instanceUrl;
}

bool SalesforceOrg::useSession(std::string_view authorization) {
  if (!authorization.starts_with("Bearer "))
    return false;
  std::lock_guard lock(mutex_);
  // After "Bearer " (7 characters), the rest must match an open session exactly.
  auto session = sessionCalls_.find(authorization.substr(7));
  if (session == sessionCalls_.end())
    return false;
  int limit = account_.sessionExpiresAfterCalls;
  // A limit of zero or less means the session never expires. Otherwise each call is counted, so
  // with a limit of 3 the fourth call fails. The session stays in the map, and its count keeps
  // rising past the limit.
  return limit <= 0 || ++session->second <= limit;
}

std::string SalesforceOrg::countApiCall() {
  std::lock_guard lock(mutex_);
  ++apiUsed_;
  // Produces a value like "api-usage=12/15000" from a running count that starts at the account's
  // apiUsed.
  return "api-usage=" + std::to_string(apiUsed_) + "/" + std::to_string(account_.apiLimit);
}

Reply SalesforceOrg::query(std::string_view version, std::string_view soql) {
  // Of WHERE clauses, only the one the job sends: a field that holds a value; then an
  // optional LIMIT.
  static const std::regex form(
      R"(^\s*SELECT\s+(.+?)\s+FROM\s+(\w+)(?:\s+WHERE\s+(\w+)\s*!=\s*null)?(?:\s+LIMIT\s+(\d{1,9}))?\s*$)",
      std::regex::icase);
  std::string q(soql);
  std::smatch m;
  // A query outside this shape gets MALFORMED_QUERY, quoting its first word.
  if (!std::regex_match(q, m, form))
    return salesforceError(400, "MALFORMED_QUERY",
                           "unexpected token: '" + q.substr(0, q.find(' ')) + "'");
  const ObjectSchema* schema = objectSchema(m[2].str());
  if (schema == nullptr)
    return salesforceError(
        400, "INVALID_TYPE",
        "sObject type '" + m[2].str() +
            "' is not supported. If you are attempting to use a custom object, be sure to "
            "append the '__c' after the entity name. Please reference your WSDL or the describe "
            "call for the appropriate names.");
  const auto noSuchColumn = [&](const std::string& item) {
    return salesforceError(
        400, "INVALID_FIELD",
        "\n" + q + "\n^\nERROR at Row:1:Column:8\nNo such column '" + item + "' on entity '" +
            std::string(schema->type) +
            "'. If you are attempting to use a custom field, be sure to append the '__c' after "
            "the custom field name. Please reference your WSDL or the describe call for the "
            "appropriate names.");
  };
  // A system field resolves to its canonical name first. Any other field must be in the schema and
  // not listed as missing for this org, and its schema name is then used. An empty result means no
  // such column.
  const auto canonicalField = [&](const std::string& item) {
    std::string canonical = canonicalSystemField(item);
    if (canonical.empty())
      if (const FieldSchema* field = orgField(*schema, item))
        canonical = field->name;
    return canonical;
  };
  std::vector<std::string> fields;
  std::stringstream list(m[1].str());
  // Each comma-separated item is trimmed and must resolve, or the whole query fails at the first
  // unknown item.
  for (std::string item; std::getline(list, item, ',');) {
    item = trim(item);
    const std::string canonical = canonicalField(item);
    if (canonical.empty())
      return noSuchColumn(item);
    fields.push_back(canonical);
  }
  const std::string holdingValue = m[3].matched ? canonicalField(m[3].str()) : "";
  if (m[3].matched && holdingValue.empty())
    return noSuchColumn(m[3].str());
  const std::size_t limit =
      m[4].matched ? std::stoul(m[4].str()) : std::numeric_limits<std::size_t>::max();
  std::lock_guard lock(mutex_);
  Cursor cursor;
  // All rows are rendered now, under the lock, so later pages come from this snapshot even if the
  // records change afterwards.
  for (const StoredRecord& record : objects_[std::string(schema->type)].records)
    if ((holdingValue.empty() || record.holds(holdingValue)) && cursor.rows.size() < limit)
      cursor.rows.push_back(renderRecord(version, *schema, record, fields));
  char locator[32];
  // The locator embeds a rising counter padded to seven digits, so each query gets its own cursor.
  std::snprintf(locator, sizeof locator, "01g7Q00000%07dIAW", nextCursor_++);
  cursors_[locator] = std::move(cursor);
  return queryPage(version, locator, 0);
}

Reply SalesforceOrg::queryMore(std::string_view version, std::string_view locator) {
  // Locators arrive as "<cursor>-<offset>", the form queryPage writes into nextRecordsUrl, and the
  // last dash splits the two parts.
  auto dash = locator.rfind('-');
  std::lock_guard lock(mutex_);
  if (dash == std::string_view::npos || !cursors_.contains(std::string(locator.substr(0, dash))))
    return salesforceError(400, "INVALID_QUERY_LOCATOR", "invalid query locator");
  std::size_t offset = std::stoul(std::string(locator.substr(dash + 1)));
  return queryPage(version, std::string(locator.substr(0, dash)), offset);
}

Reply SalesforceOrg::queryPage(std::string_view version, const std::string& locator,
                               std::size_t offset) {
  // Callers hold mutex_. A batch has batchSize rows, at least one. With 5 rows and a batch of 2,
  // offsets 0, 2 and 4 return 2, 2 and 1 rows, and the last page is done.
  const std::vector<Json>& rows = cursors_[locator].rows;
  std::size_t end =
      std::min(rows.size(), offset + static_cast<std::size_t>(std::max(1, account_.batchSize)));
  Json batch = Json::array();
  for (std::size_t i = offset; i < end; ++i)
    batch.push_back(rows[i]);
  // With nextRecordsLoop set, the answer is never done and the next URL repeats the same offset,
  // so a client that follows it gets the same page forever.
  bool done = end >= rows.size() && !account_.nextRecordsLoop;
  Json answer = {{"totalSize", rows.size()}, {"done", done}};
  if (!done)
    answer["nextRecordsUrl"] = "/services/data/v" + std::string(version) + "/query/" + locator +
                               "-" + std::to_string(account_.nextRecordsLoop ? offset : end);
  answer["records"] = std::move(batch);
  return Reply{200, toJson(answer)};
}

Reply SalesforceOrg::create(std::string_view type, std::string_view body) {
  const ObjectSchema* schema = objectSchema(type);
  if (schema == nullptr)
    return notFound();
  // The body is parsed and the fields are built before the lock is taken; only the insert and the
  // save run under it.
  std::optional<Json> input = parseJson(body);
  if (!input || !input->is_object())
    return malformedBody();
  Json fields = Json::object();
  if (std::optional<RecordError> error = applyWrite(*schema, *input, fields))
    return salesforceError(400, error->statusCode, error->message, error->fields);
  std::lock_guard lock(mutex_);
  std::string id = insert(*schema, std::move(fields)).id;
  save();
  return Reply(201, toJson({{"id", id}, {"success", true}, {"errors", Json::array()}}));
}

Reply SalesforceOrg::update(std::string_view type, std::string_view id, std::string_view body) {
  const ObjectSchema* schema = objectSchema(type);
  if (schema == nullptr)
    return notFound();
  std::optional<Json> input = parseJson(body);
  if (!input || !input->is_object())
    return malformedBody();
  std::lock_guard lock(mutex_);
  StoredRecord* record = find(schema->type, id);
  if (record == nullptr)
    return salesforceError(404, "NOT_FOUND",
                           "Provided external ID field does not exist or is not accessible: " +
                               std::string(id));
  // Changes are applied to a copy, so a refused write leaves the record as it was.
  Json changed = record->fields;
  if (std::optional<RecordError> error = applyWrite(*schema, *input, changed))
    return salesforceError(400, error->statusCode, error->message, error->fields);
  record->fields = std::move(changed);
  save();
  // Returns 204 with an empty body and an empty content type, which writeReply sends with no
  // content set.
  return Reply(204, "", "");
}

const FieldSchema* SalesforceOrg::orgField(const ObjectSchema& schema,
                                           std::string_view name) const {
  const FieldSchema* field = fieldSchema(schema, name);
  if (field == nullptr)
    return nullptr;
  const std::string qualified = std::string(schema.type) + "." + std::string(field->name);
  const std::vector<std::string>& missing = account_.missingFields;
  // A field listed in missingFields as "<type>.<field>" is treated as absent in this org.
  return std::find(missing.begin(), missing.end(), qualified) == missing.end() ? field : nullptr;
}

std::vector<std::string> SalesforceOrg::orgFields(const ObjectSchema& schema) const {
  std::vector<std::string> fields = allFields(schema);
  std::erase_if(fields, [&](const std::string& name) {
    // System fields are always kept; any other field is kept only when it exists in this org.
    return canonicalSystemField(name).empty() && orgField(schema, name) == nullptr;
  });
  return fields;
}

std::optional<RecordError> SalesforceOrg::applyWrite(const ObjectSchema& schema, const Json& input,
                                                     Json& fields) const {
  for (const auto& [key, value] : input.items()) {
    if (key == "attributes")
      continue;
    if (canonicalSystemField(key).empty() && orgField(schema, key) == nullptr)
      return RecordError{"INVALID_FIELD",
                         "No such column '" + key + "' on sobject of type " +
                             std::string(schema.type),
                         {}};
    if (std::optional<RecordError> error = storeField(schema, key, value, fields))
      return error;
  }
  StoredRecord written{"", "", fields};
  // A scenario refusal matches on the record's external id as it stands after the write. When the
  // refusal names a category, Categorie__c must match too. The first matching refusal is returned.
  for (const RecordRefusal& refusal : account_.refusals)
    if (written.textField(schema.externalIdField) == refusal.externalId &&
        (refusal.category.empty() || written.textField("Categorie__c") == refusal.category))
      return RecordError{refusal.statusCode, refusal.message, refusal.fields};
  return std::nullopt;
}

StoredRecord& SalesforceOrg::insert(const ObjectSchema& schema, Json fields) {
  // Pre-increment makes the first insert of a type number 1, and that number feeds both the id and
  // the auto-number name.
  int number = ++counters_[std::string(schema.type)];
  return add(std::string(schema.type),
             StoredRecord{recordId(schema.idPrefix, number), autoNumber(schema.namePrefix, number),
                          std::move(fields)});
}

StoredRecord& SalesforceOrg::add(const std::string& type, StoredRecord record) {
  std::vector<StoredRecord>& records = objects_[type].records;
  // The index stores the type and the position in the vector; records are only ever appended here,
  // so the position keeps pointing at this record.
  recordIndex_[record.id] = {type, records.size()};
  records.push_back(std::move(record));
  return records.back();
}

Reply SalesforceOrg::read(std::string_view version, std::string_view type, std::string_view id) {
  const ObjectSchema* schema = objectSchema(type);
  if (schema == nullptr)
    return notFound();
  std::lock_guard lock(mutex_);
  if (const StoredRecord* record = find(schema->type, id))
    return Reply(200, toJson(renderRecord(version, *schema, *record, orgFields(*schema))));
  return notFound();
}

StoredRecord* SalesforceOrg::find(std::string_view type, std::string_view id) {
  // A 15-character id is the case-sensitive form of the 18-character one.
  auto it = recordIndex_.lower_bound(id);
  if (it == recordIndex_.end() || !it->first.starts_with(id) ||
      (id.size() != 15 && it->first != id) || it->second.first != type)
    return nullptr;
  return &objects_[it->second.first].records[it->second.second];
}

std::vector<ObjectRecords> SalesforceOrg::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<ObjectRecords> out;
  // Copies each type's records, so the table can be drawn without holding the lock.
  for (const auto& [type, records] : objects_)
    out.push_back(records);
  return out;
}

std::string recordsTable(const std::vector<ObjectRecords>& objects) {
  std::string out;
  for (const ObjectRecords& object : objects) {
    const ObjectSchema* schema = objectSchema(object.type);
    out += object.type + " (" + std::to_string(object.records.size()) + " records)\n";
    if (object.records.empty() || schema == nullptr)
      continue;
    std::vector<std::string> columns{"Id", "Name"};
    for (const FieldSchema& field : schema->fields)
      // Long texts and the account, the same on every record, would only widen the table.
      if (field.name != "Cluster_informations__c" && field.name != "Description_produit__c" &&
          field.name != "Compte__c")
        columns.emplace_back(field.name);
    std::vector<std::vector<std::string>> rows;
    for (const StoredRecord& record : object.records) {
      std::vector<std::string> row{record.id, record.name};
      for (std::size_t c = 2; c < columns.size(); ++c) {
        auto value = record.fields.find(columns[c]);
        if (value == record.fields.end())
          row.emplace_back();
        else
          row.push_back(value->is_string() ? value->get<std::string>() : toJson(*value));
      }
      rows.push_back(std::move(row));
    }
    std::vector<std::size_t> widths;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::size_t width = displayWidth(columns[c]);
      for (const auto& row : rows)
        width = std::max(width, displayWidth(row[c]));
      // A column is as wide as its widest cell, counted in characters and capped at 36; longer
      // cells are clipped by clipToWidth.
      widths.push_back(std::min<std::size_t>(width, 36));
    }
    auto line = [&](const std::vector<std::string>& cells) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string cell = clipToWidth(cells[c], widths[c]);
        // Each cell is padded to its column width plus two spaces, and the trailing spaces are
        // stripped once the line is complete.
        out += cell + std::string(widths[c] - displayWidth(cell) + 2, ' ');
      }
      while (!out.empty() && out.back() == ' ')
        out.pop_back();
      out += '\n';
    };
    line(columns);
    for (const auto& row : rows)
      line(row);
    out += '\n';
  }
  return out;
}

} // namespace sandbox
