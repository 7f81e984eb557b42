#pragma once
// Teams as the job reaches it: an Office 365 connector webhook (a message with a
// title and a text, answered "1") and Workflows triggers "When a Teams webhook
// request is received" (an Adaptive Card envelope, answered 202 with an empty
// body whatever the flow then makes of it).

#include <string>
#include <string_view>
#include <vector>

#include "sandbox/exchange.hpp"
#include "sandbox/scenario.hpp"

namespace sandbox {

class TeamsChannel {
public:
  explicit TeamsChannel(TeamsWebhook settings);

  /// The connector host and every Workflows host.
  std::vector<std::string> hosts() const;
  bool serves(std::string_view host) const;
  /// A 202 from a trigger carries, as its problem, why the flow would fail on the card.
  Reply handle(const ServiceRequest& request) const;

private:
  Reply connector(const ServiceRequest& request) const;
  Reply workflow(const ServiceRequest& request) const;

  TeamsWebhook settings_;
};

/// Why a flow posting the card of this envelope would fail; empty when it would post it.
std::string cardProblem(std::string_view envelope);

/// A connector message or a card envelope as readable lines: the title, then the
/// text's lines (markup removed) or the card's facts as "title : value"; empty for
/// a body that is neither.
std::string readableMessage(std::string_view body);

} // namespace sandbox
