// The StatusNotifierItem backend: each icon is an item on a private connection to the session bus, under the
// name org.kde.StatusNotifierItem-<pid>-<n> at /StatusNotifierItem, registered with the watcher. The connection is
// an event source of the message loop; libdbus is only ever called on the main thread. An item whose connection
// was lost (the session bus restarted) is registered again on a new connection, by a timer of the process every
// two seconds or at the next modify, once the bus and a watcher are back. The bus carries UTF-8 only
// (libdbus ends the process on anything else): the tip is converted from Windows-1252, and every string sent is
// cleared of ill-formed sequences first.
#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/shared_library.h"
#include "platform/rtl/cp1252.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/tray_backends.h"

namespace qv {
namespace {

// Serves both as the watcher's bus name and as the interface of the call that registers an item.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Side in pixels of the second, small picture sent beside the icon's own.
constexpr int kPanelSide = 22;
// At four bytes a pixel, the largest picture takes 256 x 256 x 4 = 262,144 bytes.
constexpr int kLargestSide = 256;

// What a host learns when it introspects the item. It is kept in step by hand: the property names
// must match kProperties, and their types the signatures that AppendValue opens, such as a(iiay)
// for IconPixmap.
constexpr const char* kIntrospection =
    "<node><interface name=\"org.kde.StatusNotifierItem\">"
    "<property name=\"Category\" type=\"s\" access=\"read\"/><property name=\"Id\" type=\"s\" access=\"read\"/>"
    "<property name=\"Title\" type=\"s\" access=\"read\"/><property name=\"Status\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
    "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
    "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" "
    "direction=\"in\"/></method>"
    "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" "
    "direction=\"in\"/></method>"
    "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" "
    "direction=\"in\"/></method>"
    "<signal name=\"NewIcon\"/><signal name=\"NewToolTip\"/><signal name=\"NewStatus\"><arg type=\"s\"/></signal>"
    "</interface><interface name=\"org.freedesktop.DBus.Properties\">"
    "<method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"v\" "
    "direction=\"out\"/></method>"
    "<method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"out\"/></method>"
    "</interface></node>";

// libdbus's functions, from the library loaded when the tray first looks for a bus: a start without a session bus
// (or headless) never maps it, nor the libraries it needs. Each member bears the name of the function it holds.
struct DBusFunctions {
  // Held beside the pointers because they lead into this library's code.
  TSharedLibrary library;
  // The leading :: names the declaration in dbus.h rather than the member of the same name.
  // decltype takes just its type, so the program does not need to be linked with libdbus.
  decltype(&::dbus_bus_name_has_owner) dbus_bus_name_has_owner = nullptr;
  decltype(&::dbus_bus_register) dbus_bus_register = nullptr;
  decltype(&::dbus_bus_release_name) dbus_bus_release_name = nullptr;
  decltype(&::dbus_bus_request_name) dbus_bus_request_name = nullptr;
  decltype(&::dbus_connection_close) dbus_connection_close = nullptr;
  decltype(&::dbus_connection_dispatch) dbus_connection_dispatch = nullptr;
  decltype(&::dbus_connection_flush) dbus_connection_flush = nullptr;
  decltype(&::dbus_connection_get_dispatch_status) dbus_connection_get_dispatch_status = nullptr;
  decltype(&::dbus_connection_get_is_connected) dbus_connection_get_is_connected = nullptr;
  decltype(&::dbus_connection_get_unix_fd) dbus_connection_get_unix_fd = nullptr;
  decltype(&::dbus_connection_open_private) dbus_connection_open_private = nullptr;
  decltype(&::dbus_connection_read_write) dbus_connection_read_write = nullptr;
  decltype(&::dbus_connection_register_object_path) dbus_connection_register_object_path = nullptr;
  decltype(&::dbus_connection_send) dbus_connection_send = nullptr;
  decltype(&::dbus_connection_set_exit_on_disconnect) dbus_connection_set_exit_on_disconnect = nullptr;
  decltype(&::dbus_connection_unref) dbus_connection_unref = nullptr;
  decltype(&::dbus_connection_unregister_object_path) dbus_connection_unregister_object_path = nullptr;
  decltype(&::dbus_error_free) dbus_error_free = nullptr;
  decltype(&::dbus_error_init) dbus_error_init = nullptr;
  decltype(&::dbus_error_is_set) dbus_error_is_set = nullptr;
  decltype(&::dbus_message_get_args) dbus_message_get_args = nullptr;
  decltype(&::dbus_message_get_member) dbus_message_get_member = nullptr;
  decltype(&::dbus_message_get_type) dbus_message_get_type = nullptr;
  decltype(&::dbus_message_is_method_call) dbus_message_is_method_call = nullptr;
  decltype(&::dbus_message_iter_append_basic) dbus_message_iter_append_basic = nullptr;
  decltype(&::dbus_message_iter_append_fixed_array) dbus_message_iter_append_fixed_array = nullptr;
  decltype(&::dbus_message_iter_close_container) dbus_message_iter_close_container = nullptr;
  decltype(&::dbus_message_iter_init_append) dbus_message_iter_init_append = nullptr;
  decltype(&::dbus_message_iter_open_container) dbus_message_iter_open_container = nullptr;
  decltype(&::dbus_message_new_error) dbus_message_new_error = nullptr;
  decltype(&::dbus_message_new_method_call) dbus_message_new_method_call = nullptr;
  decltype(&::dbus_message_new_method_return) dbus_message_new_method_return = nullptr;
  decltype(&::dbus_message_new_signal) dbus_message_new_signal = nullptr;
  decltype(&::dbus_message_set_no_reply) dbus_message_set_no_reply = nullptr;
  decltype(&::dbus_message_unref) dbus_message_unref = nullptr;
};

// The chain of Bind calls stops at the first function not found and answers false. A new libdbus
// function needs both a member above and a line here; without the line its pointer stays null and
// the first call through it crashes.
std::optional<DBusFunctions> LoadDBus() {
  return TSharedLibrary::LoadFunctions<DBusFunctions>("libdbus-1.so.3", [](DBusFunctions& functions) {
    const TSharedLibrary& loaded = functions.library;
    return
        loaded.Bind(functions.dbus_bus_name_has_owner, "dbus_bus_name_has_owner") &&
        loaded.Bind(functions.dbus_bus_register, "dbus_bus_register") &&
        loaded.Bind(functions.dbus_bus_release_name, "dbus_bus_release_name") &&
        loaded.Bind(functions.dbus_bus_request_name, "dbus_bus_request_name") &&
        loaded.Bind(functions.dbus_connection_close, "dbus_connection_close") &&
        loaded.Bind(functions.dbus_connection_dispatch, "dbus_connection_dispatch") &&
        loaded.Bind(functions.dbus_connection_flush, "dbus_connection_flush") &&
        loaded.Bind(functions.dbus_connection_get_dispatch_status, "dbus_connection_get_dispatch_status") &&
        loaded.Bind(functions.dbus_connection_get_is_connected, "dbus_connection_get_is_connected") &&
        loaded.Bind(functions.dbus_connection_get_unix_fd, "dbus_connection_get_unix_fd") &&
        loaded.Bind(functions.dbus_connection_open_private, "dbus_connection_open_private") &&
        loaded.Bind(functions.dbus_connection_read_write, "dbus_connection_read_write") &&
        loaded.Bind(functions.dbus_connection_register_object_path, "dbus_connection_register_object_path") &&
        loaded.Bind(functions.dbus_connection_send, "dbus_connection_send") &&
        loaded.Bind(functions.dbus_connection_set_exit_on_disconnect, "dbus_connection_set_exit_on_disconnect") &&
        loaded.Bind(functions.dbus_connection_unref, "dbus_connection_unref") &&
        loaded.Bind(functions.dbus_connection_unregister_object_path, "dbus_connection_unregister_object_path") &&
        loaded.Bind(functions.dbus_error_free, "dbus_error_free") &&
        loaded.Bind(functions.dbus_error_init, "dbus_error_init") &&
        loaded.Bind(functions.dbus_error_is_set, "dbus_error_is_set") &&
        loaded.Bind(functions.dbus_message_get_args, "dbus_message_get_args") &&
        loaded.Bind(functions.dbus_message_get_member, "dbus_message_get_member") &&
        loaded.Bind(functions.dbus_message_get_type, "dbus_message_get_type") &&
        loaded.Bind(functions.dbus_message_is_method_call, "dbus_message_is_method_call") &&
        loaded.Bind(functions.dbus_message_iter_append_basic, "dbus_message_iter_append_basic") &&
        loaded.Bind(functions.dbus_message_iter_append_fixed_array, "dbus_message_iter_append_fixed_array") &&
        loaded.Bind(functions.dbus_message_iter_close_container, "dbus_message_iter_close_container") &&
        loaded.Bind(functions.dbus_message_iter_init_append, "dbus_message_iter_init_append") &&
        loaded.Bind(functions.dbus_message_iter_open_container, "dbus_message_iter_open_container") &&
        loaded.Bind(functions.dbus_message_new_error, "dbus_message_new_error") &&
        loaded.Bind(functions.dbus_message_new_method_call, "dbus_message_new_method_call") &&
        loaded.Bind(functions.dbus_message_new_method_return, "dbus_message_new_method_return") &&
        loaded.Bind(functions.dbus_message_new_signal, "dbus_message_new_signal") &&
        loaded.Bind(functions.dbus_message_set_no_reply, "dbus_message_set_no_reply") &&
        loaded.Bind(functions.dbus_message_unref, "dbus_message_unref");
  });
}

// The functions, or nullptr when libdbus cannot be loaded (then there is no bus to put items on). Loaded once, on
// the main thread (the only one that calls libdbus); never unloaded, so that items still open as the process ends
// can close their connections.
const DBusFunctions* LoadedDBus() {
  // The first outcome is kept for the life of the process, a failure too: a library that appears
  // later is not tried again.
  static const DBusFunctions* const functions = KeepToTheEnd(LoadDBus());
  return functions;
}

// The loaded functions: called only where a connection exists, which Connect makes only after loading them.
const DBusFunctions& DBus() { return *LoadedDBus(); }

// A private connection has to be closed by its owner before the last reference is dropped; libdbus
// does not close it on unref.
struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    DBus().dbus_connection_close(connection);
    DBus().dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

// Drops the program's own reference. Sending does not hand it over: libdbus takes a reference of
// its own for a message in its queue, so a Message may go out of scope right after the send.
struct MessageUnref {
  void operator()(DBusMessage* message) const { DBus().dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A private connection to the bus, registered and never ending the process when the bus goes away.
Connection Connect(const std::string& busAddress) {
  DBusError error;
  DBus().dbus_error_init(&error);
  Connection connection;
  // Without an address of the environment's bus nothing is started on the program's behalf (no autolaunch).
  std::string address = busAddress;
  // A given address is used as it stands. Otherwise the environment decides: first
  // DBUS_SESSION_BUS_ADDRESS, where an empty value counts as unset, then the socket named bus in
  // XDG_RUNTIME_DIR if it exists. With XDG_RUNTIME_DIR=/run/user/1000 the address becomes
  // unix:path=/run/user/1000/bus.
  if (address.empty()) {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (session && *session) {
      address = session;
    } else if (runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0) {
      address = "unix:path=" + std::string(runtime) + "/bus";
    } else {
      // The callers read null as "no tray here", the same as a bus that could not be opened.
      return nullptr;
    }
  }
  if (LoadedDBus() == nullptr) return nullptr;
  connection.reset(DBus().dbus_connection_open_private(address.c_str(), &error));
  // Registering is the Hello call that a bus expects before any other message; it waits for the
  // answer. When it fails, the reset closes the connection that was already open.
  if (connection && !DBus().dbus_bus_register(connection.get(), &error)) connection.reset();
  DBus().dbus_error_free(&error);
  // With this off, a bus that goes away shows as Connected() being false, which the reconnecting
  // relies on.
  if (connection) DBus().dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  return connection;
}

// Asks the bus and waits for its answer. It is asked afresh at each registration and update
// because a watcher can leave while the bus stays. An error counts as no watcher.
bool HasWatcher(DBusConnection* connection) {
  DBusError error;
  DBus().dbus_error_init(&error);
  const bool owned = DBus().dbus_bus_name_has_owner(connection, kWatcher, &error);
  const bool failed = DBus().dbus_error_is_set(&error);
  DBus().dbus_error_free(&error);
  return owned && !failed;
}

// ARGB32 in network byte order, straight (not premultiplied) alpha.
std::vector<unsigned char> NetworkArgb(const TSurface& image) {
  std::vector<unsigned char> bytes;
  bytes.reserve(image.Pixels().size() * 4);
  for (const std::uint32_t p : image.Pixels()) {
    const unsigned a = p >> 24;
    // Undoes the premultiplication with rounding: a channel of 64 at alpha 128 gives (64 * 255 +
    // 64) / 128 = 128. The limit of 255 catches a channel greater than its alpha, for instance 101
    // at alpha 100, which would give 258. Alpha 0 yields 0 and avoids the division.
    auto straight = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    bytes.push_back(static_cast<unsigned char>(a));
    bytes.push_back(static_cast<unsigned char>(straight((p >> 16) & 0xFF)));
    bytes.push_back(static_cast<unsigned char>(straight((p >> 8) & 0xFF)));
    bytes.push_back(static_cast<unsigned char>(straight(p & 0xFF)));
  }
  return bytes;
}

void AppendString(DBusMessageIter& iter, const std::string& text) {
  // Kept in a variable because `value` points into it until the append has copied the text. For
  // strings libdbus wants the address of the pointer, not the pointer itself.
  const std::string valid = ReplaceIllFormedUtf8(text);
  const char* value = valid.c_str();
  DBus().dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value);
}

// Writes one (iiay) structure: width, height, then the pixels as a byte array. The parts must be
// appended in that order, and the containers closed from the inside out: `entry` cannot be used
// again until `bytes` is closed.
void AppendPixmap(DBusMessageIter& iter, const TSurface& image) {
  DBusMessageIter entry;
  DBusMessageIter bytes;
  const dbus_int32_t width = image.Width();
  const dbus_int32_t height = image.Height();
  const std::vector<unsigned char> data = NetworkArgb(image);
  const unsigned char* start = data.data();
  DBus().dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &entry);
  DBus().dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &width);
  DBus().dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &height);
  DBus().dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
  // The array call also takes the address of a pointer to the data, with the length counted in
  // elements, here bytes.
  DBus().dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &start, static_cast<int>(data.size()));
  DBus().dbus_message_iter_close_container(&entry, &bytes);
  DBus().dbus_message_iter_close_container(&iter, &entry);
}

