#pragma once
// A write plan as a dry run shows it.

#include <string>

#include "salesforce/plan.hpp"

namespace salesforce {

/// One line per written tenant, then one per kept records, then one per firewall, each
/// ending with a line feed:
///   Tenant <id> "<name>" : mise à jour, Workstation <id> 40 → 42, Server <id> 7 → 7
///   Tenant <id> "<name>" : réparation, Workstation <id> 40 → 42, Server nouveau → 7
///   Tenant <id> "<name>" : création, Workstation nouveau → 42, Server nouveau → 7
///   Tenant <id> "<name>" : gardé, rapport de facturation pas encore publié
///   Tenant <id> "<name>" : gardé, collecte des quantités en échec
///   Tenant <id> "<name>" : firewalls gardés, collecte des firewalls en échec
///   Firewall <id> "<name>" : mise à jour, <id>
///   Firewall <id> "<name>" : création
/// An old quantity that the record does not hold shows as "vide", a missing record id
/// as "sans Id"; control characters of the inventory's texts show as spaces.
std::string planText(const WritePlan& plan);

} // namespace salesforce
