#include "platform/SecretStore.h"

#include "model/TunnelConfig.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcSecretStore, "pipewick.keyring", QtWarningMsg)

namespace {

// libsecret, and the GIO and GObject it brings, are loaded at the first
// keyring call, not at the start: a tray with no tunnel started never needs
// them, and linking them would map and relocate them in every launch. GLib
// itself is Qt's already.
#define PIPEWICK_SECRET_FUNCTIONS(X)                                                                                   \
    X(secret_service_get_type)                                                                                         \
    X(secret_service_open)                                                                                             \
    X(secret_service_open_finish)                                                                                      \
    X(secret_service_search)                                                                                           \
    X(secret_service_search_finish)                                                                                    \
    X(secret_value_new)                                                                                                \
    X(secret_value_unref)                                                                                              \
    X(secret_value_get)                                                                                                \
    X(secret_item_get_locked)                                                                                          \
    X(secret_item_get_secret)                                                                                          \
    X(secret_item_set_secret)                                                                                          \
    X(secret_item_set_secret_finish)                                                                                   \
    X(secret_item_create)                                                                                              \
    X(secret_item_create_finish)                                                                                       \
    X(secret_item_delete)                                                                                              \
    X(secret_item_delete_finish)                                                                                       \
    X(secret_collection_for_alias)                                                                                     \
    X(secret_collection_for_alias_finish)                                                                              \
    X(secret_collection_get_locked)                                                                                    \
    X(g_object_ref)                                                                                                    \
    X(g_object_unref)                                                                                                  \
    X(g_cancellable_new)                                                                                               \
    X(g_cancellable_cancel)                                                                                            \
    X(g_bus_get)                                                                                                       \
    X(g_bus_get_finish)                                                                                                \
    X(g_dbus_connection_call)                                                                                          \
    X(g_dbus_connection_call_finish)                                                                                   \
    X(g_dbus_proxy_get_name_owner)                                                                                     \
    X(g_io_error_quark)

struct SecretLibrary
{
#define PIPEWICK_DECLARE(name) decltype(&::name) name = nullptr;
    PIPEWICK_SECRET_FUNCTIONS(PIPEWICK_DECLARE)
#undef PIPEWICK_DECLARE
    bool loaded = false;
    QString failure; // why it could not be loaded, in words