// The icon at its own size (at most kLargestSide on a side: a picture of any size would not fit in a bus message)
// and, unless it has that size already, at the panel's.
void AppendPixmaps(DBusMessageIter& iter, const HICON& icon) {
  DBusMessageIter array;
  DBus().dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(iiay)", &array);
  // Without a picture the array is opened and closed empty, which is still a complete value of its
  // type. AppendValue uses this for the tool tip by passing null.
  if (icon && icon->Width() > 0 && icon->Height() > 0) {
    const int longer = std::max(icon->Width(), icon->Height());
    if (longer <= kLargestSide) {
      AppendPixmap(array, *icon);
    } else {
      // Scales the longer side to 256 and keeps the proportions: 512 x 128 becomes 256 x 64. A
      // very thin picture would lose its short side, as 1000 x 2 gives 2 * 256 / 1000 = 0, so each
      // side is at least 1.
      AppendPixmap(array, ScaleIcon(*icon, std::max(1, icon->Width() * kLargestSide / longer),
                                    std::max(1, icon->Height() * kLargestSide / longer)));
    }
    // A 32 x 32 icon is sent at 32 and at 22, a 22 x 22 icon once.
    if (icon->Width() != kPanelSide || icon->Height() != kPanelSide) {
      AppendPixmap(array, ScaleIcon(*icon, kPanelSide, kPanelSide));
    }
  }
  DBus().dbus_message_iter_close_container(&iter, &array);
}

