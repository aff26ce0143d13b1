// Registers or unregisters a module from its own process, as an installer would:
//   com_regtool register|unregister <absolute module path>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/com/module.h"

int main(int argc, char** argv)
{
    // Exactly two arguments are accepted, and the verb must be one of the two words. A usage error
    // exits with 2, while load, lookup and call failures exit with 1.
    if (argc != 3 || (std::strcmp(argv[1], "register") != 0 && std::strcmp(argv[1], "unregister") != 0)) {
        std::fprintf(stderr, "usage: com_regtool register|unregister <module>\n");
        return 2;
    }
    void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "com_regtool: %s\n", dlerror());
        return 1;
    }
    // The first letter is enough to choose the export, since only "register" and "unregister" get
    // past the usage check.
    const char* symbol = argv[1][0] == 'r' ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<ql::DllRegisterServerFunction>(dlsym(module, symbol));
    if (!entry) {
        std::fprintf(stderr, "com_regtool: no %s\n", symbol);
        return 1;
    }
    HRESULT hr = entry();
    // The module is closed before hr is checked, so the failure message uses only the symbol name
    // and the code.
    dlclose(module);
    if (FAILED(hr)) {
        std::fprintf(stderr, "com_regtool: %s failed 0x%08X\n", symbol, unsigned(hr));
        return 1;
    }
    return 0;
}
