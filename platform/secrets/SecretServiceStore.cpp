// libsecret comes first: GLib's headers must not meet Qt's keyword macros.
#include <libsecret/secret.h>

#include "platform/secrets/SecretServiceStore.h"

#include <memory>
#include <utility>

namespace dorediz::platform {

namespace {

// Items are matched by their attributes alone, so `secret-tool lookup service … account …`
// finds them and they find items stored that way.
const SecretSchema* schema() {
    static const SecretSchema* const shared =
        secret_schema_new("com.revudizer.dorediz.Secret", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return shared;
}

// `code` stands when the Secret Service gave no error of its own.
[[noreturn]] void fail(const std::string& what, GError* error, int code = 0) {
    std::string message = what;
    if (error) {
        message += ": ";
        message += error->message;
        code = error->code;
        g_error_free(error);
    }
    throw SecretStoreError(message, code);
}

struct ServiceRef {
    SecretService* service = nullptr;
    ~ServiceRef() {
        if (service) {
            g_object_unref(service);
        }
    }
};

// The Secret Service with an open session, or a SecretStoreError when there is none.
void connect(ServiceRef& ref) {
    GError* error = nullptr;
    ref.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!ref.service || error) {
        fail("no Secret Service", error);
    }
}

struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const std::string& service, const std::string& account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

std::optional<std::string> lookup(const std::string& service, const std::string& account) {
    ServiceRef ref;
    connect(ref);
    Attributes attributes(service, account);
    GError* error = nullptr;
    ItemList found;
    found.items = secret_service_search_sync(
        ref.service, schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    if (error) {
        fail("the keyring could not be searched", error);
    }
    if (!found.items) {
        return std::nullopt;
    }
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item)) {
        fail("the keyring is locked", nullptr, SECRET_ERROR_IS_LOCKED);
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
        fail("the keyring item could not be read", nullptr);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return secret;
}

// The default collection unlocked (a prompt may be shown), or a SecretStoreError.
void unlockDefault(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        fail("the default keyring could not be opened", error);
    }
    if (!collection) {
        return;  // storing creates it, or fails
    }
    std::unique_ptr<SecretCollection, void (*)(gpointer)> owned(collection, g_object_unref);
    if (!secret_collection_get_locked(collection)) {
        return;
    }
    GList* objects = g_list_append(nullptr, collection);
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
    const bool opened = unlocked != nullptr;
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (error || !opened) {
        fail("the keyring is locked", error, SECRET_ERROR_IS_LOCKED);
    }
}

void store(const std::string& service, const std::string& account, const std::string& secret) {
    ServiceRef ref;
    connect(ref);
    unlockDefault(ref.service);
    Attributes attributes(service, account);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                          "text/plain");
    const std::string label = service + " " + account;
    GError* error = nullptr;
    const gboolean stored =
        secret_service_store_sync(ref.service, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored || error) {
        fail("the keyring refused the item", error);
    }
}

// Matching items in any collection, locked ones included; each entry holds a reference.
ItemList matching(SecretService* service, const std::string& serviceName, const std::string& account,
                  SecretSearchFlags flags) {
    Attributes attributes(serviceName, account);
    GError* error = nullptr;
    ItemList found;
    found.items = secret_service_search_sync(
        service, schema(), attributes.table, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags),
        nullptr, &error);
    if (error) {
        fail("the keyring could not be searched", error);
    }
    return found;
}

// The Secret Service removes unlocked items only and answers "nothing removed" for locked
// ones, so the collection is unlocked first and what is left afterwards is a failure.
void clear(const std::string& service, const std::string& account) {
    ServiceRef ref;
    connect(ref);
    unlockDefault(ref.service);
    // Items of other collections are unlocked too (a prompt may be shown).
    matching(ref.service, service, account, SECRET_SEARCH_UNLOCK);
    Attributes attributes(service, account);
    GError* error = nullptr;
    secret_service_clear_sync(ref.service, schema(), attributes.table, nullptr, &error);
    if (error) {
        fail("the keyring item could not be removed", error);
    }
    if (matching(ref.service, service, account, SECRET_SEARCH_NONE).items) {
        fail("the keyring item could not be removed: the keyring is locked", nullptr, SECRET_ERROR_IS_LOCKED);
    }
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

SecretServiceStore::~SecretServiceStore() = default;

// Plain functions handing the job to the worker: a lambda temporary inside a co_await is
// destroyed twice by g++ 12.
Task<std::optional<std::string>> SecretServiceStore::read(std::string name) {
    return worker_.run([service = service_, name = std::move(name)] { return lookup(service, name); });
}

Task<void> SecretServiceStore::write(std::string name, std::string secret) {
    return worker_.run([service = service_, name = std::move(name), secret = std::move(secret)] {
        store(service, name, secret);
    });
}

Task<void> SecretServiceStore::remove(std::string name) {
    return worker_.run([service = service_, name = std::move(name)] { clear(service, name); });
}

}  // namespace dorediz::platform
