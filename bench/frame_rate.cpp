// Frame rate of the scene against the bare floor program, on a private Xvfb with Mesa's
// software renderer. Without arguments it runs bare_floor and its own program mode
// alternately, each in a fresh process, and prints both rates and their ratio.
// frame_rate --redirect [COMPOSITOR...]: the program with the overlay hidden, its GL
// window as it stands and automatically redirected (as the overlay's copy needs it while
// shown), side by side, optionally under Openbox and the given compositing manager.
// frame_rate --program SECONDS [redirected]: the program's start-up, then its frames back
// to back.
#include <GL/glew.h>

#include <GL/freeglut.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/murmurglow.h"
#include "bench/frame_timing.h"
#include "tests/support/desktop.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <GL/glx.h>
#include <X11/extensions/Xcomposite.h>

namespace {

constexpr const char* kSeconds = "5"; // per measurement
constexpr int kRounds = 7;

// The real start-up of main, then renderFrame as fast as the toolkit lets it: the same
// work as the program's frames, without the 17 ms timer between them.
int runProgram(double seconds, bool redirected, char* self) {
    int argc = 1;
    char* argv[] = {self, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(1280, 720);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("_QV_Murmurglow_");
    glutDisplayFunc([] {});
    mainDisplay = new QV_Murmurglow();
    setUpApplication();
    Display* watcher = nullptr;
    if (redirected) {
        // A connection of its own, as the overlay has one.
        watcher = XOpenDisplay(nullptr);
        XCompositeRedirectWindow(watcher, glXGetCurrentDrawable(), CompositeRedirectAutomatic);
        XSync(watcher, False);
    }
    runTimedFrames(seconds, renderFrame);
    std::fflush(stdout);
    std::_Exit(0); // the camera worker was never started; nothing to stop
}

// Runs a child with its stdout in a pipe and returns the rate it printed, or -1.
double measure(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    size_t at = out.rfind("fps ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), out.c_str());
        return -1;
    }
    return std::atof(out.c_str() + at + 4);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--program") == 0)
        return runProgram(std::atof(argv[2]), argc > 3, argv[0]);

    XServer server;
    server.exportDisplay();
    std::string self = argv[0];
    if (argc >= 2 && std::strcmp(argv[1], "--redirect") == 0) {
        std::unique_ptr<DesktopProcess> manager, compositor;
        if (argc > 2) {
            Display* display = XOpenDisplay(server.name().c_str());
            manager = std::make_unique<DesktopProcess>(
                server.name(), std::vector<std::string>{"openbox", "--sm-disable"});
            compositor = std::make_unique<DesktopProcess>(
                server.name(), std::vector<std::string>(argv + 2, argv + argc));
            if (!waitForWindowManager(display, 10000) || !waitForCompositor(display, 10000)) {
                std::fprintf(stderr, "the window manager or the compositor did not start\n");
                return 1;
            }
            XCloseDisplay(display);
        }
        std::vector<double> plainRates, redirectedRates, ratios;
        for (int round = 0; round < kRounds; ++round) {
            double plain = measure({self, "--program", kSeconds});
            double redirected = measure({self, "--program", kSeconds, "redirected"});
            if (plain <= 0 || redirected <= 0)
                return 1;
            plainRates.push_back(plain);
            redirectedRates.push_back(redirected);
            ratios.push_back(redirected / plain);
            std::printf("round %d: as it stands %.1f fps, redirected %.1f fps, ratio %.1f %%\n",
                        round + 1, plain, redirected, 100.0 * redirected / plain);
        }
        std::printf("median: as it stands %.1f fps, redirected %.1f fps; median ratio of the "
                    "rounds %.1f %%\n",
                    median(plainRates), median(redirectedRates), 100.0 * median(ratios));
        return 0;
    }
    std::string floorPath = self.substr(0, self.rfind('/') + 1) + "bare_floor";
    std::vector<double> floorRates, programRates, ratios;
    for (int round = 0; round < kRounds; ++round) {
        double f = measure({floorPath, kSeconds});
        double p = measure({self, "--program", kSeconds});
        if (f <= 0 || p <= 0)
            return 1;
        floorRates.push_back(f);
        programRates.push_back(p);
        ratios.push_back(p / f);
        std::printf("round %d: floor %.1f fps, program %.1f fps, ratio %.1f %%\n", round + 1, f, p,
                    100.0 * p / f);
    }
    double f = median(floorRates), p = median(programRates);
    // The machine's load drifts over a run; the ratio within a round, where the two ran
    // back to back, is the steadier figure.
    std::printf("median: floor %.1f fps, program %.1f fps; median ratio of the rounds %.1f %% "
                "(target >= 90 %%)\n",
                f, p, 100.0 * median(ratios));
    return 0;
}
