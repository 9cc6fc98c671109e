// A stand-in for the noise-map program in launcher tests: notes its command
// line in $KELVORA_STANDIN_LOG (and its environment in
// $KELVORA_STANDIN_ENV_LOG, one variable a line), then waits until it is
// asked to end and notes that too.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern char **environ;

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
    if (const char *envPath = std::getenv("KELVORA_STANDIN_ENV_LOG")) {
        // Written aside and renamed, so a reader sees all of it or nothing.
        char part[4096];
        std::snprintf(part, sizeof part, "%s.part", envPath);
        if (FILE *f = std::fopen(part, "w")) {
            for (char **e = environ; *e; ++e)
                std::fprintf(f, "%s\n", *e);
            std::fclose(f);
            std::rename(part, envPath);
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
