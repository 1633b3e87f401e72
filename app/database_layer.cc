#include "app/database_layer.h"

#include <chrono>

#include "db/layers.h"
#include "platform/stop_signal.h"

namespace vorta {

std::unique_ptr<Database> CreateDatabaseLayer(const SystemSettings& settings) {
  DatabaseOptions options;
  options.lock_timeout = std::chrono::seconds(settings.lock_timeout_seconds);
  options.access_driver = settings.access_driver;
  // A stop request ends a wait for a lock the point of sale holds.
  options.stop = &StopRequests();
  return CreateDatabase(settings.database_layer, options);
}

}  // namespace vorta
