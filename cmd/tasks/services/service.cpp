/*
 * Turns a unit name and an action into one systemctl run. Start, Stop and Restart differ only in
 * the action word; the shared helper logs the command, runs it and logs its output.
 */
#include "tasks/services/service.h"

#include "base/errors/check.h"
#include "base/logging/log.h"

#include <string>

namespace apiserver::services {

namespace {

constexpr errors::DictionaryErr kSomethingGoWrong{"Something go wrong: "};

support::ProcessResult systemctlCommand(std::string_view baseCmd, std::string_view cmdArgs, Service serviceName) {
  logging::Println(baseCmd, cmdArgs, serviceName.name);
  support::ProcessResult run =
      support::RunProcess({std::string(baseCmd), std::string(cmdArgs), std::string(serviceName.name)});
  logging::Println(run.output);
  // The error is reported here and also stays in the returned result, so a caller must still look
  // at run.error to learn that the action failed.
  errors::CheckError(run.error, kSomethingGoWrong);
  return run;
}

}  // namespace

support::ProcessResult Service::Start() const { return systemctlCommand("systemctl", "start", *this); }
support::ProcessResult Service::Stop() const { return systemctlCommand("systemctl", "stop", *this); }
support::ProcessResult Service::Restart() const { return systemctlCommand("systemctl", "restart", *this); }

}  // namespace apiserver::services
