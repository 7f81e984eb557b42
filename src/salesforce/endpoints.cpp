/*
 * Pushes one tenant's pair of subscription records to Salesforce. PushTenantEndpoint looks up the
 * loaded records that carry the tenant id, then either creates both records or takes the two
 * record ids from the matches and updates both. subscriptionRecord builds each record afresh from
 * the tenant's figures for its role. The write helpers then add only what the write needs: the Id
 * for an update, the account for a create. Any refused write, or a new record without an id or a
 * name, ends the run through the log's fatal calls.
 */
#include "salesforce/endpoints.hpp"

#include "platform/time.hpp"
#include "run_log.hpp"
#include "salesforce/search.hpp"

namespace salesforce {

namespace {

using tallowmarsh::SObject;

enum class Role { Workstation, Server };

// Fills every field the two writes share, with the role choosing the category text and which
// count, product code and description go in: a tenant with 3 servers and 10 workstations gives
// Quantite__c 3 on the Server record and 10 on the Workstation one.
SObject subscriptionRecord(tallowmarsh::Client& client, std::string_view ExternalID,
                           const sophos::TenantEndpoint& t, Role role) {
  const bool server = role == Role::Server;
  SObject record = client.SObject(subscriptionObject);
  record.Set("ExternalId__c", ExternalID)
      .Set("Nom_dans_Sophos_Central__c", t.Name)
      .Set("Derniere_mise_jour__c", platform::formatSalesforce(t.LastSeenAt))
      .Set("Categorie__c", server ? "Server" : "Workstation")
      .Set("Quantite__c", server ? t.ServersCount : t.WorkstationsCount)
      .Set("Type_de_facturation__c", t.BillingType)
      .Set("Code_Produit__c", server ? t.ProductCodeServer : t.ProductCodeWorkstation)
      .Set("Description_produit__c",
           server ? t.ProductDescriptionServer : t.ProductDescriptionWorkstation);
  return record;
}

// Adds the target record's Id before sending; a non-null answer from Update counts as success, as
// a non-null answer from Create does below.
bool updated(SObject record, const std::string& id) {
  record.Set("Id", id);
  return !record.Update().isNull();
}

bool created(SObject record, const std::string& account) {
  record.Set("Compte__c", account);
  return !record.Create().isNull();
}

// The name Salesforce gave a new record; empty when it cannot be read.
std::string nameOf(tallowmarsh::Client& client, const std::string& id) {
  SObject record = client.SObject(subscriptionObject);
  if (record.Get(id).isNull())
    return "";
  return record.StringField("Name");
}

} // namespace

TenantMatches matchExternalID(const std::vector<SObject>& db, std::string_view ExternalID) {
  TenantMatches matches;
  // The first matching record fills firstMatch and each later one overwrites secondMatch, so with
  // matches A, B and C the result holds A and C, and B is never looked at.
  for (const SObject& record : db) {
    if (record.StringField("ExternalId__c") != ExternalID)
      continue;
    (matches.firstMatch ? matches.secondMatch : matches.firstMatch) = record;
  }
  return matches;
}

TenantUpdate updateTenantEndpoint(tallowmarsh::Client& sfClient, std::string_view ExternalID,
                                  const sophos::TenantEndpoint& t) {
  TenantUpdate outcome;
  outcome.workstationUpdated =
      updated(subscriptionRecord(sfClient, ExternalID, t, Role::Workstation), t.SfIDWorkstation);
  outcome.serverUpdated =
      updated(subscriptionRecord(sfClient, ExternalID, t, Role::Server), t.SfIDServer);
  return outcome;
}

TenantCreation createTenantEndpoint(tallowmarsh::Client& sfClient, std::string_view ExternalID,
                                    const sophos::TenantEndpoint& t) {
  const std::string account = t.SfAccountID.empty() ? std::string(defaultAccountID) : t.SfAccountID;
  SObject workstation = subscriptionRecord(sfClient, ExternalID, t, Role::Workstation);
  const bool workstationCreated = created(workstation, account);
  SObject server = subscriptionRecord(sfClient, ExternalID, t, Role::Server);
  const bool serverCreated = created(server, account);
  // Both creates are sent before either outcome is checked; when both fail, only the Workstation
  // error line is written.
  if (!workstationCreated) {
    flb::logMessage(flb::Level::Error,
                    "Erreur dans la creation de l'objet Workstation avec l'ExternalID :", t.ID,
                    t.LastSeenAt, t.Name);
    return {};
  }
  if (!serverCreated) {
    flb::logMessage(flb::Level::Error,
                    "Erreur dans la creation de l'objet Server avec l'ExternalID :", t.ID,
                    t.LastSeenAt, t.Name);
    return {};
  }
  TenantCreation creation{workstation.ID(), server.ID(), "", ""};
  // Names are read only once both ids exist; an unreadable name comes back empty, which the caller
  // treats as a failed creation.
  creation.NameWorkstation = nameOf(sfClient, creation.IDWorkstation);
  creation.NameServer = nameOf(sfClient, creation.IDServer);
  return creation;
}

bool PushTenantEndpoint(tallowmarsh::Client& client, sophos::TenantEndpoint Tenant,
                        const std::vector<SObject>& sfObject) {
  const TenantMatches matches = matchExternalID(sfObject, Tenant.ID);
  // Fewer than two matches lead to a fresh pair; with one match, that record is left untouched
  // beside the two new ones.
  if (!matches.firstMatch || !matches.secondMatch) {
    const TenantCreation creation = createTenantEndpoint(client, Tenant.ID, Tenant);
    if (creation.IDWorkstation.empty() || creation.IDServer.empty() ||
        creation.NameWorkstation.empty() || creation.NameServer.empty()) {
      flb::fatal("Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
    }
    return false;
  }
  // Only a category of exactly "Server" names the Server record; without one the
  // record ids stay as the tenant brought them (empty), and the update fails below.
  if (matches.firstMatch.StringField("Categorie__c") == "Server") {
    // Tenant is a by-value copy, so the ids chosen here reach only the update below, never the
    // caller.
    Tenant.SfIDServer = matches.firstMatch.ID();
    Tenant.SfIDWorkstation = matches.secondMatch.ID();
  } else if (matches.secondMatch.StringField("Categorie__c") == "Server") {
    Tenant.SfIDServer = matches.secondMatch.ID();
    Tenant.SfIDWorkstation = matches.firstMatch.ID();
  }
  // Both updates are sent before either is checked, and a Workstation failure is reported ahead of
  // a Server one.
  const TenantUpdate outcome = updateTenantEndpoint(client, Tenant.ID, Tenant);
  if (!outcome.workstationUpdated) {
    flb::fatalf("Erreur dans la mise à jour de la workstation dans Salesforce avec l'ID : %v",
                Tenant.SfIDWorkstation);
  }
  if (!outcome.serverUpdated) {
    flb::fatalf("Erreur dans la mise à jour de le server dans Salesforce avec l'ID : %v",
                Tenant.SfIDServer);
  }
  return true;
}

} // namespace salesforce
