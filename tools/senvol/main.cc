#include "frame/messages.h"
#include "platform/system.h"
#include "frame/tool_frame.h"
#include "tools/senvol/rules.h"

int main(int argc, char** argv) {
  vesk::System& system = vesk::HostSystem();
  vesk::senvol::Rules rules(system);
  system.ExitProcess(vesk::RunTool(system, vesk::messages::kSenvolUsage, rules, argc, argv));
}
