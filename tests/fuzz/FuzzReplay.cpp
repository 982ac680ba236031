// Runs a fuzz target's entry point over its kept inputs (the seed corpus and
// the inputs that once broke something), so that the normal test run checks
// them on every build. A failed property aborts, which fails the test.
//
// Inputs whose file name ends in ".pending" reproduce a fault that is not
// fixed yet: they run only when PIPEWICK_FUZZ_REPLAY_PENDING=1 is set.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

QStringList inputFiles(const QStringList& folders, bool withPending)
{
    QStringList files;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (withPending || !file.endsWith(QLatin1String(".pending"))) {
                files.append(file);
            }
        }
    }
    files.sort(); // the same order on every run, so a failure is repeatable
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    // Folders named on the command line replace the built-in ones.
    QStringList folders;
    for (int i = 1; i < argc; ++i) {
        folders.append(QString::fromLocal8Bit(argv[i]));
    }
    if (folders.isEmpty()) {
        folders = { QStringLiteral(PIPEWICK_FUZZ_CORPUS), QStringLiteral(PIPEWICK_FUZZ_REGRESSIONS) };
    }
    const bool withPending = qEnvironmentVariable("PIPEWICK_FUZZ_REPLAY_PENDING") == QLatin1String("1");
    const QStringList files = inputFiles(folders, withPending);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no inputs found in %s\n", folders.join(QLatin1String(", ")).toLocal8Bit().constData());
        return 1;
    }
    for (const QString& file : files) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", file.toLocal8Bit().constData());
            return 1;
        }
        const QByteArray bytes = input.readAll();
        // Named before it runs: a failing input aborts the program.
        std::fprintf(
            stderr, "input %s (%lld bytes)\n", file.toLocal8Bit().constData(), static_cast<long long>(bytes.size()));
        LLVMFuzzerTestOneInput(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    }
    std::printf("replayed %lld inputs\n", static_cast<long long>(files.size()));
    return 0;
}
