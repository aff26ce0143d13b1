// Registers or unregisters a module from its own process, as an installer or the build does:
//   qlcodec_regsvr register|unregister <absolute module path>
// The registry folder is the one the environment names (QL_COM_REGISTRY for the build tree).
#include <cstdio>
#include <cstring>

#include "platform/com/module.h"
#include "platform/kernel/library.h"

int main(int argc, char** argv)
{
    const bool reg = argc == 3 && std::strcmp(argv[1], "register") == 0;
    const bool unreg = argc == 3 && std::strcmp(argv[1], "unregister") == 0;
    if (!reg && !unreg) {
        std::fprintf(stderr, "usage: qlcodec_regsvr register|unregister <module>\n");
        return 2;
    }
    ql::SharedLibrary module;
    if (FAILED(module.open(argv[2]))) {
        std::fprintf(stderr, "qlcodec_regsvr: %s\n", module.error().c_str());
        return 1;
    }
    const char* symbol = reg ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = module.function<ql::DllRegisterServerFunction>(symbol);
    if (!entry) {
        std::fprintf(stderr, "qlcodec_regsvr: %s has no %s\n", argv[2], symbol);
        return 1;
    }
    const HRESULT hr = entry();
    module.close();
    if (FAILED(hr)) {
        std::fprintf(stderr, "qlcodec_regsvr: %s failed with 0x%08X\n", symbol, unsigned(hr));
        return 1;
    }
    return 0;
}
