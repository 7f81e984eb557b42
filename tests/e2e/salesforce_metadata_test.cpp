// The Salesforce metadata under salesforce/ against what the real program does: the
// demo scenario runs against the sandbox, for real and dry, and every field named in a
// query or written in a record body must be defined there, with a type that takes the value sent,
// and be granted by the integration permission set.

#include <cmath>
#include <set>

#include <gmock/gmock.h>
#include <pugixml.hpp>

#include "platform/json_read.hpp"
#include "run_fixture.hpp"

namespace e2e {
namespace {

using platform::json::Node;

// FLB_SOURCE_DIR comes from the build; the metadata is read in the SFDX source layout, one folder
// per object.
const std::filesystem::path metadataRoot =
    std::filesystem::path(FLB_SOURCE_DIR) / "salesforce/force-app/main/default";

// Values from one field-meta.xml file; an element that is missing reads as 0 or false through
// pugixml's as_int and as_bool.
struct FieldDefinition {
  std::string type;
  long length = 0;
  int precision = 0;
  int scale = 0;
  bool externalId = false;
  bool unique = false;
  bool caseSensitive = false;
};

struct ObjectDefinition {
  bool found = false;
  // Stays empty for standard objects, whose object file is not read.
  std::string nameFieldType;
  // Standard fields such as Id and Name have no file in the fields folder, so they are not in this
  // map.
  std::map<std::string, FieldDefinition> fields; ///< by API name, exact case
};

// Objects use all four flags; fields fill only read and edit, from readable and editable.
struct Access {
  bool read = false;
  bool create = false;
  bool edit = false;
  bool remove = false;
};

/// The permission set: objects by name, fields as "Object.Field".
struct PermissionSet {
  std::map<std::string, Access> objects;
  std::map<std::string, Access> fields;
};

/// What the program did with one object.
struct ObjectUse {
  // Field names as spelled in the SOQL select list, for every query on the object.
  std::set<std::string> selected;
  // Every value sent for each field, gathered across all create and update bodies.
  std::map<std::string, std::vector<Node>> written;
  bool created = false;
  bool updated = false;
};

pugi::xml_node loadRoot(pugi::xml_document& document, const std::filesystem::path& path) {
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  // A parse failure is a non-fatal test failure. The document element is then a null node, whose
  // child lookups give empty strings and zeros.
  EXPECT_TRUE(parsed) << path << ": " << parsed.description();
  return document.document_element();
}

/// A custom object's definition, or the fields added to a standard object (a folder
/// without object file).
ObjectDefinition loadObject(const std::string& object) {
  ObjectDefinition definition;
  const std::filesystem::path folder = metadataRoot / "objects" / object;
  const std::filesystem::path objectFile = folder / (object + ".object-meta.xml");
  // Only custom object names end with "__c". A standard object counts as found when its folder
  // exists; a custom one needs its object file.
  const bool standard = !object.ends_with("__c");
  if (!std::filesystem::exists(standard ? folder : objectFile))
    return definition;
  definition.found = true;
  if (!standard) {
    pugi::xml_document document;
    definition.nameFieldType =
        loadRoot(document, objectFile).child("nameField").child_value("type");
  }
  // An object can be defined without adding fields; it then has no field definitions.
  if (!std::filesystem::exists(folder / "fields"))
    return definition;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "fields")) {
    pugi::xml_document fieldDocument;
    const pugi::xml_node field = loadRoot(fieldDocument, entry.path());
    // Keyed by the fullName element, not by the file name.
    definition.fields[field.child_value("fullName")] = {
        field.child_value("type"),
        field.child("length").text().as_int(),
        field.child("precision").text().as_int(),
        field.child("scale").text().as_int(),
        field.child("externalId").text().as_bool(),
        field.child("unique").text().as_bool(),
        field.child("caseSensitive").text().as_bool()};
  }
  return definition;
}

PermissionSet loadPermissionSet() {
  PermissionSet permissions;
  pugi::xml_document document;
  const pugi::xml_node root =
      loadRoot(document, metadataRoot /
                             "permissionsets/Fleetledgerbridge_Integration.permissionset-meta.xml");
  for (const pugi::xml_node object : root.children("objectPermissions"))
    permissions.objects[object.child_value("object")] = {
        .read = object.child("allowRead").text().as_bool(),
        .create = object.child("allowCreate").text().as_bool(),
        .edit = object.child("allowEdit").text().as_bool(),
        .remove = object.child("allowDelete").text().as_bool()};
  for (const pugi::xml_node field : root.children("fieldPermissions"))
    permissions.fields[field.child_value("field")] = {
        .read = field.child("readable").text().as_bool(),
        .edit = field.child("editable").text().as_bool()};
  return permissions;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false when the lengths differ. The cast to unsigned char
  // keeps std::tolower from getting a negative value.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Decodes '+' to a space and %XX to one byte, for example "Id%2CName+X" to "Id,Name X". A '%'
// without two characters after it is kept as it is.
std::string queryUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+')
      out += ' ';
    else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else
      out += text[i];
  }
  return out;
}