// One icon as an object on the bus. It owns its connection and a copy of the record, from which
// hosts' questions are answered and clicks are posted. libdbus holds a plain pointer to the item
// once it is exported, so the item must stay at its address, which is why the tray keeps it
// through a unique_ptr.
class StatusNotifierItem : public TEventSource {
public:
  StatusNotifierItem(Connection connection, std::string name, const TTrayIcon& icon)
      : connection_(std::move(connection)), name_(std::move(name)), icon_(icon) {}

  // Runs while `connection_` is still open; the member closes it afterwards. The path is taken
  // back first, so that no later call is handed to Handle with a pointer to a destroyed item. An
  // error in giving up the name is dropped, since the connection closes anyway.
  ~StatusNotifierItem() override {
    DBus().dbus_connection_unregister_object_path(connection_.get(), kItemPath);
    DBusError error;
    DBus().dbus_error_init(&error);
    DBus().dbus_bus_release_name(connection_.get(), name_.c_str(), &error);
    DBus().dbus_error_free(&error);
  }

  // Takes the name, exports the item and asks the watcher to show it.
  bool Register() {
    DBusError error;
    DBus().dbus_error_init(&error);
    // Without queueing the answer is final at once: the name is this connection's, or the
    // registration fails.
    const int answer =
        DBus().dbus_bus_request_name(connection_.get(), name_.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    DBus().dbus_error_free(&error);
    if (answer != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return false;
    // The first entry, which libdbus would call when the path is unregistered, is null: the tray
    // owns the item and libdbus has nothing to free. `this` travels as the data pointer and comes
    // back in the static Handle.
    static const DBusObjectPathVTable vtable = {nullptr, &StatusNotifierItem::Handle, nullptr, nullptr, nullptr,
                                                nullptr};
    // Exported before the watcher is called, because a host may ask for the properties as soon as
    // it hears of the item.
    if (!DBus().dbus_connection_register_object_path(connection_.get(), kItemPath, &vtable, this)) return false;
    Message call(DBus().dbus_message_new_method_call(kWatcher, "/StatusNotifierWatcher", kWatcher,
                                              "RegisterStatusNotifierItem"));
    if (!call) return false;
    DBusMessageIter iter;
    DBus().dbus_message_iter_init_append(call.get(), &iter);
    AppendString(iter, name_);
    // No answer is awaited, so true from this method means that the request was queued, not that a
    // host shows the icon.
    DBus().dbus_message_set_no_reply(call.get(), TRUE);
    const bool sent = DBus().dbus_connection_send(connection_.get(), call.get(), nullptr);
    // Writes the queue out now instead of at the next Pump.
    DBus().dbus_connection_flush(connection_.get());
    return sent;
  }

  // A new record: the signals for what changed. False when the bus or the watcher went away.
  bool Update(const TTrayIcon& icon) {
    // A connection that still stands is not enough: with the watcher gone nobody shows the icon.
    // False makes the service drop its record and choose a backend again at the next add.
    if (!DBus().dbus_connection_get_is_connected(connection_.get()) || !HasWatcher(connection_.get())) return false;
    // Pictures are compared by pointer: another object with the same pixels counts as new and
    // costs one more signal, but no pixels are compared.
    const bool newIcon = icon.icon != icon_.icon;
    const bool newTip = icon.tip != icon_.tip;
    // Stored before the signals go out, since hosts answer them by asking for the properties. A
    // changed callback message or flag needs no signal; the next click simply uses it.
    icon_ = icon;
    if (newIcon) Signal("NewIcon");
    if (newTip) Signal("NewToolTip");
    DBus().dbus_connection_flush(connection_.get());
    return true;
  }

  bool Connected() const { return DBus().dbus_connection_get_is_connected(connection_.get()); }
  const TTrayIcon& Icon() const { return icon_; }

  // Called by the message loop. Reads what has arrived without waiting (timeout 0), lets libdbus
  // pass the messages to Handle, then writes out the replies. The answer tells whether a message
  // was dispatched.
  bool Pump() override {
    bool served = false;
    DBus().dbus_connection_read_write(connection_.get(), 0);
    // One read may bring several messages and each dispatch handles one. A message left in
    // libdbus's queue would not make the descriptor readable again, so it could wait until other
    // traffic arrives.
    while (DBus().dbus_connection_get_dispatch_status(connection_.get()) == DBUS_DISPATCH_DATA_REMAINS) {
      DBus().dbus_connection_dispatch(connection_.get());
      served = true;
    }
    DBus().dbus_connection_flush(connection_.get());
    return served;
  }

  // Answers -1 when there is nothing to wait on: the connection is lost or has no descriptor.
  int EventDescriptor() const override {
    int descriptor = -1;
    if (!DBus().dbus_connection_get_is_connected(connection_.get())) return -1;
    return DBus().dbus_connection_get_unix_fd(connection_.get(), &descriptor) ? descriptor : -1;
  }

private:
  // The signals sent here carry no arguments: a host learns that something changed and fetches the
  // new value with Get or GetAll. A signal that cannot be allocated is left out.
  void Signal(const char* name) {
    Message signal(DBus().dbus_message_new_signal(kItemPath, kItemInterface, name));
    if (signal) DBus().dbus_connection_send(connection_.get(), signal.get(), nullptr);
  }

  // libdbus calls a plain function; `data` is the item given when the path was registered.
  static DBusHandlerResult Handle(DBusConnection*, DBusMessage* message, void* data) {
    return static_cast<StatusNotifierItem*>(data)->Handle(message);
  }

  // Sorts a method call by interface and member. Calls of the item's own interface turn into mouse
  // messages, the Properties interface reads the record, and Introspect answers with
  // kIntrospection. What remains is passed back to libdbus, which answers an unknown method with
  // an error.
  DBusHandlerResult Handle(DBusMessage* message) {
    if (DBus().dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    const std::string member = DBus().dbus_message_get_member(message) ? DBus().dbus_message_get_member(message) : "";
    // The message's own member is passed back in, so that this test decides on the interface alone
    // and the members are told apart below.
    if (DBus().dbus_message_is_method_call(message, kItemInterface, member.c_str())) {
      if (member == "Activate") return Click(message, {WM_LBUTTONDOWN, WM_LBUTTONUP});
      if (member == "SecondaryActivate") return Click(message, {WM_MBUTTONDOWN, WM_MBUTTONUP});
      if (member == "ContextMenu") return Click(message, {WM_RBUTTONDOWN, WM_RBUTTONUP});
      // Answered with an empty reply so that the caller gets no error; the owner window hears
      // nothing of it.
      if (member == "Scroll") return Reply(Message(DBus().dbus_message_new_method_return(message)));
    }
    if (DBus().dbus_message_is_method_call(message, kPropertiesInterface, "GetAll")) return GetAll(message);
    if (DBus().dbus_message_is_method_call(message, kPropertiesInterface, "Get")) return Get(message);
    if (DBus().dbus_message_is_method_call(message, "org.freedesktop.DBus.Introspectable", "Introspect")) {
      Message reply(DBus().dbus_message_new_method_return(message));
      DBusMessageIter iter;
      DBus().dbus_message_iter_init_append(reply.get(), &iter);
      AppendString(iter, kIntrospection);
      return Reply(std::move(reply));
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  // Takes over the reply and sends it. The call counts as handled even when the reply could not be
  // allocated, so libdbus adds no answer of its own.
  DBusHandlerResult Reply(Message reply) {
    if (reply) DBus().dbus_connection_send(connection_.get(), reply.get(), nullptr);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  DBusHandlerResult Error(DBusMessage* message, const char* name, const char* text) {
    return Reply(Message(DBus().dbus_message_new_error(message, name, text)));
  }

  // Turns one call of the host into a press and a release at the point it names. ContextMenu(1200,
  // 8) posts WM_RBUTTONDOWN and then WM_RBUTTONUP, both at (1200, 8). The reply says that the call
  // was accepted, not that the window has dealt with it: the messages are posted, and an icon
  // without NIF_MESSAGE gets none.
  DBusHandlerResult Click(DBusMessage* message, std::initializer_list<UINT> mouseMessages) {
    dbus_int32_t x = 0;
    dbus_int32_t y = 0;
    DBusError error;
    DBus().dbus_error_init(&error);
    const bool read = DBus().dbus_message_get_args(message, &error, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y,
                                            DBUS_TYPE_INVALID);
    DBus().dbus_error_free(&error);
    // Arguments of other types are refused before anything is posted, so no click lands at the
    // starting values (0, 0).
    if (!read) return Error(message, DBUS_ERROR_INVALID_ARGS, "two integers expected");
    for (const UINT mouseMessage : mouseMessages) PostTrayMouseMessage(icon_, mouseMessage, {x, y});
    return Reply(Message(DBus().dbus_message_new_method_return(message)));
  }

  // The names that GetAll sends and Get accepts. A new property belongs here, in AppendValue and
  // in kIntrospection.
  static constexpr const char* kProperties[] = {"Category", "Id",      "Title",     "Status",
                                                "IconPixmap", "ToolTip", "ItemIsMenu"};

  // Appends the property's value wrapped in a variant, whose signature must match what is put
  // inside. A name with no branch of its own ends as the string "Active", so callers pass names
  // from kProperties only; Get checks with IsProperty first.
  void AppendValue(DBusMessageIter& iter, const std::string& property) {
    DBusMessageIter variant;
    if (property == "IconPixmap") {
      DBus().dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "a(iiay)", &variant);
      AppendPixmaps(variant, icon_.icon);
    } else if (property == "ToolTip") {
      DBusMessageIter tip;
      // The structure holds an icon name, pictures, a title and a text, in this order. The first
      // two stay empty; the icon's tip goes into the text.
      DBus().dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &variant);
      DBus().dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &tip);
      AppendString(tip, "");
      AppendPixmaps(tip, nullptr);
      AppendString(tip, "Quorvel");
      AppendString(tip, Cp1252ToUtf8(icon_.tip));
      DBus().dbus_message_iter_close_container(&variant, &tip);
    } else if (property == "ItemIsMenu") {
      // libdbus reads a boolean as a four-byte dbus_bool_t, so a C++ bool could not be passed by
      // address here. The value false tells hosts that the item is more than a menu, and a plain
      // click should come as Activate.
      const dbus_bool_t no = FALSE;
      DBus().dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "b", &variant);
      DBus().dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &no);
    } else {
      DBus().dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "s", &variant);
      AppendString(variant, property == "Category" ? "Communications"
                            : property == "Id"     ? "quorvel"
                            : property == "Title"  ? "Quorvel"
                                                   : "Active");
    }
    DBus().dbus_message_iter_close_container(&iter, &variant);
  }

