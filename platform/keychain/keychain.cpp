/*
 * Stores secrets through libsecret, or in a process-local map when the session bus offers no
 * secret service. The first operation on a keychain probes the bus and fixes the choice for that
 * object; each later one takes the mutex, reads the choice and goes to the map or to the service.
 * Map access happens under the mutex, while libsecret calls run after it is released. Failures
 * reported by libsecret become `KeychainError`, whereas a failed probe merely counts as no
 * service.
 */
#include "platform/keychain/keychain.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger instance("com.korvello.Korvello", "Keychain");
  return instance;
}

// Our own schema, so that our items never match another program's lookups.
const SecretSchema* schema() {
  // Built once, on first use, and static because callers keep only a pointer to it. `made{}`
  // zeroes the unused attribute slots, and the first one without a name ends the list for
  // libsecret.
  static const SecretSchema instance = [] {
    SecretSchema made{};
    made.name = "com.korvello.Korvello.Secret";
    made.flags = SECRET_SCHEMA_NONE;
    // These two names must match the attribute names passed in the lookup, store and clear calls
    // below.
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &instance;
}

// Frees the GError that a GLib call may leave behind, on each way out of the scope, including a
// throw. Use a fresh one per call, since GLib expects the error pointer to be null on entry.
struct ErrorOwner {
  GError* error = nullptr;
  ~ErrorOwner() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

// Without an address of a session bus, glib would try to launch one through
// X11; a keychain must never start a bus of its own.
bool sessionBusIsAddressed() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return true;
  }
  // The systemd user bus listens at "bus" in the runtime directory, where GLib also looks when no
  // address is set. The file must be a socket; a mere leftover file of that name does not count.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat status {};
  return ::stat(fmt::format("{}/bus", runtime).c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Asks the bus daemon itself a yes-or-no question. `arguments` may be a fresh floating variant,
// which the call takes over, so the caller must not unref it. An error or no reply within 5000 ms
// reads as false.
bool callBoolean(GDBusConnection* bus, const char* method, GVariant* arguments) {
  ErrorOwner failure;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure.error);
  if (reply == nullptr) return false;
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  g_variant_unref(reply);
  return value != FALSE;
}

bool isActivatable(GDBusConnection* bus, const char* name) {
  ErrorOwner failure;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                &failure.error);
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* entry = nullptr;
  // "&s" lends a pointer into `reply` instead of copying, so each entry must be compared before
  // the reply is released.
  while (g_variant_iter_next(names, "&s", &entry)) {
    if (std::string_view(entry) == name) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

bool secretServiceReachable() {
  if (!sessionBusIsAddressed()) return false;
  ErrorOwner failure;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (bus == nullptr) return false;
  constexpr const char* kName = "org.freedesktop.secrets";
  // A service that is installed but not yet running has no owner, so a name the bus can start
  // counts as well; it is started by the first real call. The second question is asked only when
  // the first says no.
  bool reachable = callBoolean(bus, "NameHasOwner", g_variant_new("(s)", kName)) || isActivatable(bus, kName);
  // Gives back only our reference; GLib shares the session connection within the process.
  g_object_unref(bus);
  return reachable;
}

}  // namespace

// The base class receives the operation's number as its code, so read, write and remove give 1, 2
// and 3.
KeychainError::KeychainError(Operation operation, std::string detail)
    : Error("KeychainError", static_cast<int>(operation), fmt::format("keychain: {}", detail)), operation_(operation) {}

struct ProductionKeychain::Impl {
  std::mutex mutex;
  // Guarded by mutex.
  std::optional<bool> inMemory;
  std::map<std::pair<std::string, std::string>, std::string> memory;

  // Decides once; call with the mutex held.
  bool keptInMemoryLocked() {
    // An empty optional means not yet decided, which differs from a decided false. The probe runs
    // with the mutex held, so threads racing for the first use wait and all see one decision and
    // one notice.
    if (!inMemory) {
      inMemory = !secretServiceReachable();
      if (*inMemory) {
        logger().notice("No secret service on the session bus; secrets are kept in memory until the program ends");
      }
    }
    return *inMemory;
  }
};

ProductionKeychain::ProductionKeychain() : impl_(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr needs the complete `Impl` to destroy it.
ProductionKeychain::~ProductionKeychain() = default;

bool ProductionKeychain::isKeptInMemory() {
  std::lock_guard lock(impl_->mutex);
  return impl_->keptInMemoryLocked();
}

std::optional<std::string> ProductionKeychain::secret(std::string_view service, std::string_view account) {
  {
    // The inner block drops the mutex before the slow service call, so one waiting caller does not
    // hold up the others. That is sound because the decision never changes once made.
    std::lock_guard lock(impl_->mutex);
    if (impl_->keptInMemoryLocked()) {
      auto found = impl_->memory.find({std::string(service), std::string(account)});
      if (found == impl_->memory.end()) return std::nullopt;
      return found->second;
    }
  }
  // A string_view need not end in NUL, but libsecret takes C strings; these copies supply the
  // terminator and live through the call.
  const std::string serviceText(service);
  const std::string accountText(account);
  ErrorOwner failure;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &failure.error, "service", serviceText.c_str(),
                                             "account", accountText.c_str(), nullptr);
  // A null result means either a failure or a missing item, so the error has to be tested first.
  if (failure.error != nullptr) {
    throw KeychainError(KeychainError::Operation::read,
                        fmt::format("reading {}/{} failed: {}", service, account, failure.text()));
  }
  if (value == nullptr) return std::nullopt;
  std::string result(value);
  // Goes with libsecret's own allocation and clears the text before freeing it; `result` already
  // holds a copy.
  secret_password_free(value);
  return result;
}

void ProductionKeychain::setSecret(std::string_view service, std::string_view account, std::string_view secret) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->keptInMemoryLocked()) {
      impl_->memory[{std::string(service), std::string(account)}] = std::string(secret);
      return;
    }
  }
  // The secret travels as a C string, so "ab", NUL, "cd" would be stored as "ab". It is refused
  // instead of cut short. The map above has no such limit and returns before this check.
  if (secret.find('\0') != std::string_view::npos) {
    throw KeychainError(KeychainError::Operation::write, "a secret holds a NUL byte");
  }
  const std::string serviceText(service);
  const std::string accountText(account);
  const std::string secretText(secret);
  // The label is for people looking through their keyring; lookups go by the attributes alone.
  const std::string label = fmt::format("Korvello: {} ({})", account, service);
  ErrorOwner failure;
  gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secretText.c_str(), nullptr,
                                 &failure.error, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
  if (!stored) {
    throw KeychainError(KeychainError::Operation::write,
                        fmt::format("storing {}/{} failed: {}", service, account, failure.text()));
  }
}

void ProductionKeychain::deleteSecret(std::string_view service, std::string_view account) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->keptInMemoryLocked()) {
      impl_->memory.erase({std::string(service), std::string(account)});
      return;
    }
  }
  const std::string serviceText(service);
  const std::string accountText(account);
  ErrorOwner failure;
  // The return value is left unread: false without an error only says that nothing matched, which
  // is not a failure here.
  secret_password_clear_sync(schema(), nullptr, &failure.error, "service", serviceText.c_str(), "account",
                             accountText.c_str(), nullptr);
  if (failure.error != nullptr) {
    throw KeychainError(KeychainError::Operation::remove,
                        fmt::format("removing {}/{} failed: {}", service, account, failure.text()));
  }
}

}  // namespace korvello
