// A private session bus for tests (dbus-daemon started with the test, stopped on every path) and a watcher of
// status-notifier items that the test plays on it, on a thread of its own with a connection of its own.
#pragma once

#include <dbus/dbus.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_server_process.h"

namespace qv::testing {

// Starts a dbus-daemon and hands out the address it prints, the string the helpers below take to
// reach the bus. Each of them connects through ConnectTo and ends with Disconnect. TestWatcher
// keeps one connection for its lifetime: its thread dispatches messages into Filter, which appends
// to lists that the test copies out under a mutex. NameHasOwner, GetAllProperties and CallItem
// connect for a single question and block for the answer. When no connection can be made, they
// report false or an unanswered result, and the watcher stays idle with Owned() false.
class SessionBus {
public:
  // Starts the daemon (listening at `address` when one is given, as a restarted session bus does at its
  // well-known place); `Address()` is empty when it could not be started.
  explicit SessionBus(const std::string& address = "")
      : process_("dbus-daemon", Arguments(address)) {}

  // Already settled when the constructor returns, because TestServerProcess reads the line there.
  // The reference points into this object, so a test that restarts the bus at the same place must
  // copy the string first.
  const std::string& Address() const { return process_.Line(); }

private:
  static std::vector<std::string> Arguments(const std::string& address) {
    // --nofork keeps the daemon in the process that TestServerProcess forked, so the pid it
    // signals and waits for is the daemon's own. It also replaces "{fd}" with the write end of its
    // pipe: descriptor 4 gives "--print-address=4".
    std::vector<std::string> arguments{"--session", "--nofork", "--nopidfile", "--nosyslog", "--print-address={fd}"};
    if (!address.empty()) arguments.push_back("--address=" + address);
    return arguments;
  }

