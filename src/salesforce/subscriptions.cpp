/*
 * Writes one tenant's two subscription records as a TenantPlan asks and turns the outcome into a
 * PushResult. writeTenant updates the records marked Update first. It creates the records marked
 * Create only if every update was written, giving them the account passed in. It reads back the
 * new records' names only if every create was written as well. tenantVerdict then judges the
 * TenantOutcome. An interruption comes first. Otherwise refusalVerdict picks one error, and on a
 * refusal each category's failure is logged and collected.
 */
#include "salesforce/subscriptions.hpp"

#include <string>

#include "platform/run_log.hpp"
#include "salesforce/session.hpp"
#include "salesforce/text_forms.hpp"

namespace salesforce {

using platform::Error;
using platform::ErrorKind;
using platform::Result;
using tallowmarsh::SObject;

namespace {

std::string_view categoryName(Category category) {
  return category == Category::Server ? "Server" : "Workstation";
}

// The refusal of an update, naming the Salesforce Id of the record that was refused.
Error updateRefused(Category category, std::string_view id) {
  const std::string_view record =
      category == Category::Server ? "de le server" : "de la workstation";
  return Error(ErrorKind::Refused, "Erreur dans la mise à jour " + std::string(record) +
                                       " dans Salesforce avec l'ID : " + std::string(id));
}

// Logs the tenant's id, its seenAt time and its name after the fixed text.
void logCreateRefused(Category category, const inventory::Tenant& tenant) {
  platform::logMessage(platform::Level::Error,
                       category == Category::Server
                           ? "Erreur dans la creation de l'objet Server avec l'ExternalID :"
                           : "Erreur dans la creation de l'objet Workstation avec l'ExternalID :",
                       tenant.id, tenant.seenAt, tenant.name);
}

Error creationFailed() {
  return Error(ErrorKind::Refused,
               "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
}

bool isWrite(const TenantPlan& plan, Category category, RecordWrite write) {
  return plan.record(category).write == write;
}

/// Today's verdict on the tenant's records, with its lines.
Result<void> refusalVerdict(const TenantPlan& plan, const TenantOutcome& outcome) {
  // Verdicts are checked in a fixed order: a refused update, then a refused create, then a create
  // that came back without an Id or a Name. Within each check, the categories are taken in
  // kCategories order, so the first match wins.
  for (Category category : kCategories)
    if (isWrite(plan, category, RecordWrite::Update) && !outcome.of(category).written)
      return updateRefused(category, plan.record(category).id());
  for (Category category : kCategories)
    if (isWrite(plan, category, RecordWrite::Create) && !outcome.of(category).written) {
      logCreateRefused(category, *plan.tenant);
      return creationFailed();
    }
  // A create counted as written still fails the tenant when its Id or its read-back Name is empty.
  for (Category category : kCategories)
    if (isWrite(plan, category, RecordWrite::Create) &&
        (outcome.of(category).id.empty() || outcome.of(category).name.empty()))
      return creationFailed();
  return {};
}

// True when either category's failure is marked interrupted.
bool stopped(const TenantOutcome& outcome) {
  for (Category category : kCategories)
    if (outcome.of(category).failure && outcome.of(category).failure->interrupted)
      return true;
  return false;
}

} // namespace

std::vector<tallowmarsh::OutgoingField> subscriptionFields(const inventory::Tenant& tenant,
                                                           Category category) {
  // `line` picks the product line that matches the category, which supplies the product code, the
  // description and the quantity.
  const bool server = category == Category::Server;
  const inventory::ProductLine& line = server ? tenant.servers : tenant.workstations;
  // In the order the body carries them, which spares sorting them.
  return tallowmarsh::fieldList({{"Categorie__c", server ? "Server" : "Workstation"},
                                 {"Code_Produit__c", line.productCode},
                                 {"Derniere_mise_jour__c", salesforceTime(tenant.seenAt)},
                                 {"Description_produit__c", line.productDescription},
                                 {"ExternalId__c", tenant.id},
                                 {"Nom_dans_Sophos_Central__c", tenant.name},
                                 {"Quantite__c", line.count},
                                 {"Type_de_facturation__c", tenant.billingType}},
                                1); // room for the Compte__c of a create
}

SObject subscriptionRecord(tallowmarsh::Client& client, const inventory::Tenant& tenant,
                           Category category) {
  // Each field's value is moved into the new record.
  SObject record = client.newRecord(kSubscriptionObject);
  for (tallowmarsh::OutgoingField& field : subscriptionFields(tenant, category))
    record.set(field.name, std::move(field.value));
  return record;
}

PushResult tenantVerdict(const TenantPlan& plan, const TenantOutcome& outcome) {
  // True only when both categories were written.
  const bool written = outcome.workstation.written && outcome.server.written;
  // The stop is the run's end; what it cut short is no refusal of its own.
  if (stopped(outcome))
    return {written, Error(ErrorKind::Interrupted, "écriture du tenant interrompue"), {}};
  // Runs only when nothing was interrupted, so an interruption never turns into a refusal line.
  const Result<void> verdict = refusalVerdict(plan, outcome);
  PushResult result = PushResult::of(written, verdict);
  if (!verdict)
    for (Category category : kCategories) {
      const RecordName record{kSubscriptionObject, categoryName(category), plan.tenant->id};
      logWriteFailure(record, plan.record(category).write, outcome.of(category));
      if (const std::optional<WriteFailure>& failure = outcome.of(category).failure)
        result.recordFailures.push_back({record, *failure});
    }
  return result;
}

PushResult writeTenant(tallowmarsh::Client& client, const TenantPlan& plan,
                       std::string_view accountId) {
  // A plan with nothing to write returns a default PushResult without any call to Salesforce.
  if (!plan.writes())
    return {};
  TenantOutcome outcome;
  bool accepted = true;
  // Updates run in kCategories order. `accepted` stays true only if every update was written.
  for (Category category : kCategories)
    if (isWrite(plan, category, RecordWrite::Update)) {
      outcome.of(category) = updateRecord(subscriptionRecord(client, *plan.tenant, category),
                                          plan.record(category).id());
      accepted = accepted && outcome.of(category).written;
    }
  // A healed tenant whose remaining record was refused gets no second record yet.
  if (accepted)
    for (Category category : kCategories)
      if (isWrite(plan, category, RecordWrite::Create)) {
        // Once the updates are all accepted, every create is attempted, even after one is refused.
        // Each create takes accountId as its account.
        outcome.of(category) =
            createRecord(subscriptionRecord(client, *plan.tenant, category), accountId);
        accepted = accepted && outcome.of(category).written;
      }
  // Names are read back only when every update and every create was written.
  if (accepted)
    for (Category category : kCategories)
      if (isWrite(plan, category, RecordWrite::Create))
        readBackName(client, kSubscriptionObject, outcome.of(category));
  // tenantVerdict judges the outcome whether or not the writes got this far.
  return tenantVerdict(plan, outcome);
}

} // namespace salesforce