    SecretLibrary()
    {
        // Never unloaded: GLib types cannot be unregistered.
        void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = QString::fromLocal8Bit(::dlerror());
            return;
        }
        // The handle finds the symbols of the libraries it brought too (GIO, GObject).
#define PIPEWICK_RESOLVE(entry)                                                                                        \
    entry = reinterpret_cast<decltype(entry)>(::dlsym(library, #entry));                                               \
    if (!entry) {                                                                                                      \
        failure = QStringLiteral("%1 not found").arg(QLatin1String(#entry));                                           \
        return;                                                                                                        \
    }
        PIPEWICK_SECRET_FUNCTIONS(PIPEWICK_RESOLVE)
#undef PIPEWICK_RESOLVE
        loaded = true;
    }
};
#undef PIPEWICK_SECRET_FUNCTIONS

// Loaded once, by whichever thread calls first.
const SecretLibrary& api()
{
    static const SecretLibrary library;
    return library;
}

constexpr char serviceValue[] = "org.pipewick.Pipewick.token";
constexpr char secretsName[] = "org.freedesktop.secrets";
constexpr char itemLabel[] = "Pipewick token";

// One Secret Service call chain may take this long at most. The service answers
// in milliseconds; this only matters when it hangs, or answers a request with a
// prompt that nobody is going to see.
constexpr auto operationLimit = 5s;

// DONT_MATCH_NAME: items that users store with `secret-tool store ... service
// org.pipewick.Pipewick.token account <ID>` carry no xdg:schema attribute and
// must still be found.
const SecretSchema tokenSchema = [] {
    SecretSchema schema {}; // the reserved members stay zero
    schema.name = "org.pipewick.Pipewick.Token";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
    schema.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
    return schema;
}();

struct GObjectDeleter
{
    void operator()(gpointer object) const { api().g_object_unref(object); }
};
struct SecretValueDeleter
{
    void operator()(SecretValue* value) const { api().secret_value_unref(value); }
};
struct HashTableDeleter
{
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListDeleter
{
    void operator()(GList* items) const { g_list_free_full(items, api().g_object_unref); }
};
struct ErrorDeleter
{
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantDeleter
{
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectDeleter>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Runs asynchronous libsecret calls to completion on a private main context,
// as libsecret's own *_sync functions do, but under one deadline for the whole
// operation: when it passes, the cancellable is cancelled, the pending call
// ends with G_IO_ERROR_CANCELLED and every later call fails at once. Timer and
// cancellation live on the calling thread, so nothing races.
class BoundedOperation
{
public:
    explicit BoundedOperation(std::chrono::milliseconds limit)
        : m_context(g_main_context_new())
        , m_cancellable(api().g_cancellable_new())
        , m_deadline(g_timeout_source_new(static_cast<guint>(limit.count())))
    {
        g_main_context_push_thread_default(m_context);
        g_source_set_callback(m_deadline, &BoundedOperation::onDeadline, this, nullptr);
        g_source_attach(m_deadline, m_context);
    }

    ~BoundedOperation()
    {
        dropResult();
        g_source_destroy(m_deadline);
        // Let completions already queued on the private context run, so that
        // what they hold is freed; nothing waits here.
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_source_unref(m_deadline);
        api().g_object_unref(m_cancellable);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    BoundedOperation(const BoundedOperation&) = delete;
    BoundedOperation& operator=(const BoundedOperation&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool timedOut() const { return m_timedOut; }

    // The reason of a failed step, in words; the first one is kept.
    void fail(TokenLookup::Failure kind, const QString& reason)
    {
        if (m_failure != TokenLookup::Failure::None)
            return;
        m_failure = m_timedOut ? TokenLookup::Failure::Unavailable : kind;
        m_reason = m_timedOut
            ? QCoreApplication::translate("SecretStore", "the keyring did not answer within %1 seconds")
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(operationLimit).count())
            : reason;
    }
    // `what` is marked with QT_TRANSLATE_NOOP in the SecretStore context.
    void fail(const char* what, const ErrorPtr& error)
    {
        fail(TokenLookup::Failure::Unavailable,
            QCoreApplication::translate("SecretStore", what) + QStringLiteral(": ")
                + (error ? QString::fromUtf8(error->message)
                         : QCoreApplication::translate("SecretStore", "no answer")));
    }
    TokenLookup::Failure failure() const { return m_failure; }
    QString reason() const { return m_reason; }

    // Starts one call through `start(callback, userData)` and iterates the
    // private context until it reports. The result stays valid until the next
    // call or the end of the operation.
    template <typename Start> GAsyncResult* run(Start start)
    {
        dropResult();
        start(&BoundedOperation::onReady, this);
        while (!m_result)
            g_main_context_iteration(m_context, TRUE);
        return m_result;
    }

private:
    static void onReady(GObject*, GAsyncResult* result, gpointer self)
    {
        static_cast<BoundedOperation*>(self)->m_result = static_cast<GAsyncResult*>((api().g_object_ref)(result));
    }

    static gboolean onDeadline(gpointer self)
    {
        auto* operation = static_cast<BoundedOperation*>(self);
        qCWarning(lcSecretStore, "The Secret Service did not answer in time");
        operation->m_timedOut = true;
        api().g_cancellable_cancel(operation->m_cancellable);
        return G_SOURCE_REMOVE;
    }

    void dropResult()
    {
        if (m_result)
            api().g_object_unref(m_result);
        m_result = nullptr;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_deadline;
    GAsyncResult* m_result = nullptr;
    bool m_timedOut = false;
    TokenLookup::Failure m_failure = TokenLookup::Failure::None;
    QString m_reason;
};

void logFailure(const char* what, const ErrorPtr& error)
{
    // A cancelled call was given up on purpose: at the end of the program, or
    // after the deadline, which says so itself.
    if (error && g_error_matches(error.get(), api().g_io_error_quark(), G_IO_ERROR_CANCELLED))
        return;
    // GLib's messages name the bus, the object or the D-Bus error; never the secret.
    if (error)
        qCWarning(lcSecretStore, "%s: %s", what, error->message);
}

AttributesPtr attributesFor(const QUuid& tunnelID)
{
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), g_strdup(serviceValue));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
        g_strdup(TunnelConfig::idText(tunnelID).toLatin1().constData()));
    return attributes;
}

// A service object of our own, with its session, never libsecret's shared
// one: that one stays bound to the bus name of the daemon it first reached,
// so after the keyring restarts every call would go to a name nobody owns.
ServicePtr openService(BoundedOperation& operation)
{
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().secret_service_open(api().secret_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
            operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    ServicePtr service(api().secret_service_open_finish(result, &error));
    const ErrorPtr failure(error);
    logFailure("Secret Service unavailable", failure);
    if (!service)
        operation.fail(QT_TRANSLATE_NOOP("SecretStore", "no Secret Service"), failure);
    return service;
}

// Who owns the Secret Service's name now, as the bus says; empty when nobody
// does, or the bus could not be asked.
QByteArray currentOwner(BoundedOperation& operation)
{
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().g_bus_get(G_BUS_TYPE_SESSION, operation.cancellable(), callback, data);
    });
    const ConnectionPtr bus(api().g_bus_get_finish(result, nullptr));
    if (!bus)
        return {};
    result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", secretsName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
            operation.cancellable(), callback, data);
    });
    const VariantPtr reply(api().g_dbus_connection_call_finish(bus.get(), result, nullptr));
    if (!reply)
        return {};
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return QByteArray(owner);
}

// The daemon a service object was opened with: its calls and its session
// go there, whoever owns the name later.
QByteArray ownerOf(SecretService* service)
{
    gchar* owner = api().g_dbus_proxy_get_name_owner(&service->parent);
    const QByteArray found(owner);
    g_free(owner);
    return found;
}

// The service for a call: the one kept, while the daemon it was opened with
// still owns the name, else a new one, kept from then on. A daemon holds each
// session until our bus connection ends, so one for each call would make it
// grow with every read; one that is gone is never asked again (a restarted
// keyring has a new bus name). Calls on several threads may open one at the
// same moment (at the launch, after a restart of the keyring): the first one
// kept stays, and the others' sessions, as many as there are worker threads
// at most, stay in the daemon until we disconnect.
ServicePtr sharedService(BoundedOperation& operation, std::mutex& lock, SecretService*& kept)
{
    const QByteArray owner = currentOwner(operation);
    {
        const std::lock_guard<std::mutex> held(lock);
        if (kept && !owner.isEmpty() && ownerOf(kept) == owner)
            return ServicePtr(static_cast<SecretService*>((api().g_object_ref)(kept)));
    }
    ServicePtr opened = openService(operation);
    if (!opened)
        return opened;
    const std::lock_guard<std::mutex> held(lock);
    if (kept && ownerOf(kept) == ownerOf(opened.get()))
        return ServicePtr(static_cast<SecretService*>((api().g_object_ref)(kept)));
    if (kept)
        api().g_object_unref(kept);
    kept = static_cast<SecretService*>((api().g_object_ref)(opened.get()));
    return opened;
}

struct SearchResult
{
    ItemListPtr items; // empty when nothing matches
    bool succeeded = false;
};

// The matching items; locked ones are returned too (without their secrets) and
// left for the caller to refuse, since unlocking would mean a prompt.
SearchResult search(BoundedOperation& operation, SecretService* service, const QUuid& tunnelID, SecretSearchFlags flags)
{
    const AttributesPtr attributes = attributesFor(tunnelID);
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().secret_service_search(
            service, &tokenSchema, attributes.get(), flags, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    ItemListPtr items(api().secret_service_search_finish(service, result, &error));
    const ErrorPtr failure(error);
    logFailure("Secret Service search failed", failure);
    if (failure)
        operation.fail(QT_TRANSLATE_NOOP("SecretStore", "the search failed"), failure);
    return { std::move(items), !failure };
}

// Builds the secret from the token's UTF-8 bytes and wipes the copy we made.
ValuePtr secretValueOf(const QString& token)
{
    QByteArray bytes = token.toUtf8();
    ValuePtr value(api().secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    return value;
}

bool replaceSecret(BoundedOperation& operation, SecretItem* item, SecretValue* value)
{
    if (api().secret_item_get_locked(item)) {
        operation.fail(
            TokenLookup::Failure::Locked, QCoreApplication::translate("SecretStore", "the keyring is locked"));
        return false;
    }
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().secret_item_set_secret(item, value, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    const bool replaced = api().secret_item_set_secret_finish(item, result, &error);
    const ErrorPtr failure(error);
    logFailure("Could not replace the stored token", failure);
    if (!replaced)
        operation.fail(QT_TRANSLATE_NOOP("SecretStore", "the token could not be replaced"), failure);
    return replaced;
}

CollectionPtr defaultCollection(BoundedOperation& operation, SecretService* service)
{
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().secret_collection_for_alias(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    CollectionPtr collection(api().secret_collection_for_alias_finish(result, &error));
    const ErrorPtr failure(error);
    logFailure("No default keyring", failure);
    if (!collection && failure)
        operation.fail(QT_TRANSLATE_NOOP("SecretStore", "the default keyring could not be opened"), failure);
    else if (!collection)
        operation.fail(TokenLookup::Failure::Unavailable,
            QCoreApplication::translate("SecretStore", "there is no default keyring"));
    return collection;
}

bool createItem(BoundedOperation& operation, SecretService* service, const QUuid& tunnelID, SecretValue* value)
{
    const CollectionPtr collection = defaultCollection(operation, service);
    // Creating a keyring, or unlocking one, would put a prompt in front of the user.
    if (!collection)
        return false;
    if (api().secret_collection_get_locked(collection.get())) {
        operation.fail(
            TokenLookup::Failure::Locked, QCoreApplication::translate("SecretStore", "the keyring is locked"));
        return false;
    }

    const AttributesPtr attributes = attributesFor(tunnelID);
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().secret_item_create(collection.get(), &tokenSchema, attributes.get(), itemLabel, value,
            SECRET_ITEM_CREATE_NONE, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    const ItemPtr item(api().secret_item_create_finish(result, &error));
    const ErrorPtr failure(error);
    logFailure("Could not store the token", failure);
    if (!item)
        operation.fail(QT_TRANSLATE_NOOP("SecretStore", "the item could not be created"), failure);
    return item != nullptr;
}

void deleteItem(BoundedOperation& operation, SecretItem* item)
{
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        api().secret_item_delete(item, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    const bool deleted = api().secret_item_delete_finish(item, result, &error);
    const ErrorPtr failure(error);
    logFailure("Could not delete the stored token", failure);
    if (!deleted)
        operation.fail(QT_TRANSLATE_NOOP("SecretStore", "the token could not be deleted"), failure);
}

std::optional<QString> decodeSecret(SecretValue* value)
{
    gsize length = 0;
    const gchar* bytes = api().secret_value_get(value, &length);
    if (!bytes && length > 0)
        return std::nullopt;
    // Stateless: a sequence cut off at the end is an error, not left pending.
    // ConvertInitialBom: a leading U+FEFF reads back as it was stored.
    QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Why no keyring call can be made at all, when libsecret is not there.
std::optional<QString> libraryMissing()
{
    if (api().loaded)
        return std::nullopt;
    qCWarning(lcSecretStore, "libsecret could not be loaded: %s", qPrintable(api().failure));
    return QCoreApplication::translate("SecretStore", "libsecret could not be loaded: %1").arg(api().failure);
}

} // namespace

struct SecretStore::Shared
{
    std::mutex lock;
    bool readsAbandoned = false;
    std::set<GCancellable*> readsUnderWay;
    SecretService* service = nullptr; // see sharedService()

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared()
    {
        if (service)
            api().g_object_unref(service);
    }
};

namespace {

// A read that abandonReads() can end from another thread, through its cancellable.
class ReadUnderWay
{
public:
    ReadUnderWay(std::mutex& lock, bool& abandoned, std::set<GCancellable*>& reads, GCancellable* cancellable)
        : m_lock(lock)
        , m_reads(reads)
        , m_cancellable(cancellable)
    {
        const std::lock_guard<std::mutex> held(m_lock);
        if (abandoned)
            api().g_cancellable_cancel(m_cancellable);
        m_reads.insert(m_cancellable);
    }
    ~ReadUnderWay()
    {
        const std::lock_guard<std::mutex> held(m_lock);
        m_reads.erase(m_cancellable);
    }
    ReadUnderWay(const ReadUnderWay&) = delete;
    ReadUnderWay& operator=(const ReadUnderWay&) = delete;

private:
    std::mutex& m_lock;
    std::set<GCancellable*>& m_reads;
    GCancellable* m_cancellable;
};

} // namespace

SecretStore::SecretStore()
    : m_shared(std::make_unique<Shared>())
{ }

SecretStore::~SecretStore() = default;

QString SecretStore::serviceName()
{
    return QString::fromLatin1(serviceValue);
}

void SecretStore::abandonReads()
{
    const std::lock_guard<std::mutex> held(m_shared->lock);
    m_shared->readsAbandoned = true;
    for (GCancellable* cancellable : m_shared->readsUnderWay)
        api().g_cancellable_cancel(cancellable);
}

TokenLookup SecretStore::lookup(const QUuid& tunnelID)
{
    if (const auto missing = libraryMissing())
        return TokenLookup { std::nullopt, TokenLookup::Failure::Unavailable, *missing };
    BoundedOperation operation(operationLimit);
    const ReadUnderWay underWay(
        m_shared->lock, m_shared->readsAbandoned, m_shared->readsUnderWay, operation.cancellable());
    const auto failed = [&operation] { return TokenLookup { std::nullopt, operation.failure(), operation.reason() }; };
    const ServicePtr service = sharedService(operation, m_shared->lock, m_shared->service);
    if (!service)
        return failed();
    const SearchResult found = search(operation, service.get(), tunnelID, SECRET_SEARCH_LOAD_SECRETS);
    if (!found.succeeded)
        return failed();
    if (!found.items)
        return {}; // nothing stored
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (api().secret_item_get_locked(item)) {
        operation.fail(
            TokenLookup::Failure::Locked, QCoreApplication::translate("SecretStore", "the keyring is locked"));
        return failed();
    }
    const ValuePtr value(api().secret_item_get_secret(item));
    if (!value)
        return {};
    // A secret that is not text is no token: as good as none stored.
    return { decodeSecret(value.get()), TokenLookup::Failure::None, QString() };
}

std::optional<QString> SecretStore::store(const QString& token, const QUuid& tunnelID)
{
    if (const auto missing = libraryMissing())
        return missing;
    BoundedOperation operation(operationLimit);
    const auto finish = [&](bool stored) -> std::optional<QString> {
        if (stored)
            return std::nullopt;
        return operation.reason().isEmpty() ? QCoreApplication::translate("SecretStore", "the keyring refused it")
                                            : operation.reason();
    };
    const ServicePtr service = sharedService(operation, m_shared->lock, m_shared->service);
    if (!service)
        return finish(false);
    const ValuePtr value = secretValueOf(token);
    // The item API changes only the secret of an existing item, so a label the
    // user gave it stays.
    const SearchResult found = search(operation, service.get(), tunnelID, SECRET_SEARCH_NONE);
    if (!found.succeeded)
        return finish(false);
    if (found.items)
        return finish(replaceSecret(operation, static_cast<SecretItem*>(found.items->data), value.get()));
    return finish(createItem(operation, service.get(), tunnelID, value.get()));
}

std::optional<QString> SecretStore::erase(const QUuid& tunnelID)
{
    if (const auto missing = libraryMissing())
        return missing;
    BoundedOperation operation(operationLimit);
    const ServicePtr service = sharedService(operation, m_shared->lock, m_shared->service);
    if (service) {
        const SearchResult found = search(operation, service.get(), tunnelID, SECRET_SEARCH_ALL);
        for (GList* entry = found.items.get(); entry; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (api().secret_item_get_locked(item))
                operation.fail(
                    TokenLookup::Failure::Locked, QCoreApplication::translate("SecretStore", "the keyring is locked"));
            else
                deleteItem(operation, item);
        }
    }
    if (operation.failure() == TokenLookup::Failure::None)
        return std::nullopt;
    return operation.reason();
}
