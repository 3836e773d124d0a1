// Loads a plug-in module as a host's loader does and looks up its entry points.
//   fennik_dlopen_check <module.so> <symbol>...
// RTLD_NOW binds every undefined function symbol at load time, so a module that
// needs a symbol nobody provides fails here instead of in the middle of a session.
// Exit status 0 when the module loads and every symbol is found, 1 otherwise.

#include <dlfcn.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <module.so> <symbol>...\n", argv[0]);
        return 2;
    }

    void* module = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }

    int missing = 0;
    for (int i = 2; i < argc; ++i)
    {
        dlerror();
        void* address = dlsym (module, argv[i]);
        if (const char* error = dlerror(); error != nullptr || address == nullptr)
        {
            std::fprintf (stderr, "%s: entry point %s not found%s%s\n", argv[1], argv[i],
                          error != nullptr ? ": " : "", error != nullptr ? error : "");
            ++missing;
        }
        else
        {
            std::printf ("%s: %s found\n", argv[1], argv[i]);
        }
    }

    dlclose (module);
    return missing == 0 ? 0 : 1;
}