  static bool IsProperty(const std::string& name) {
    for (const char* property : kProperties) {
      if (name == property) return true;
    }
    return false;
  }

  DBusHandlerResult GetAll(DBusMessage* message) {
    // Points into the message after the read, so it may be used as long as the message lives.
    const char* interface = nullptr;
    DBusError error;
    DBus().dbus_error_init(&error);
    const bool read = DBus().dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
    DBus().dbus_error_free(&error);
    if (!read) return Error(message, DBUS_ERROR_INVALID_ARGS, "an interface name expected");
    Message reply(DBus().dbus_message_new_method_return(message));
    // Asks libdbus to offer the same message again later, when memory may be available.
    if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    DBusMessageIter iter;
    DBusMessageIter array;
    DBus().dbus_message_iter_init_append(reply.get(), &iter);
    DBus().dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &array);
    // Hosts may leave the interface empty: then every interface's properties are asked for.
    if (*interface == '\0' || std::string(interface) == kItemInterface) {
      for (const char* property : kProperties) {
        DBusMessageIter entry;
        DBus().dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        AppendString(entry, property);
        AppendValue(entry, property);
        DBus().dbus_message_iter_close_container(&array, &entry);
      }
    }
    DBus().dbus_message_iter_close_container(&iter, &array);
    return Reply(std::move(reply));
  }

  DBusHandlerResult Get(DBusMessage* message) {
    const char* interface = nullptr;
    const char* property = nullptr;
    DBusError error;
    DBus().dbus_error_init(&error);
    const bool read = DBus().dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                            &property, DBUS_TYPE_INVALID);
    DBus().dbus_error_free(&error);
    if (!read) return Error(message, DBUS_ERROR_INVALID_ARGS, "an interface and a property name expected");
    // Stricter than GetAll: a foreign interface or an unknown name gets an error, because one
    // value must be sent and there is none. An empty interface is accepted here as well.
    if ((*interface != '\0' && std::string(interface) != kItemInterface) || !IsProperty(property)) {
      return Error(message, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    }
    Message reply(DBus().dbus_message_new_method_return(message));
    if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    DBusMessageIter iter;
    DBus().dbus_message_iter_init_append(reply.get(), &iter);
    AppendValue(iter, property);
    return Reply(std::move(reply));
  }

  Connection connection_;
  std::string name_;
  // The item's own copy of the record, replaced by Update. After a lost connection it is what the
  // icon is registered from again.
  TTrayIcon icon_;
};

