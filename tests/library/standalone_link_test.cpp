// libquill stands on its own: a plain C program links against libquill.a
// alone and against libquill.so alone, and runs. Only what the library
// itself needs is added (cJSON, the C++ and maths runtimes and threads for
// the static archive); nothing of the filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quill::test;

TEST(StandaloneLibrary, PlainCProgramLinksAgainstEachLibraryAlone)
{
    struct Case {
        const char *what;
        std::string libraries;  // what the link line adds after the program
    };
    const Case cases[] = {
        // Every member of the archive, not only those the program calls:
        // none may need a symbol from outside the library.
        {"libquill.a", std::string("$(if [ \"$(uname)\" = Darwin ]; then echo -Wl,-force_load,\"$4\"; "
                                   "else echo -Wl,--whole-archive \"$4\" -Wl,--no-whole-archive; fi) "
                                   "$(pkg-config --libs libcjson) -lstdc++ -lm -lpthread")},
        {"libquill.so", std::string("\"") + QUILL_SHARED_LIBRARY + "\" -Wl,-rpath,\"$(dirname \"" +
                            QUILL_SHARED_LIBRARY + "\")\""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string program = dir.file("standalone");
        const ProcessResult build =
            runShell("\"$0\" -std=c11 -Wall -Wextra -Werror -I\"$1\" -I\"$1/include\" \"$2\" -o \"$3\" " + c.libraries,
                  {QUILL_C_COMPILER, QUILL_SOURCE_DIR, QUILL_STANDALONE_PROGRAM, program, QUILL_STATIC_LIBRARY});
        ASSERT_EQ(build.status, 0) << c.what << ":\n" << build.out << build.err;
        const ProcessResult run = runProcess(program, {{program}, {}, "/dev/null"});
        EXPECT_EQ(run.status, 0) << c.what << ":\n" << run.out << run.err;
        EXPECT_EQ(run.out, "") << c.what;
    }
}

}  // namespace
