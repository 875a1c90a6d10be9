// The real program's start-up when the GL context cannot serve the scene: a failing
// extension loader ends it with code 1 and no message; a context without buffer objects
// ends it with code 1 and says why, instead of crashing.
#include <gtest/gtest.h>

#include "tests/support/program_run.h"
#include "tests/support/x_server.h"

namespace {

TEST(SceneStartUp, ContextsTheSceneCannotUse) {
    struct Case {
        const char* glVersion; // what Mesa reports to the program
        const char* message;   // expected in the output; empty: no output at all
    } cases[] = {
        {"1.0", ""},
        {"1.1", "OpenGL 1.5 buffer objects are not available"},
    };
    XServer& server = sharedXServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glVersion);
        ProgramRun run(
            programPath(),
            {"DISPLAY=" + server.name(), std::string("MESA_GL_VERSION_OVERRIDE=") + c.glVersion},
            sourceDir());
        int code = -1;
        ASSERT_TRUE(run.waitExit(60000, &code)) << run.output();
        EXPECT_EQ(code, 1) << run.output();
        if (*c.message == '\0') {
            EXPECT_EQ(run.output(), "");
        } else {
            EXPECT_NE(run.output().find(c.message), std::string::npos) << run.output();
        }
    }
}

} // namespace
