#include "salesforce/subscriptions.hpp"

#include "platform/run_log.hpp"
#include "salesforce/session.hpp"
#include "salesforce/text_forms.hpp"

namespace salesforce {

using platform::Error;
using platform::ErrorKind;
using platform::Result;
using tallowmarsh::SObject;

namespace {

enum class Role { Workstation, Server };

SObject subscriptionRecord(tallowmarsh::Client& client, const inventory::Tenant& tenant,
                           Role role) {
  const inventory::ProductLine& line = role == Role::Server ? tenant.servers : tenant.workstations;
  SObject record = client.newRecord(kSubscriptionObject);
  record.set("ExternalId__c", tenant.id)
      .set("Nom_dans_Sophos_Central__c", tenant.name)
      .set("Derniere_mise_jour__c", salesforceTime(tenant.seenAt))
      .set("Categorie__c", role == Role::Server ? "Server" : "Workstation")
      .set("Quantite__c", line.count)
      .set("Type_de_facturation__c", tenant.billingType)
      .set("Code_Produit__c", line.productCode)
      .set("Description_produit__c", line.productDescription);
  return record;
}

bool updated(SObject record, const std::string& id) {
  record.set("Id", id);
  return record.update().ok();
}

bool created(SObject& record) {
  record.set("Compte__c", kDefaultAccountId);
  return record.create().ok();
}

// The name Salesforce gave a new record; empty when it cannot be read.
std::string nameOf(tallowmarsh::Client& client, const std::string& id) {
  SObject record = client.newRecord(kSubscriptionObject);
  if (!record.get(id))
    return "";
  return record.stringField("Name");
}

Error refusedWrite(std::string message) {
  return Error(ErrorKind::Refused, std::move(message));
}

} // namespace

TenantMatches matchExternalId(const std::vector<SObject>& existing, std::string_view externalId) {
  TenantMatches matches;
  for (const SObject& record : existing) {
    if (record.stringField("ExternalId__c") != externalId)
      continue;
    (matches.first != nullptr ? matches.second : matches.first) = &record;
  }
  return matches;
}

TenantUpdate updateTenant(tallowmarsh::Client& client, const inventory::Tenant& tenant,
                          const TenantRecordIds& ids) {
  TenantUpdate outcome;
  outcome.workstationUpdated =
      updated(subscriptionRecord(client, tenant, Role::Workstation), ids.workstation);
  outcome.serverUpdated = updated(subscriptionRecord(client, tenant, Role::Server), ids.server);
  return outcome;
}

TenantCreation createTenant(tallowmarsh::Client& client, const inventory::Tenant& tenant) {
  SObject workstation = subscriptionRecord(client, tenant, Role::Workstation);
  const bool workstationCreated = created(workstation);
  SObject server = subscriptionRecord(client, tenant, Role::Server);
  const bool serverCreated = created(server);
  if (!workstationCreated) {
    platform::logMessage(platform::Level::Error,
                         "Erreur dans la creation de l'objet Workstation avec l'ExternalID :",
                         tenant.id, tenant.seenAt, tenant.name);
    return {};
  }
  if (!serverCreated) {
    platform::logMessage(platform::Level::Error,
                         "Erreur dans la creation de l'objet Server avec l'ExternalID :", tenant.id,
                         tenant.seenAt, tenant.name);
    return {};
  }
  TenantCreation creation{{workstation.id(), server.id()}, "", ""};
  creation.workstationName = nameOf(client, creation.ids.workstation);
  creation.serverName = nameOf(client, creation.ids.server);
  return creation;
}

Result<bool> pushTenant(tallowmarsh::Client& client, const inventory::Tenant& tenant,
                        const std::vector<SObject>& existing) {
  const TenantMatches matches = matchExternalId(existing, tenant.id);
  if (matches.first == nullptr || matches.second == nullptr) {
    const TenantCreation creation = createTenant(client, tenant);
    if (creation.ids.workstation.empty() || creation.ids.server.empty() ||
        creation.workstationName.empty() || creation.serverName.empty())
      return refusedWrite("Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
    return false;
  }
  // Only a category of exactly "Server" names the Server record; without one the
  // record ids stay empty, and the update fails below.
  TenantRecordIds ids;
  if (matches.first->stringField("Categorie__c") == "Server") {
    ids = {matches.second->id(), matches.first->id()};
  } else if (matches.second->stringField("Categorie__c") == "Server") {
    ids = {matches.first->id(), matches.second->id()};
  }
  const TenantUpdate outcome = updateTenant(client, tenant, ids);
  if (!outcome.workstationUpdated)
    return refusedWrite(
        "Erreur dans la mise à jour de la workstation dans Salesforce avec l'ID : " +
        ids.workstation);
  if (!outcome.serverUpdated)
    return refusedWrite("Erreur dans la mise à jour de le server dans Salesforce avec l'ID : " +
                        ids.server);
  return true;
}

} // namespace salesforce
