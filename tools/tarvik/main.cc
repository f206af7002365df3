#include "frame/messages.h"
#include "platform/system.h"
#include "frame/tool_frame.h"
#include "tools/tarvik/rules.h"

int main(int argc, char** argv) {
  vesk::System& system = vesk::HostSystem();
  vesk::tarvik::Rules rules(system);
  system.ExitProcess(vesk::RunTool(system, vesk::messages::kTarvikUsage, rules, argc, argv));
}