// An item together with its place among the loop's event sources.
struct RegisteredItem {
  // Erasing an entry destroys its members in reverse order, so the registration goes before the
  // item it was made from.
  std::unique_ptr<StatusNotifierItem> item;
  std::unique_ptr<TEventSourceRegistration> registration;
};

// Keeps one item, with a connection of its own, for each icon. Two items cannot share a connection
// because both are exported at the same path, kItemPath.
class StatusNotifierTray : public TTrayBackend {
public:
  // The timer belongs to no window and calls back through `this`. That is why copying is ruled out
  // below and why the destructor ends the timer before the items go.
  explicit StatusNotifierTray(std::string busAddress)
      : busAddress_(std::move(busAddress)),
        timer_(SetTimer(nullptr, 0, kReconnectMs, [this](HWND, UINT, WPARAM, std::uint32_t) { ReconnectLost(); })) {}

  ~StatusNotifierTray() override { KillTimer(nullptr, timer_); }
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  bool Add(const TTrayIcon& icon) override { return Register(icon); }

  bool Modify(const TTrayIcon& icon) override {
    const auto found = items_.find(Key(icon));
    if (found == items_.end()) return false;
    // The bus went away: registered again on a bus that came back, else the icon is lost.
    if (!found->second.item->Connected()) return Register(icon);
    return found->second.item->Update(icon);
  }

