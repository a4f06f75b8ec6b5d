// A program that arms the crash log the way the server does and then dies in
// the way its argument names. It prints its crashing thread's handle first,
// so the test can match the record's thread field.

#include "diagnostics/CrashSignalHandler.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>

namespace
{

// volatile so that the compiler neither folds the fault away nor proves it.
volatile std::uintptr_t faultAddress = 16;
volatile int dividend = 1;
volatile int zero = 0;

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    // The test provokes crashes on purpose: no core files.
    const rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    installCrashSignalHandlers();

    std::printf ("%p\n", reinterpret_cast<void*> (pthread_self()));
    std::fflush (stdout);

    const char* mode = argv[1];
    if (std::strcmp (mode, "segv") == 0)
        *reinterpret_cast<volatile int*> (faultAddress) = 1;
    else if (std::strcmp (mode, "abort") == 0)
        std::abort();
    else if (std::strcmp (mode, "fpe") == 0)
        std::printf ("%d\n", dividend / zero);
    else if (std::strcmp (mode, "ill") == 0)
        __builtin_trap();
    else if (std::strcmp (mode, "bus") == 0)
        raise (SIGBUS);

    return 3;
}
