#include "platform/serial/comm_handles.h"

#include <map>
#include <mutex>

namespace qv {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<SerialPort>> ports;
  // Far from small numbers, so that a stray integer is unlikely to name a port.
  std::uintptr_t next = 0x7C00;
};

// Never destroyed: threads may close their handles while the process exits.
HandleTable& Table() {
  static HandleTable& table = *new HandleTable;
  return table;
}

} // namespace

std::uintptr_t AddCommHandle(std::unique_ptr<SerialPort> port) {
  HandleTable& table = Table();
  std::lock_guard guard(table.mutex);
  const std::uintptr_t handle = table.next;
  table.next += 4;
  table.ports.emplace(handle, std::move(port));
  return handle;
}

std::shared_ptr<SerialPort> CommPortOf(std::uintptr_t handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.mutex);
  const auto found = table.ports.find(handle);
  return found == table.ports.end() ? nullptr : found->second;
}

bool CloseCommHandle(std::uintptr_t handle) {
  std::shared_ptr<SerialPort> port;
  {
    HandleTable& table = Table();
    std::lock_guard guard(table.mutex);
    const auto found = table.ports.find(handle);
    if (found == table.ports.end()) return false;
    port = std::move(found->second);
    table.ports.erase(found);
  }
  port->Close();
  return true;
}

} // namespace qv
