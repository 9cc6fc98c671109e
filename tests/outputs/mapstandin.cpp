// A stand-in for the noise-map program in launcher tests: notes its command
// line in $KELVORA_STANDIN_LOG, then waits until it is asked to end and
// notes that too.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t ended = 0;
void onTerm(int) { ended = 1; }
}

int main(int argc, char **argv)
{
    const char *logPath = std::getenv("KELVORA_STANDIN_LOG");
    std::signal(SIGTERM, onTerm);
    if (logPath) {
        if (FILE *f = std::fopen(logPath, "a")) {
            std::fprintf(f, "start");
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, " %s", argv[i]);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    for (int i = 0; i < 600 && !ended; ++i)
        ::usleep(100000);
    if (logPath && ended) {
        if (FILE *f = std::fopen(logPath, "a")) {
            std::fprintf(f, "terminated\n");
            std::fclose(f);
        }
    }
    return 0;
}
