#include "platform/SecretStore.h"

#include "model/TunnelConfig.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <chrono>
#include <cstring>
#include <libsecret/secret.h>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcSecretStore, "pipewick.keychain", QtWarningMsg)

namespace {

constexpr char serviceValue[] = "org.pipewick.Pipewick.token";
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
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SecretValueDeleter
{
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct HashTableDeleter
{
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListDeleter
{
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ErrorDeleter
{
    void operator()(GError* error) const { g_error_free(error); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectDeleter>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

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
        , m_cancellable(g_cancellable_new())
        , m_deadline(g_timeout_source_new(static_cast<guint>(limit.count())))
    {
        g_main_context_push_thread_default(m_context);
        g_source_set_callback(m_deadline, &BoundedOperation::onDeadline, m_cancellable, nullptr);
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
        g_object_unref(m_cancellable);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    BoundedOperation(const BoundedOperation&) = delete;
    BoundedOperation& operator=(const BoundedOperation&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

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
        static_cast<BoundedOperation*>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }

    static gboolean onDeadline(gpointer cancellable)
    {
        g_cancellable_cancel(G_CANCELLABLE(cancellable));
        return G_SOURCE_REMOVE;
    }

    void dropResult()
    {
        if (m_result)
            g_object_unref(m_result);
        m_result = nullptr;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_deadline;
    GAsyncResult* m_result = nullptr;
};

void logFailure(const char* what, const ErrorPtr& error)
{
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

ServicePtr openService(BoundedOperation& operation)
{
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    ServicePtr service(secret_service_get_finish(result, &error));
    logFailure("Secret Service unavailable", ErrorPtr(error));
    return service;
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
        secret_service_search(service, &tokenSchema, attributes.get(), flags, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    ItemListPtr items(secret_service_search_finish(service, result, &error));
    const ErrorPtr failure(error);
    logFailure("Secret Service search failed", failure);
    return { std::move(items), !failure };
}

// Builds the secret from the token's UTF-8 bytes and wipes the copy we made.
ValuePtr secretValueOf(const QString& token)
{
    QByteArray bytes = token.toUtf8();
    ValuePtr value(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    return value;
}

bool replaceSecret(BoundedOperation& operation, SecretItem* item, SecretValue* value)
{
    if (secret_item_get_locked(item))
        return false;
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        secret_item_set_secret(item, value, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    const bool replaced = secret_item_set_secret_finish(item, result, &error);
    logFailure("Could not replace the stored token", ErrorPtr(error));
    return replaced;
}

CollectionPtr defaultCollection(BoundedOperation& operation, SecretService* service)
{
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        secret_collection_for_alias(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_finish(result, &error));
    logFailure("No default keyring", ErrorPtr(error));
    return collection;
}

bool createItem(BoundedOperation& operation, SecretService* service, const QUuid& tunnelID, SecretValue* value)
{
    const CollectionPtr collection = defaultCollection(operation, service);
    // Creating a keyring, or unlocking one, would put a prompt in front of the user.
    if (!collection || secret_collection_get_locked(collection.get()))
        return false;

    const AttributesPtr attributes = attributesFor(tunnelID);
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        secret_item_create(collection.get(), &tokenSchema, attributes.get(), itemLabel, value, SECRET_ITEM_CREATE_NONE,
            operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    const ItemPtr item(secret_item_create_finish(result, &error));
    logFailure("Could not store the token", ErrorPtr(error));
    return item != nullptr;
}

void deleteItem(BoundedOperation& operation, SecretItem* item)
{
    GAsyncResult* result = operation.run([&](GAsyncReadyCallback callback, gpointer data) {
        secret_item_delete(item, operation.cancellable(), callback, data);
    });
    GError* error = nullptr;
    secret_item_delete_finish(item, result, &error);
    logFailure("Could not delete the stored token", ErrorPtr(error));
}

std::optional<QString> decodeSecret(SecretValue* value)
{
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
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

} // namespace

QString SecretStore::serviceName()
{
    return QString::fromLatin1(serviceValue);
}

std::optional<QString> SecretStore::token(const QUuid& tunnelID)
{
    BoundedOperation operation(operationLimit);
    const ServicePtr service = openService(operation);
    if (!service)
        return std::nullopt;
    const SearchResult found = search(operation, service.get(), tunnelID, SECRET_SEARCH_LOAD_SECRETS);
    if (!found.items)
        return std::nullopt;
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item))
        return std::nullopt;
    const ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return std::nullopt;
    return decodeSecret(value.get());
}

bool SecretStore::setToken(const QString& token, const QUuid& tunnelID)
{
    BoundedOperation operation(operationLimit);
    const ServicePtr service = openService(operation);
    if (!service)
        return false;
    const ValuePtr value = secretValueOf(token);
    // The item API changes only the secret of an existing item, so a label the
    // user gave it stays.
    const SearchResult found = search(operation, service.get(), tunnelID, SECRET_SEARCH_NONE);
    if (!found.succeeded)
        return false;
    if (found.items)
        return replaceSecret(operation, static_cast<SecretItem*>(found.items->data), value.get());
    return createItem(operation, service.get(), tunnelID, value.get());
}

void SecretStore::deleteToken(const QUuid& tunnelID)
{
    BoundedOperation operation(operationLimit);
    const ServicePtr service = openService(operation);
    if (!service)
        return;
    const SearchResult found = search(operation, service.get(), tunnelID, SECRET_SEARCH_ALL);
    for (GList* entry = found.items.get(); entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        if (!secret_item_get_locked(item))
            deleteItem(operation, item);
    }
}
