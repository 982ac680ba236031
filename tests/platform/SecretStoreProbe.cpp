// Runs SecretStore operations in a process of its own, so that a test can
// point it at another session bus (none, one without a keyring, one whose
// keyring never answers) than the test's own.
//
//   secret_store_probe <tunnel id> <operation>...
//   operations: get, set:<token>, delete, pause; one result line each on
//   stdout. pause prints "pause" and waits for a line on stdin, so that a
//   script can restart the keyring while this process keeps its state. All
//   operations go through one store, as the application's do.

#include "platform/SecretStore.h"

#include <QUuid>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fputs("usage: secret_store_probe <tunnel id> <get|set:TOKEN|delete>...\n", stderr);
        return 2;
    }
    const QUuid id = QUuid::fromString(QLatin1String(argv[1]));
    SecretStore store;
    for (int i = 2; i < argc; ++i) {
        const char* operation = argv[i];
        if (std::strcmp(operation, "get") == 0) {
            const auto token = store.lookup(id).token;
            std::printf("get %s\n", token ? ("value " + token->toUtf8()).constData() : "absent");
        } else if (std::strncmp(operation, "set:", 4) == 0) {
            const bool stored = !store.store(QString::fromUtf8(operation + 4), id);
            std::printf("set %s\n", stored ? "true" : "false");
        } else if (std::strcmp(operation, "pause") == 0) {
            std::printf("pause\n");
            std::fflush(stdout);
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 3;
            continue;
        } else if (std::strcmp(operation, "delete") == 0) {
            (void)store.erase(id); // what a later get finds is the answer
            std::printf("delete done\n");
        } else {
            std::fprintf(stderr, "secret_store_probe: unknown operation %s\n", operation);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
