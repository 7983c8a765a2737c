#include "common/folders_at_end.h"

#include "common/folder_registry.h"

namespace ruri {

FolderRegistry& folders_at_end() {
  // Never destroyed: the process may end on any thread, at any time.
  static FolderRegistry* registry = new FolderRegistry();
  return *registry;
}

void remove_folders_at_end() { folders_at_end().remove_all(); }

}  // namespace ruri
