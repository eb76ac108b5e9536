// plok-sample-service: the sample Plok service on a loopback address.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "command_line/command_line.h"
#include "service/detail/log_writer.h"
#include "service/sample_service.h"

namespace {

constexpr const char* kUsage =
    "usage: plok-sample-service [--listen 127.0.0.1:PORT] [--media DIR] [--seed N]\n"
    "                           [--auto-approve] [--public-url URL] [--control]\n"
    "\n"
    "Serves the Plok web API v2, its OAuth pages and the sample media on a loopback address.\n"
    "Prints the address it listens on as its first line, then one line per request.\n"
    "\n"
    "  --listen ADDR     loopback address and port (default 127.0.0.1:8770; port 0 picks one)\n"
    "  --media DIR       media folder (default $PLOK_MEDIA_DIR, else share/plok/media of the\n"
    "                    installation, else media/ in the source tree, else the system's\n"
    "                    pool, else ~/.local/share/plok/media; plok-gen-media makes one)\n"
    "  --seed N          catalogue seed, 0 to 4294967295 (default 20160310)\n"
    "  --auto-approve    approve every authorisation request without the approval page\n"
    "  --public-url URL  the http://HOST[:PORT] that the URLs in answers name, for a service\n"
    "                    behind a proxy (default: the listening address)\n"
    "  --control         the test controls under /_control/ (faults, the request log), for\n"
    "                    tests only: any local process may use them\n"
    "  --version         print the name and version, and exit\n"
    "\n"
    "Environment: PLOK_APP_ID and PLOK_APP_SECRET set the sample application's client id and\n"
    "secret (defaults: plok-sample-app and a random secret, shown on standard error).\n";

}  // namespace

// The order of the steps matters: options are settled first, then signals are masked, then the log
// and the service are created. The exit status is the parser's own when it ends the run, 1 when
// the service cannot start and 0 after a stop by signal.
int main(int argc, char** argv) {
    PlokSample::SampleServiceOptions options;
    options.listen = "127.0.0.1:8770";
    CLI::App app("the sample Plok service", "plok-sample-service");
    // These defaults are copied into an option when it is added, so this must come before the
    // add_option calls. A repeated option then takes its last value instead of being an error.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--listen", options.listen, "loopback address and port");
    // The handle is kept because only its count tells, after parsing, whether the option was
    // given.
    CLI::Option* media = app.add_option("--media", options.mediaDir, "media folder");
    CommandLine::AddInteger(app, "--seed", options.seed, "catalogue seed");
    app.add_flag("--auto-approve", options.autoApprove, "approve every authorisation request");
    app.add_flag("--control", options.controlRoutes, "the test controls under /_control/");
    app.add_option_function<std::string>(
        "--public-url",
        [&options](const std::string& url) {
            // This runs while the arguments are parsed. Throwing a CLI::ValidationError makes a
            // bad URL an ordinary usage mistake, found before any thread or socket exists.
            if (!PlokSample::IsValidPublicUrl(url)) {
                throw CLI::ValidationError(
                    "--public-url needs a URL like http://HOST[:PORT], not '" + url + "'");
            }
            options.publicUrl = url;
        },
        "the URL that answers name");
    // A returned status means that the run ends here; an empty one means that the options are
    // filled in and the service goes on.
    if (auto status = CommandLine::Parse(app, argc, argv, kUsage, CommandLine::UsageAfterMistake)) {
        return *status;
    }
    // The test is on the option's presence and not on an empty path, so an explicitly given folder
    // is kept even when it is unusable.
    const bool mediaGiven = media->count() > 0;
    if (!mediaGiven) {
        options.mediaDir = PlokSample::DefaultMediaDir();
    }
    // Without the control routes nobody can read the log kept in memory: standard output has it.
    if (!options.controlRoutes) {
        options.requestLogCapacity = 0;
    }
    // A variable that is set but empty counts as unset, so the option keeps the value it already
    // has.
    if (const char* id = std::getenv("PLOK_APP_ID"); id != nullptr && *id != '\0') {
        options.applicationId = id;
    }
    // Remembered for the end of the start-up: a secret that the user chose is not repeated on
    // standard error, while a generated one must be shown or no client could use it.
    bool secretGiven = false;
    if (const char* secret = std::getenv("PLOK_APP_SECRET"); secret != nullptr && *secret != '\0') {
        options.applicationSecret = secret;
        secretGiven = true;
    }

    // The signals are taken by sigwait below; blocked before any thread starts, so that every
    // server thread inherits the mask. A peer that hangs up must not kill the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With the signal ignored, a write to a closed socket or pipe fails with EPIPE and the writer
    // can deal with it.
    signal(SIGPIPE, SIG_IGN);

    // The request log, written by a thread of its own (started after the mask above, so that it
    // takes no signal); requests answered before the address is printed wait behind it.
    PlokSample::detail::LogWriter log(STDOUT_FILENO, true);
    // The callback holds a reference to the log, which is declared before the service and
    // therefore outlives it. A status of 0 stands for a connection closed without an answer: GET
    // /a with status 0 becomes "GET /a dropped". The 10 spare bytes cover two spaces and the seven
    // letters of "dropped".
    options.onRequest = [&log](const PlokSample::LoggedRequest& entry) {
        std::string line;
        line.reserve(entry.method.size() + entry.target.size() + 10);
        line.append(entry.method).append(" ").append(entry.target).append(" ");
        line.append(entry.status == 0 ? std::string("dropped") : std::to_string(entry.status));
        log.Append(line);
    };
    // Copied first because the options are moved into the service on the next line, and the folder
    // is still needed for the messages below.
    std::filesystem::path mediaDir = options.mediaDir;
    PlokSample::SampleService service(std::move(options));
    try {
        service.Start();
    } catch (const std::exception& e) {
        std::cerr << "plok-sample-service: " << e.what() << "\n";
        return 1;
    }
    // This has to follow Start(): with port 0 the port is known only once the service listens.
    log.Begin(service.HostPort());
    std::error_code ec;
    // A missing folder is only reported, as the API and OAuth pages work without it. The
    // error_code overload makes a failed lookup count as no folder instead of throwing.
    if (mediaDir.empty() || !std::filesystem::is_directory(mediaDir, ec)) {
        std::cerr << "plok-sample-service: no media folder"
                  << (mediaDir.empty() ? std::string() : " at " + mediaDir.string())
                  << "; media requests answer 404 (plok-gen-media DIR makes one)\n";
    } else {
        std::cerr << "plok-sample-service: media from " << mediaDir.string() << "\n";
    }
    std::cerr << "plok-sample-service: application id " << service.ApplicationId() << "\n";
    if (!secretGiven) {
        std::cerr << "plok-sample-service: generated application secret "
                  << service.ApplicationSecret() << " (set PLOK_APP_SECRET to choose one)\n";
    }

    int received = 0;
    // The main thread sleeps here for the whole life of the service. The signal is consumed by the
    // wait, so no handler runs and the shutdown below is ordinary code.
    sigwait(&stopSignals, &received);
    // Every answer sent has its line appended by now; Close() writes the last of them.
    service.Stop();
    log.Close();
    std::cerr << "plok-sample-service: stopped by " << (received == SIGINT ? "SIGINT" : "SIGTERM")
              << "\n";
    return 0;
}
