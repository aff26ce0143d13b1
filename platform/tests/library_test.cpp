// Where modules sit and loading them by path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/module.h"
#include "platform/kernel/library.h"

namespace fs = std::filesystem;

namespace {

// kModule comes from the QL_COM_TESTMODULE macro. The absolute-path test derives a bare file name
// from it, and the symbol test loads it as given and compares it in canonical form.
const std::string kModule = QL_COM_TESTMODULE;

// An empty function whose address lies in the test program itself, so modulePath must report the
// running executable for it rather than the platform library.
void functionOfTheTestProgram() {}

TEST(ModuleFolderTest, NamesTheFileThatHoldsTheAddress)
{
    // Taking the address of ql::modulePath puts the queried address inside the platform library,
    // so the answer must be that library's absolute path.
    const std::string platform = ql::modulePath(reinterpret_cast<const void*>(&ql::modulePath));
    EXPECT_EQ(fs::path(platform).filename(), "libqlplatform.so");
    EXPECT_TRUE(fs::path(platform).is_absolute());
    EXPECT_EQ(ql::moduleFolder(reinterpret_cast<const void*>(&ql::modulePath)), fs::path(platform).parent_path());

    // canonical resolves the /proc/self/exe link to the running executable, which is what
    // modulePath must report for a function defined in this file.
    const fs::path program = fs::canonical("/proc/self/exe");
    EXPECT_EQ(ql::modulePath(reinterpret_cast<const void*>(&functionOfTheTestProgram)), program);
    EXPECT_EQ(ql::moduleFolder(reinterpret_cast<const void*>(&functionOfTheTestProgram)), program.parent_path());

    // A stack address belongs to no loaded module, and neither does null; both give an empty
    // folder rather than an error.
    int onTheStack = 0;
    EXPECT_EQ(ql::moduleFolder(&onTheStack), "");
    EXPECT_EQ(ql::moduleFolder(nullptr), "");
}

TEST(SharedLibraryTest, LoadsOnlyByAbsolutePath)
{
    // The bare file name, its "./" form and the empty string are each refused with E_INVALIDARG.
    // Each leaves the object closed with an error message, and none counts as loaded.
    const std::string name = fs::path(kModule).filename();
    for (const std::string& path : {name, "./" + name, std::string()}) {
        ql::SharedLibrary library;
        EXPECT_EQ(library.open(path), E_INVALIDARG) << path;
        EXPECT_FALSE(library.isOpen());
        EXPECT_FALSE(library.error().empty());
        EXPECT_FALSE(ql::SharedLibrary::isLoaded(path));
    }

    const fs::path folder = fs::path(::testing::TempDir()) / "ql-library-test";
    fs::create_directories(folder);
    const std::string notALibrary = (folder / "text.so").string();
    // A file with the .so suffix but text contents: open must fail with E_FAIL, and the error text
    // must name the file.
    std::ofstream(notALibrary) << "not an ELF file";
    ql::SharedLibrary library;
    EXPECT_EQ(library.open(notALibrary), E_FAIL);
    EXPECT_NE(library.error().find("text.so"), std::string::npos) << library.error();
    // A missing file gives the Win32 file-not-found code instead of E_FAIL, so callers can tell a
    // missing module from a bad one.
    EXPECT_EQ(library.open((folder / "missing.so").string()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(library.symbol("DllCanUnloadNow"), nullptr);
    fs::remove_all(folder);
}

TEST(SharedLibraryTest, FindsSymbolsAndReleasesItsReference)
{
    // Other tests of this process may keep the module loaded; this one must leave it as it was.
    const bool loadedBefore = ql::SharedLibrary::isLoaded(kModule);
    {
        ql::SharedLibrary library;
        ASSERT_EQ(library.open(kModule), S_OK) << library.error();
        EXPECT_TRUE(ql::SharedLibrary::isLoaded(kModule));
        auto canUnload = library.function<ql::DllCanUnloadNowFunction>("DllCanUnloadNow");
        ASSERT_NE(canUnload, nullptr);
        EXPECT_EQ(canUnload(), S_OK);
        EXPECT_EQ(library.symbol("NoSuchExport"), nullptr);
        EXPECT_EQ(ql::modulePath(reinterpret_cast<const void*>(canUnload)), fs::canonical(kModule));

        // Moving hands the handle over: the moved-from object reports closed and resolves nothing,
        // while the target still finds the export.
        ql::SharedLibrary moved(std::move(library));
        EXPECT_FALSE(library.isOpen());
        EXPECT_EQ(library.symbol("DllCanUnloadNow"), nullptr);
        EXPECT_NE(moved.symbol("DllCanUnloadNow"), nullptr);
        // close drops only this object's reference, so the module is loaded afterwards exactly
        // when it was loaded before the test.
        moved.close();
        EXPECT_EQ(ql::SharedLibrary::isLoaded(kModule), loadedBefore);
        EXPECT_EQ(moved.symbol("DllCanUnloadNow"), nullptr);

        // Reopened and left open, so that leaving the block must release the reference through the
        // destructor alone.
        ASSERT_EQ(moved.open(kModule), S_OK);
    }
    EXPECT_EQ(ql::SharedLibrary::isLoaded(kModule), loadedBefore) << "the destructor releases the library";
}

} // namespace