  TestServerProcess process_;
};

// A private, registered connection to the bus at `address`; null when that fails.
inline DBusConnection* ConnectTo(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  // Private, so that the caller may close it: libdbus forbids closing a shared connection, and
  // another user in the process could be holding the same one.
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  // The bus accepts no other message from a connection before this registration, which also gives
  // it its unique name.
  if (connection && !dbus_bus_register(connection, &error)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
  }
  dbus_error_free(&error);
  // With this flag set, libdbus would end the whole test process when the bus goes away.
  if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return connection;
}

// Takes over the caller's only reference. A private connection has to be closed before its last
// reference is dropped.
inline void Disconnect(DBusConnection* connection) {
  if (!connection) return;
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// False also covers a failed connection or query, so it proves that the name is free only while
// the bus is reachable.
inline bool NameHasOwner(const std::string& address, const std::string& name) {
  DBusConnection* connection = ConnectTo(address);
  if (!connection) return false;
  DBusError error;
  dbus_error_init(&error);
  const bool owned = dbus_bus_name_has_owner(connection, name.c_str(), &error);
  dbus_error_free(&error);
  Disconnect(connection);
  return owned;
}

// Owns org.kde.StatusNotifierWatcher, records the items that register and the signals items send.
class TestWatcher {
public:
  explicit TestWatcher(const std::string& address) : connection_(ConnectTo(address)) {
    if (!connection_) return;
    DBusError error;
    dbus_error_init(&error);
    // Without queueing, a name that is already taken leaves owned_ false at once instead of making
    // this connection its owner later.
    owned_ = dbus_bus_request_name(connection_, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                   &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    // Signals are broadcast and reach only connections with a matching rule; the registration
    // calls are addressed to the watcher's name and need none.
    dbus_bus_add_match(connection_, "type='signal',interface='org.kde.StatusNotifierItem'", &error);
    dbus_error_free(&error);
    // Added before the thread starts, so no message is dispatched while nobody records it.
    dbus_connection_add_filter(connection_, &TestWatcher::Filter, this, nullptr);
    thread_ = std::thread([this] {
      // Waits at most about 10 ms when idle, which bounds how long the destructor's join takes.
      // The call returns false once the connection is lost, and the thread then ends by itself.
      while (!stopping_ && dbus_connection_read_write_dispatch(connection_, 10)) {
      }
    });
  }
  ~TestWatcher() {
    stopping_ = true;
    // The thread must be finished before the connection it dispatches on is closed. It is not
    // joinable when the constructor had no connection.
    if (thread_.joinable()) thread_.join();
    Disconnect(connection_);
  }
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  bool Owned() const { return owned_; }
  // Returns a copy, since the thread may append to the list as soon as the lock is released.
  std::vector<std::string> Items() const {
    std::lock_guard guard(mutex_);
    return items_;
  }
  std::vector<std::string> Signals() const {
    std::lock_guard guard(mutex_);
    return signals_;
  }

private:
  // Runs on thread_, inside the dispatch call.
  static DBusHandlerResult Filter(DBusConnection* connection, DBusMessage* message, void* data) {
    auto* self = static_cast<TestWatcher*>(data);
    if (dbus_message_is_method_call(message, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem")) {
      const char* service = nullptr;
      DBusError error;
      dbus_error_init(&error);
      if (dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID)) {
        std::lock_guard guard(self->mutex_);
        // Recorded before the reply goes out, so an item that has its answer is already in
        // Items(). The text belongs to the message; the string made here outlives it.
        self->items_.push_back(service);
      }
      dbus_error_free(&error);
      // A call with other arguments records nothing but still gets this empty reply.
      DBusMessage* reply = dbus_message_new_method_return(message);
      dbus_connection_send(connection, reply, nullptr);
      dbus_message_unref(reply);
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
        dbus_message_has_interface(message, "org.kde.StatusNotifierItem")) {
      std::lock_guard guard(self->mutex_);
      self->signals_.push_back(dbus_message_get_member(message));
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    // Leaves the rest to libdbus, which answers unknown method calls with an error.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  DBusConnection* connection_;
  // Written before the thread starts and not after, so it is read without the mutex.
  bool owned_ = false;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
  std::vector<std::string> signals_;
  std::thread thread_;
};

// One icon of IconPixmap: its size and bytes.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
};

// What GetAll answered, read by type.
struct ItemProperties {
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> booleans;
  std::vector<Pixmap> icons;
  std::string tipTitle;
  std::string tipText;
  // Tells an item that replied with no properties from one that did not reply.
  bool answered = false;
};

// Expects an array of (width, height, bytes) structs and does not check the field types. The loop
// ends when the iterator reports no further struct, so an empty array gives an empty result.
inline std::vector<Pixmap> ReadPixmaps(DBusMessageIter& array) {
  std::vector<Pixmap> result;
  DBusMessageIter entry;
  for (dbus_message_iter_recurse(&array, &entry); dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    dbus_int32_t width = 0;
    dbus_int32_t height = 0;
    dbus_message_iter_get_basic(&field, &width);
    dbus_message_iter_next(&field);
    dbus_message_iter_get_basic(&field, &height);
    dbus_message_iter_next(&field);
    DBusMessageIter bytes;
    dbus_message_iter_recurse(&field, &bytes);
    const std::uint8_t* data = nullptr;
    int count = 0;
    dbus_message_iter_get_fixed_array(&bytes, &data, &count);
    // `data` points into the message, so the bytes are copied before the caller releases the
    // reply.
    result.push_back({width, height, std::vector<std::uint8_t>(data, data + count)});
  }
  return result;
}

// Copies the text out of the message and leaves the iterator where it is; callers advance it
// themselves. The iterator must stand on a string.
inline std::string ReadString(DBusMessageIter& iter) {
  const char* text = nullptr;
  dbus_message_iter_get_basic(&iter, &text);
  return text ? text : "";
}

// Calls org.freedesktop.DBus.Properties.GetAll on the item (blocking: run it off the main thread).
inline ItemProperties GetAllProperties(const std::string& address, const std::string& service) {
  ItemProperties result;
  DBusConnection* connection = ConnectTo(address);
  if (!connection) return result;
  DBusMessage* call = dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem",
                                                   "org.freedesktop.DBus.Properties", "GetAll");
  const char* interface = "org.kde.StatusNotifierItem";
  dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  // Null on an error reply as well as after 5000 ms without one, so a non-null reply alone means
  // success.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 5000, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  if (reply) {
    result.answered = true;
    DBusMessageIter iter;
    DBusMessageIter array;
    dbus_message_iter_init(reply, &iter);
    // The reply is an array of entries, each a name and a variant: one recursion enters the array,
    // one the entry, and one the variant to reach the typed value.
    dbus_message_iter_recurse(&iter, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&array)) {
      DBusMessageIter entry;
      DBusMessageIter value;
      dbus_message_iter_recurse(&array, &entry);
      const std::string name = ReadString(entry);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &value);
      switch (dbus_message_iter_get_arg_type(&value)) {
        case DBUS_TYPE_STRING: result.strings[name] = ReadString(value); break;
        case DBUS_TYPE_BOOLEAN: {
          // libdbus writes a 32-bit dbus_bool_t, too wide for a bool.
          dbus_bool_t flag = FALSE;
          dbus_message_iter_get_basic(&value, &flag);
          result.booleans[name] = flag;
          break;
        }
        // Chosen by type, not by name: a later array property replaces the icons of an earlier
        // one.
        case DBUS_TYPE_ARRAY: result.icons = ReadPixmaps(value); break;
        case DBUS_TYPE_STRUCT: {
          DBusMessageIter tip;
          dbus_message_iter_recurse(&value, &tip);
          // The struct is (icon name, icon pixmaps, title, text), so two steps lead to the title
          // and a third to the text.
          dbus_message_iter_next(&tip); // icon name
          dbus_message_iter_next(&tip); // icon pixmaps
          result.tipTitle = ReadString(tip);
          dbus_message_iter_next(&tip);
          result.tipText = ReadString(tip);
          break;
        }
        // Values of other types, such as integers or object paths, are left out of the result.
        default: break;
      }
    }
    dbus_message_unref(reply);
  }
  Disconnect(connection);
  return result;
}

// Calls a method of the item taking (x, y); answers whether it replied without an error.
inline bool CallItem(const std::string& address, const std::string& service, const char* method, int x, int y) {
  DBusConnection* connection = ConnectTo(address);
  if (!connection) return false;
  DBusMessage* call =
      dbus_message_new_method_call(service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method);
  dbus_int32_t ax = x;
  dbus_int32_t ay = y;
  dbus_message_append_args(call, DBUS_TYPE_INT32, &ax, DBUS_TYPE_INT32, &ay, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 5000, &error);
  dbus_message_unref(call);
  // Must be read before dbus_error_free, which resets the error. A timeout of 5000 ms counts as
  // failure too.
  const bool ok = reply != nullptr && !dbus_error_is_set(&error);
  dbus_error_free(&error);
  if (reply) dbus_message_unref(reply);
  Disconnect(connection);
  return ok;
}

} // namespace qv::testing