/// Every object and field that the recorded requests to the Salesforce instance name.
std::map<std::string, ObjectUse> usesOf(const std::vector<sandbox::RecordedRequest>& requests,
                                        const std::string& instanceHost) {
  // The lazy group takes the select list up to the first FROM, and the second group takes the
  // object name. For example "SELECT Id, X__c FROM Account" gives "Id, X__c" and "Account".
  static const std::regex query(R"(^SELECT\s+(.+?)\s+FROM\s+(\w+))", std::regex::icase);
  // Matches "sobjects/Object" (POST, create) and "sobjects/Object/id" (PATCH, update), with any
  // API version.
  static const std::regex record(R"(^/services/data/v[\d.]+/sobjects/(\w+)/?(\w*)$)");
  std::map<std::string, ObjectUse> uses;
  for (const sandbox::RecordedRequest& r : requests) {
    if (r.host != instanceHost)
      continue;
    const std::string path = r.path();
    std::smatch m;
    if (path.ends_with("/query")) {
      // The SOQL is everything after the first "q=" in the target, unescaped.
      const std::string soql = queryUnescape(r.target.substr(r.target.find("q=") + 2));
      if (!std::regex_search(soql, m, query)) {
        ADD_FAILURE() << "unexpected query: " << soql;
        continue;
      }
      std::istringstream fields(m[1].str());
      // std::ws drops leading blanks and the substr drops trailing ones, so " Name , X__c" gives
      // "Name" and "X__c".
      for (std::string field; std::getline(fields >> std::ws, field, ',');)
        uses[m[2]].selected.insert(field.substr(0, field.find_last_not_of(' ') + 1));
    } else if (std::regex_match(path, m, record) && (r.method == "POST" || r.method == "PATCH")) {
      ObjectUse& use = uses[m[1]];
      (r.method == "POST" ? use.created : use.updated) = true;
      const platform::Result<Node> body = platform::json::parse(r.body);
      if (!body || !std::holds_alternative<Node::Object>(body->value)) {
        ADD_FAILURE() << "record body is no JSON object: " << r.body;
        continue;
      }
      for (const auto& [field, value] : std::get<Node::Object>(body->value))
        use.written[field].push_back(value);
    }
  }
  return uses;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the number of
// code points; "é" is two bytes and counts as one.
std::size_t characters(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

/// Why Salesforce would refuse `value` for the field; empty when it takes it.
std::string refusal(const FieldDefinition& field, const Node& value) {
  static const std::set<std::string> textTypes{"Text", "TextArea", "LongTextArea", "Html"};
  // A null clears the field and is taken for every type.
  if (value.isNull())
    return "";
  const auto* text = std::get_if<std::string>(&value.value);
  const auto* number = std::get_if<double>(&value.value);
  if (textTypes.contains(field.type)) {
    if (text == nullptr)
      return "a text field given a value that is not text";
    // Length is measured in characters, not bytes, against the field's length element.
    if (characters(*text) > static_cast<std::size_t>(field.length))
      return "value longer than the field's " + std::to_string(field.length) + " characters";
    return "";
  }
  if (field.type == "Checkbox")
    return std::holds_alternative<bool>(value.value) ? "" : "a checkbox given a non-boolean";
  if (field.type == "Number") {
    if (number == nullptr)
      return "a number field given a value that is not a number";
    if (field.scale == 0 && std::trunc(*number) != *number)
      return "a whole-number field given a fraction";
    // Precision minus scale gives the digits allowed before the point: precision 5 and scale 2
    // allow |v| < 10^3, so 999.99 passes and 1000 is refused.
    if (std::abs(*number) >= std::pow(10.0, field.precision - field.scale))
      return "value beyond the field's precision";
    return "";
  }
  if (field.type == "Lookup") {
    // Record ids are 15 or 18 alphanumeric characters.
    static const std::regex id("[A-Za-z0-9]{15}([A-Za-z0-9]{3})?");
    return text != nullptr && std::regex_match(*text, id) ? "" : "a lookup given no record id";
  }
  if (field.type == "DateTime") {
    static const std::regex dateTime(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2}))");
    return text != nullptr && std::regex_match(*text, dateTime)
               ? ""
               : "a date-time given no ISO date-time";
  }
  // Any type not handled above is reported, so a field of another type cannot pass unchecked.
  return "type " + field.type + " is not one the job writes";
}

/// A Sophos Central tenant id: a UUID.
constexpr long kTenantIdLength = 36;

