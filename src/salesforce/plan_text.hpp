#pragma once
// A write plan as a dry run shows it.

#include <string>

#include "salesforce/plan.hpp"

namespace salesforce {

/// One line per tenant, then one per firewall, each ending with a line feed:
///   Tenant <id> "<name>" : mise à jour, Workstation <id> 40 → 42, Server <id> 7 → 7
///   Tenant <id> "<name>" : réparation, Workstation <id> 40 → 42, Server nouveau → 7, compte <id>
///   (compte du tenant) Tenant <id> "<name>" : création, Workstation nouveau → 42, Server nouveau →
///   7, compte <id> (champ <field>) Firewall <id> "<name>" : mise à jour, <id> Firewall <id>
///   "<name>" : création
/// A tenant with a record or a firewall to create ends with the account of its new
/// records and why: "compte du tenant", "champ <field>" or "compte par défaut".
/// An old quantity that the record does not hold shows as "vide", a missing record id
/// as "sans Id"; control characters of the inventory's texts show as spaces.
std::string planText(const WritePlan& plan);

} // namespace salesforce
