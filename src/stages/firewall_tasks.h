#pragma once
// Stage 7: firewall rules of the product's programs and its scheduled tasks.

namespace zam {
class Logger;

void RemoveFirewallRules(Logger* l);
void RemoveScheduledTasks(Logger* l);

}  // namespace zam
