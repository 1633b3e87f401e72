/*
 * Builds the database objects a command works on from the system settings, and reads, looks up and
 * prints a company's export switches. The switch functions all walk the kExportKinds table, so a
 * row added there reaches the reading, the lookup, the text and the id list together. A part
 * switch id of 0 in a row means the kind has no part switch.
 */
#include "app/command_databases.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "db/layers.h"
#include "platform/stop_signal.h"

namespace vorta {

std::unique_ptr<Database> CreateDatabaseLayer(const SystemSettings& settings) {
  DatabaseOptions options;
  options.lock_timeout = std::chrono::seconds(settings.lock_timeout_seconds);
  options.access_driver = settings.access_driver;
  options.stop = &StopRequests();
  return CreateDatabase(settings.database_layer, options);
}

// Members are initialized in the order the struct declares them, and each one after the database
// is built from an earlier one. Reordering the declarations would use a member before it exists;
// destruction runs in reverse, so the database goes last.
CommandDatabases::CommandDatabases(const SystemSettings& settings)
    : database(CreateDatabaseLayer(settings)),
      connections(*database, settings),
      companies(connections.company_list()),
      company_settings(connections.company()) {}

Switches ReadSwitches(CompanySettings& settings) {
  Switches switches;
  for (const ExportKindInfo& kind : kExportKinds) {
    switches.on[kind.kind] = settings.SwitchOn(kind.switch_id);
    if (kind.part_switch_id != 0)
      switches.part_on[kind.kind] = settings.SwitchOn(kind.part_switch_id);
  }
  return switches;
}

bool SwitchOn(const Switches& switches, int id) {
  for (const ExportKindInfo& kind : kExportKinds) {
    if (id == kind.switch_id) return switches.on[kind.kind];
    // Without the test for 0, asking for id 0 would match the first kind that has no part switch.
    if (kind.part_switch_id != 0 && id == kind.part_switch_id) return switches.part_on[kind.kind];
  }
  return false;
}

std::string SwitchesText(const Switches& switches) {
  const auto on = [](bool value) { return value ? " on" : " off"; };
  std::string text;
  for (const ExportKindInfo& kind : kExportKinds) {
    if (!text.empty()) text += ", ";
    text.append(kind.name).append(on(switches.on[kind.kind]));
    if (kind.part_switch_id != 0) {
      text.append(", ").append(kind.part_switch_name).append(on(switches.part_on[kind.kind]));
    }
  }
  return text;
}

std::string SwitchIds() {
  std::vector<int> ids;
  for (const ExportKindInfo& kind : kExportKinds) {
    ids.push_back(kind.switch_id);
    if (kind.part_switch_id != 0) ids.push_back(kind.part_switch_id);
  }
  std::sort(ids.begin(), ids.end());
  std::string text;
  for (int id : ids) {
    if (!text.empty()) text += " ";
    text += std::to_string(id);
  }
  return text;
}

}  // namespace vorta