  // No call tells the watcher: destroying the item gives up its name and closes its connection,
  // and a watcher that follows the name's owner sees it leave.
  bool Delete(const TTrayIcon& icon) override { return items_.erase(Key(icon)) > 0; }

private:
  static std::pair<HWND, UINT> Key(const TTrayIcon& icon) { return {icon.window, icon.id}; }

  // Puts the icon on a new connection (replacing an item it had) and asks the watcher to show it.
  bool Register(const TTrayIcon& icon) {
    Connection connection = Connect(busAddress_);
    if (!connection || !HasWatcher(connection.get())) return false;
    // Each registration takes a new number, so process 4321 uses ...-4321-1, then ...-4321-2. A
    // replacement needs this, as the item it replaces may still hold the earlier name at this
    // moment.
    const std::string name =
        "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_);
    auto item = std::make_unique<StatusNotifierItem>(std::move(connection), name, icon);
    // The entry in the map is replaced only after the new item has registered; on failure it stays
    // as it was and the new connection closes with the item.
    if (!item->Register()) return false;
    auto registration = std::make_unique<TEventSourceRegistration>(*item);
    items_[Key(icon)] = {std::move(item), std::move(registration)};
    return true;
  }

  // Items whose connection was lost (the session bus restarted) register again once a bus and a watcher are back.
  void ReconnectLost() {
    // Register assigns to a key that is already in the map, so nothing is inserted or removed and
    // the loop's iterator stays valid.
    for (auto& [key, registered] : items_) {
      // The record is copied first because Register replaces the item that holds it. A failed
      // attempt needs no handling: the item stays unconnected and the next tick tries again.
      if (!registered.item->Connected()) Register(TTrayIcon(registered.item->Icon()));
    }
  }

  static constexpr std::uint32_t kReconnectMs = 2000;

  std::string busAddress_;
  unsigned serial_ = 0;
  std::map<std::pair<HWND, UINT>, RegisteredItem> items_;
  // Declared last, so the timer is set when the map that its function walks already exists.
  std::uintptr_t timer_;
};

} // namespace

std::unique_ptr<TTrayBackend> CreateStatusNotifierTray(const std::string& busAddress) {
  // This connection serves only to find out whether a bus and a watcher are there, and it closes
  // on return; items open their own. A null answer leads the tray service on to the XEmbed tray,
  // and no timer is left running.
  Connection probe = Connect(busAddress);
  if (!probe || !HasWatcher(probe.get())) return nullptr;
  return std::make_unique<StatusNotifierTray>(busAddress);
}

} // namespace qv
