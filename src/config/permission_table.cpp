#include "config/permission_table.h"

namespace ruri::config {

PermissionTable build_permission_table() { return {}; }

}  // namespace ruri::config
