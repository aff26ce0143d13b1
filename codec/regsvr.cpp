// Registers or unregisters a module from its own process, as an installer or the build does:
//   qlcodec_regsvr register|unregister <absolute module path>
// The registry folder is the one the environment names (QL_COM_REGISTRY for the build tree).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/com/module.h"

int main(int argc, char** argv)
{
    const bool reg = argc == 3 && std::strcmp(argv[1], "register") == 0;
    const bool unreg = argc == 3 && std::strcmp(argv[1], "unregister") == 0;
    if (!reg && !unreg) {
        std::fprintf(stderr, "usage: qlcodec_regsvr register|unregister <module>\n");
        return 2;
    }
    void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "qlcodec_regsvr: %s\n", dlerror());
        return 1;
    }
    const char* symbol = reg ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<ql::DllRegisterServerFunction>(dlsym(module, symbol));
    if (!entry) {
        std::fprintf(stderr, "qlcodec_regsvr: %s has no %s\n", argv[2], symbol);
        dlclose(module);
        return 1;
    }
    const HRESULT hr = entry();
    dlclose(module);
    if (FAILED(hr)) {
        std::fprintf(stderr, "qlcodec_regsvr: %s failed with 0x%08X\n", symbol, unsigned(hr));
        return 1;
    }
    return 0;
}
