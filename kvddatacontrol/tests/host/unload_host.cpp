// A host of the tracking server that links the tracking model itself, as the player control and
// the AVI tools do, and reaches the server only by ProgID. It uses the server, lets it go, and then
// deletes data sets of its own, which must never call into the server once it is gone.
//
//   kvddatacontrol_host unload <module>   frees the unused server module (it must really go) and
//                                         deletes a data set of the host
//   kvddatacontrol_host exit              ends with the server loaded; a global data set of the
//                                         host is deleted after the module list has closed
//
// Exit status 0 when all went well; 2 to 4 name the step that failed; a crash is the fault.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "kvddata/kvddata.h"
#include "kvddata/tracer.h"
#include "platform/com/autoclient.h"
#include "platform/com/create.h"

namespace {

// Made before main and deleted after it, as a host's static objects are.
cKvdData g_global;

// A data set made through the server, with a tracer, a region and a removed tracer; every object
// is released before the call returns.
bool useServer()
{
    ql::AutomationClient data;
    if (FAILED(ql::AutomationClient::create("QlKvdDataControl.qlKvdData", &data)))
        return false;
    ql::Variant made;
    if (FAILED(data.call("Create", {ql::Variant("host.avi"), ql::Variant(int32_t(0))}, &made))
        || FAILED(data.put("FrameCount", int32_t(3))))
        return false;
    for (const char* member : {"CreateTracer", "CreateRegion", "CreateTracer"}) {
        if (FAILED(data.call(member, {}, &made)))
            return false;
    }
    ql::AutomationClient last;
    return SUCCEEDED(ql::AutomationClient::fromVariant(made, &last)) && SUCCEEDED(last.call("Remove"));
}

void ownDataSet()
{
    cKvdData own;
    (void)own.SetFrameCount(3);
    auto* tracer = new cTracer(&own);
    (void)tracer->Initialize();
    (void)tracer->Remove();
    new cTracer(&own);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    (void)g_global.SetFrameCount(3);
    new cTracer(&g_global);
    if (!useServer())
        return 2;
    if (mode == "unload") {
        if (argc < 3 || ql::freeUnusedLibraries() != 1)
            return 3;
        if (void* still = ::dlopen(argv[2], RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(still);
            return 4;
        }
        ownDataSet();
        return 0;
    }
    return mode == "exit" ? 0 : 2;
}
