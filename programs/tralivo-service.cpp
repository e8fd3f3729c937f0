// The local translation and language-detection service: HTTP on 127.0.0.1,
// Apertium for translation, CLD2 for language identification.
#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/Log.h"
#include "common/settings/SharedSettingsKey.h"
#include "common/translation/TranslationServiceSettings.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"
#include "service/engine/DocumentStore.h"
#include "service/engine/PairCatalog.h"
#include "service/engine/ServiceApi.h"
#include "service/engine/Translator.h"
#include "service/http/HttpServer.h"

using namespace tralivo;
using namespace tralivo::service;

namespace {

constexpr const char* kUsage =
    "usage: tralivo-service [options]\n"
    "  --port N                 loopback port (default 5755; 0 picks a free one)\n"
    "  --modes-dir DIR          Apertium mode files (default /usr/share/apertium/modes)\n"
    "  --allow-origin ORIGIN    accept browser requests from ORIGIN without the suite's\n"
    "                           key (repeatable)\n"
    "  --max-body-bytes N       largest request body (default 262144)\n"
    "  --max-text-chars N       most characters of text per request (default 20000)\n"
    "  --max-concurrent N       translations in progress at once (default 8)\n"
    "  --pipelines-per-pair N   Apertium pipelines per language pair (default: cores)\n"
    "  --timeout-ms N           time limit of one translation request (default 15000)\n"
    "  --header-timeout-ms N    time allowed for a request's line and headers (default 10000)\n"
    "  --body-timeout-ms N      time allowed for a request's body (default 30000)\n"
    "  --idle-timeout-ms N      how long a kept-alive connection may wait (default 30000)\n"
    "  --max-connections N      open connections from one address (default 64)\n"
    "  --retire-idle-ms N       stop a pipeline unused this long (default 600000; 0 never)\n"
    "  --max-document-bytes N   largest document upload (default 10485760)\n"
    "  --document-expiry-ms N   how long a translated document can be downloaded\n"
    "                           (default 3600000)\n";

bool parseNumber(const char* text, long minimum, long maximum, long& value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    HttpServerOptions serverOptions;
    serverOptions.port = TranslationServiceSettings::defaultPort;
    ServiceLimits limits;
    TranslatorOptions translatorOptions;
    translatorOptions.pipelinesPerPair = std::max(1u, std::thread::hardware_concurrency());
    std::string modesDirectory = "/usr/share/apertium/modes";
    std::chrono::milliseconds documentLifetime = std::chrono::hours(1);

    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tralivo-service: %s needs a value\n%s", argv[i], kUsage);
            return 2;
        }
        const char* value = argv[++i];
        long number = 0;
        auto numeric = [&](long minimum, long maximum) {
            if (parseNumber(value, minimum, maximum, number)) return true;
            std::fprintf(stderr, "tralivo-service: %s wants a number from %ld to %ld, not \"%s\"\n", argv[i - 1],
                         minimum, maximum, value);
            return false;
        };
        if (flag == "--port") {
            if (!numeric(0, 65535)) return 2;
            serverOptions.port = static_cast<int>(number);
        } else if (flag == "--modes-dir") {
            modesDirectory = value;
        } else if (flag == "--allow-origin") {
            serverOptions.allowedOrigins.push_back(value);
        } else if (flag == "--max-body-bytes") {
            if (!numeric(1, 1L << 30)) return 2;
            limits.maximumBodyBytes = static_cast<size_t>(number);
        } else if (flag == "--max-text-chars") {
            if (!numeric(1, 1L << 30)) return 2;
            limits.maximumTextCharacters = static_cast<size_t>(number);
        } else if (flag == "--max-concurrent") {
            if (!numeric(1, 1024)) return 2;
            serverOptions.maximumConcurrentRequests = static_cast<size_t>(number);
        } else if (flag == "--pipelines-per-pair") {
            if (!numeric(1, 64)) return 2;
            translatorOptions.pipelinesPerPair = static_cast<size_t>(number);
        } else if (flag == "--timeout-ms") {
            if (!numeric(1, 3600 * 1000)) return 2;
            limits.requestTimeout = std::chrono::milliseconds(number);
        } else if (flag == "--header-timeout-ms" || flag == "--body-timeout-ms" || flag == "--idle-timeout-ms") {
            if (!numeric(1, 3600 * 1000)) return 2;
            auto& timeout = flag == "--header-timeout-ms" ? serverOptions.headerTimeout
                            : flag == "--body-timeout-ms" ? serverOptions.bodyTimeout
                                                          : serverOptions.idleTimeout;
            timeout = std::chrono::milliseconds(number);
        } else if (flag == "--retire-idle-ms") {
            if (!numeric(0, 24L * 3600 * 1000)) return 2;
            translatorOptions.idleRetirement = std::chrono::milliseconds(number);
        } else if (flag == "--max-document-bytes") {
            if (!numeric(1, 1L << 30)) return 2;
            limits.maximumDocumentBytes = static_cast<size_t>(number);
        } else if (flag == "--document-expiry-ms") {
            if (!numeric(1, 7L * 24 * 3600 * 1000)) return 2;
            documentLifetime = std::chrono::milliseconds(number);
        } else if (flag == "--max-connections") {
            if (!numeric(1, 100000)) return 2;
            serverOptions.maximumConnectionsPerClient = static_cast<size_t>(number);
        } else {
            std::fprintf(stderr, "tralivo-service: unknown option %s\n%s", argv[i - 1], kUsage);
            return 2;
        }
    }

    // A client that hangs up must not kill the service; the pipelines get the
    // default back when they start.
    std::signal(SIGPIPE, SIG_IGN);

    // The suite's pages prove themselves with the key kept in the shared
    // settings; the file holding it stays private to the user.
    if (auto database = native::SqliteSettingsDatabase::openDefault()) {
        if (auto store = (*database)->openSuite(kSharedContainerSuiteName)) {
            serverOptions.accessKey = TranslationServiceSettings::accessKey(*store);
        }
        ::chmod((*database)->path().c_str(), 0600);
    }
    if (serverOptions.accessKey.empty()) {
        printLine("tralivo-service: the settings store cannot keep the suite's key; browser pages are refused");
    }

    PairCatalog catalog = PairCatalog::discover(modesDirectory);
    if (catalog.empty()) printLine("tralivo-service: no Apertium pair found in " + modesDirectory);
    Translator translator(std::move(catalog), translatorOptions);
    ServiceApi api(translator, limits);
    HttpServer server(api, serverOptions);
    Result<int> port = server.listen();
    if (!port) {
        printLine("tralivo-service: " + port.error().message);
        return 1;
    }

    // Translated documents wait in a private folder of this port's, emptied
    // now and when the service stops.
    std::string baseAddress = "http://127.0.0.1:" + std::to_string(*port);
    std::unique_ptr<DocumentStore> documents;
    guint expirySource = 0;
    if (auto store = DocumentStore::open(DocumentStore::defaultFolder(*port), documentLifetime)) {
        documents = std::move(*store);
        api.setDocumentStore(documents.get(), baseAddress);
        auto period = std::clamp<long long>(documentLifetime.count() / 4, 10, 60000);
        expirySource = g_timeout_add(static_cast<guint>(period), +[](gpointer data) -> gboolean {
            static_cast<DocumentStore*>(data)->removeExpired();
            return G_SOURCE_CONTINUE;
        }, documents.get());
    } else {
        printLine("tralivo-service: documents cannot be translated: " + store.error().message);
    }
    printLine("tralivo-service: listening on " + baseAddress + " with " +
              std::to_string(translator.catalog().pairs().size()) + " Apertium pairs");

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    guint term = g_unix_signal_add(SIGTERM, quit, loop);
    guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(term);
    g_source_remove(interrupt);

    translator.stop();
    server.shutdown();
    if (expirySource) g_source_remove(expirySource);
    documents.reset();
    g_main_loop_unref(loop);
    printLine("tralivo-service: stopped");
    return 0;
}