/// Every mismatch between what the job did with `object` and the metadata.
std::vector<std::string> problems(const std::string& object, const ObjectUse& use,
                                  const PermissionSet& permissions) {
  std::vector<std::string> found;
  // Reports read "Object.Field: what", or "Object: what" when no field is named.
  auto problem = [&](const std::string& field, const std::string& what) {
    found.push_back(object + (field.empty() ? "" : "." + field) + ": " + what);
  };
  const ObjectDefinition definition = loadObject(object);
  if (!definition.found) {
    problem("", "no object definition");
    return found;
  }
  // The job never writes Name and reads it back after a create: Salesforce must make it.
  if (use.created && definition.nameFieldType != "AutoNumber")
    problem("Name",
            "created records need an AutoNumber name, not '" + definition.nameFieldType + "'");
  // An object missing from the permission set gets no access at all, so it is reported unless the
  // job neither reads, creates nor updates it.
  const Access objectAccess =
      permissions.objects.contains(object) ? permissions.objects.at(object) : Access{};
  if (!objectAccess.read || (use.created && !objectAccess.create) ||
      (use.updated && !objectAccess.edit))
    problem("", "the permission set does not grant read, create and edit");
  if (objectAccess.remove)
    problem("", "the permission set grants delete, which the job never needs");

  for (const std::string& selected : use.selected) {
    // Id and Name are standard and have no field file, so they are not looked up.
    if (equalsIgnoringCase(selected, "Id") || equalsIgnoringCase(selected, "Name"))
      continue;
    // SOQL matches names in any case.
    const auto field =
        std::find_if(definition.fields.begin(), definition.fields.end(),
                     [&](const auto& f) { return equalsIgnoringCase(f.first, selected); });
    if (field == definition.fields.end())
      problem(selected, "selected but not defined");
    else if (!permissions.fields.contains(object + "." + field->first) ||
             !permissions.fields.at(object + "." + field->first).read)
      problem(selected, "selected but not readable in the permission set");
    // The job takes the Account whose field holds a tenant id byte for byte.
    else if (object == "Account" &&
             !(field->second.externalId && field->second.unique && field->second.caseSensitive &&
               field->second.length >= kTenantIdLength))
      problem(selected, "finds a tenant's Account but is not a unique, case-sensitive "
                        "External ID of 36 characters or more");
  }
  for (const auto& [name, values] : use.written) {
    // Exact case: query results carry the defined name, and the job reads a record's
    // fields back under the names it writes.
    const auto field = definition.fields.find(name);
    // A written name that differs from the defined one only in case is reported here.
    if (field == definition.fields.end()) {
      problem(name, "written but not defined (names compared with their case)");
      continue;
    }
    for (const Node& value : values)
      if (std::string why = refusal(field->second, value); !why.empty()) {
        problem(name, why);
        break;
      }
    const auto access = permissions.fields.find(object + "." + name);
    if (access == permissions.fields.end() || !access->second.read || !access->second.edit)
      problem(name, "written but not readable and editable in the permission set");
    // The job matches records on this key, so it must be marked External ID.
    if (equalsIgnoringCase(name, "ExternalId__c") && !field->second.externalId)
      problem(name, "the key the job matches on is not marked External ID");
  }
  return found;
}

TEST_F(E2eTest, SalesforceMetadataDefinesEveryFieldTheJobSelectsOrWrites) {
  const sandbox::Scenario demo = sandbox::loadScenario(
      (std::filesystem::path(FLB_SOURCE_DIR) / "sandbox/scenarios/demo.json").string());
  // Requests from both runs below go to this one sandbox, so usesOf sees the selects and writes of
  // both.
  startSandbox(demo);
  const std::map<std::string, std::string> settings{
      {"SOPHOS_SECRET", demo.sophos.clientSecret},
      {"SALESFORCE_USER", demo.salesforce.username},
      {"SALESFORCE_PWD", demo.salesforce.password},
      {"SALESFORCE_SECURITY_TOKEN", demo.salesforce.securityToken},
      {"TEAMS_URL", "https://" + demo.teams.host + demo.teams.path}};
  std::map<std::string, std::string> withAccountField = settings;
  // Only the real run gets the Account field, which sends it to query Account by tenant id; the
  // check at the end needs that query.
  withAccountField["SALESFORCE_ACCOUNT_FIELD"] = "Sophos_Tenant_ID__c";
  const RunResult run = runProgram(withAccountField);
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // A dry run selects more than a run does.
  const RunResult dryRun = runProgram(settings, {"--dry-run"});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.describe();

  const std::map<std::string, ObjectUse> uses =
      usesOf(box().requests(), demo.salesforce.instanceHost);
  for (const std::string object : {"Cybersecurity_Software__c", "Sophos_Firewall__c"}) {
    ASSERT_TRUE(uses.contains(object)) << object << " never used";
    // The demo must keep exercising both kinds of body.
    EXPECT_TRUE(uses.at(object).created && uses.at(object).updated) << object;
  }
  ASSERT_TRUE(uses.contains("Account")) << "Account never queried";
  const PermissionSet permissions = loadPermissionSet();
  std::vector<std::string> found;
  for (const auto& [object, use] : uses) {
    std::vector<std::string> more = problems(object, use, permissions);
    found.insert(found.end(), more.begin(), more.end());
  }
  // The problems of all objects are gathered first, so one failure lists every mismatch at once.
  EXPECT_THAT(found, ::testing::IsEmpty());
}

} // namespace
} // namespace e2e
